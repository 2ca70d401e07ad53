// rowkernels_avx512.cpp -- rotosat's row kernels sixteen pixels at a time (AVX-512F and BW), the same bits as the baseline's
//
// Built with -mavx512f -mavx512bw and run only where the processor has both
// (rotokernels()). Only intrinsics and this unit's own internal functions are
// compiled here.
#include "rowkernels.h"
#include "ringwave.h"

#include <immintrin.h>

namespace {

const int texmask = 511;   // texel coordinates wrap at 512

// Lanes 0 .. n-1 of sixteen.
__mmask16 head_mask(int n)
{
    return n >= 16 ? (__mmask16)0xFFFF : (__mmask16)((1u << n) - 1);
}

// Packs sixteen positions to uv 9.9: each component times 512, truncated to
// a 32-bit integer, low 9 bits kept (so the texture wraps both ways).
__m512i pack_uv(__m512 r, __m512 c)
{
    const __m512 scale = _mm512_set1_ps(512.0f);
    const __m512i mask = _mm512_set1_epi32(texmask);
    __m512i ir = _mm512_and_si512(_mm512_cvttps_epi32(_mm512_mul_ps(r, scale)), mask);
    __m512i ic = _mm512_and_si512(_mm512_cvttps_epi32(_mm512_mul_ps(c, scale)), mask);
    return _mm512_or_si512(_mm512_slli_epi32(ir, 16), ic);
}

// The column terms run 16 entries past the row, so whole groups of sixteen
// are read; only the row's own columns are stored.
void rotozoom_row(const warprow_t& r, const float* colu, int w, uint32_t* out)
{
    const __m512 lr = _mm512_set1_ps(r.lr), lc = _mm512_set1_ps(r.lc);
    const __m512 dr = _mm512_set1_ps(r.dr), dc = _mm512_set1_ps(r.dc);
    for (int x = 0; x < w; x += 16) {
        __m512 u = _mm512_loadu_ps(colu + x);
        __m512 qr = _mm512_add_ps(_mm512_mul_ps(dr, u), lr);
        __m512 qc = _mm512_add_ps(_mm512_mul_ps(dc, u), lc);
        _mm512_mask_storeu_epi32(out + x, head_mask(w - x), pack_uv(qr, qc));
    }
}

// ((d q) 3 - n) k + n + o, as the baseline's bend.
__m512 bend(__m512 d, __m512 q, __m512 n, __m512 k, __m512 o)
{
    __m512 bulge = _mm512_mul_ps(_mm512_mul_ps(d, q), _mm512_set1_ps(3.0f));
    return _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(bulge, n), k), n), o);
}

// The ring factor of sixteen pixels: the table's, or computed for the whole
// group when a lane falls outside it.
__m512 ring_factor(__m512 s, __m512i n, const radial_t& c)
{
    if (c.ktab) {
        __m512 scaled = _mm512_mul_ps(s, _mm512_set1_ps(ring_key_scale));
        __m512i key = _mm512_cvttps_epi32(scaled);
        __m512i base = _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(n), _mm512_set1_ps(c.base_scale)));
        __m512i slot = _mm512_add_epi32(_mm512_sub_epi32(key, base), _mm512_set1_epi32(ring_slot_bias));
        // Exact key (s a multiple of 2^-25) and a slot in 0 .. ring_slots - 1.
        __mmask16 inside = _mm512_cmple_epu32_mask(slot, _mm512_set1_epi32(ring_slots - 1));
        inside &= _mm512_cmp_ps_mask(_mm512_cvtepi32_ps(key), scaled, _CMP_EQ_OQ);
        if (inside == 0xFFFF) {
            __m512i at = _mm512_add_epi32(_mm512_slli_epi32(slot, ring_bucket_shift), _mm512_srli_epi32(n, 1));
            // Sixteen loads: a gather instruction costs several times more.
            alignas(64) uint32_t i[16];
            _mm512_store_si512((void*)i, at);
            const float* t = c.ktab;
            __m512 k = _mm512_zextps128_ps512(_mm_setr_ps(t[i[0]], t[i[1]], t[i[2]], t[i[3]]));
            k = _mm512_insertf32x4(k, _mm_setr_ps(t[i[4]], t[i[5]], t[i[6]], t[i[7]]), 1);
            k = _mm512_insertf32x4(k, _mm_setr_ps(t[i[8]], t[i[9]], t[i[10]], t[i[11]]), 2);
            return _mm512_insertf32x4(k, _mm_setr_ps(t[i[12]], t[i[13]], t[i[14]], t[i[15]]), 3);
        }
    }
    __m512 arg = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(9.0f), s), _mm512_set1_ps(c.phase));
    __m512 k = _mm512_castps128_ps512(ringwave::ring4(_mm512_castps512_ps128(arg)));
    k = _mm512_insertf32x4(k, ringwave::ring4(_mm512_extractf32x4_ps(arg, 1)), 1);
    k = _mm512_insertf32x4(k, ringwave::ring4(_mm512_extractf32x4_ps(arg, 2)), 2);
    return _mm512_insertf32x4(k, ringwave::ring4(_mm512_extractf32x4_ps(arg, 3)), 3);
}

