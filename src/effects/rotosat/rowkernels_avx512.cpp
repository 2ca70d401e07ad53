// rowkernels_avx512.cpp -- rotosat's warp rows sixteen pixels at a time (AVX-512F), the same bits as the baseline's
//
// Built with -mavx512f and run only where the processor has it (rotokernels()).
// Only the warps are wider here: the filter is bound by its table reads, not
// by its arithmetic, and takes the AVX2 set's span.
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
            return _mm512_i32gather_ps(at, c.ktab, 4);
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

void filter_span(const uint32_t* e0, const uint32_t* e1, uint32_t* out, int x0, int x1, const float* sat)
{
    rotokernels_avx2.filter_span(e0, e1, out, x0, x1, sat);
}

}

const rotokernels_t rotokernels_avx512 = {rotozoom_row, cooleff_row, filter_span};
