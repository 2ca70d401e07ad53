// startup.cpp -- start-up: options, displays, desktop capture and the window
#include "startup.h"
#include "config.h"
#include "hostglobals.h"
#include "store.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cstdio>

static const char banner[] = "NIGHTFOLD by BRASSWING -- demohost, every pixel on the CPU\n";
static const char documentation[] =
    " documentation: --windowed --maximized --nosound --display [n] --lores --medres --hires\n\n";
static const char window_title[] = "NIGHTFOLD by BRASSWING";

// The window rectangle: display bounds, then the window's place and size.
static SDL_Rect winrect;

// The part of the window that the desktop capture covers, window-relative.
static SDL_Rect capturerect;

// The X connection and image behind the capture surface, held for the life
// of the process (volatile: stores that nothing reads must stay, so that the
// leak check sees them held).
static Display* volatile capture_display;
static XImage* volatile capture_image;

static void say(const char* text)
{
    fputs(text, stderr);
    fflush(stderr);
}

// Keeps X protocol errors during the capture from ending the process.
static int capture_xerror(Display*, XErrorEvent* e)
{
    fprintf(stderr, "desktop capture: X error %i\n", (int)e->error_code);
    fflush(stderr);
    return 0;
}

// Reads the desktop under the future window through Xlib and wraps the image
// in a surface without copying. The image and the connection stay open for
// the life of the process. A rectangle partly off the root window is clipped
// to it; one wholly off it is not captured. Returns false when there is no
// image; the surface may still be null when wrapping the image failed.
static bool capture_desktop(SDL_Surface** surface)
{
    *surface = nullptr;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return false;
    Window root = RootWindow(dpy, DefaultScreen(dpy));
    int rw = DisplayWidth(dpy, DefaultScreen(dpy));
    int rh = DisplayHeight(dpy, DefaultScreen(dpy));
    int x0 = std::max(winrect.x, 0), y0 = std::max(winrect.y, 0);
    int x1 = std::min(winrect.x + winrect.w, rw), y1 = std::min(winrect.y + winrect.h, rh);
    if (x1 <= x0 || y1 <= y0) {
        fprintf(stderr, "desktop capture skipped: (%i,%i) (%i,%i) is off the %ix%i root window\n",
                winrect.x, winrect.y, winrect.w, winrect.h, rw, rh);
        fflush(stderr);
        XCloseDisplay(dpy);
        return false;
    }
    if (x0 != winrect.x || y0 != winrect.y || x1 - x0 != winrect.w || y1 - y0 != winrect.h) {
        fprintf(stderr, "desktop capture clipped to the root window: (%i,%i) (%i,%i)\n",
                x0, y0, x1 - x0, y1 - y0);
        fflush(stderr);
    }
    XErrorHandler previous = XSetErrorHandler(capture_xerror);
    XImage* img = XGetImage(dpy, root, x0, y0, (unsigned)(x1 - x0), (unsigned)(y1 - y0),
                            XAllPlanes(), ZPixmap);
    XSync(dpy, False);
    XSetErrorHandler(previous);
    if (!img) {
        XCloseDisplay(dpy);
        return false;
    }
    capture_display = dpy;
    capture_image = img;
    fprintf(stderr, "yeah!!! got it. %ix%i. unit%i pad%i depth%i bpl%i bpp%i masks: %lX %lX %lX\n",
            img->width, img->height, img->bitmap_unit, img->bitmap_pad, img->depth,
            img->bytes_per_line, img->bits_per_pixel, img->red_mask, img->green_mask,
            img->blue_mask);
    fflush(stderr);
    capturerect = {x0 - winrect.x, y0 - winrect.y, x1 - x0, y1 - y0};
    *surface = SDL_CreateRGBSurfaceFrom(img->data, img->width, img->height, img->bits_per_pixel,
                                        img->bytes_per_line, (Uint32)img->red_mask,
                                        (Uint32)img->green_mask, (Uint32)img->blue_mask, 0);
    return true;
}

SDL_Window* startup(int argc, char** argv)
{
    say(banner);
    say(documentation);
    if (parse_cmdline(argc, argv))
        return nullptr;

    // SDL's accelerated framebuffer makes a texture per present; the plain
    // software framebuffer is several times faster for CPU-drawn frames.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "software");
    SDL_Init(SDL_INIT_VIDEO);
    int count = SDL_GetNumVideoDisplays();
    say("displays:\n");
    config::selected_display = std::min(std::max(config::selected_display, 0), count - 1);
    for (int i = 0; i < count; i++) {
        SDL_Rect b = {0, 0, 0, 0};
        SDL_GetDisplayBounds(i, &b);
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

    SDL_Surface* capture;
    if (capture_desktop(&capture)) {
        ximgsurf = capture;
        globals.addptr("screenshotdata", capture);
    }

    fprintf(stderr, "trying to open window (%i,%i) (%i,%i)\n", winrect.x, winrect.y, winrect.w,
            winrect.h);
    fflush(stderr);
    SDL_Window* window =
        SDL_CreateWindow(window_title, winrect.x, winrect.y, winrect.w, winrect.h, flags);
    setresolution(winrect.w, winrect.h);
    if (window && capture) {
        bool whole = capturerect.w == winrect.w && capturerect.h == winrect.h;
        SDL_UpperBlitScaled(capture, nullptr, SDL_GetWindowSurface(window),
                            whole ? nullptr : &capturerect);
        SDL_UpdateWindowSurface(window);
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
