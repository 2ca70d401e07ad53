// overlay.h -- the --debug overlay: scene, its time, frame rate and where the frame's time goes
#pragma once

struct SDL_Surface;

// Milliseconds one frame spent in each stage.
struct stagetimes_t {
    double effect = 0;    // the effect's run
    double mix = 0;       // dissolve, fade, captions
    double present = 0;   // scaling to the window and updating it
};

// Counts a finished frame. Every half second the averages shown are renewed;
// every three seconds they are also printed on standard error for the scene,
// with the median, 99th percentile and longest real time between frames of
// those three seconds, and the 99th percentile since the first line.
void overlay_count(const char* scene, const stagetimes_t& times);

// Draws the overlay in the window's top-left corner, with the first error of
// a failed plug-in build under it while build/build-error.txt holds one.
void overlay_draw(SDL_Surface* window, const char* scene, float local, float length, float t);