void cooleff_row(const warprow_t& r, const radial_t& c, int w, uint32_t* out)
{
    const __m512 lr = _mm512_set1_ps(r.lr), lc = _mm512_set1_ps(r.lc);
    const __m512 dr = _mm512_set1_ps(r.dr), dc = _mm512_set1_ps(r.dc);
    const __m512 dv2 = _mm512_set1_ps(r.dv2), adv = _mm512_set1_ps(r.adv);
    const __m512i jy = _mm512_set1_epi32(r.jy);
    const __m512 orow = _mm512_set1_ps(c.orow), ocol = _mm512_set1_ps(c.ocol);
    for (int x = 0; x < w; x += 16) {
        __m512 u = _mm512_loadu_ps(c.cols.u + x);
        __m512 d = _mm512_sqrt_ps(_mm512_add_ps(_mm512_loadu_ps(c.cols.dus2 + x), dv2));
        __m512 f = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(3.0f), d), _mm512_set1_ps(1.0f));
        __m512 qr = _mm512_add_ps(_mm512_mul_ps(dr, u), lr);
        __m512 qc = _mm512_add_ps(_mm512_mul_ps(dc, u), lc);
        __m512 nr = _mm512_div_ps(qr, f);
        __m512 nc = _mm512_div_ps(qc, f);
        __m512 s = _mm512_add_ps(_mm512_loadu_ps(c.cols.adu + x), adv);
        __m512i n = _mm512_add_epi32(_mm512_loadu_si512((const void*)(c.cols.ix + x)), jy);
        __m512 k = ring_factor(s, n, c);
        _mm512_mask_storeu_epi32(out + x, head_mask(w - x),
                                 pack_uv(bend(d, qr, nr, k, orow), bend(d, qc, nc, k, ocol)));
    }
}

// The box sum of one pixel: ((F(r0,c0) - F(r0,c1)) - F(r1,c0)) + F(r1,c1),
// from its four byte offsets into the table.
__m128 box_sum(const char* f, uint32_t o00, uint32_t o01, uint32_t o10, uint32_t o11)
{
    __m128 sum = _mm_sub_ps(_mm_load_ps((const float*)(f + o00)), _mm_load_ps((const float*)(f + o01)));
    sum = _mm_sub_ps(sum, _mm_load_ps((const float*)(f + o10)));
    return _mm_add_ps(sum, _mm_load_ps((const float*)(f + o11)));
}

// Box averages of pixels 4g .. 4g+3 as 32-bit lanes, pixel 4g + i in lane
// i, from the four corners' offsets and the sixteen areas.
template <int g> __m512i group(const char* f, const uint64_t (*w)[8], __m512 area)
{
    // w[k][2g], w[k][2g+1]: corner k's offsets of pixels 4g, 4g+1 and 4g+2, 4g+3.
    __m512 sum = _mm512_zextps128_ps512(box_sum(f, (uint32_t)w[0][2 * g], (uint32_t)w[1][2 * g], (uint32_t)w[2][2 * g], (uint32_t)w[3][2 * g]));
    sum = _mm512_insertf32x4(sum, box_sum(f, w[0][2 * g] >> 32, w[1][2 * g] >> 32, w[2][2 * g] >> 32, w[3][2 * g] >> 32), 1);
    sum = _mm512_insertf32x4(sum, box_sum(f, (uint32_t)w[0][2 * g + 1], (uint32_t)w[1][2 * g + 1], (uint32_t)w[2][2 * g + 1], (uint32_t)w[3][2 * g + 1]), 2);
    sum = _mm512_insertf32x4(sum, box_sum(f, w[0][2 * g + 1] >> 32, w[1][2 * g + 1] >> 32, w[2][2 * g + 1] >> 32, w[3][2 * g + 1] >> 32), 3);
    const __m512i at = _mm512_setr_epi32(4 * g, 4 * g, 4 * g, 4 * g, 4 * g + 1, 4 * g + 1, 4 * g + 1, 4 * g + 1,
                                         4 * g + 2, 4 * g + 2, 4 * g + 2, 4 * g + 2, 4 * g + 3, 4 * g + 3, 4 * g + 3,
                                         4 * g + 3);
    return _mm512_cvtps_epi32(_mm512_div_ps(sum, _mm512_permutexvar_ps(at, area)));
}

