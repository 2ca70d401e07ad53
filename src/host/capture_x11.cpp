// capture_x11.cpp -- the desktop through Xlib: the image of the root window under the window
#include "capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cstdio>

// The X connection and image behind the capture, held for the life of the
// process (volatile: stores that nothing reads must stay, so that the leak
// check sees them held).
static Display* volatile capture_display;
static XImage* volatile capture_image;

// The first X protocol error during the capture, kept from ending the process.
static int capture_xerror_code;
static int capture_xerror(Display*, XErrorEvent* e)
{
    if (!capture_xerror_code)
        capture_xerror_code = e->error_code;
    return 0;
}

bool capture_x11(const SDL_Rect& area, capimage_t* img, std::string* why)
{
    char buf[160];
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        const char* name = getenv("DISPLAY");
        snprintf(buf, sizeof buf, name && *name ? "cannot open display '%s'" : "no X server (DISPLAY unset)",
                 name);
        *why = buf;
        return false;
    }
    Window root = RootWindow(dpy, DefaultScreen(dpy));
    int rw = DisplayWidth(dpy, DefaultScreen(dpy));
    int rh = DisplayHeight(dpy, DefaultScreen(dpy));
    int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
    int x1 = std::min(area.x + area.w, rw), y1 = std::min(area.y + area.h, rh);
    if (x1 <= x0 || y1 <= y0) {
        snprintf(buf, sizeof buf, "(%i,%i) (%i,%i) is off the %ix%i root window", area.x, area.y, area.w, area.h,
                 rw, rh);
        *why = buf;
        XCloseDisplay(dpy);
        return false;
    }
    if (x0 != area.x || y0 != area.y || x1 - x0 != area.w || y1 - y0 != area.h) {
        fprintf(stderr, "desktop capture clipped to the root window: (%i,%i) (%i,%i)\n", x0, y0, x1 - x0, y1 - y0);
        fflush(stderr);
    }
    capture_xerror_code = 0;
    XErrorHandler previous = XSetErrorHandler(capture_xerror);
    XImage* x = XGetImage(dpy, root, x0, y0, (unsigned)(x1 - x0), (unsigned)(y1 - y0), XAllPlanes(), ZPixmap);
    XSync(dpy, False);
    XSetErrorHandler(previous);
    if (!x) {
        snprintf(buf, sizeof buf, "the X server refused the root window's image (X error %i)", capture_xerror_code);
        *why = buf;
        XCloseDisplay(dpy);
        return false;
    }
    capture_display = dpy;
    capture_image = x;
    img->pixels = x->data;
    img->w = x->width;
    img->h = x->height;
    img->pitch = x->bytes_per_line;
    img->bpp = x->bits_per_pixel;
    img->rmask = (uint32_t)x->red_mask;
    img->gmask = (uint32_t)x->green_mask;
    img->bmask = (uint32_t)x->blue_mask;
    img->placed = {x0 - area.x, y0 - area.y, x1 - x0, y1 - y0};
    // The X image's own layout, in the line the capture has always printed.
    snprintf(buf, sizeof buf, "unit%i pad%i depth%i bpl%i bpp%i masks: %lX %lX %lX", x->bitmap_unit, x->bitmap_pad,
             x->depth, x->bytes_per_line, x->bits_per_pixel, x->red_mask, x->green_mask, x->blue_mask);
    img->how = buf;
    return true;
}
