// capture.cpp -- the desktop under the window: the way that works for the session, or one line why none did
#include "capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The pixels of a capture that the host copied (portal, screen-copy), held
// for the life of the process like the X image (volatile: see capture_x11).
static void* volatile capture_pixels;

bool wayland_session()
{
    const char* w = getenv("WAYLAND_DISPLAY");
    return w && *w;
}

bool capture_crop(const SDL_Rect& area, const SDL_Rect& src, const uint8_t* pixels, int pw, int ph, int stride,
                  bool yinvert, capimage_t* img, std::string* why)
{
    SDL_Rect part;
    if (src.w <= 0 || src.h <= 0 || !SDL_IntersectRect(&area, &src, &part)) {
        char buf[128];
        snprintf(buf, sizeof buf, "(%i,%i) (%i,%i) is off its image of (%i,%i) (%i,%i)", area.x, area.y, area.w,
                 area.h, src.x, src.y, src.w, src.h);
        *why = buf;
        return false;
    }
    // Logical units to the image's pixels (2 a unit on a scale-2 output).
    int x0 = (int)((int64_t)(part.x - src.x) * pw / src.w), x1 = (int)((int64_t)(part.x + part.w - src.x) * pw / src.w);
    int y0 = (int)((int64_t)(part.y - src.y) * ph / src.h), y1 = (int)((int64_t)(part.y + part.h - src.y) * ph / src.h);
    int w = x1 - x0, h = y1 - y0;
    uint8_t* out = w > 0 && h > 0 ? (uint8_t*)malloc((size_t)w * h * 4) : nullptr;
    if (!out) {
        *why = "no memory for the image";
        return false;
    }
    for (int y = 0; y < h; y++) {
        int sy = yinvert ? ph - 1 - (y0 + y) : y0 + y;
        memcpy(out + (size_t)y * w * 4, pixels + (size_t)sy * stride + (size_t)x0 * 4, (size_t)w * 4);
    }
    free(img->pixels);
    img->pixels = out;
    img->w = w;
    img->h = h;
    img->pitch = w * 4;
    img->bpp = 32;
    img->rmask = 0xFF0000;
    img->gmask = 0xFF00;
    img->bmask = 0xFF;
    img->placed = {part.x - area.x, part.y - area.y, part.w, part.h};
    return true;
}

SDL_Surface* capture_desktop(const SDL_Rect& area, const SDL_Rect& desktop, SDL_Rect* placed)
{
    capimage_t img;
    std::string portal = "not a Wayland session", screencopy = portal, x11;
    bool copied = false;
    if (wayland_session())
        copied = capture_portal(area, desktop, &img, &portal) || capture_screencopy(area, &img, &screencopy);
    if (!copied && !capture_x11(area, &img, &x11)) {
        fprintf(stderr, "desktop: no capture (portal: %s, screencopy: %s, X11: %s); the opening starts from black\n",
                portal.c_str(), screencopy.c_str(), x11.c_str());
        fflush(stderr);
        return nullptr;
    }
    if (copied)
        capture_pixels = img.pixels;
    fprintf(stderr, "yeah!!! got it. %ix%i. %s\n", img.w, img.h, img.how.c_str());
    fflush(stderr);
    *placed = img.placed;
    return SDL_CreateRGBSurfaceFrom(img.pixels, img.w, img.h, img.bpp, img.pitch, img.rmask, img.gmask, img.bmask, 0);
}
