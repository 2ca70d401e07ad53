// editorlink.cpp -- the demo as a client of a sync editor: connects, asks for the tracks, applies edits, follows
#include "editorlink.h"
#include "config.h"
#include "store.h"
#include "syncproto.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Runs the connection as a small state machine that frame() advances: idle, connecting, hello,
// live, passing through several states in one call when the socket allows it. Bytes wait in the in
// and out buffers between frames, so no step blocks the drawing. Failures go through lose(), which
// returns the link to idle and sets the time of the next try. configure() has to switch the link
// on first, since frame() does nothing while it is off.
static const double connect_timeout = 2.0;    // seconds for the connection and the editor's hello
static const double cutoff_timeout = 2.0;     // seconds a message may stay cut off
static const size_t read_per_frame = 65536;   // bytes read in one frame
static const size_t out_most = 1 << 20;       // bytes waiting for an editor that does not read
static const long flood_msgs = 200000;        // messages in a second that are no editor's
static const int flood_frames = 30;           // frames running that each read all they may

// Monotonic time, so setting the system clock neither stretches nor cuts short the timeouts.
static double now_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

static void say(const std::string& line)
{
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
}

bool editorlink_t::configure(const char* w)
{
    // Any old connection goes first; close() leaves an active link idle, so the off state is set
    // after it.
    close();
    state = st_off;
    if (!w)
        w = "127.0.0.1:1338";
    if (!strcmp(w, "off"))
        return false;
    const char* colon = strrchr(w, ':');
    char host[64];
    char* end = nullptr;
    long p = colon ? strtol(colon + 1, &end, 10) : 0;
    size_t hl = colon ? (size_t)(colon - w) : 0;
    struct in_addr a;
    // Refuses a missing or empty port, trailing characters as in "1338x", ports outside 1 to
    // 65535, and a host that would leave no room for its terminating zero.
    bool ok = colon && end && !*end && end != colon + 1 && p > 0 && p < 65536 && hl > 0 && hl < sizeof host;
    if (ok) {
        memcpy(host, w, hl);
        host[hl] = 0;
        ok = !strcmp(host, "localhost") ? inet_pton(AF_INET, "127.0.0.1", &a) == 1 : inet_pton(AF_INET, host, &a) == 1;
    }
    if (!ok) {
        say(std::string("sync: sync_editor '") + w + "' is not HOST:PORT (an IPv4 address) or off; no editor");
        return false;
    }
    addr = a.s_addr;
    port = (unsigned short)p;
    where = w;
    state = st_idle;
    // Zero lies in the past, so the next frame tries at once.
    next_try = 0.0;
    return true;
}

// Also empties both buffers, so half a message from one connection cannot run into the next. An
// off link stays off.
void editorlink_t::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    in.clear();
    out.clear();
    if (state != st_off)
        state = st_idle;
}

// The form of the reason decides what is printed. Losing a live link is reported each time; before
// that, a reason starting with '!' is printed unless it equals the previous one, and any other
// reason stays quiet.
void editorlink_t::lose(const std::string& why)
{
    // Taken before close(), which resets the state.
    bool was_live = state == st_live;
    close();
    next_try = now_seconds() + retry_seconds;
    if (was_live)
        say("sync: lost the editor at " + where + " (" + why + "); playing on from the last keys, trying again");
    else if (!why.empty() && why[0] == '!' && why != said)
        say("sync: " + where + " " + why.substr(1) + "; trying again");   // once, not at every try
    // Cleared after a live link, so the first complaint of the following attempts is printed
    // again.
    said = was_live ? std::string() : why;
}

// Sends what is waiting; false when the connection broke.
bool editorlink_t::flush()
{
    while (!out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error here instead of a
        // SIGPIPE that could end the process.
        ssize_t n = send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // send may take only part of the buffer; the rest stays in order for the next round or
            // frame.
            out.erase(0, (size_t)n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n < 0 && errno == EINTR)
            continue;
        lose(n < 0 ? strerror(errno) : "closed");
        return false;
    }
    if (out.size() > out_most) {
        lose("it reads nothing of what the demo sends");
        return false;
    }
    return true;
}

// Resets all that is counted per connection. With asked_for at 0 every track is requested again,
// and with last_row at -1 the current row counts as new.
void editorlink_t::begin_live(trackset_t& set)
{
    state = st_live;
    said.clear();
    asked_for = 0;
    last_row = -1;
    window = now_seconds();
    window_msgs = 0;
    full_frames = 0;
    partial_since = -1.0;
    char line[160];
    snprintf(line, sizeof line, "sync: editor at %s connected; asking it for %zu tracks", where.c_str(),
             set.tracks.size());
    say(line);
}

