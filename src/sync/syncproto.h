// syncproto.h -- the sync-tracker protocol's messages: the editor's read, the demo's written
//
// The editor is the server; the demo connects, sends sync_hello_demo and
// reads sync_hello_editor. Then each message is a command byte and its
// payload; integers are unsigned 32-bit big-endian, floats IEEE 754 32-bit
// big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr char sync_hello_demo[] = "hello, synctracker!";   // 19 bytes, no NUL sent
constexpr char sync_hello_editor[] = "hello, demo!";         // 12 bytes
constexpr size_t sync_hello_demo_len = sizeof sync_hello_demo - 1;
constexpr size_t sync_hello_editor_len = sizeof sync_hello_editor - 1;

enum synccmd_t : uint8_t {
    sync_set_key = 0,      // editor: track, row, value, interpolation byte
    sync_delete_key = 1,   // editor: track, row
    sync_get_track = 2,    // demo: name length, name
    sync_set_row = 3,      // both: row
    sync_pause = 4,        // editor: one byte, 1 paused, 0 playing
    sync_save = 5,         // editor: no payload
};

// One message from the editor.
struct syncmsg_t {
    synccmd_t cmd;
    uint32_t track = 0, row = 0;
    float value = 0.0f;
    uint8_t interp = 0;
    bool paused = false;
};

enum syncread_t {
    sync_read_msg,    // *m holds a message of *used bytes
    sync_read_more,   // the bytes end inside a message: wait for more
    sync_read_bad,    // *why says what is wrong; the connection is to be dropped
};

// Reads the first message of buf[0..n). Refuses a command the editor does
// not send, a track index not below tracks, a row above max_row, a value
// that is not finite, an interpolation or pause byte out of range.
syncread_t sync_readmsg(const uint8_t* buf, size_t n, size_t tracks, uint32_t max_row, syncmsg_t* m, size_t* used,
                        std::string* why);

// Appends the demo's messages to out.
void sync_put_get_track(std::string* out, const std::string& name);
void sync_put_set_row(std::string* out, uint32_t row);
