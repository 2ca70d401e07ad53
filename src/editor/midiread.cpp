// midiread.cpp -- the notes of a standard MIDI file (type 0 or 1), in seconds, by instrument
#include "midiread.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

// Turns the bytes of a MIDI file into parts of timed notes. midi_load reads the file into memory
// and hands it to midi_parse, which works in two passes. The first walks the chunks and collects
// notes and tempo changes in ticks, because a tempo change in one track also times the notes of
// the others. The second sorts both lists, converts ticks to seconds and groups the notes into
// parts. Failures return through fail, which sets the reason, and leave the parts empty.
static const long max_file_bytes = 16L << 20;
static const size_t max_notes = 1000000;       // more is not a score to show
static const int drum_channel = 9;             // MIDI channel 10
static const uint32_t default_tempo = 500000;  // microseconds a beat: 120 a minute

// General MIDI percussion, keys 35 to 81.
static const char* const drum_names[] = {
    "kick 2", "kick", "rimshot", "snare", "clap", "snare 2", "low tom 2", "closed hat", "low tom", "pedal hat",
    "mid tom 2", "open hat", "mid tom", "high tom 2", "crash", "high tom", "ride", "china", "ride bell",
    "tambourine", "splash", "cowbell", "crash 2", "vibraslap", "ride 2", "high bongo", "low bongo",
    "mute conga", "high conga", "low conga", "high timbale", "low timbale", "high agogo", "low agogo",
    "cabasa", "maracas", "short whistle", "long whistle", "short guiro", "long guiro", "claves",
    "high block", "low block", "mute cuica", "open cuica", "mute triangle", "open triangle",
};
// The key of drum_names[0]; key 38, for example, is index 3, "snare".
static const int first_drum = 35;

namespace {

// A bounds-checked cursor over bytes it does not own. Once ok turns false nothing sets it back, so
// a caller may make several reads and test ok once afterwards.
struct reader_t {
    const uint8_t* p;
    const uint8_t* end;
    bool ok = true;

    // Past the end this yields 0 and leaves p in place, so the value means nothing until ok has
    // been checked.
    int byte()
    {
        if (p >= end) {
            ok = false;
            return 0;
        }
        return *p++;
    }
    uint32_t be(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; i++)
            v = v << 8 | (uint32_t)byte();
        return v;
    }
    // A variable-length number: at most four bytes of seven bits.
    uint32_t varlen()
    {
        // Seven bits a byte, high bits first, and a clear top bit ends the number: 0x81 0x48 gives
        // 1 << 7 | 72 = 200. A fourth byte with its top bit still set is a failure.
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) {
            int b = byte();
            v = v << 7 | (uint32_t)(b & 0x7F);
            if (!(b & 0x80))
                return v;
        }
        ok = false;
        return 0;
    }
    bool skip(uint64_t n)
    {
        // Compared with the bytes left before p moves, so a huge length cannot carry p past end.
        if (n > (uint64_t)(end - p)) {
            ok = false;
            return false;
        }
        p += n;
        return true;
    }
};

struct rawnote_t {
    uint64_t on, off;   // ticks
    int track, channel, pitch, velocity;
};

struct tempo_t {
    uint64_t tick;
    uint32_t us;   // per beat from tick on
};

}  // namespace

static bool fail(std::string* why, const char* what)
{
    *why = what;
    return false;
}

