// satfilter.cpp -- the summed-area box filter: neighbouring positions to box-averaged pixels
#include "rotosat.h"
#include "plugin.h"

#include <SDL_surface.h>
#include <cstring>
#include <smmintrin.h>

namespace {

// The mean of one box for one pixel, four lanes, rounded to nearest even:
// ((F(r0,c0) - F(r0,c1)) - F(r1,c0)) + F(r1,c1), divided by the area.
// Corners are byte offsets into the float table (entry * 16).
__m128i box_mean(uint32_t o00, uint32_t o01, uint32_t o10, uint32_t o11, __m128 area)
{
    const char* f = (const char*)satteksi_float;
    __m128 sum = _mm_sub_ps(_mm_load_ps((const float*)(f + o00)), _mm_load_ps((const float*)(f + o01)));
    sum = _mm_sub_ps(sum, _mm_load_ps((const float*)(f + o10)));
    sum = _mm_add_ps(sum, _mm_load_ps((const float*)(f + o11)));
    return _mm_cvtps_epi32(_mm_div_ps(sum, area));
}

// One output row of w pixels from coordinate rows e (this row) and e +
// uv_maxw (the next). Pixels go four at a time; the left neighbours of each
// group's first pixel are the previous group's last, (0, 0) at the row start.
// The last group may read coordinates past w (always packed positions, so
// always inside the table) but stores only its first w - x pixels.
void filter_row(const uint32_t* e, uint32_t* out, int w)
{
    // uv 9.9 halves: +1 on both halves at once, then the 9-bit wrap.
    const __m128i one_each = _mm_set1_epi16(1);
    const __m128i wrap = _mm_set1_epi32(rotosat_texmask << 16 | rotosat_texmask);
    const __m128i colmask = _mm_set1_epi32(rotosat_texmask);
    // uv 9.9 to table entry: row * 512 + column, as one multiply-add of the
    // halves; times 16 bytes per entry gives the byte offset.
    const __m128i to_entry = _mm_set1_epi32(rotosat_tex << 16 | 1);
    __m128i prev_a = _mm_setzero_si128(), prev_b = _mm_setzero_si128();
    for (int x = 0; x < w; x += 4) {
        __m128i a = _mm_load_si128((const __m128i*)(e + x));
        __m128i b = _mm_load_si128((const __m128i*)(e + uv_maxw + x));
        __m128i al = _mm_alignr_epi8(a, prev_a, 12);   // positions x-1 .. x+2
        __m128i bl = _mm_alignr_epi8(b, prev_b, 12);
        prev_a = a;
        prev_b = b;
        // Row and column minimum and maximum, both halves at once, unsigned.
        __m128i lo = _mm_min_epu16(_mm_min_epu16(a, b), _mm_min_epu16(al, bl));
        __m128i hi = _mm_max_epu16(_mm_max_epu16(a, b), _mm_max_epu16(al, bl));
        __m128i far = _mm_and_si128(_mm_add_epi16(hi, one_each), wrap);   // (r1, c1)
        __m128i lo_far = _mm_blend_epi16(lo, far, 0x55);                  // (rmin, c1)
        __m128i far_lo = _mm_blend_epi16(lo, far, 0xAA);                  // (r1, cmin)
        __m128i o00 = _mm_slli_epi32(_mm_madd_epi16(lo, to_entry), 4);
        __m128i o01 = _mm_slli_epi32(_mm_madd_epi16(lo_far, to_entry), 4);
        __m128i o10 = _mm_slli_epi32(_mm_madd_epi16(far_lo, to_entry), 4);
        __m128i o11 = _mm_slli_epi32(_mm_madd_epi16(far, to_entry), 4);
        // area = (float)(r1 - rmin) * (float)(c1 - cmin)
        __m128i dr = _mm_sub_epi32(_mm_srli_epi32(far, 16), _mm_srli_epi32(lo, 16));
        __m128i dc = _mm_sub_epi32(_mm_and_si128(far, colmask), _mm_and_si128(lo, colmask));
        __m128 area = _mm_mul_ps(_mm_cvtepi32_ps(dr), _mm_cvtepi32_ps(dc));

#define CORNERS(k) (uint32_t)_mm_extract_epi32(o00, k), (uint32_t)_mm_extract_epi32(o01, k), \
                   (uint32_t)_mm_extract_epi32(o10, k), (uint32_t)_mm_extract_epi32(o11, k)
        __m128i p0 = box_mean(CORNERS(0), _mm_shuffle_ps(area, area, 0x00));
        __m128i p1 = box_mean(CORNERS(1), _mm_shuffle_ps(area, area, 0x55));
        __m128i p2 = box_mean(CORNERS(2), _mm_shuffle_ps(area, area, 0xAA));
        __m128i p3 = box_mean(CORNERS(3), _mm_shuffle_ps(area, area, 0xFF));
#undef CORNERS
        // 32 to 16 bits unsigned-saturated, then 16 (read as signed) to 8 bits
        // unsigned-saturated: four pixels, bytes in lane order.
        __m128i px = _mm_packus_epi16(_mm_packus_epi32(p0, p1), _mm_packus_epi32(p2, p3));
        if (x + 4 <= w) {
            _mm_storeu_si128((__m128i*)(out + x), px);
        } else {
            alignas(16) uint32_t tail[4];
            _mm_store_si128((__m128i*)tail, px);
            memcpy(out + x, tail, (size_t)(w - x) * sizeof tail[0]);
        }
    }
}

}

void sat_sse()
{
    if (!image)
        return;
    int w, h;
    uv_extent(&w, &h);
    // Never past the target either.
    if (w > image->w)
        w = image->w;
    if (h > image->h)
        h = image->h;
    uint8_t* pixels = (uint8_t*)image->pixels;
    const int pitch = image->pitch;

    parallel_rows(h - 1, [&](int y) {
        filter_row(uvpackets + (size_t)y * uv_maxw, (uint32_t*)(pixels + (size_t)y * pitch), w);
    });
}
