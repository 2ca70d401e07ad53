// wloutputs.h -- a short connection to the Wayland compositor: its outputs and globals
#pragma once

#include <SDL.h>
#include <cstdint>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_shm;
struct wl_output;
struct zxdg_output_v1;
struct zxdg_output_manager_v1;
struct zwlr_screencopy_manager_v1;

struct wloutput_t {
    wl_output* handle = nullptr;
    zxdg_output_v1* xdg = nullptr;
    uint32_t id = 0;                 // the registry's name for it
    std::string name;                // the compositor's output name (HEADLESS-1, DP-2)
    SDL_Rect logical = {0, 0, 0, 0}; // place and size in the desktop, logical units
    int pw = 0, ph = 0;              // current mode, pixels
    int scale = 1;                   // the integer scale the compositor announces
};

struct wlsession_t {
    wl_display* dpy = nullptr;
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    zxdg_output_manager_v1* xdgout = nullptr;
    zwlr_screencopy_manager_v1* copier = nullptr;
    std::vector<wloutput_t> outputs;
    bool sealed = false;             // outputs listed: later ones are not bound
    uint64_t deadline = 0;           // SDL_GetTicks64 time after which waits give up
};

// Connects to WAYLAND_DISPLAY and reads the outputs (their logical places
// through xdg-output where the compositor has it), waiting at most
// timeout_ms. False with *why on failure; close the session either way.
bool wlsession_open(wlsession_t* s, uint32_t timeout_ms, std::string* why);
void wlsession_close(wlsession_t* s);

// Dispatches events until *done is set, the connection breaks or the
// session's deadline passes; true when *done.
bool wlsession_wait(wlsession_t* s, const bool* done);

// Whether the session has more than one output, or one that shows more
// pixels than logical units (a scaled, HiDPI output): where a native window
// does what an XWayland one cannot.
bool wayland_wants_native();
