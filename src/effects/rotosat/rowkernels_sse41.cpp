// rowkernels_sse41.cpp -- rotosat's row kernels four pixels at a time (SSE4.1, the baseline), and the choice of set
#include "rowkernels.h"
#include "ringwave.h"

#include <cstring>
#include <smmintrin.h>

namespace {

const int texmask = 511;   // texel coordinates wrap at 512

// Packs four positions to uv 9.9: each component times 512, truncated to a
// 32-bit integer, low 9 bits kept (so the texture wraps both ways).
__m128i pack_uv(__m128 r, __m128 c)
{
    const __m128 scale = _mm_set1_ps(512.0f);
    const __m128i mask = _mm_set1_epi32(texmask);
    __m128i ir = _mm_and_si128(_mm_cvttps_epi32(_mm_mul_ps(r, scale)), mask);
    __m128i ic = _mm_and_si128(_mm_cvttps_epi32(_mm_mul_ps(c, scale)), mask);
    return _mm_or_si128(_mm_slli_epi32(ir, 16), ic);
}

// Stores the first n (1..4) of four entries.
void store_head(uint32_t* out, __m128i v, int n)
{
    if (n >= 4) {
        _mm_storeu_si128((__m128i*)out, v);
        return;
    }
    alignas(16) uint32_t tail[4];
    _mm_store_si128((__m128i*)tail, v);
    memcpy(out, tail, (size_t)n * sizeof tail[0]);
}

void rotozoom_row(const warprow_t& r, const float* colu, int w, uint32_t* out)
{
    const __m128 lr = _mm_set1_ps(r.lr), lc = _mm_set1_ps(r.lc);
    const __m128 dr = _mm_set1_ps(r.dr), dc = _mm_set1_ps(r.dc);
    for (int x = 0; x < w; x += 4) {
        __m128 u = _mm_load_ps(colu + x);
        __m128 qr = _mm_add_ps(_mm_mul_ps(dr, u), lr);
        __m128 qc = _mm_add_ps(_mm_mul_ps(dc, u), lc);
        store_head(out + x, pack_uv(qr, qc), w - x);
    }
}

// One component of the radial warp: ((d q) 3 - n) k + n, then the offset o:
// between the pinched n = q / (3d + 1) and the bulged 3 d q by the ring factor.
__m128 bend(__m128 d, __m128 q, __m128 n, __m128 k, __m128 o)
{
    __m128 bulge = _mm_mul_ps(_mm_mul_ps(d, q), _mm_set1_ps(3.0f));
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(bulge, n), k), n), o);
}

// The ring factor of four pixels from s = |u - 0.5| + |v - 0.5|: looked up
// by bucket and slot (see rowkernels.h), computed when a lane falls outside.
__m128 ring_factor(__m128 s, __m128i n, const radial_t& c)
{
    const __m128 key_scale = _mm_set1_ps(ring_key_scale);
    if (c.ktab) {
        __m128 scaled = _mm_mul_ps(s, key_scale);
        __m128i key = _mm_cvttps_epi32(scaled);
        __m128i base = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(n), _mm_set1_ps(c.base_scale)));
        __m128i slot = _mm_add_epi32(_mm_sub_epi32(key, base), _mm_set1_epi32(ring_slot_bias));
        // Exact key (s a multiple of 2^-25) and a slot in 0 .. ring_slots - 1.
        __m128i inside = _mm_cmpeq_epi32(_mm_min_epu32(slot, _mm_set1_epi32(ring_slots - 1)), slot);
        inside = _mm_and_si128(inside, _mm_castps_si128(_mm_cmpeq_ps(_mm_cvtepi32_ps(key), scaled)));
        if (_mm_movemask_ps(_mm_castsi128_ps(inside)) == 0xF) {
            __m128i at = _mm_add_epi32(_mm_slli_epi32(slot, ring_bucket_shift), _mm_srli_epi32(n, 1));
            return _mm_setr_ps(c.ktab[_mm_cvtsi128_si32(at)], c.ktab[_mm_extract_epi32(at, 1)],
                               c.ktab[_mm_extract_epi32(at, 2)], c.ktab[_mm_extract_epi32(at, 3)]);
        }
    }
    // k = sin(9 s + 2.535 t) 0.4 + 0.5: the argument in single, the rest in double.
    __m128 arg = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(9.0f), s), _mm_set1_ps(c.phase));
    return ringwave::ring4(arg);
}

