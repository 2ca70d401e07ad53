// beatgrid.h -- the music's clock: tempo, metre and the bar each section of
// the piece starts on, as the music generator composes to it. The demo reads
// its grid from data/sync/grid.sync, which must say the same (test_music
// checks it): change both, then make the music again.
#pragma once

namespace beatgrid {

constexpr double bpm = 120.0;
constexpr int beats_per_bar = 4;
constexpr double beat_seconds = 60.0 / bpm;
constexpr double bar_seconds = beat_seconds * beats_per_bar;
constexpr int sample_rate = 48000;

// Sections in order; each runs from its bar to the next one's, the last to end_bar.
struct section_t {
    const char* name;
    int bar;
};
constexpr section_t sections[] = {
    {"opening", 0},     // the title over the desktop
    {"swquad", 2},      // the feedback buffer sharpens
    {"rotozoom", 10},   // in out of the white flash
    {"radial", 18},     // the radial warp melts in
    {"greetings", 26},  // the hand and the greetings
    {"end", 38},        // the end card
};
constexpr int section_count = sizeof sections / sizeof sections[0];
constexpr int end_bar = 41;

// The scale of each section, in the order of sections: every pitched note of
// the music is in the scale of the section it starts in. tonic is a pitch
// class (0 = C, 9 = A); steps holds bit i when the pitch class i semitones
// above the tonic is in the scale.
struct scale_t {
    const char* name;
    int tonic;
    unsigned steps;
};
constexpr unsigned aeolian = 0x5AD;         // 0 2 3 5 7 8 10: natural minor
constexpr unsigned dorian = 0x6AD;          // 0 2 3 5 7 9 10
constexpr unsigned ionian = 0xAB5;          // 0 2 4 5 7 9 11: major
constexpr unsigned harmonic_minor = 0x9AD;  // 0 2 3 5 7 8 11
constexpr scale_t section_scales[] = {
    {"A minor", 9, aeolian},           // opening
    {"A minor", 9, aeolian},           // swquad
    {"A minor", 9, aeolian},           // rotozoom
    {"A dorian", 9, dorian},           // radial: the F turns F sharp
    {"C major", 0, ionian},            // greetings: the relative major
    {"A harmonic minor", 9, harmonic_minor},  // end: E major leads home to A minor
};
static_assert(sizeof section_scales / sizeof section_scales[0] == section_count,
              "one scale per section");

// The soundtrack fades in over its first and out over its last seconds.
constexpr double fade_in_seconds = 1.0;
constexpr double fade_out_seconds = 3.0;

// Seconds from the start of the music to the start of a bar.
constexpr double bar_time(int bar)
{
    return bar * bar_seconds;
}

}  // namespace beatgrid
