// band.cpp -- the pattern band: a 16 x 16 tile scrolling diagonally, rows shared out statically
#include "handgrid.h"
#include "config.h"
#include "plugin.h"
#include "softtex.h"

#include <SDL_surface.h>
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
    // A row repeats every tile_side pixels: one turned texel row.
    const uint32_t* texrow = tex + ((oy + (uint32_t)y) & tile_mask) * tile_side;
    // Sixteen tiles of the turned texel row; pixel x is run[(x & 15) + 16 j].
    uint32_t run[16 * tile_side];
    for (int i = 0; i < tile_side; i++)
        run[i] = texrow[(ox + (uint32_t)i) & tile_mask];
    for (int i = tile_side; i < 16 * tile_side; i++)
        run[i] = run[i - tile_side];
    uint32_t* row = (uint32_t*)((uint8_t*)image->pixels + (size_t)y * image->pitch);
    // Copied in long runs: the library's copy stores the widest the
    // processor has.
    const int longest = 15 * tile_side;
    for (int x = x0; x < x1;) {
        const int n = x1 - x < longest ? x1 - x : longest;
        memcpy(row + x, run + (x & tile_mask), sizeof *row * (size_t)n);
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
