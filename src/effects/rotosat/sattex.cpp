// sattex.cpp -- summed-area tables of the effect's texture, rebuilt on every load
#include "rotosat.h"
#include "softtex.h"

#include <cstdio>
#include <smmintrin.h>

alignas(64) int32_t satteksi[rotosat_tex * rotosat_tex * 4];
alignas(64) float satteksi_float[rotosat_tex * rotosat_tex * 4];
uint32_t sat_builds;

// Entry (i, j) = texel (i, j) + entry (i-1, j) + entry (i, j-1) - entry
// (i-1, j-1) for i, j >= 1; row 0 and column 0 hold the texels themselves.
// One entry is one vector of four 32-bit lanes, lane k from byte k of the
// texel; the float table is the lane-wise conversion of the integer one.
void inittex(softtex_t* t)
{
    if (!t->pixels || t->width != rotosat_tex || t->height != rotosat_tex) {
        fprintf(stderr, "rotosat: image is %ix%i, not %ix%i; summed-area table kept\n",
                t->width, t->height, rotosat_tex, rotosat_tex);
        fflush(stderr);
        return;
    }
    const uint32_t* texels = (const uint32_t*)t->pixels;
    __m128i* sat = (__m128i*)satteksi;
    __m128* satf = (__m128*)satteksi_float;
    for (int i = 0; i < rotosat_tex; i++) {
        for (int j = 0; j < rotosat_tex; j++) {
            int e = i * rotosat_tex + j;
            // Four bytes to four 32-bit lanes.
            __m128i v = _mm_cvtepu8_epi32(_mm_cvtsi32_si128((int)texels[e]));
            if (i > 0 && j > 0) {
                __m128i sides = _mm_add_epi32(sat[e - rotosat_tex], sat[e - 1]);
                v = _mm_add_epi32(v, _mm_sub_epi32(sides, sat[e - rotosat_tex - 1]));
            }
            sat[e] = v;
            satf[e] = _mm_cvtepi32_ps(v);
        }
    }
    sat_builds++;
    const float* last = satteksi_float + (rotosat_tex * rotosat_tex - 1) * 4;
    printf("satteks last: %f,%f,%f,%f\n", last[0], last[1], last[2], last[3]);
}
