// present.h -- the render target, desktop dissolve, fades, and bringing frames to the window
#pragma once

#include <cstdint>

struct SDL_Surface;

// The surface effects draw into this frame, at config::quality_reso: the
// window surface itself when it has that size and the effects' pixel layout
// (no copy needed), else the sequencer's own surface, remade when the size
// changes. Null when no surface can be had.
SDL_Surface* present_target(SDL_Surface* window);

// Mixes the captured desktop ("screenshotdata", scaled to the target; black
// without a capture) over the target: progress 0 shows only the desktop, 1
// only the frame, grain by grain in between.
void present_dissolve(SDL_Surface* target, float progress);

// Fades the target towards the colour to (0xRRGGBB, black by default):
// bright 1 keeps it, 0 makes it that colour.
void present_fade(SDL_Surface* target, float bright, uint32_t to = 0);

// Copies the target onto the window surface, scaled to it when the sizes
// differ; nothing to do when the target is the window surface.
void present_scale(SDL_Surface* target, SDL_Surface* window);

// Frees the sequencer's surfaces and tables.
void present_release();
