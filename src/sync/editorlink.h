// editorlink.h -- the demo as a client of a sync editor: connects, asks for the tracks, applies edits, follows
//
// Everything here is non-blocking and runs inside the frame: a connection
// is tried every 1.5 s, each frame reads what has arrived (at most 64 KiB)
// and sends what the demo has to say. Broken or hostile input drops the
// connection with one line, and it is tried again.
#pragma once

#include "trackset.h"

#include <string>

// What the editor asked of the clock in this frame.
struct syncasked_t {
    bool seek = false;    // go to row
    int row = 0;
    bool pause = false;   // stop (paused) or restart the clock
    bool paused = false;
};

struct editorlink_t {
    // Where the editor is: "HOST:PORT" (an IPv4 address or localhost), or
    // "off"; a value that is neither prints one line and turns it off.
    // Returns whether the link is on.
    bool configure(const char* where);
    // Once a frame: connects or retries, applies the editor's key edits to
    // set (seen from this frame on), saves the files when it asks, sends the
    // names of tracks not yet asked for and, while playing, the row when it
    // changes. *asked gets its moves of the clock.
    void frame(trackset_t& set, double row, bool playing, syncasked_t* asked);
    bool connected() const { return state == st_live; }
    // Closes the connection (no line).
    void close();

    double retry_seconds = 1.5;

private:
    enum { st_off, st_idle, st_connecting, st_hello, st_live } state = st_off;
    unsigned addr = 0;     // network order
    unsigned short port = 0;
    std::string where;
    int fd = -1;
    double next_try = 0.0, since = 0.0;   // the next attempt; when the current step began
    double window = 0.0;                  // the start of the second messages are counted in
    long window_msgs = 0;
    int full_frames = 0;                  // frames running that read all they may
    double partial_since = -1.0;          // since when a message has been cut off
    size_t asked_for = 0;                 // tracks asked for: their indices for the editor
    long last_row = -1;
    std::string in, out;
    std::string said;                     // the last complaint of a connection that never went live
    void lose(const std::string& why);
    bool flush();
    void begin_live(trackset_t& set);
};

// The host's link, set from the store key "sync_editor" on the first call
// (default 127.0.0.1:1338); never on in a --fixedfps run.
editorlink_t& sync_editor();
