// rowkernels_avx2.cpp -- rotosat's row kernels eight pixels at a time (AVX2), the same bits as the baseline's
//
// Built with -mavx2 and run only where the processor has it (rotokernels()).
// Only intrinsics and this unit's own internal functions are compiled here.
#include "rowkernels.h"
#include "ringwave.h"

#include <immintrin.h>

namespace {

const int texmask = 511;   // texel coordinates wrap at 512

// Lanes 0 .. n-1 set, for the last group of a row.
__m256i head_mask(int n)
{
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Stores the first n (1..8) of eight entries.
void store_head(uint32_t* out, __m256i v, int n)
{
    if (n >= 8)
        _mm256_storeu_si256((__m256i*)out, v);
    else
        _mm256_maskstore_epi32((int*)out, head_mask(n), v);
}

// Packs eight positions to uv 9.9: each component times 512, truncated to a
// 32-bit integer, low 9 bits kept (so the texture wraps both ways).
__m256i pack_uv(__m256 r, __m256 c)
{
    const __m256 scale = _mm256_set1_ps(512.0f);
    const __m256i mask = _mm256_set1_epi32(texmask);
    __m256i ir = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_mul_ps(r, scale)), mask);
    __m256i ic = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_mul_ps(c, scale)), mask);
    return _mm256_or_si256(_mm256_slli_epi32(ir, 16), ic);
}

void rotozoom_row(const warprow_t& r, const float* colu, int w, uint32_t* out)
{
    const __m256 lr = _mm256_set1_ps(r.lr), lc = _mm256_set1_ps(r.lc);
    const __m256 dr = _mm256_set1_ps(r.dr), dc = _mm256_set1_ps(r.dc);
    for (int x = 0; x < w; x += 8) {
        __m256 u = _mm256_load_ps(colu + x);
        __m256 qr = _mm256_add_ps(_mm256_mul_ps(dr, u), lr);
        __m256 qc = _mm256_add_ps(_mm256_mul_ps(dc, u), lc);
        store_head(out + x, pack_uv(qr, qc), w - x);
    }
}

// ((d q) 3 - n) k + n + o, as the baseline's bend.
__m256 bend(__m256 d, __m256 q, __m256 n, __m256 k, __m256 o)
{
    __m256 bulge = _mm256_mul_ps(_mm256_mul_ps(d, q), _mm256_set1_ps(3.0f));
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(bulge, n), k), n), o);
}

// The ring factor of eight pixels: the table's, or computed for the whole
// group when a lane falls outside it.
__m256 ring_factor(__m256 s, __m256i n, const radial_t& c)
{
    if (c.ktab) {
        __m256 scaled = _mm256_mul_ps(s, _mm256_set1_ps(ring_key_scale));
        __m256i key = _mm256_cvttps_epi32(scaled);
        __m256i base = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(n), _mm256_set1_ps(c.base_scale)));
        __m256i slot = _mm256_add_epi32(_mm256_sub_epi32(key, base), _mm256_set1_epi32(ring_slot_bias));
        __m256i inside = _mm256_cmpeq_epi32(_mm256_min_epu32(slot, _mm256_set1_epi32(ring_slots - 1)), slot);
        inside = _mm256_and_si256(inside, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(key), scaled, _CMP_EQ_OQ)));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(inside)) == 0xFF) {
            __m256i at = _mm256_add_epi32(_mm256_slli_epi32(slot, ring_bucket_shift), _mm256_srli_epi32(n, 1));
            // Eight loads: cheaper than a gather instruction here.
            alignas(32) uint32_t i[8];
            _mm256_store_si256((__m256i*)i, at);
            const float* t = c.ktab;
            return _mm256_setr_ps(t[i[0]], t[i[1]], t[i[2]], t[i[3]], t[i[4]], t[i[5]], t[i[6]], t[i[7]]);
        }
    }
    __m256 arg = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(9.0f), s), _mm256_set1_ps(c.phase));
    __m128 lo = ringwave::ring4(_mm256_castps256_ps128(arg));
    __m128 hi = ringwave::ring4(_mm256_extractf128_ps(arg, 1));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

void cooleff_row(const warprow_t& r, const radial_t& c, int w, uint32_t* out)
{
    const __m256 lr = _mm256_set1_ps(r.lr), lc = _mm256_set1_ps(r.lc);
    const __m256 dr = _mm256_set1_ps(r.dr), dc = _mm256_set1_ps(r.dc);
    const __m256 dv2 = _mm256_set1_ps(r.dv2), adv = _mm256_set1_ps(r.adv);
    const __m256i jy = _mm256_set1_epi32(r.jy);
    const __m256 orow = _mm256_set1_ps(c.orow), ocol = _mm256_set1_ps(c.ocol);
    for (int x = 0; x < w; x += 8) {
        __m256 u = _mm256_load_ps(c.cols.u + x);
        __m256 d = _mm256_sqrt_ps(_mm256_add_ps(_mm256_load_ps(c.cols.dus2 + x), dv2));
        __m256 f = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(3.0f), d), _mm256_set1_ps(1.0f));
        __m256 qr = _mm256_add_ps(_mm256_mul_ps(dr, u), lr);
        __m256 qc = _mm256_add_ps(_mm256_mul_ps(dc, u), lc);
        __m256 nr = _mm256_div_ps(qr, f);
        __m256 nc = _mm256_div_ps(qc, f);
        __m256 s = _mm256_add_ps(_mm256_load_ps(c.cols.adu + x), adv);
        __m256i n = _mm256_add_epi32(_mm256_load_si256((const __m256i*)(c.cols.ix + x)), jy);
        __m256 k = ring_factor(s, n, c);
        store_head(out + x, pack_uv(bend(d, qr, nr, k, orow), bend(d, qc, nc, k, ocol)), w - x);
    }
}

