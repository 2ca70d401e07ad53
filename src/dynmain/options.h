// options.h -- the sequencer's settings from --global keys
#pragma once

// What a demo maker can set with --global KEY VALUE:
//   demo_scene NAME   loop one scene
//   demo_start S      start at second S of the sequence
//   demo_end E        quit when the sequence time reaches E
//   demo_font PATH    TrueType font for all text
struct options_t {
    int scene = -1;       // looped scene's index, or -1 for the whole sequence
    float start = 0.0f;   // sequence time of the first frame
    float end = 0.0f;     // sequence time at which the demo quits; +inf: never
    const char* font = nullptr;
};

// Reads the keys from the store; a value that does not parse is reported in
// one line on standard error and left at its default.
options_t readoptions();