bool midi_parse(const uint8_t* data, size_t size, std::vector<midipart_t>* parts, std::string* why)
{
    parts->clear();
    reader_t r = {data, data + size};
    if (size < 14 || r.be(4) != 0x4D546864)   // "MThd"
        return fail(why, "not a MIDI file (no MThd header)");
    uint32_t hlen = r.be(4);
    // Keeps the unsigned hlen - 6 below from wrapping; a longer header is accepted and its extra
    // bytes are skipped.
    if (hlen < 6)
        return fail(why, "MIDI header shorter than 6 bytes");
    const int format = (int)r.be(2), ntracks = (int)r.be(2);
    const uint32_t division = r.be(2);
    if (!r.skip(hlen - 6))
        return fail(why, "the file ends inside the MIDI header");
    if (format > 2)
        return fail(why, "MIDI format above 2");
    if (division == 0)
        return fail(why, "MIDI time division is 0");

    std::vector<rawnote_t> notes;
    std::vector<tempo_t> tempi;
    std::vector<std::string> names;
    // Stops at the end of the data too, so a file with fewer tracks than its header announces is
    // still read.
    for (int t = 0; t < ntracks && r.p < r.end; t++) {
        const uint32_t id = r.be(4), len = r.be(4);
        if (!r.ok)
            return fail(why, "the file ends inside a chunk header");
        if (len > (uint64_t)(r.end - r.p))
            return fail(why, "a MIDI track runs past the end of the file");
        // The track gets its own reader, bounded by the chunk, and r moves on at once. Leaving the
        // event loop early therefore still puts r at the next chunk.
        reader_t tr = {r.p, r.p + len};
        r.p += len;
        if (id != 0x4D54726B) {   // not "MTrk": a chunk of another kind, skipped
            // Cancels the loop's t++, so t counts track chunks alone and stays the index of this
            // track in names.
            t--;
            continue;
        }
        names.emplace_back();
        // Open notes by (channel, pitch), earliest first.
        std::map<std::pair<int, int>, std::vector<size_t>> open;
        uint64_t tick = 0;
        int status = 0;
        while (tr.p < tr.end) {
            tick += tr.varlen();
            int b = tr.byte();
            if (!tr.ok)
                break;
            if (b & 0x80) {
                // Channel statuses are remembered for events that omit theirs; meta and system
                // exclusive events below reset it to 0, so the next channel event must bring its
                // own.
                if (b < 0xF0)
                    status = b;
            } else {
                if (!status)
                    return fail(why, "a MIDI data byte with no status before it");
                --tr.p;   // running status: b was the first data byte
                b = status;
            }
            if (b == 0xFF) {
                status = 0;
                int type = tr.byte();
                uint32_t n = tr.varlen();
                const uint8_t* d = tr.p;
                if (!tr.skip(n))
                    break;
                // Three bytes, high first, of microseconds per beat.
                if (type == 0x51 && n == 3)
                    tempi.push_back({tick, (uint32_t)d[0] << 16 | (uint32_t)d[1] << 8 | d[2]});
                else if (type == 0x03 && names.back().empty())
                    names.back().assign((const char*)d, std::min<uint32_t>(n, 64));
                else if (type == 0x2F)
                    break;
                continue;
            }
            if (b == 0xF0 || b == 0xF7) {
                status = 0;
                // A failed skip needs no test here: ok stays false, and the loop or the check
                // after it sees that.
                tr.skip(tr.varlen());
                continue;
            }
            if (b > 0xF0)
                return fail(why, "a MIDI system event that belongs in no file");
            const int kind = b >> 4, ch = b & 15;
            const int d1 = tr.byte() & 0x7F;
            // Program change (0xC) and channel pressure (0xD) carry one data byte; reading a
            // second would swallow the start of the next event.
            const int d2 = kind == 0xC || kind == 0xD ? 0 : tr.byte() & 0x7F;
            if (!tr.ok)
                break;
            if (kind == 0x9 && d2 > 0) {
                if (notes.size() >= max_notes)
                    return fail(why, "more than 1000000 notes");
                // The index the note is about to get. Indices stay good when notes reallocates,
                // where pointers would not.
                open[{ch, d1}].push_back(notes.size());
                notes.push_back({tick, tick, t, ch, d1, d2});
            } else if (kind == 0x8 || kind == 0x9) {
                auto it = open.find({ch, d1});
                if (it != open.end() && !it->second.empty()) {
                    notes[it->second.front()].off = tick;
                    it->second.erase(it->second.begin());
                }
            }
        }
        // An end-of-track event leaves the loop with ok still true; a read cut short does not.
        if (!tr.ok)
            return fail(why, "a MIDI track ends inside an event");
        for (auto& o : open)
            for (size_t i : o.second)
                notes[i].off = tick;
    }
    if (!r.ok)
        return fail(why, "the file ends inside a MIDI track");

    // Ticks to seconds: SMPTE frames, or beats through the tempo map.
    std::stable_sort(tempi.begin(), tempi.end(), [](const tempo_t& a, const tempo_t& b) { return a.tick < b.tick; });
    const bool smpte = division & 0x8000;
    // The high byte is the negated frame rate, the low byte the ticks per frame: 0xE728 gives (256
    // - 231) * 40 = 1000 ticks a second.
    const double smpte_rate = smpte ? (double)(256 - (int)(division >> 8)) * (double)(division & 0xFF) : 0.0;
    std::vector<double> at_change(tempi.size());   // seconds at each tempo change
    for (size_t i = 0; i < tempi.size(); i++) {
        uint64_t from = i ? tempi[i - 1].tick : 0;
        uint32_t us = i ? tempi[i - 1].us : default_tempo;
        // Adds the stretch since the previous change at the tempo in force over it. At 480 ticks a
        // beat, a first change at tick 960 falls at 960 * 500000 / 1e6 / 480 = 1.0 s.
        at_change[i] = (i ? at_change[i - 1] : 0.0) + (double)(tempi[i].tick - from) * us / 1e6 / division;
    }
    auto seconds = [&](uint64_t tick) {
        if (smpte)
            return smpte_rate > 0.0 ? (double)tick / smpte_rate : 0.0;
        // Finds the first change after the tick, so i - 1 is the one in force. Of several changes
        // at one tick the last in file order wins, thanks to the stable sort.
        size_t i = std::upper_bound(tempi.begin(), tempi.end(), tick,
                                    [](uint64_t t, const tempo_t& tp) { return t < tp.tick; }) - tempi.begin();
        if (i == 0)
            return (double)tick * default_tempo / 1e6 / division;
        return at_change[i - 1] + (double)(tick - tempi[i - 1].tick) * tempi[i - 1].us / 1e6 / division;
    };

    std::map<std::tuple<int, int, int>, size_t> which;   // (drum, track or pitch, channel) -> part
    // Gives each part its notes by start, as midipart_t promises, and creates the parts in order
    // of their first note.
    std::stable_sort(notes.begin(), notes.end(), [](const rawnote_t& a, const rawnote_t& b) { return a.on < b.on; });
    for (const rawnote_t& n : notes) {
        const bool drum = n.channel == drum_channel;
        // A drum pitch is one part whichever tracks play it; other notes are split by track and
        // channel. The leading 0 or 1 keeps a pitch from matching a track number.
        auto key = std::make_tuple(drum ? 0 : 1, drum ? n.pitch : n.track, n.channel);
        auto it = which.find(key);
        if (it == which.end()) {
            midipart_t p;
            p.drum = drum;
            p.channel = n.channel;
            p.low = p.high = n.pitch;
            char name[80];
            if (drum && n.pitch >= first_drum && n.pitch < first_drum + (int)(sizeof drum_names / sizeof *drum_names))
                snprintf(name, sizeof name, "%s", drum_names[n.pitch - first_drum]);
            else if (drum)
                snprintf(name, sizeof name, "drum %d", n.pitch);
            else if (!names[n.track].empty())
                snprintf(name, sizeof name, "%s", names[n.track].c_str());
            else
                snprintf(name, sizeof name, "channel %d", n.channel + 1);
            p.name = name;
            it = which.emplace(key, parts->size()).first;
            parts->push_back(std::move(p));
        }
        midipart_t& p = (*parts)[it->second];
        p.low = std::min(p.low, n.pitch);
        p.high = std::max(p.high, n.pitch);
        double on = seconds(n.on);
        p.notes.push_back({on, seconds(n.off) - on, n.pitch, n.velocity});
    }
    // Drums first, in key order; then the parts as the file has them.
    std::stable_sort(parts->begin(), parts->end(), [](const midipart_t& a, const midipart_t& b) {
        // Two parts that are not drums compare equal, so the stable sort keeps their order. A drum
        // part holds a single pitch, which makes low its key.
        return a.drum != b.drum ? a.drum : a.drum && a.low < b.low;
    });
    return true;
}

bool midi_load(const char* path, std::vector<midipart_t>* parts, std::string* why)
{
    parts->clear();
    FILE* f = fopen(path, "rb");
    if (!f)
        return fail(why, "cannot open it");
    std::vector<uint8_t> bytes;
    long n = -1;
    // The size is tested before anything is allocated; a file over the limit keeps its n, which
    // picks the message below, while a short read sets n to -1.
    if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) >= 0 && n <= max_file_bytes && fseek(f, 0, SEEK_SET) == 0) {
        bytes.resize((size_t)n);
        if (fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
            n = -1;
    }
    fclose(f);
    if (n > max_file_bytes)
        return fail(why, "larger than 16 MB");
    if (n < 0)
        return fail(why, "cannot read it");
    return midi_parse(bytes.data(), bytes.size(), parts, why);
}