// Positions x-1 .. x+6 from the row's positions x .. x+7 and the one before
// x (zero at the row start).
__m256i left_of(const uint32_t* e, int x, __m256i here)
{
    if (x > 0)
        return _mm256_loadu_si256((const __m256i*)(e + x - 1));
    __m256i shifted = _mm256_permutevar8x32_epi32(here, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
    return _mm256_blend_epi32(shifted, _mm256_setzero_si256(), 0x01);
}

// Two table entries, pixel i in the low half and pixel i + 4 in the high.
__m256 entry_pair(const char* f, uint32_t lo, uint32_t hi)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps((const float*)(f + lo))),
                                _mm_load_ps((const float*)(f + hi)), 1);
}

__m256 entry_pair64(const char* f, uint64_t lohi)
{
    return entry_pair(f, (uint32_t)lohi, (uint32_t)(lohi >> 32));
}

void filter_span(const uint32_t* e0, const uint32_t* e1, uint32_t* out, int x0, int x1, const float* sat)
{
    const __m256i one_each = _mm256_set1_epi16(1);
    const __m256i wrap = _mm256_set1_epi32(texmask << 16 | texmask);
    const __m256i colmask = _mm256_set1_epi32(texmask);
    const __m256i to_entry = _mm256_set1_epi32(512 << 16 | 1);
    const char* f = (const char*)sat;
    for (int x = x0; x < x1; x += 8) {
        __m256i a = _mm256_loadu_si256((const __m256i*)(e0 + x));
        __m256i b = _mm256_loadu_si256((const __m256i*)(e1 + x));
        __m256i al = left_of(e0, x, a);
        __m256i bl = left_of(e1, x, b);
        if (x + 8 > x1) {
            // Columns past x1 count as (0, 0): only positions reach the table.
            __m256i live = head_mask(x1 - x);
            a = _mm256_and_si256(a, live);
            b = _mm256_and_si256(b, live);
            al = _mm256_and_si256(al, live);
            bl = _mm256_and_si256(bl, live);
        }
        __m256i lo = _mm256_min_epu16(_mm256_min_epu16(a, b), _mm256_min_epu16(al, bl));
        __m256i hi = _mm256_max_epu16(_mm256_max_epu16(a, b), _mm256_max_epu16(al, bl));
        __m256i far = _mm256_and_si256(_mm256_add_epi16(hi, one_each), wrap);   // (r1, c1)
        __m256i lo_far = _mm256_blend_epi16(lo, far, 0x55);                     // (rmin, c1)
        __m256i far_lo = _mm256_blend_epi16(lo, far, 0xAA);                     // (r1, cmin)
        const __m256i o00 = _mm256_slli_epi32(_mm256_madd_epi16(lo, to_entry), 4);
        const __m256i o01 = _mm256_slli_epi32(_mm256_madd_epi16(lo_far, to_entry), 4);
        const __m256i o10 = _mm256_slli_epi32(_mm256_madd_epi16(far_lo, to_entry), 4);
        const __m256i o11 = _mm256_slli_epi32(_mm256_madd_epi16(far, to_entry), 4);
        __m256i dr = _mm256_sub_epi32(_mm256_srli_epi32(far, 16), _mm256_srli_epi32(lo, 16));
        __m256i dc = _mm256_sub_epi32(_mm256_and_si256(far, colmask), _mm256_and_si256(lo, colmask));
        __m256 area = _mm256_mul_ps(_mm256_cvtepi32_ps(dr), _mm256_cvtepi32_ps(dc));
        // Offsets of pixels i and i + 4, as one 64-bit word per corner.
        const __m256i q00 = _mm256_permutevar8x32_epi32(o00, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        const __m256i q01 = _mm256_permutevar8x32_epi32(o01, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        const __m256i q10 = _mm256_permutevar8x32_epi32(o10, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        const __m256i q11 = _mm256_permutevar8x32_epi32(o11, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        __m256i p[4];
#define PAIR(q, i) entry_pair64(f, (uint64_t)_mm256_extract_epi64(q, i))
#define PIXELS(i)                                                                                    \
        {                                                                                            \
            __m256 sum = _mm256_sub_ps(PAIR(q00, i), PAIR(q01, i));                                  \
            sum = _mm256_sub_ps(sum, PAIR(q10, i));                                                  \
            sum = _mm256_add_ps(sum, PAIR(q11, i));                                                  \
            __m256 ar = _mm256_permutevar8x32_ps(area, _mm256_setr_epi32(i, i, i, i, i + 4, i + 4, i + 4, i + 4)); \
            p[i] = _mm256_cvtps_epi32(_mm256_div_ps(sum, ar));                                       \
        }
        PIXELS(0)
        PIXELS(1)
        PIXELS(2)
        PIXELS(3)
#undef PIXELS
#undef PAIR
        // Pixels (0,4) (1,5) (2,6) (3,7) by halves: the two packs leave
        // pixels 0..3 in the low half and 4..7 in the high, in order.
        __m256i px = _mm256_packus_epi16(_mm256_packus_epi32(p[0], p[1]), _mm256_packus_epi32(p[2], p[3]));
        store_head(out + x, px, x1 - x);
    }
}

}

const rotokernels_t rotokernels_avx2 = {rotozoom_row, cooleff_row, filter_span};
