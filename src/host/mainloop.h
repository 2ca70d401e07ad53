// mainloop.h -- the frame loop: events, frame time, sequencer, frame dump
#pragma once

struct SDL_Window;

// Runs frames until a quit; closes SDL and returns the exit code 0.
int mainloop(SDL_Window* window);
