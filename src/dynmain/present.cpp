// present.cpp -- the render target, desktop dissolve, fades, and bringing frames to the window
#include "present.h"
#include "config.h"
#include "store.h"
#include "team.h"

#include <SDL.h>
#include <omp.h>
#include <smmintrin.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

static SDL_Surface* own;          // our target when the window surface cannot be it
static SDL_Surface* desk;         // the desktop capture at the target's size
static SDL_Surface* bandsurf;     // some rows of a target, over its pixels
static const void* band_over;     // the pixels bandsurf starts at
static const void* desk_from;     // the capture desk was made from
static std::vector<int> xmap;     // scaling: source column of every window column
static int xmap_src, xmap_dst;
static bool xdoubled;             // the window twice as wide, each column shown twice
static std::vector<int> yfirst;   // scaling: first window row of every target row
static int ymap_src, ymap_dst;

// Copies, fades and the dissolve run on the team the effects use (team.h),
// of the size the host chose for the frame.

// Runs each(y) for every y in [0, n), each thread of the team one
// contiguous block of rows.
template <typename Each> static void each_row(int n, const Each& each)
{
    on_threads([&](int k, int t) {
        const int y0 = (int)((int64_t)n * k / t), y1 = (int)((int64_t)n * (k + 1) / t);
        for (int y = y0; y < y1; y++)
            each(y);
    });
}

// Bytes blue, green, red, unused: the layout every effect writes.
static bool bgrx(const SDL_Surface* s)
{
    const SDL_PixelFormat* f = s->format;
    return f->BytesPerPixel == 4 && f->Rmask == 0xFF0000 && f->Gmask == 0xFF00 && f->Bmask == 0xFF;
}

static uint32_t* row(SDL_Surface* s, int y)
{
    return (uint32_t*)((uint8_t*)s->pixels + (size_t)y * s->pitch);
}

SDL_Surface* present_target(SDL_Surface* window, int w, int h)
{
    if (w < 1 || h < 1)
        return nullptr;
    if (window && window->w == w && window->h == h && bgrx(window) && !SDL_MUSTLOCK(window))
        return window;
    if (!own || own->w != w || own->h != h) {
        SDL_FreeSurface(own);
        own = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888);
        if (!own) {
            fprintf(stderr, "dynmain: no %dx%d target: %s\n", w, h, SDL_GetError());
            fflush(stderr);
        }
    }
    return own;
}

SDL_Surface* present_band(SDL_Surface* target, int y, int h)
{
    if (!target || (y == 0 && h == target->h))
        return target;
    if (y < 0 || h < 1 || y + h > target->h)
        return nullptr;
    uint8_t* top = (uint8_t*)target->pixels + (size_t)y * target->pitch;
    if (!bandsurf || band_over != top || bandsurf->w != target->w || bandsurf->h != h ||
        bandsurf->pitch != target->pitch) {
        SDL_FreeSurface(bandsurf);
        bandsurf = SDL_CreateRGBSurfaceWithFormatFrom(top, target->w, h, 32, target->pitch, target->format->format);
        band_over = bandsurf ? top : nullptr;
    }
    SDL_Rect above = {0, 0, target->w, y}, below = {0, y + h, target->w, target->h - y - h};
    SDL_FillRect(target, &above, 0);
    SDL_FillRect(target, &below, 0);
    return bandsurf;
}

// Mixes two BGRx pixels: w 0 gives a, 256 gives b.
static inline uint32_t mix(uint32_t a, uint32_t b, uint32_t w)
{
    uint32_t v = 256 - w;
    uint32_t rb = ((a & 0xFF00FF) * v + (b & 0xFF00FF) * w) >> 8 & 0xFF00FF;
    uint32_t g = ((a & 0xFF00) * v + (b & 0xFF00) * w) >> 8 & 0xFF00;
    return rb | g;
}

// Grain noise 0..255 for a pixel: a small integer hash.
static inline uint32_t grain(uint32_t x, uint32_t y)
{
    uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h & 255;
}

