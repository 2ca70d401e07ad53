// midifile.cpp -- writes a score as a standard MIDI file (type 1)
#include "midifile.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace music {
namespace {

// One event of a track: its tick, an order among events of the same tick
// (meta and controllers, then note-offs, then note-ons, so a note repeated on
// the same key is released before it sounds again) and its bytes.
struct event_t {
    int tick, order;
    std::string bytes;
};

void put32(std::string& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out += (char)(v >> s & 0xFF);
}

void putvarlen(std::string& out, uint32_t v)
{
    char buf[5];
    int n = 0;
    buf[n++] = (char)(v & 0x7F);
    while (v >>= 7)
        buf[n++] = (char)(0x80 | (v & 0x7F));
    while (n > 0)
        out += buf[--n];
}

std::string meta(int type, const std::string& data)
{
    std::string e = {'\xFF', (char)type};
    putvarlen(e, (uint32_t)data.size());
    return e + data;
}

std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s += (char)v;
    return s;
}

// A track chunk of the events, sorted, with an end-of-track at end_tick.
std::string track(std::vector<event_t> ev, int end_tick)
{
    std::stable_sort(ev.begin(), ev.end(), [](const event_t& a, const event_t& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    ev.push_back({end_tick, 3, meta(0x2F, "")});
    std::string body;
    int now = 0;
    for (const event_t& e : ev) {
        putvarlen(body, (uint32_t)(e.tick - now));
        now = e.tick;
        body += e.bytes;
    }
    std::string chunk = "MTrk";
    put32(chunk, (uint32_t)body.size());
    return chunk + body;
}

}  // namespace

std::string midifile(const score_t& s)
{
    std::string out = "MThd";
    put32(out, 6);
    out += bytes({0, 1, 0, (int)(1 + s.parts.size()), ticks_per_beat >> 8, ticks_per_beat & 0xFF});

    std::vector<event_t> conductor;
    conductor.push_back({0, 0, meta(0x03, s.title)});
    conductor.push_back({0, 0, meta(0x58, bytes({s.beats_per_bar, 2, 24, 8}))});  // n/4
    conductor.push_back({0, 0, meta(0x51, bytes({s.tempo_us >> 16 & 0xFF, s.tempo_us >> 8 & 0xFF,
                                                 s.tempo_us & 0xFF}))});
    for (const sectionmark_t& m : s.sections) {
        conductor.push_back({m.tick, 0, meta(0x06, m.name)});
        conductor.push_back({m.tick, 0, meta(0x59, bytes({m.sharps & 0xFF, m.minor ? 1 : 0}))});
    }
    out += track(conductor, s.end_tick);

    for (const part_t& p : s.parts) {
        std::vector<event_t> ev;
        int ch = p.channel;
        ev.push_back({0, 0, meta(0x03, p.name)});
        ev.push_back({0, 0, bytes({0xC0 | ch, p.program})});
        for (const control_t& c : p.controls)
            ev.push_back({c.tick, 0, bytes({0xB0 | ch, c.number, c.value})});
        for (const note_t& n : p.notes) {
            ev.push_back({n.tick, 2, bytes({0x90 | ch, n.pitch, n.velocity})});
            ev.push_back({n.tick + n.length, 1, bytes({0x80 | ch, n.pitch, 64})});
        }
        out += track(ev, s.end_tick);
    }
    return out;
}

}  // namespace music