void editorlink_t::frame(trackset_t& set, double row, bool playing, syncasked_t* asked)
{
    *asked = syncasked_t();
    // *asked is already cleared here, so an early return asks nothing of the clock.
    if (state == st_off)
        return;
    const double now = now_seconds();
    if (state == st_idle) {
        if (now < next_try)
            return;
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lose("");
            return;
        }
        // Row messages are five bytes long; without this TCP could hold them back to gather more.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        struct sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = addr;
        sa.sin_port = htons(port);
        since = now;
        // EINPROGRESS is the normal answer of a non-blocking socket: the connection is still being
        // made.
        if (connect(fd, (struct sockaddr*)&sa, sizeof sa) != 0 && errno != EINPROGRESS) {
            lose("");   // nobody there: quietly, until one is
            return;
        }
        state = st_connecting;
    }
    if (state == st_connecting) {
        struct pollfd p = {fd, POLLOUT, 0};
        // A zero timeout only looks. Until the socket turns writable, the state is kept and the
        // next frame looks again.
        if (poll(&p, 1, 0) <= 0) {
            if (now - since > connect_timeout)
                lose("");
            return;
        }
        // A socket turns writable on failure too, so SO_ERROR has to tell the outcome.
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err) {
            lose("");
            return;
        }
        out.assign(sync_hello_demo, sync_hello_demo_len);
        state = st_hello;
        // The hello gets its own two seconds, apart from the time spent connecting.
        since = now;
    }
    if (!flush())
        return;
    // Read what has come.
    char buf[8192];
    size_t got = 0;
    // The limit is tested before each recv, so the last read may go past it by less than one
    // buffer.
    while (got < read_per_frame) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            in.append(buf, (size_t)n);
            got += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (state == st_hello) {
            lose(n == 0 ? "!closed the connection before its hello" : "!" + std::string(strerror(errno)));
            return;
        }
        if (!in.empty()) {
            lose(n == 0 ? "it closed the connection in the middle of a message" : strerror(errno));
            return;
        }
        lose(n == 0 ? "it closed the connection" : strerror(errno));
        return;
    }
    // More than the demo reads, frame after frame: an editor sends a few
    // hundred bytes a frame, a paste of thousands of keys a few frames' worth.
    full_frames = got >= read_per_frame ? full_frames + 1 : 0;
    // A single frame below the limit sets the count back to 0.
    if (full_frames >= flood_frames) {
        lose("a flood of messages, more than it reads in 30 frames running");
        return;
    }
    if (state == st_hello) {
        // Compares only what has arrived: "hel" passes and waits for more, while a wrong byte is
        // refused at once.
        size_t k = std::min(in.size(), sync_hello_editor_len);
        if (memcmp(in.data(), sync_hello_editor, k) != 0) {
            lose("!answered with something other than an editor's hello");
            return;
        }
        if (in.size() < sync_hello_editor_len) {
            if (now - since > connect_timeout)
                lose("!sent no hello within 2 s");
            return;
        }
        // Bytes behind the hello are kept and read as messages further down in this same call.
        in.erase(0, sync_hello_editor_len);
        begin_live(set);
    }
    // Ask for the tracks not yet asked for (all of them on connecting).
    for (; asked_for < set.tracks.size(); asked_for++)
        sync_put_get_track(&out, set.tracks[asked_for].name);
    // The editor's messages.
    size_t at = 0;
    while (at < in.size()) {
        syncmsg_t m;
        size_t used = 0;
        std::string why;
        // The track and row limits passed here are what make the indices and casts in the switch
        // below valid.
        syncread_t r = sync_readmsg((const uint8_t*)in.data() + at, in.size() - at, asked_for, (uint32_t)max_row, &m,
                                    &used, &why);
        // The unfinished tail stays in the buffer until later bytes complete it.
        if (r == sync_read_more)
            break;
        if (r == sync_read_bad) {
            lose("it sent " + why);
            return;
        }
        at += used;
        if (++window_msgs > flood_msgs) {
            lose("a flood of messages, more than 200000 in a second");
            return;
        }
        switch (m.cmd) {
        case sync_set_key:
            set.setkey((int)m.track, {(int)m.row, m.value, (interp_t)m.interp});
            break;
        case sync_delete_key:
            set.deletekey((int)m.track, (int)m.row);
            break;
        case sync_set_row:
            // With several seeks in one frame the last one wins.
            asked->seek = true;
            asked->row = (int)m.row;
            // Remembered as if sent, so the demo does not echo the editor's own row back to it.
            last_row = (long)m.row;
            break;
        case sync_pause:
            asked->pause = true;
            asked->paused = m.paused;
            break;
        case sync_save:
            set.save();
            break;
        default:
            break;
        }
    }
    // Erased once after the loop, so the buffer is not shifted for every message.
    in.erase(0, at);
    if (now - window >= 1.0) {
        window = now;
        window_msgs = 0;
    }
    // A message cut off for long is one that will not be finished.
    if (in.empty()) {
        partial_since = -1.0;
    } else if (partial_since < 0.0) {
        partial_since = now;
    } else if (now - partial_since > cutoff_timeout) {
        lose("it sent a message cut off for 2 s");
        return;
    }
    // The demo's row while it plays.
    long r = (long)std::floor(row);
    // Fractions are floored, so 12.0 to 12.9 send row 12 once. In a frame with a seek, row is
    // still the old position and would pull the editor back.
    if (playing && !asked->seek && r != last_row && r >= 0 && r <= max_row) {
        sync_put_set_row(&out, (uint32_t)r);
        last_row = r;
    }
    // Sends this frame's requests and row now instead of a frame later. The result needs no check,
    // as flush() has already called lose() on failure.
    flush();
}

editorlink_t& sync_editor()
{
    static editorlink_t link;
    static bool set = false;
    if (!set) {
        set = true;
        // In a fixed-fps run the link keeps its initial off state, and frame() returns at once.
        if (!config::fixedfps)
            link.configure(globals.getstr("sync_editor"));
    }
    return link;
}
