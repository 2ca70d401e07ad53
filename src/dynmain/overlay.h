// overlay.h -- the --debug overlay: scene, its time, sequence time, frame rate
#pragma once

struct SDL_Surface;

// Counts a frame and draws the overlay in the window's top-left corner.
void overlay_draw(SDL_Surface* window, const char* scene, float local, float length, float t);
