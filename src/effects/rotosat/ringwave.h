// ringwave.h -- the radial warp's ring factor, (float)(sin(a) * 0.4f + 0.5) in double, four at a time
//
// The factor must equal, bit for bit, the one computed with the C library's
// double-precision sin. A vector sine does the work; each lane then checks
// that its result cannot round to a different float: with s our sine and
// "slack" a bound, with a wide margin, on how far the library's sine can lie
// from it, the factor is computed for s - slack and for s + slack with the
// same double operations (each rounding is monotonic, so the library's
// factor lies between the two). When both round to the same float, that
// float is the library's; otherwise (about one lane in 10^5), and for
// arguments outside the reduced range, the lane calls the library's sin.
// Everything here has internal linkage: units built for other instruction
// sets include it too, and must not lend each other their copies.
#pragma once

#include <cmath>
#include <smmintrin.h>

namespace ringwave {
namespace {

// Widened single-precision 0.4: the depth of the rings.
constexpr double depth = (double)0.4f;

// Largest |argument| reduced here: quadrant numbers stay below 2^20, so
// n * pio2_hi is exact and the reduced argument is good to about 2^-53.
constexpr float max_arg = 524288.0f;   // 2^19

// How far the library's sine may lie from ours: both are within a few units
// of 2^-53 of the true sine on this range; 2^-44 leaves a margin of 2^8.
constexpr double slack = 0x1p-44;

// The library path, one lane.
inline float ring_libm(float a)
{
    return (float)(sin((double)a) * depth + 0.5);
}

// sin x for two doubles, |x| <= max_arg: x = n pi/2 + r with a three-part
// pi/2 (the first two parts 33 bits long), then the odd or even minimax
// polynomial on |r| <= pi/4 by quadrant.
inline __m128d sin2(__m128d x)
{
    const __m128d two_over_pi = _mm_set1_pd(0x1.45f306dc9c883p-1);
    // Adding 1.5 * 2^52 rounds to an integer held in the low mantissa bits.
    const __m128d round_shift = _mm_set1_pd(0x1.8p52);
    const __m128d pio2_hi = _mm_set1_pd(1.57079632673412561417e+00);    // 33 bits
    const __m128d pio2_mid = _mm_set1_pd(6.07710050630396597660e-11);   // 33 bits
    const __m128d pio2_lo = _mm_set1_pd(2.02226624879595063154e-21);
    __m128d shifted = _mm_add_pd(_mm_mul_pd(x, two_over_pi), round_shift);
    __m128d n = _mm_sub_pd(shifted, round_shift);
    __m128i quadrant = _mm_castpd_si128(shifted);   // n mod 4 in the low bits
    __m128d r = _mm_sub_pd(x, _mm_mul_pd(n, pio2_hi));
    r = _mm_sub_pd(r, _mm_mul_pd(n, pio2_mid));
    r = _mm_sub_pd(r, _mm_mul_pd(n, pio2_lo));
    __m128d z = _mm_mul_pd(r, r);

    // sin r = r + r z (S1 + z (S2 + ... + z S6))
    __m128d ps = _mm_set1_pd(1.58969099521155010221e-10);
    ps = _mm_add_pd(_mm_mul_pd(ps, z), _mm_set1_pd(-2.50507602534068634195e-08));
    ps = _mm_add_pd(_mm_mul_pd(ps, z), _mm_set1_pd(2.75573137070700676789e-06));
    ps = _mm_add_pd(_mm_mul_pd(ps, z), _mm_set1_pd(-1.98412698298579493134e-04));
    ps = _mm_add_pd(_mm_mul_pd(ps, z), _mm_set1_pd(8.33333333332248946124e-03));
    ps = _mm_add_pd(_mm_mul_pd(ps, z), _mm_set1_pd(-1.66666666666666324348e-01));
    __m128d sin_r = _mm_add_pd(r, _mm_mul_pd(_mm_mul_pd(r, z), ps));

    // cos r = 1 - z/2 + z^2 (C1 + z (C2 + ... + z C6))
    __m128d pc = _mm_set1_pd(-1.13596475577881948265e-11);
    pc = _mm_add_pd(_mm_mul_pd(pc, z), _mm_set1_pd(2.08757232129817482790e-09));
    pc = _mm_add_pd(_mm_mul_pd(pc, z), _mm_set1_pd(-2.75573143513906633035e-07));
    pc = _mm_add_pd(_mm_mul_pd(pc, z), _mm_set1_pd(2.48015872894767294178e-05));
    pc = _mm_add_pd(_mm_mul_pd(pc, z), _mm_set1_pd(-1.38888888888741095749e-03));
    pc = _mm_add_pd(_mm_mul_pd(pc, z), _mm_set1_pd(4.16666666666666019037e-02));
    __m128d cos_r = _mm_add_pd(_mm_sub_pd(_mm_set1_pd(1.0), _mm_mul_pd(z, _mm_set1_pd(0.5))),
                               _mm_mul_pd(_mm_mul_pd(z, z), pc));

    // Quadrant 1 and 3 take the cosine; 2 and 3 change sign.
    const __m128i one = _mm_set1_epi64x(1), two = _mm_set1_epi64x(2);
    __m128d odd = _mm_castsi128_pd(_mm_cmpeq_epi64(_mm_and_si128(quadrant, one), one));
    __m128d sign = _mm_castsi128_pd(_mm_slli_epi64(_mm_and_si128(quadrant, two), 62));
    return _mm_xor_pd(_mm_blendv_pd(sin_r, cos_r, odd), sign);
}

// The factor for two arguments, rounded both ways; lanes 0 and 1 of each.
inline void ring2(__m128 a, __m128* low, __m128* high)
{
    __m128d s = sin2(_mm_cvtps_pd(a));
    const __m128d d = _mm_set1_pd(depth), half = _mm_set1_pd(0.5), e = _mm_set1_pd(slack);
    *low = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(_mm_sub_pd(s, e), d), half));
    *high = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(_mm_add_pd(s, e), d), half));
}

// The factor for four arguments.
inline __m128 ring4(__m128 a)
{
    __m128 lo01, hi01, lo23, hi23;
    ring2(a, &lo01, &hi01);
    ring2(_mm_movehl_ps(a, a), &lo23, &hi23);
    __m128 low = _mm_movelh_ps(lo01, lo23), high = _mm_movelh_ps(hi01, hi23);
    __m128 inrange = _mm_cmple_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), a), _mm_set1_ps(max_arg));
    __m128 same = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(low), _mm_castps_si128(high)));
    int exact = _mm_movemask_ps(_mm_and_ps(inrange, same));
    if (exact == 0xF)
        return low;
    alignas(16) float k[4], arg[4];
    _mm_store_ps(k, low);
    _mm_store_ps(arg, a);
    for (int i = 0; i < 4; i++)
        if (!(exact >> i & 1))
            k[i] = ring_libm(arg[i]);
    return _mm_load_ps(k);
}

}
}