// The desktop at the target's size, made again when the size or capture changes.
static SDL_Surface* desktop(SDL_Surface* target)
{
    SDL_Surface* shot = (SDL_Surface*)globals.getptr("screenshotdata");
    if (desk && desk->w == target->w && desk->h == target->h && desk_from == shot)
        return desk;
    SDL_FreeSurface(desk);
    desk = SDL_CreateRGBSurfaceWithFormat(0, target->w, target->h, 32, SDL_PIXELFORMAT_RGB888);
    desk_from = shot;
    if (desk) {
        SDL_FillRect(desk, nullptr, 0);
        if (shot)
            SDL_BlitScaled(shot, nullptr, desk, nullptr);
    }
    return desk;
}

// A pixel turns over 32 of the 288 levels: a soft edge on every grain.
static const int band = 32;
static_assert(256 / band == 8, "the vector weight is the level difference shifted by 3");

// mix for four pixels, with w and v = 256 - w in both 16-bit halves of each
// pixel's lane: every channel's two products and their sum fit 16 bits (at
// most 255 * 256), shifted down by 8 as in mix; the unused byte comes out 0.
static inline __m128i mix4(__m128i a, __m128i b, __m128i w, __m128i v)
{
    const __m128i low = _mm_set1_epi16(0xFF), gmask = _mm_set1_epi32(0xFF00);
    __m128i rb = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(a, low), v), _mm_mullo_epi16(_mm_and_si128(b, low), w));
    __m128i g = _mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(a, 8), v), _mm_mullo_epi16(_mm_srli_epi16(b, 8), w));
    return _mm_or_si128(_mm_srli_epi16(rb, 8), _mm_and_si128(g, gmask));
}

// One row of the dissolve, four pixels at a time: the same grain, weight
// and mix as the scalar code: the grain in 32-bit lanes, the weights then
// doubled into both 16-bit halves for mix4.
static void dissolve_row(uint32_t* t, const uint32_t* s, int w, uint32_t y, int level)
{
    const __m128i cx = _mm_set1_epi32((int)0x9E3779B1u), cy = _mm_set1_epi32((int)(y * 0x85EBCA77u));
    const __m128i ch = _mm_set1_epi32(0x2C1B3C6D), byte = _mm_set1_epi32(255);
    const __m128i lv = _mm_set1_epi32(level), full = _mm_set1_epi32(256), full16 = _mm_set1_epi16(256);
    __m128i xs = _mm_setr_epi32(0, 1, 2, 3);
    int x = 0;
    for (; x + 4 <= w; x += 4, xs = _mm_add_epi32(xs, _mm_set1_epi32(4))) {
        __m128i h = _mm_xor_si128(_mm_mullo_epi32(xs, cx), cy);
        h = _mm_xor_si128(h, _mm_srli_epi32(h, 15));
        h = _mm_mullo_epi32(h, ch);
        h = _mm_and_si128(_mm_xor_si128(h, _mm_srli_epi32(h, 12)), byte);
        __m128i k = _mm_slli_epi32(_mm_sub_epi32(lv, h), 3);   // * (256 / band)
        __m128i wg = _mm_min_epi32(_mm_max_epi32(k, _mm_setzero_si128()), full);
        wg = _mm_or_si128(wg, _mm_slli_epi32(wg, 16));
        __m128i a = _mm_loadu_si128((const __m128i*)(s + x)), b = _mm_loadu_si128((const __m128i*)(t + x));
        _mm_storeu_si128((__m128i*)(t + x), mix4(a, b, wg, _mm_sub_epi16(full16, wg)));
    }
    for (; x < w; x++) {
        int k = (level - (int)grain((uint32_t)x, y)) * (256 / band);
        uint32_t wgt = k < 0 ? 0 : k > 256 ? 256 : (uint32_t)k;
        t[x] = mix(s[x], t[x], wgt);
    }
}

void present_dissolve(SDL_Surface* target, float progress)
{
    if (!target || progress >= 1.0f)
        return;
    SDL_Surface* d = desktop(target);
    if (!d)
        return;
    int level = (int)(progress * (256 + band));
    int w = target->w, h = target->h;
    each_row(h, [&](int y) { dissolve_row(row(target, y), row(d, y), w, (uint32_t)y, level); });
}

