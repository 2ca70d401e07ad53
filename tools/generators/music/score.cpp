// score.cpp -- composes the piece on the beat grid, one arrangement per section
//
// Harmony is written in scale degrees of the section's scale (beatgrid.h), so
// every pitched note is in that scale by construction: chords are triads
// stacked in the scale, the lead motif is a line of degrees whose notes on
// the beat are moved to the nearest tone of the bar's chord. Everything
// starts on the 16th-note grid; drums only ever do.
#include "score.h"

#include "beatgrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace music {
namespace {

constexpr int bar_ticks = beatgrid::beats_per_bar * ticks_per_beat;
constexpr int sixteenths_per_bar = beatgrid::beats_per_bar * 4;
constexpr int sixteenth = ticks_per_sixteenth;

// General MIDI percussion keys
enum : int {
    kick = 36, rimshot = 37, snare = 38, clap = 39, lowtom = 45, hat = 42, openhat = 46,
    midtom = 47, crash = 49, hitom = 50, ride = 51, shaker = 82,
};

// The parts, in the order of the score's tracks.
enum : int { pad, bass, lead, keys, arp, bells, drums };

part_t makepart(const char* name, int channel, int program, int volume, int pan, int reverb,
                int chorus)
{
    part_t p;
    p.name = name;
    p.channel = channel;
    p.program = program;
    p.controls = {{0, 7, volume}, {0, 10, pan}, {0, 11, 127}, {0, 91, reverb}, {0, 93, chorus}};
    return p;
}

// A section's scale as degrees: degree 0 is the tonic, 7 the tonic an octave up.
struct harmony_t {
    int tonic;
    std::vector<int> steps;  // semitones above the tonic, one per degree

    explicit harmony_t(const beatgrid::scale_t& s) : tonic(s.tonic)
    {
        for (int i = 0; i < 12; i++)
            if (s.steps & (1u << i))
                steps.push_back(i);
    }
    int size() const { return (int)steps.size(); }

    // MIDI key of degree d (any integer), degree 0 being the tonic in octave
    // `octave` (C4 = 60).
    int pitch(int d, int octave) const
    {
        int k = size();
        int o = d >= 0 ? d / k : -((-d + k - 1) / k);
        return 12 * (octave + 1) + tonic + 12 * o + steps[d - o * k];
    }

    // Whether degree d is a tone of the triad on degree root.
    bool inchord(int d, int root) const
    {
        int k = size();
        int i = ((d - root) % k + k) % k;
        return i == 0 || i == 2 || i == 4;
    }

    // The nearest tone of the triad on root to degree d (downward on a tie).
    int snap(int d, int root) const
    {
        for (int r = 0;; r++) {
            if (inchord(d - r, root))
                return d - r;
            if (inchord(d + r, root))
                return d + r;
        }
    }

    // The triad (or more tones) on degree root, each placed in [low, low + 12),
    // lowest first: close voicings that move little from chord to chord.
    std::vector<int> voicing(int root, int low, int tones = 3) const
    {
        std::vector<int> v;
        for (int t = 0; t < tones; t++) {
            int p = pitch(root + 2 * t, 4);
            v.push_back(low + ((p - low) % 12 + 12) % 12);
        }
        std::sort(v.begin(), v.end());
        return v;
    }

    // The root of the triad on degree root placed in [low, low + 12).
    int root(int root, int low) const
    {
        int p = pitch(root, 4);
        return low + ((p - low) % 12 + 12) % 12;
    }
};

// One section being written: its first bar, its length, its scale.
struct section_t {
    score_t& score;
    harmony_t h;
    int bar0, bars;

    // Tick of a 16th of a bar of the section (the 16th may run past the bar).
    int at(int bar, int s16) const { return (bar0 + bar) * bar_ticks + s16 * sixteenth; }

