// hostglobals.cpp -- host objects exported to plug-ins
#include "hostglobals.h"

float g_frametime = 0.0f;
const uint8_t* keystates = nullptr;
SDL_Window* g_window = nullptr;
SDL_Surface* ximgsurf = nullptr;
