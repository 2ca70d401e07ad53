// band.cpp -- the pattern band: a 16 x 16 tile scrolling diagonally, rows shared out statically
#include "handgrid.h"
#include "config.h"
#include "plugin.h"
#include "softtex.h"

#include <SDL_surface.h>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

softtex_t pattern1;

namespace {

// The pattern is read as a tile of this many texels on a side, the first
// tile_side * tile_side words of its pixels.
const int tile_side = 16;
const int tile_mask = tile_side - 1;
// Scroll, pixels per second.
const float scroll_x = 12.3f;
const float scroll_y = -8.1f;

}

void static_block(int n, int t, int k, int* begin, int* end)
{
    const int q = n / t, extra = n % t;
    *begin = k * q + (k < extra ? k : extra);
    *end = *begin + q + (k < extra ? 1 : 0);
}

bool band_drawn()
{
    return pattern1.pixels && (long)pattern1.width * pattern1.height >= tile_side * tile_side;
}

void band_span(int y, int x0, int x1)
{
    const uint32_t* tex = (const uint32_t*)pattern1.pixels;
    // Offsets in whole pixels; sums are taken modulo 2^32, which leaves
    // their low four bits those of the two's-complement sums.
    const uint32_t ox = (uint32_t)toint(m_effutime * scroll_x), oy = (uint32_t)toint(m_effutime * scroll_y);
    // A row repeats every tile_side pixels: one turned texel row, stored
    // along from the span's first tile boundary.
    const uint32_t* texrow = tex + ((oy + (uint32_t)y) & tile_mask) * tile_side;
    uint32_t turned[tile_side];
    for (int i = 0; i < tile_side; i++)
        turned[i] = texrow[(ox + (uint32_t)i) & tile_mask];
    uint32_t* row = (uint32_t*)((uint8_t*)image->pixels + (size_t)y * image->pitch);
    int x = x0;
    for (; x < x1 && (x & tile_mask); x++)
        row[x] = turned[x & tile_mask];
    const __m128i q0 = _mm_loadu_si128((const __m128i*)turned), q1 = _mm_loadu_si128((const __m128i*)(turned + 4)),
                  q2 = _mm_loadu_si128((const __m128i*)(turned + 8)), q3 = _mm_loadu_si128((const __m128i*)(turned + 12));
    for (; x + tile_side <= x1; x += tile_side) {
        _mm_storeu_si128((__m128i*)(row + x), q0);
        _mm_storeu_si128((__m128i*)(row + x + 4), q1);
        _mm_storeu_si128((__m128i*)(row + x + 8), q2);
        _mm_storeu_si128((__m128i*)(row + x + 12), q3);
    }
    for (; x < x1; x++)
        row[x] = turned[x & tile_mask];
}

void band_block(int first, int end, int k, int t)
{
    const int w = config::quality_reso[0];
    int b, e;
    static_block(end - first, t, k, &b, &e);
    for (int y = first + b; y < first + e; y++)
        band_span(y, 0, w);
}

void boogie(int first, int end)
{
    // A pattern with fewer texels than one tile is not read: the rows keep
    // what the frame cleared them to.
    if (!band_drawn() || end <= first)
        return;
    on_threads([&](int k, int t) { band_block(first, end, k, t); });
}