void cooleff_row(const warprow_t& r, const radial_t& c, int w, uint32_t* out)
{
    const __m128 lr = _mm_set1_ps(r.lr), lc = _mm_set1_ps(r.lc);
    const __m128 dr = _mm_set1_ps(r.dr), dc = _mm_set1_ps(r.dc);
    const __m128 dv2 = _mm_set1_ps(r.dv2), adv = _mm_set1_ps(r.adv);
    const __m128i jy = _mm_set1_epi32(r.jy);
    const __m128 orow = _mm_set1_ps(c.orow), ocol = _mm_set1_ps(c.ocol);
    for (int x = 0; x < w; x += 4) {
        __m128 u = _mm_load_ps(c.cols.u + x);
        // Distance from the centre, the column stretched by 1.5.
        __m128 d = _mm_sqrt_ps(_mm_add_ps(_mm_load_ps(c.cols.dus2 + x), dv2));
        __m128 f = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(3.0f), d), _mm_set1_ps(1.0f));
        __m128 qr = _mm_add_ps(_mm_mul_ps(dr, u), lr);
        __m128 qc = _mm_add_ps(_mm_mul_ps(dc, u), lc);
        __m128 nr = _mm_div_ps(qr, f);
        __m128 nc = _mm_div_ps(qc, f);
        __m128 s = _mm_add_ps(_mm_load_ps(c.cols.adu + x), adv);
        __m128i n = _mm_add_epi32(_mm_load_si128((const __m128i*)(c.cols.ix + x)), jy);
        __m128 k = ring_factor(s, n, c);
        store_head(out + x, pack_uv(bend(d, qr, nr, k, orow), bend(d, qc, nc, k, ocol)), w - x);
    }
}

void filter_span(const uint32_t* e0, const uint32_t* e1, uint32_t* out, int x0, int x1, const float* sat)
{
    // uv 9.9 halves: +1 on both halves at once, then the 9-bit wrap.
    const __m128i one_each = _mm_set1_epi16(1);
    const __m128i wrap = _mm_set1_epi32(texmask << 16 | texmask);
    const __m128i colmask = _mm_set1_epi32(texmask);
    // uv 9.9 to table entry: row * 512 + column, as one multiply-add of the
    // halves; times 16 bytes per entry gives the byte offset.
    const __m128i to_entry = _mm_set1_epi32(512 << 16 | 1);
    const char* f = (const char*)sat;
    // The left neighbours of each group's first pixel are the previous
    // group's last, (0, 0) at the row start.
    __m128i prev_a = _mm_setzero_si128(), prev_b = _mm_setzero_si128();
    if (x0 > 0) {
        prev_a = _mm_loadu_si128((const __m128i*)(e0 + x0 - 4));
        prev_b = _mm_loadu_si128((const __m128i*)(e1 + x0 - 4));
    }
    for (int x = x0; x < x1; x += 4) {
        __m128i a = _mm_loadu_si128((const __m128i*)(e0 + x));
        __m128i b = _mm_loadu_si128((const __m128i*)(e1 + x));
        if (x + 4 > x1) {
            // Columns past x1 count as (0, 0): only positions reach the table.
            __m128i live = _mm_cmpgt_epi32(_mm_set1_epi32(x1 - x), _mm_setr_epi32(0, 1, 2, 3));
            a = _mm_and_si128(a, live);
            b = _mm_and_si128(b, live);
        }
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
        alignas(16) uint32_t o[4][4];
        _mm_store_si128((__m128i*)o[0], _mm_slli_epi32(_mm_madd_epi16(lo, to_entry), 4));
        _mm_store_si128((__m128i*)o[1], _mm_slli_epi32(_mm_madd_epi16(lo_far, to_entry), 4));
        _mm_store_si128((__m128i*)o[2], _mm_slli_epi32(_mm_madd_epi16(far_lo, to_entry), 4));
        _mm_store_si128((__m128i*)o[3], _mm_slli_epi32(_mm_madd_epi16(far, to_entry), 4));
        // area = (float)(r1 - rmin) * (float)(c1 - cmin)
        __m128i dr = _mm_sub_epi32(_mm_srli_epi32(far, 16), _mm_srli_epi32(lo, 16));
        __m128i dc = _mm_sub_epi32(_mm_and_si128(far, colmask), _mm_and_si128(lo, colmask));
        alignas(16) float area[4];
        _mm_store_ps(area, _mm_mul_ps(_mm_cvtepi32_ps(dr), _mm_cvtepi32_ps(dc)));
        __m128i p[4];
        for (int i = 0; i < 4; i++) {
            // ((F(r0,c0) - F(r0,c1)) - F(r1,c0)) + F(r1,c1), over the area.
            __m128 sum = _mm_sub_ps(_mm_load_ps((const float*)(f + o[0][i])), _mm_load_ps((const float*)(f + o[1][i])));
            sum = _mm_sub_ps(sum, _mm_load_ps((const float*)(f + o[2][i])));
            sum = _mm_add_ps(sum, _mm_load_ps((const float*)(f + o[3][i])));
            p[i] = _mm_cvtps_epi32(_mm_div_ps(sum, _mm_set1_ps(area[i])));
        }
        // 32 to 16 bits unsigned-saturated, then 16 (read as signed) to 8 bits
        // unsigned-saturated: four pixels, bytes in lane order.
        __m128i px = _mm_packus_epi16(_mm_packus_epi32(p[0], p[1]), _mm_packus_epi32(p[2], p[3]));
        store_head(out + x, px, x1 - x);
    }
}

// The best set this processor runs, once at load.
int best_set()
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2"))
        return 0;
    return __builtin_cpu_supports("avx512f") ? 2 : 1;
}

}

const rotokernels_t rotokernels_sse41 = {rotozoom_row, cooleff_row, filter_span};

static const int best = best_set();
int rotosat_simd = best;

const rotokernels_t& rotokernels()
{
    if (rotosat_simd == 2 && best == 2)
        return rotokernels_avx512;
    return rotosat_simd >= 1 && best >= 1 ? rotokernels_avx2 : rotokernels_sse41;
}
