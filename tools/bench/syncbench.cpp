// syncbench.cpp -- times the sync tracks a frame reads, and plays a sync editor that keeps editing
//
// usage: syncbench [--tracks N] [--keys N] [--frames N]
//          evaluates N tracks of N keys each once a frame, as a demo playing
//          at 60 fps reads them (and through the plug-in call, by name):
//          median and worst microseconds a frame, allocations a frame
//        syncbench --editor PORT [--edits N]
//          a sync editor on 127.0.0.1:PORT that greets every demo that
//          connects and sends it N key edits a second (a key of fade:flash
//          set and deleted in turn, on a row far past the demo's end, so the
//          picture stays the same) until it goes
#include "alloccount.h"
#include "live.h"
#include "syncproto.h"
#include "trackset.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

static double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static void put32(std::string* s, uint32_t v)
{
    char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    s->append(b, 4);
}

// The editor: one demo at a time, edits at a steady rate.
static int editor(int port, int rate)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (bind(l, (sockaddr*)&a, sizeof a) != 0 || listen(l, 1) != 0) {
        perror("syncbench: editor");
        return 1;
    }
    for (;;) {
        int c = accept(l, nullptr, nullptr);
        if (c < 0)
            continue;
        char hello[19];
        if (recv(c, hello, sizeof hello, MSG_WAITALL) != (ssize_t)sizeof hello) {
            close(c);
            continue;
        }
        send(c, sync_hello_editor, sync_hello_editor_len, MSG_NOSIGNAL);
        fprintf(stderr, "syncbench: a demo connected; %d edits a second\n", rate);
        double next = now();
        long sent = 0, asked = 0, edited = -1;
        std::string in;
        for (bool open = true; open;) {
            // Read what the demo says (its rows, and the tracks it asks for:
            // the edited one is found among them); edit when due.
            pollfd p = {c, POLLIN, 0};
            if (poll(&p, 1, 1) > 0) {
                char buf[4096];
                ssize_t n = recv(c, buf, sizeof buf, 0);
                open = n > 0;
                if (n > 0)
                    in.append(buf, (size_t)n);
            }
            for (;;) {
                if (in.size() >= 5 && in[0] == sync_set_row) {
                    in.erase(0, 5);
                    continue;
                }
                if (in.size() >= 5 && in[0] == sync_get_track) {
                    uint32_t len = (uint32_t)(uint8_t)in[1] << 24 | (uint32_t)(uint8_t)in[2] << 16 |
                                   (uint32_t)(uint8_t)in[3] << 8 | (uint8_t)in[4];
                    if (in.size() < 5 + (size_t)len)
                        break;
                    if (in.compare(5, len, "fade:flash") == 0 && len == 10)
                        edited = asked;
                    asked++;
                    in.erase(0, 5 + len);
                    continue;
                }
                break;
            }
            std::string out;
            for (double t = now(); edited >= 0 && next <= t; next += 1.0 / rate, sent++) {
                out.push_back((char)(sent & 1 ? sync_delete_key : sync_set_key));
                put32(&out, (uint32_t)edited);
                put32(&out, 10000000);    // far past the end
                if (!(sent & 1)) {
                    put32(&out, 0x3F800000u);
                    out.push_back(1);
                }
            }
            if (edited < 0)
                next = now();
            if (!out.empty() && send(c, out.data(), out.size(), MSG_NOSIGNAL) < 0)
                open = false;
        }
        close(c);
        fprintf(stderr, "syncbench: the demo went after %ld edits\n", sent);
    }
}

static double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(q * (double)v.size()))];
}

int main(int argc, char** argv)
{
    int tracks = 100, keys = 500, frames = 20000, port = 0, edits = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        int v = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--tracks")) tracks = v;
        else if (!strcmp(argv[i], "--keys")) keys = v;
        else if (!strcmp(argv[i], "--frames")) frames = v;
        else if (!strcmp(argv[i], "--editor")) port = v;
        else if (!strcmp(argv[i], "--edits")) edits = v;
        else {
            fprintf(stderr, "syncbench: unknown option '%s'\n", argv[i]);
            return 1;
        }
    }
    if (port)
        return editor(port, edits > 0 ? edits : 1);
    // Keys on every 8th row to 4000 rows, interpolations in turn; the set
    // the plug-in call reads is the live one.
    trackset_t& s = sync_live();
    s.grid.rows_per_beat = 8;
    std::vector<std::string> names;
    for (int t = 0; t < tracks; t++) {
        char name[32];
        snprintf(name, sizeof name, "bench:t%03d", t);
        names.push_back(name);
        int i = s.add(name);
        for (int k = 0; k < keys; k++)
            s.setkey(i, {k * 8, (float)((k * 7 + t) % 13), (interp_t)((k + t) % 4)});
    }
    const double rows = keys * 8.0, step = s.grid.rows_per_second() / 60.0;
    for (int pass = 0; pass < 2; pass++) {
        std::vector<double> us, seeks;
        us.reserve((size_t)frames);
        seeks.reserve((size_t)frames / 1000 + 1);
        volatile double sink = 0;
        int64_t a0 = alloc_count();
        double row = 0;
        for (int f = 0; f < frames; f++) {
            // Playing forwards at 60 fps, with a jump every 1000 frames (a seek).
            row = f % 1000 == 999 ? (double)((f * 7919) % (int)rows) : row + step;
            if (row >= rows)
                row -= rows;
            sync_setrow(row);
            double t0 = now(), sum = 0;
            if (pass == 0)
                for (int t = 0; t < tracks; t++)
                    sum += s.value(t, row);
            else
                for (int t = 0; t < tracks; t++)
                    sum += sync_value(names[t].c_str());
            us.push_back((now() - t0) * 1e6);
            if (f % 1000 == 999)
                seeks.push_back(us.back());
            sink = sink + sum;
        }
        int64_t a1 = alloc_count();
        char allocs[32];
        snprintf(allocs, sizeof allocs, a0 < 0 ? "uncounted" : "%.2f", (double)(a1 - a0) / frames);
        printf("%-25s %d tracks x %d keys, %d frames: median %.2f us, p99 %.2f us, worst %.2f us "
               "(a seek's median %.2f us); allocations a frame %s\n",
               pass == 0 ? "by index (the sequencer)" : "by name (sync_track)", tracks, keys, frames,
               quantile(us, 0.5), quantile(us, 0.99), quantile(us, 1.0), quantile(seeks, 0.5), allocs);
    }
    return 0;
}