void present_fade(SDL_Surface* target, float bright, uint32_t to)
{
    if (!target || bright >= 1.0f)
        return;
    to &= 0xFFFFFF;
    uint32_t a = bright <= 0.0f ? 0 : (uint32_t)(bright * 256.0f);
    int w = target->w, h = target->h;
    const __m128i c = _mm_set1_epi32((int)to), wa = _mm_set1_epi16((short)a), va = _mm_set1_epi16((short)(256 - a));
    each_row(h, [&](int y) {
        uint32_t* t = row(target, y);
        int x = 0;
        for (; x + 4 <= w; x += 4)
            _mm_storeu_si128((__m128i*)(t + x), mix4(c, _mm_loadu_si128((const __m128i*)(t + x)), wa, va));
        for (; x < w; x++)
            t[x] = mix(to, t[x], a);
    });
}

// SDL's nearest-neighbour stretch: 16.16 steps, each pixel sampled at its centre.
static uint32_t stretchstep(int from, int to)
{
    return ((uint32_t)from << 16) / (uint32_t)to;
}

// One window row from a target row: every window column's source pixel,
// or, when the window is exactly twice as wide, each pixel twice, four at a
// time (the same pixels: the map then names column x / 2).
static void scale_row(uint32_t* d, const uint32_t* s, int sw, int dw, const int* xm, bool doubled)
{
    if (sw == dw) {
        memcpy(d, s, (size_t)dw * 4);
        return;
    }
    int x = 0;
    if (doubled) {
        for (; x + 4 <= sw; x += 4) {
            __m128i v = _mm_loadu_si128((const __m128i*)(s + x));
            _mm_storeu_si128((__m128i*)(d + 2 * x), _mm_unpacklo_epi32(v, v));
            _mm_storeu_si128((__m128i*)(d + 2 * x + 4), _mm_unpackhi_epi32(v, v));
        }
        x *= 2;
    }
    for (; x < dw; x++)
        d[x] = s[xm[x]];
}

void present_scale(SDL_Surface* target, SDL_Surface* window)
{
    if (!target || !window || target == window)
        return;
    int sw = target->w, sh = target->h, dw = window->w, dh = window->h;
    if (!bgrx(target) || !bgrx(window) || SDL_MUSTLOCK(window) || sw > 0xFFFF || sh > 0xFFFF) {
        SDL_BlitScaled(target, nullptr, window, nullptr);
        return;
    }
    if (xmap_src != sw || xmap_dst != dw) {
        xmap.resize((size_t)dw);
        uint32_t step = stretchstep(sw, dw), pos = step / 2;
        xdoubled = dw == 2 * sw;
        for (int x = 0; x < dw; x++, pos += step) {
            xmap[(size_t)x] = (int)(pos >> 16);
            xdoubled = xdoubled && xmap[(size_t)x] == x / 2;
        }
        xmap_src = sw;
        xmap_dst = dw;
    }
    if (ymap_src != sh || ymap_dst != dh) {
        // Window rows yfirst[r] .. yfirst[r + 1] - 1 show target row r (none
        // when the window is the lower): the map only grows.
        yfirst.assign((size_t)sh + 1, dh);
        uint32_t step = stretchstep(sh, dh);
        for (int y = dh - 1; y >= 0; y--)
            yfirst[(size_t)((step / 2 + (uint32_t)y * step) >> 16)] = y;
        for (int r = sh - 1; r >= 0; r--)
            yfirst[(size_t)r] = yfirst[(size_t)r] < yfirst[(size_t)r + 1] ? yfirst[(size_t)r] : yfirst[(size_t)r + 1];
        ymap_src = sh;
        ymap_dst = dh;
    }
    const int* xm = xmap.data();
    const int* yf = yfirst.data();
    const bool doubled = xdoubled;
    // The same pixels as SDL's scaled blit between these formats: each
    // target row is scaled once into the first window row that shows it and
    // copied to the others; the target's rows are shared among the threads.
    each_row(sh, [&](int r) {
        const int y0 = yf[r], y1 = yf[r + 1];
        if (y0 >= y1)
            return;
        uint32_t* first = row(window, y0);
        scale_row(first, row(target, r), sw, dw, xm, doubled);
        for (int y = y0 + 1; y < y1; y++)
            memcpy(row(window, y), first, (size_t)dw * 4);
    });
}

void present_release()
{
    SDL_FreeSurface(own);
    SDL_FreeSurface(desk);
    SDL_FreeSurface(bandsurf);
    own = desk = bandsurf = nullptr;
    desk_from = band_over = nullptr;
    std::vector<int>().swap(xmap);
    std::vector<int>().swap(yfirst);
    xmap_src = xmap_dst = ymap_src = ymap_dst = 0;
}