    // A note from tick over length ticks, velocity clamped to 1..127.
    void note(int part, int tick, int length, int pitch, int velocity)
    {
        velocity = std::max(1, std::min(127, velocity));
        score.parts[part].notes.push_back({tick, length, pitch, velocity});
    }
    // A note of len 16ths, released an eighth of a 16th early (detached).
    void play(int part, int bar, int s16, int len16, int pitch, int velocity)
    {
        note(part, at(bar, s16), len16 * sixteenth - sixteenth / 8, pitch, velocity);
    }
    // A drum hit held for len 16ths.
    void hit(int key, int bar, int s16, int velocity, int len16 = 2)
    {
        note(drums, at(bar, s16), len16 * sixteenth, key, velocity);
    }
    // A chord held over len 16ths.
    void chord(int part, int bar, int s16, int len16, const std::vector<int>& v, int velocity)
    {
        for (int p : v)
            note(part, at(bar, s16), len16 * sixteenth, p, velocity);
    }
    // The arpeggio of a voicing spread over two octaves, up and down, one
    // note every step 16ths across the bar.
    void arpeggio(int part, int bar, const std::vector<int>& v, int step, int velocity)
    {
        std::vector<int> line;
        for (int o = 0; o < 2; o++)
            for (int p : v)
                line.push_back(p + 12 * o);
        for (int i = (int)line.size() - 2; i > 0; i--)
            line.push_back(line[i]);
        for (int s = 0, i = 0; s < sixteenths_per_bar; s += step, i++)
            play(part, bar, s, step, line[i % line.size()], velocity + ((s % 4) == 0 ? 10 : 0));
    }
    // A snare roll over 16ths [from, to) of a bar, rising from v0 to v1.
    void roll(int bar, int from, int to, int v0, int v1)
    {
        for (int s = from; s < to; s++)
            hit(snare, bar, s, v0 + (v1 - v0) * (s - from) / std::max(1, to - from - 1), 1);
    }
    double progress(int bar) const { return bars > 1 ? (double)bar / (bars - 1) : 1.0; }
};

// The lead motif: four bars of (16th, length in 16ths, degree), over the
// four chords of a progression; notes on the beat go to the nearest chord tone.
struct motifnote_t {
    int s16, len16, degree;
};
const motifnote_t motif[] = {
    {0, 2, 4},   {2, 2, 2},   {4, 2, 4},   {6, 2, 7},   {8, 4, 6},   {12, 2, 4},
    {14, 2, 5},  {16, 6, 4},  {22, 2, 2},  {24, 4, 3},  {28, 4, 2},  // call
    {32, 2, 6},  {34, 2, 4},  {36, 2, 6},  {38, 2, 9},  {40, 4, 8},  {44, 2, 6},
    {46, 2, 7},  {48, 6, 6},  {54, 2, 4},  {56, 8, 4},                // answer
};
constexpr int motif_bars = 4;

void playmotif(section_t& c, int part, int bar, const int* chords, int octave, int velocity)
{
    for (const motifnote_t& m : motif) {
        int b = m.s16 / sixteenths_per_bar;
        if (bar + b >= c.bars)
            break;
        int d = m.s16 % 4 == 0 ? c.h.snap(m.degree, chords[b]) : m.degree;
        int accent = m.s16 % 8 == 0 ? 8 : 0;
        c.play(part, bar + b, m.s16 % sixteenths_per_bar, m.len16, c.h.pitch(d, octave),
               velocity + accent);
    }
}

// Quiet opening under the title: the tonic chord swells, a soft arpeggio.
void opening(section_t& c)
{
    std::vector<int> v = c.h.voicing(0, 57);
    int len = c.bars * sixteenths_per_bar;
    c.chord(pad, 0, 0, len, v, 78);
    c.note(pad, c.at(0, 0), len * sixteenth, c.h.pitch(1, 4), 60);  // the ninth
    for (int b = 0; b < c.bars; b++)
        c.arpeggio(arp, b, c.h.voicing(0, 64), 2, 40 + (int)(20 * c.progress(b)));
    c.note(bass, c.at(c.bars - 1, 0), sixteenths_per_bar * sixteenth, c.h.root(0, 28), 60);
}

// The build while swquad sharpens: bass, hats, kick and snare come in one
// after another, louder bar by bar, into a snare roll.
void build(section_t& c)
{
    const int prog[] = {0, 5, 2, 6};
    for (int b = 0; b < c.bars; b++) {
        int root = prog[b % 4];
        double p = c.progress(b);
        bool second_half = b >= c.bars / 2;
        c.chord(pad, b, 0, sixteenths_per_bar, c.h.voicing(root, 57), 72 + (int)(20 * p));
        c.arpeggio(arp, b, c.h.voicing(root, 64), second_half ? 1 : 2, 45 + (int)(30 * p));
        int r = c.h.root(root, 28);
        if (!second_half)
            c.note(bass, c.at(b, 0), sixteenths_per_bar * sixteenth - sixteenth / 4, r, 90);
        else
            for (int s = 0; s < sixteenths_per_bar; s += 2)
                c.play(bass, b, s, 2, s % 8 == 4 ? r + 12 : r, 95);
        if (b >= 2)
            for (int s = 2; s < sixteenths_per_bar; s += 4)
                c.hit(hat, b, s, 50 + (int)(45 * p), 1);
        if (second_half)
            for (int s = 0; s < sixteenths_per_bar; s += 4)
                c.hit(kick, b, s, 85 + (int)(35 * p), 4);
        if (b == c.bars - 1) {
            c.roll(b, 0, sixteenths_per_bar, 45, 120);
        } else if (b >= c.bars - 3) {
            c.hit(snare, b, 4, 95, 4);
            c.hit(snare, b, 12, 95, 4);
        }
    }
}

// The full groove out of the white flash: four on the floor, clap, 16th
// hats, a rolling bass, chord stabs and the lead motif.
void groove(section_t& c)
{
    const int prog[] = {0, 5, 2, 6};
    for (int b = 0; b < c.bars; b++) {
        int root = prog[b % 4];
        bool fill = b == c.bars - 1;
        if (b % 4 == 0)
            c.hit(crash, b, 0, 110, 16);
        c.chord(pad, b, 0, sixteenths_per_bar, c.h.voicing(root, 57), 70);
        int r = c.h.root(root, 28);
        for (int s = 0; s < sixteenths_per_bar; s += 4) {
            c.hit(kick, b, s, 118, 4);
            c.play(bass, b, s + 1, 1, r, 100);
            c.play(bass, b, s + 2, 1, r + 12, 92);
            c.play(bass, b, s + 3, 1, r, 96);
            c.chord(keys, b, s + 2, 1, c.h.voicing(root, 60), 78);
        }
        for (int s = 0; s < sixteenths_per_bar; s++) {
            if (fill && s >= 12)
                continue;
            if (s % 4 == 2)
                c.hit(openhat, b, s, 78, 2);
            else
                c.hit(hat, b, s, s % 2 == 0 ? 92 : 62, 1);
        }
        for (int s = 4; s < sixteenths_per_bar; s += 8) {
            c.hit(snare, b, s, 100, 4);
            c.hit(clap, b, s, 88, 4);
        }
        if (fill) {
            const int toms[] = {hitom, hitom, midtom, lowtom};
            for (int i = 0; i < 4; i++)
                c.hit(toms[i], b, 12 + i, 96 + 6 * i, 2);
        }
    }
    for (int b = 0; b < c.bars; b += motif_bars)
        playmotif(c, lead, b, prog, 4, 92);
}

// The breakdown while the radial warp melts in: no kick at first, a wide pad,
// a 16th arpeggio, the lead in long notes; the kick comes back at half time
// and a roll leads into the greetings.
void breakdown(section_t& c)
{
    const int prog[] = {0, 2, 6, 3};
    for (int b = 0; b < c.bars; b++) {
        int root = prog[b % 4];
        bool second_half = b >= c.bars / 2;
        c.chord(pad, b, 0, sixteenths_per_bar, c.h.voicing(root, 57, 4), 80);
        c.arpeggio(arp, b, c.h.voicing(root, 64), 1, 56);
        c.note(bass, c.at(b, 0), sixteenths_per_bar * sixteenth - sixteenth / 4,
               c.h.root(root, 28), 88);
        // the lead holds the chord's third, then its fifth
        c.play(lead, b, 0, 8, c.h.pitch(root + 2, 4), 68);
        c.play(lead, b, 8, 8, c.h.pitch(root + 4, 4), 62);
        for (int s = 0; s < sixteenths_per_bar; s += second_half ? 1 : 2)
            c.hit(shaker, b, s, s % 4 == 0 ? 62 : 44, 1);
        if (second_half && b < c.bars - 1) {
            c.hit(kick, b, 0, 100, 4);
            c.hit(kick, b, 8, 96, 4);
            c.hit(clap, b, 12, 80, 4);
        }
        if (b == c.bars - 1) {
            for (int s = 0; s < sixteenths_per_bar; s += 4)
                c.hit(kick, b, s, 100, 4);
            c.roll(b, 0, sixteenths_per_bar, 40, 118);
        }
    }
}

// The lighter groove under the greetings, in the relative major: softer kick,
// rimshots, off-beat hats, a bouncing bass, electric piano and the motif on
// the vibraphone.
void lightgroove(section_t& c)
{
    const int prog[] = {0, 4, 5, 3};
    for (int b = 0; b < c.bars; b++) {
        int root = prog[b % 4];
        bool fill = b == c.bars - 1;
        if (b == 0)
            c.hit(crash, b, 0, 100, 16);
        c.chord(pad, b, 0, sixteenths_per_bar, c.h.voicing(root, 57), 62);
        int r = c.h.root(root, 28);
        c.play(bass, b, 0, 2, r, 100);
        for (int s = 0; s < sixteenths_per_bar; s += 4) {
            c.hit(kick, b, s, 98, 4);
            c.hit(hat, b, s + 2, 80, 1);
            if (s > 0)
                c.play(bass, b, s + 2, 1, s == 8 ? r + 12 : r, 92);
        }
        for (int s = 0; s < sixteenths_per_bar; s++)
            c.hit(shaker, b, s, s % 2 == 0 ? 48 : 34, 1);
        for (int s = 4; s < sixteenths_per_bar; s += 8) {
            c.hit(rimshot, b, s, 84, 2);
            c.chord(keys, b, s + 2, 2, c.h.voicing(root, 60), 72);
        }
        if (fill)
            c.roll(b, 12, 16, 70, 110);
    }
    for (int b = 0; b < c.bars; b += motif_bars)
        playmotif(c, bells, b, prog, 5, 88);
}

// The end card: iv and V (the leading tone of the harmonic minor) resolve to
// the tonic, which rings to the end.
void ending(section_t& c)
{
    int hold = (c.bars - 1) * sixteenths_per_bar;
    // the cadence
    c.chord(pad, 0, 0, 8, c.h.voicing(3, 57), 80);
    c.chord(pad, 0, 8, 8, c.h.voicing(4, 57), 84);
    c.play(bass, 0, 0, 8, c.h.root(3, 28), 100);
    c.play(bass, 0, 8, 8, c.h.root(4, 28), 100);
    c.play(lead, 0, 0, 8, c.h.pitch(5, 4), 88);
    c.play(lead, 0, 8, 8, c.h.pitch(-1, 4), 92);
    for (int s = 0; s < sixteenths_per_bar; s += 4) {
        c.chord(keys, 0, s + 2, 1, c.h.voicing(s < 8 ? 3 : 4, 60), 76);
        c.hit(kick, 0, s, 112, 4);
        c.hit(hat, 0, s + 2, 78, 1);
    }
    c.roll(0, 12, 16, 80, 118);
    // home
    if (c.bars < 2)
        return;
    int end = c.score.end_tick;
    auto held = [&](int part, int pitch, int velocity) {
        c.note(part, c.at(1, 0), end - c.at(1, 0), pitch, velocity);
    };
    for (int p : c.h.voicing(0, 57, 3))
        held(pad, p, 88);
    held(pad, c.h.pitch(0, 3), 70);
    held(bass, c.h.root(0, 28), 104);
    held(lead, c.h.pitch(0, 4), 90);
    c.hit(crash, 1, 0, 112, hold);
    c.hit(kick, 1, 0, 118, 8);
    const int fall[] = {7, 4, 2, 0};
    for (int i = 0; i < 4; i++)
        c.play(arp, 1, 4 * i, 4, c.h.pitch(fall[i], 5), 70 - 6 * i);
}

struct arrangement_t {
    const char* section;
    void (*write)(section_t&);
};
const arrangement_t arrangements[] = {
    {"opening", opening}, {"swquad", build},        {"rotozoom", groove},
    {"radial", breakdown}, {"greetings", lightgroove}, {"end", ending},
};

// Key signature of a scale: that of the major scale with the same tones, or
// for other scales that of the tonic's natural minor.
void keysignature(const beatgrid::scale_t& s, int& sharps, bool& minor)
{
    minor = (s.steps & (1u << 3)) && !(s.steps & (1u << 4));
    int major = (s.tonic + (minor ? 3 : 0)) % 12;
    for (int r = 0; r < 12; r++) {
        unsigned rotated = 0;
        for (int i = 0; i < 12; i++)
            if (s.steps & (1u << i))
                rotated |= 1u << ((s.tonic + i - r + 12) % 12);
        if (rotated == beatgrid::ionian)
            major = r;
    }
    sharps = major * 7 % 12;
    if (sharps > 6)
        sharps -= 12;
}

}  // namespace

