// startup.h -- start-up: options, displays, desktop capture and the window
#pragma once

struct SDL_Window;

// Runs start-up. Returns the window, or null when the program must end with
// exit code 1 (rejected command line, no window).
SDL_Window* startup(int argc, char** argv);