// Positions x-1 .. x+14 (the live lanes; the rest 0) from the row's
// positions x .. x+15 and the one before x (zero at the row start).
__m512i left_of(const uint32_t* e, int x, __m512i here, __mmask16 live)
{
    if (x > 0)
        return _mm512_maskz_loadu_epi32(live, e + x - 1);
    return _mm512_maskz_permutexvar_epi32(live & 0xFFFE,
                                          _mm512_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14), here);
}

// Sixteen pixels a step, four to a vector of box sums. The corner offsets
// go through memory two to a 64-bit word: moving them to integer registers
// one by one costs more than loading them back.
void filter_span(const uint32_t* e0, const uint32_t* e1, uint32_t* out, int x0, int x1, const float* sat)
{
    const __m512i one_each = _mm512_set1_epi16(1);
    const __m512i wrap = _mm512_set1_epi32(texmask << 16 | texmask);
    const __m512i colmask = _mm512_set1_epi32(texmask);
    const __m512i to_entry = _mm512_set1_epi32(512 << 16 | 1);
    // Pixel 4i + l of the packed groups sits in lane l, place i.
    const __m512i in_order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const char* f = (const char*)sat;
    for (int x = x0; x < x1; x += 16) {
        const __mmask16 live = head_mask(x1 - x);
        // Columns past x1 count as (0, 0): only positions reach the table.
        __m512i a = _mm512_maskz_loadu_epi32(live, e0 + x);
        __m512i b = _mm512_maskz_loadu_epi32(live, e1 + x);
        __m512i al = left_of(e0, x, a, live);
        __m512i bl = left_of(e1, x, b, live);
        __m512i lo = _mm512_min_epu16(_mm512_min_epu16(a, b), _mm512_min_epu16(al, bl));
        __m512i hi = _mm512_max_epu16(_mm512_max_epu16(a, b), _mm512_max_epu16(al, bl));
        __m512i far = _mm512_and_si512(_mm512_add_epi16(hi, one_each), wrap);               // (r1, c1)
        __m512i lo_far = _mm512_mask_blend_epi16((__mmask32)0x55555555, lo, far);         // (rmin, c1)
        __m512i far_lo = _mm512_mask_blend_epi16((__mmask32)0xAAAAAAAA, lo, far);         // (r1, cmin)
        const __m512i o00 = _mm512_slli_epi32(_mm512_madd_epi16(lo, to_entry), 4);
        const __m512i o01 = _mm512_slli_epi32(_mm512_madd_epi16(lo_far, to_entry), 4);
        const __m512i o10 = _mm512_slli_epi32(_mm512_madd_epi16(far_lo, to_entry), 4);
        const __m512i o11 = _mm512_slli_epi32(_mm512_madd_epi16(far, to_entry), 4);
        __m512i dr = _mm512_sub_epi32(_mm512_srli_epi32(far, 16), _mm512_srli_epi32(lo, 16));
        __m512i dc = _mm512_sub_epi32(_mm512_and_si512(far, colmask), _mm512_and_si512(lo, colmask));
        __m512 area = _mm512_mul_ps(_mm512_cvtepi32_ps(dr), _mm512_cvtepi32_ps(dc));
        alignas(64) uint64_t w[4][8];
        _mm512_store_si512((void*)w[0], o00);
        _mm512_store_si512((void*)w[1], o01);
        _mm512_store_si512((void*)w[2], o10);
        _mm512_store_si512((void*)w[3], o11);
        const __m512i p0 = group<0>(f, w, area), p1 = group<1>(f, w, area);
        const __m512i p2 = group<2>(f, w, area), p3 = group<3>(f, w, area);
        __m512i px = _mm512_packus_epi16(_mm512_packus_epi32(p0, p1), _mm512_packus_epi32(p2, p3));
        _mm512_mask_storeu_epi32(out + x, live, _mm512_permutexvar_epi32(in_order, px));
    }
}

}

const rotokernels_t rotokernels_avx512 = {rotozoom_row, cooleff_row, filter_span};