double seconds(const score_t& s, int tick)
{
    return (double)tick * s.tempo_us / (1e6 * ticks_per_beat);
}

score_t compose()
{
    score_t s;
    s.title = "Nightfold";
    s.tempo_us = (int)std::lround(60e6 / beatgrid::bpm);
    s.beats_per_bar = beatgrid::beats_per_bar;
    s.end_tick = beatgrid::end_bar * bar_ticks;
    s.parts = {
        makepart("Pad", 0, 89, 92, 64, 80, 40),        // Pad 2 (warm)
        makepart("Bass", 1, 38, 106, 64, 12, 0),       // Synth Bass 1
        makepart("Lead", 2, 81, 72, 72, 60, 20),       // Lead 2 (sawtooth)
        makepart("Keys", 3, 4, 80, 44, 50, 30),        // Electric Piano 1
        makepart("Arpeggio", 4, 98, 74, 88, 70, 20),   // FX 3 (crystal)
        makepart("Bells", 5, 11, 92, 56, 60, 10),      // Vibraphone
        makepart("Drums", drum_channel, 0, 122, 64, 30, 0),  // Standard kit
    };
    for (int i = 0; i < beatgrid::section_count; i++) {
        const beatgrid::section_t& sec = beatgrid::sections[i];
        int next = i + 1 < beatgrid::section_count ? beatgrid::sections[i + 1].bar
                                                   : beatgrid::end_bar;
        sectionmark_t m{sec.bar * bar_ticks, sec.name, 0, false};
        keysignature(beatgrid::section_scales[i], m.sharps, m.minor);
        s.sections.push_back(m);
        section_t c{s, harmony_t(beatgrid::section_scales[i]), sec.bar, next - sec.bar};
        void (*write)(section_t&) = groove;  // a section the music does not know
        for (const arrangement_t& a : arrangements)
            if (strcmp(a.section, sec.name) == 0)
                write = a.write;
        write(c);
    }
    // Nothing sounds past the end.
    for (part_t& p : s.parts) {
        for (note_t& n : p.notes)
            n.length = std::min(n.length, s.end_tick - n.tick);
        p.notes.erase(std::remove_if(p.notes.begin(), p.notes.end(),
                                     [](const note_t& n) { return n.length <= 0; }),
                      p.notes.end());
    }
    return s;
}

}  // namespace music
