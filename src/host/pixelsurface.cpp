// pixelsurface.cpp -- the window surface at the window's real pixels, where SDL's own has only its points
//
// The three SDL entry points below are defined in the host, which exports
// them: the host's own calls and every plug-in's resolve here first, and
// the real ones are reached through the dynamic linker's next definition.
// SDL's internal calls do not come here.
#include "pixelsurface.h"

#include <SDL.h>
#include <dlfcn.h>

using getsurface_f = SDL_Surface* (*)(SDL_Window*);
using update_f = int (*)(SDL_Window*);
using updaterects_f = int (*)(SDL_Window*, const SDL_Rect*, int);

static SDL_Window* pixwindow;      // the window with a pixel-sized surface; null: none
static SDL_Renderer* renderer;
static SDL_Texture* texture;
static SDL_Surface* surface;       // what callers draw into, the renderer's output size

template <typename F> static F real(const char* name)
{
    return (F)dlsym(RTLD_NEXT, name);
}

// The surface at the renderer's current output size, made again when that
// changes (as SDL remakes its own after a resize).
static SDL_Surface* pixel_surface()
{
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(renderer, &w, &h) != 0 || w <= 0 || h <= 0)
        return nullptr;
    if (surface && surface->w == w && surface->h == h)
        return surface;
    SDL_FreeSurface(surface);
    SDL_DestroyTexture(texture);
    surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888);
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!surface || !texture) {
        SDL_FreeSurface(surface);
        SDL_DestroyTexture(texture);
        surface = nullptr;
        texture = nullptr;
    }
    return surface;
}

static int present()
{
    if (!surface || !texture)
        return SDL_SetError("no window surface");
    SDL_UpdateTexture(texture, nullptr, surface->pixels, surface->pitch);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    return 0;
}

bool pixelsurface_use(SDL_Window* window)
{
    renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer)
        return false;
    if (!pixel_surface()) {
        SDL_DestroyRenderer(renderer);
        renderer = nullptr;
        return false;
    }
    pixwindow = window;
    return true;
}

bool window_pixels(SDL_Window* window, int* w, int* h)
{
    int ww = 0, wh = 0, sw = 0, sh = 0;
    SDL_GetWindowSize(window, &ww, &wh);
    SDL_GetWindowSizeInPixels(window, &sw, &sh);
    if (ww <= 0 || wh <= 0 || (sw == ww && sh == wh))
        return false;
    *w = (int)((int64_t)*w * sw / ww);
    *h = (int)((int64_t)*h * sh / wh);
    return true;
}

extern "C" SDL_Surface* SDL_GetWindowSurface(SDL_Window* window)
{
    static const getsurface_f next = real<getsurface_f>("SDL_GetWindowSurface");
    return window && window == pixwindow ? pixel_surface() : next(window);
}

extern "C" int SDL_UpdateWindowSurface(SDL_Window* window)
{
    static const update_f next = real<update_f>("SDL_UpdateWindowSurface");
    return window && window == pixwindow ? present() : next(window);
}

extern "C" int SDL_UpdateWindowSurfaceRects(SDL_Window* window, const SDL_Rect* rects, int n)
{
    static const updaterects_f next = real<updaterects_f>("SDL_UpdateWindowSurfaceRects");
    return window && window == pixwindow ? present() : next(window, rects, n);
}
