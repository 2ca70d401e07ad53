// present.h -- the render target, desktop dissolve, fades, and bringing frames to the window
#pragma once

#include <cstdint>

struct SDL_Surface;

// The surface this frame is composed in, w x h (the scene's render size):
// the window surface itself when it has that size and the effects' pixel
// layout (no copy needed), else the sequencer's own surface, remade when the
// size changes. Null when no surface can be had.
SDL_Surface* present_target(SDL_Surface* window, int w, int h);

// Rows y .. y+h-1 of the target as a surface of their own (over the same
// pixels, kept until the target or the rows change), and the target's other
// rows made black; the target itself when the rows are all of it.
SDL_Surface* present_band(SDL_Surface* target, int y, int h);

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
