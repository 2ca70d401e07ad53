// band.cpp -- the pattern band: a 16 x 16 tile scrolling diagonally, rows shared out statically
#include "handgrid.h"
#include "config.h"
#include "plugin.h"
#include "softtex.h"

#include <SDL_surface.h>
#include <algorithm>
#include <cstdint>
#include <cstring>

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
    // The texel row of pixel row y.
    const uint32_t* texrow = tex + ((oy + (uint32_t)y) & tile_mask) * tile_side;
    uint32_t* row = (uint32_t*)((uint8_t*)image->pixels + (size_t)y * image->pitch);
    // Pixel x is texel (ox + x) & 15 of the row: up to the first tile
    // boundary one by one, one tile, then the span doubled from itself with
    // the library's copy, which stores the widest the processor has.
    int x = x0;
    for (; x < x1 && (x & tile_mask); x++)
        row[x] = texrow[(ox + (uint32_t)x) & tile_mask];
    const int start = x;
    for (; x < x1 && x < start + tile_side; x++)
        row[x] = texrow[(ox + (uint32_t)x) & tile_mask];
    while (x < x1) {
        const int n = std::min(x - start, x1 - x);
        memcpy(row + x, row + start, sizeof *row * (size_t)n);
        x += n;
    }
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
