// hostglobals.h -- host objects exported to plug-ins: frame time, window, keys, capture
#pragma once

#include <cstdint>

struct SDL_Window;
struct SDL_Surface;

extern float g_frametime;          // time of the current frame, seconds
extern const uint8_t* keystates;   // SDL keyboard state, indexed by scancode
extern SDL_Window* g_window;       // the demo's one window
extern SDL_Surface* ximgsurf;      // the desktop captured at start; null if none
