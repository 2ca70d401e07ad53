// strips.cpp -- the pattern margins left and right of the square, scrolling left and up
#include "swquad.h"
#include "config.h"
#include "plugin.h"
#include "softtex.h"

#include <SDL_surface.h>
#include <cstring>

namespace {

const int tile = 16;            // the pattern is read as 16 x 16 words
const int tilemask = tile - 1;

}

int tile_periods_sse41(uint32_t* row, int x, int b, const uint32_t* period)
{
    for (; x + tile <= b; x += tile)
        memcpy(row + x, period, tile * 4);
    return x;
}

const uint32_t* pattern_tile()
{
    if (!pattern1.pixels || (int64_t)pattern1.width * pattern1.height < tile * tile)
        return nullptr;
    return (const uint32_t*)pattern1.pixels;
}

namespace {

// Columns [a, b) of a row from one tile row, column (x + shift) mod 16: the
// first 16 words once, then copies of them.
void tile_span(uint32_t* row, int a, int b, const uint32_t* texrow, uint32_t shift)
{
    if (b <= a)
        return;
    uint32_t period[tile];
    for (int k = 0; k < tile; k++)
        period[k] = texrow[((uint32_t)(a + k) + shift) & tilemask];
    int x = swquad_width == 8 ? tile_periods_avx2(row, a, b, period) : tile_periods_sse41(row, a, b, period);
    memcpy(row + x, period, (size_t)(b - x) * 4);
}

bool has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}

// Chosen once, when the plug-in is loaded: the widest the processor has.
int swquad_width = has_avx2() ? 8 : 4;

int swquad_lanes(int lanes)
{
    if (lanes == 4)
        swquad_width = 4;
    else if (lanes == 8 && has_avx2())
        swquad_width = 8;
    return swquad_width;
}

// The scroll offsets, whole pixels: the tile moves 12.3 left and 7.1 up per
// second. Sums are taken as unsigned words so that wrapping is defined;
// only their low four bits count.
void strip_row(uint32_t* row, int y, int left_end, int right_start, int end, const uint32_t* tex)
{
    const float t = m_effutime;
    uint32_t o1 = (uint32_t)trunc_int(t * 12.3f), o2 = (uint32_t)trunc_int(t * 7.1f);
    const uint32_t* texrow = tex + (((uint32_t)y + o2) & tilemask) * tile;
    tile_span(row, 0, left_end < end ? left_end : end, texrow, o1);
    // The right strip's columns are counted on from the left strip's end
    // when that lies at or left of column 0.
    uint32_t d = left_end <= 0 ? 0u - (uint32_t)left_end : 0;
    tile_span(row, right_start > 0 ? right_start : 0, end, texrow, o1 + d);
}

void boogie(int left_end, int right_start)
{
    const uint32_t* tex = pattern_tile();
    if (!tex)
        return;
    // The target may be smaller than the render size: stay inside it.
    int w = config::quality_reso[0], h = config::quality_reso[1];
    w = w < image->w ? w : image->w;
    h = h < image->h ? h : image->h;
    uint8_t* pixels = (uint8_t*)image->pixels;
    const int pitch = image->pitch;
    swquad_blocks(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; y++)
            strip_row((uint32_t*)(pixels + (size_t)y * pitch), y, left_end, right_start, w, tex);
    });
}
