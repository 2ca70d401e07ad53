// capture.h -- the desktop under the window: each way of reading it, and the choice among them
#pragma once

#include <SDL.h>
#include <cstdint>
#include <string>

// A captured desktop area: 32-bit pixels that live for the rest of the
// process (the surface made from them does not copy them).
struct capimage_t {
    void* pixels = nullptr;
    int w = 0, h = 0, pitch = 0;          // in the image's own pixels
    int bpp = 32;
    uint32_t rmask = 0, gmask = 0, bmask = 0;
    SDL_Rect placed = {0, 0, 0, 0};       // the part of the area it shows, area-relative, logical units
    std::string how;                      // the capture line's account of the way, after the size
};

// Longest wait for a portal or a compositor, milliseconds.
constexpr uint32_t capture_timeout_ms = 2000;

// The ways. Each fills *img and returns true, or returns false with *why a
// short reason. area is the window's rectangle and desktop the union of all
// displays, in SDL's desktop coordinates (logical units on Wayland).
bool capture_portal(const SDL_Rect& area, const SDL_Rect& desktop, capimage_t* img, std::string* why);
bool capture_screencopy(const SDL_Rect& area, capimage_t* img, std::string* why);
bool capture_x11(const SDL_Rect& area, capimage_t* img, std::string* why);

// Whether the session is a Wayland one (WAYLAND_DISPLAY set).
bool wayland_session();

// Tries the ways the session has, in order (Wayland: portal, screen-copy,
// X11; otherwise X11), and prints the capture line or the one line naming
// why each way failed. Returns the capture as a surface (null: none) and
// the part of the area it covers in *placed.
SDL_Surface* capture_desktop(const SDL_Rect& area, const SDL_Rect& desktop, SDL_Rect* placed);

// Copies the part of area that lies in src (an image of pw x ph pixels of
// stride bytes covering the logical rectangle src) into img as 32-bit
// pixels, rows top first (bottom first in the source with yinvert). Returns
// false with *why when area and src do not meet or memory runs out.
bool capture_crop(const SDL_Rect& area, const SDL_Rect& src, const uint8_t* pixels, int pw, int ph,
                  int stride, bool yinvert, capimage_t* img, std::string* why);
