// startup.cpp -- start-up: options, displays, desktop capture and the window
#include "startup.h"
#include "config.h"
#include "hostglobals.h"
#include "store.h"

#include "capture.h"
#include "pixelsurface.h"
#include "wloutputs.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <wayland-client.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

static const char banner[] = "NIGHTFOLD by BRASSWING -- demohost, every pixel on the CPU\n";
static const char documentation[] =
    " documentation: --windowed --maximized --nosound --display [n] --lores --medres --hires\n\n";
static const char window_title[] = "NIGHTFOLD by BRASSWING";

// The window rectangle: display bounds, then the window's place and size.
static SDL_Rect winrect;

// The part of the window that the desktop capture covers, window-relative.
static SDL_Rect capturerect;

static void say(const char* text)
{
    fputs(text, stderr);
    fflush(stderr);
}

// The video driver: SDL's own choice (XWayland on a Wayland session, whose
// software framebuffer presents several times faster than a native
// window's) where that does the job as well, on one output at scale 1; a
// native Wayland window otherwise: on a scaled output an XWayland window is
// upscaled by the compositor, and with several outputs the compositor may
// put an X window anywhere (sway: on the focused output) while a native one
// goes fullscreen on the chosen output. The user's SDL_VIDEODRIVER wins.
static void start_video()
{
    bool native = !getenv("SDL_VIDEODRIVER") && wayland_session() && wayland_wants_native();
    if (native)
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
    if (SDL_Init(SDL_INIT_VIDEO) != 0 && native) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
        SDL_Init(SDL_INIT_VIDEO);
    }
    // SDL's software framebuffer is several times faster for CPU-drawn
    // frames under X11; a Wayland window has none, and needs the
    // accelerated one.
    const char* driver = SDL_GetCurrentVideoDriver();
    bool wayland = driver && strcmp(driver, "wayland") == 0;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, wayland ? "1" : "software");
}

// Shows the capture in the window: the captured part, from window points
// to the surface's pixels.
static void show_capture(SDL_Window* window, SDL_Surface* capture)
{
    SDL_Surface* shown = SDL_GetWindowSurface(window);
    if (!shown)
        return;
    bool whole = capturerect.w == winrect.w && capturerect.h == winrect.h;
    SDL_Rect to = {(int)((int64_t)capturerect.x * shown->w / winrect.w), (int)((int64_t)capturerect.y * shown->h / winrect.h),
                   (int)((int64_t)capturerect.w * shown->w / winrect.w), (int)((int64_t)capturerect.h * shown->h / winrect.h)};
    SDL_UpperBlitScaled(capture, nullptr, shown, whole ? nullptr : &to);
    SDL_UpdateWindowSurface(window);
}

SDL_Window* startup(int argc, char** argv)
{
    say(banner);
    say(documentation);
    if (parse_cmdline(argc, argv))
        return nullptr;

    start_video();
    int count = SDL_GetNumVideoDisplays();
    say("displays:\n");
    config::selected_display = std::min(std::max(config::selected_display, 0), count - 1);
    SDL_Rect desktop = {0, 0, 0, 0};
    for (int i = 0; i < count; i++) {
        SDL_Rect b = {0, 0, 0, 0};
        SDL_GetDisplayBounds(i, &b);
        SDL_UnionRect(&desktop, &b, &desktop);
        fprintf(stderr, "%s %i: (%i,%i) (%i,%i)\n", i == config::selected_display ? " ->" : "   ",
                i, b.x, b.y, b.w, b.h);
        fflush(stderr);
    }
    SDL_GetDisplayBounds(config::selected_display, &winrect);

    Uint32 flags;
    if (!config::windowed) {
        flags = SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
    } else {
        int w = config::reso[0], h = config::reso[1];
        winrect.x += (winrect.w - w) / 2;
        winrect.y += (winrect.h - h) / 2;
        winrect.w = w;
        winrect.h = h;
        flags = SDL_WINDOW_RESIZABLE;
    }
    if (config::maximized)
        flags |= SDL_WINDOW_MAXIMIZED;

    // HiDPI: the window's surface has the output's real pixels.
    flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    // A Wayland window's surface is drawn through OpenGL: made so at once,
    // or SDL makes the window again when its surface is first asked for,
    // and the new one's first sizes from the compositor clear what start-up
    // shows in it.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && strcmp(driver, "wayland") == 0)
        flags |= SDL_WINDOW_OPENGL;

    SDL_Surface* capture = capture_desktop(winrect, desktop, &capturerect);
    if (capture) {
        ximgsurf = capture;
        globals.addptr("screenshotdata", capture);
    }

    fprintf(stderr, "trying to open window (%i,%i) (%i,%i)\n", winrect.x, winrect.y, winrect.w,
            winrect.h);
    fflush(stderr);
    SDL_Window* window = SDL_CreateWindow(window_title, winrect.x, winrect.y, winrect.w, winrect.h, flags);
    if (!window && (flags & SDL_WINDOW_OPENGL))
        window = SDL_CreateWindow(window_title, winrect.x, winrect.y, winrect.w, winrect.h, flags & ~SDL_WINDOW_OPENGL);
    // The effects render at the window's pixels: the requested size, times
    // the output's scale where the window has more pixels than points.
    int pw = winrect.w, ph = winrect.h;
    if (window && window_pixels(window, &pw, &ph)) {
        int ww = 0, wh = 0, sw = 0, sh = 0;
        SDL_GetWindowSize(window, &ww, &wh);
        SDL_GetWindowSizeInPixels(window, &sw, &sh);
        bool drawn = pixelsurface_use(window);
        fprintf(stderr, "window has %ix%i pixels for %ix%i points: effects render at %ix%i%s\n", sw, sh, ww, wh, pw,
                ph, drawn ? "" : ", shown upscaled (no renderer for a surface of its pixels)");
        fflush(stderr);
    }
    setresolution(pw, ph);
    if (window && capture) {
        show_capture(window, capture);
        // SDL's Wayland window makes its surface again at each size the
        // compositor sends, the same size too, and the compositor sends one
        // more once the window is first shown: once the compositor has
        // answered that showing, the capture goes onto the surface again.
        SDL_SysWMinfo wm;
        SDL_VERSION(&wm.version);
        if (SDL_GetWindowWMInfo(window, &wm) && wm.subsystem == SDL_SYSWM_WAYLAND) {
            wl_display_roundtrip(wm.info.wl.display);
            SDL_PumpEvents();
            show_capture(window, capture);
        }
    }
    if (!window) {
        say("can't get window\n");
        return nullptr;
    }
    g_window = window;
    SDL_ShowCursor(SDL_DISABLE);
    keystates = SDL_GetKeyboardState(nullptr);
    return window;
}
