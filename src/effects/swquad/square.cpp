// square.cpp -- the feedback image scaled into the centred square, nearest neighbour, in parallel
#include "swquad.h"

#include <SDL_surface.h>
#include <cstring>
#include <tmmintrin.h>

namespace {

// The column shuffles of the last map made, kept while its sizes repeat.
struct columns_t {
    int s = -1, d = -1;
    uint16_t first[square_max / 4];
    alignas(32) uint8_t pick[square_max / 4][16];
};
columns_t columns;

// Groups of four square pixels: the source columns they show lie within
// four words, as a step of at most one source pixel (d >= s) takes three
// steps to cross three. A group's words start at its first column, or at
// s - 4 near the row's end, so that no load passes the row.
void make_columns(int s, int d, uint32_t step)
{
    if (columns.s == s && columns.d == d)
        return;
    uint32_t pos = step / 2;
    for (int g = 0; g < d / 4; g++) {
        uint32_t x = pos >> 16;
        uint32_t first = x + 4 <= (uint32_t)s ? x : (uint32_t)s - 4;
        columns.first[g] = (uint16_t)first;
        for (int j = 0; j < 4; j++, pos += step) {
            uint32_t word = (pos >> 16) - first;
            for (int b = 0; b < 4; b++)
                columns.pick[g][j * 4 + b] = (uint8_t)(word * 4 + b);
        }
    }
    columns.s = s;
    columns.d = d;
}

}

// SDL's stretch between surfaces of one format copies the words; into a
// target with alpha its converting blit keeps the colour bytes and sets
// alpha to 0xFF. Both step through the source in 16.16 from half a step in.
// Anything else -- another format, a square that SDL would clip, a clip
// rectangle, a surface that must be locked -- is left to SDL.
bool squaremap(const uint32_t* src, int s, SDL_Surface* dst, int x, int d, squaremap_t* m)
{
    if (!dst || !dst->pixels || SDL_MUSTLOCK(dst) || s < 0 || s > swmax || d < 1 || d > square_max)
        return false;
    const SDL_Rect& clip = dst->clip_rect;
    if (clip.x != 0 || clip.y != 0 || clip.w != dst->w || clip.h != dst->h)
        return false;
    if (x < 0 || (int64_t)x + d > dst->w || d > dst->h)
        return false;
    uint32_t set;
    if (dst->format->format == SDL_PIXELFORMAT_RGB888)
        set = 0;
    else if (dst->format->format == SDL_PIXELFORMAT_ARGB8888)
        set = 0xFF000000u;
    else
        return false;
    *m = {src, s, d, s > 0 ? ((uint32_t)s << 16) / (uint32_t)d : 0, set, nullptr, nullptr};
    if (s >= 4 && d >= s) {
        make_columns(s, d, m->step);
        m->first = columns.first;
        m->pick = columns.pick;
    }
    return true;
}

int square_groups_sse41(const squaremap_t& m, const uint32_t* line, uint32_t* row, int k)
{
    const __m128i set = _mm_set1_epi32((int)m.set);
    for (; k + 4 <= m.d; k += 4) {
        __m128i words = _mm_loadu_si128((const __m128i*)(line + m.first[k / 4]));
        __m128i pick = _mm_load_si128((const __m128i*)m.pick[k / 4]);
        _mm_storeu_si128((__m128i*)(row + k), _mm_or_si128(_mm_shuffle_epi8(words, pick), set));
    }
    return k;
}

// Rows showing the same source row as the one above are copies of it.
void square_rows(const squaremap_t& m, uint8_t* square, int pitch, int y0, int y1)
{
    const size_t bytes = (size_t)m.d * 4;
    if (m.s == 0) {
        // An empty image: SDL draws nothing and the square stays black.
        for (int y = y0; y < y1; y++)
            memset(square + (size_t)y * pitch, 0, bytes);
        return;
    }
    const uint32_t* done = nullptr;   // the last row made, and its source row
    uint32_t done_sy = 0;
    for (int y = y0; y < y1; y++) {
        uint32_t* row = (uint32_t*)(square + (size_t)y * pitch);
        // 16.16 source positions.
        uint32_t sy = square_source_row(m, y);
        if (done && sy == done_sy) {
            memcpy(row, done, bytes);
        } else {
            const uint32_t* line = m.src + (size_t)sy * m.s;
            int k = 0;
            if (m.first) {
                if (swquad_width == 8)
                    k = square_groups_avx2(m, line, row, 0);
                k = square_groups_sse41(m, line, row, k);
            }
            uint32_t pos = m.step / 2 + (uint32_t)k * m.step;
            for (; k < m.d; k++, pos += m.step)
                row[k] = line[pos >> 16] | m.set;
        }
        done = row;
        done_sy = sy;
    }
}

uint32_t square_source_row(const squaremap_t& m, int y)
{
    return (m.step / 2 + (uint32_t)y * m.step) >> 16;
}

// The least y with step / 2 + y * step >= r << 16, at most d; in 64 bits,
// exact, as the rows' own positions are.
int square_first_row(const squaremap_t& m, int r)
{
    if (m.step == 0)
        return r > 0 ? m.d : 0;
    int64_t need = ((int64_t)r << 16) - m.step / 2;
    if (need <= 0)
        return 0;
    int64_t y = (need + m.step - 1) / m.step;
    return y < m.d ? (int)y : m.d;
}

bool scalesquare(const uint32_t* src, int s, SDL_Surface* dst, int x, int d)
{
    squaremap_t m;
    if (!squaremap(src, s, dst, x, d, &m))
        return false;
    uint8_t* square = (uint8_t*)dst->pixels + (size_t)x * 4;
    const int pitch = dst->pitch;
    swquad_blocks(d, [&](int y0, int y1) { square_rows(m, square, pitch, y0, y1); });
    return true;
}
