// beatgrid.h -- the music's clock: tempo, metre and the bar each section of
// the demo starts on. The music generator composes to it and the sequencer
// cuts its scenes on it, so a change here moves both.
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

// Seconds from the start of the music to the start of a bar.
constexpr double bar_time(int bar)
{
    return bar * bar_seconds;
}

}  // namespace beatgrid
