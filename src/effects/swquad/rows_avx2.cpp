// rows_avx2.cpp -- swquad's row copies eight words at a time, for processors with AVX2
#include "swquad.h"

#include <immintrin.h>

int tile_periods_avx2(uint32_t* row, int x, int b, const uint32_t* period)
{
    const __m256i p0 = _mm256_loadu_si256((const __m256i*)period);
    const __m256i p1 = _mm256_loadu_si256((const __m256i*)(period + 8));
    for (; x + 16 <= b; x += 16) {
        _mm256_storeu_si256((__m256i*)(row + x), p0);
        _mm256_storeu_si256((__m256i*)(row + x + 8), p1);
    }
    return x;
}

// Two groups of four at a time, from an even group on: each 128-bit half
// shuffles its own group's four source words.
int square_groups_avx2(const squaremap_t& m, const uint32_t* line, uint32_t* row, int k)
{
    const __m256i set = _mm256_set1_epi32((int)m.set);
    for (; k + 8 <= m.d; k += 8) {
        const int g = k / 4;
        __m256i words = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)(line + m.first[g]))),
            _mm_loadu_si128((const __m128i*)(line + m.first[g + 1])), 1);
        __m256i pick = _mm256_load_si256((const __m256i*)m.pick[g]);
        _mm256_storeu_si256((__m256i*)(row + k), _mm256_or_si256(_mm256_shuffle_epi8(words, pick), set));
    }
    return k;
}
