// pixelsurface.h -- the window surface at the window's real pixels, where SDL's own has only its points
#pragma once

struct SDL_Window;

// SDL 2.26 gives a native Wayland window on a scaled output a software
// surface of its size in points, and scales it up when it presents: every
// effect would lose half its pixels each way. From this call on, the host's
// SDL_GetWindowSurface, SDL_UpdateWindowSurface and
// SDL_UpdateWindowSurfaceRects (which plug-ins resolve from the host) give
// that window a surface of its size in pixels instead, presented 1:1
// through an SDL renderer. Other windows, and this one before the call, get
// SDL's own. Returns false (and changes nothing) when no renderer can be made.
bool pixelsurface_use(SDL_Window* window);

// Turns a size in the window's points into its pixels; true when they
// differ (a scaled output), false with the size untouched otherwise.
bool window_pixels(SDL_Window* window, int* w, int* h);
