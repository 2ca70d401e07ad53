// warp.cpp -- per-pixel texture positions: the rotozoom and the radial warp
#include "rotosat.h"
#include "config.h"
#include "ringwave.h"
#include "rowdraw.h"
#include "plugin.h"
#include "store.h"

#include <cmath>
#include <cstring>
#include <smmintrin.h>

alignas(64) uint32_t uvpackets[uv_maxh * uv_maxw];
uint32_t warp_frame;

void uv_extent(int* w, int* h)
{
    *w = config::quality_reso[0] < uv_maxw ? config::quality_reso[0] : uv_maxw;
    *h = config::quality_reso[1] < uv_maxh ? config::quality_reso[1] : uv_maxh;
    if (*w <= 0 || *h <= 0)
        *w = *h = 0;
}

namespace {

// A texture position before packing: row and column components, 1.0 = 512 texels.
struct uvpos_t {
    float r, c;
};

// Four corners of the mapped quadrilateral: top left, top right, bottom left,
// bottom right.
struct warpquad_t {
    uvpos_t p0, p1, p2, p3;
};

// The shared mapping's row term: ((2 (y / H) - 1) / (W / H) + 1) / 2, in
// exactly this order.
float mapv(int y, float fw, float fh)
{
    float v = (float)y / fh;
    v = 2.0f * v;
    v = v - 1.0f;
    v = v / (fw / fh);
    v = v + 1.0f;
    return v * 0.5f;
}

float lerp(float a, float b, float s)
{
    return (b - a) * s + a;
}

// One row of the mapping: Q(u) = (R - L) u + L for the row's edge points.
struct rowmap_t {
    __m128 lr, lc, dr, dc;   // L, and R - L, per component

    rowmap_t(const warpquad_t& q, float v)
    {
        float lr_ = lerp(q.p0.r, q.p2.r, v), lc_ = lerp(q.p0.c, q.p2.c, v);
        float rr_ = lerp(q.p1.r, q.p3.r, v), rc_ = lerp(q.p1.c, q.p3.c, v);
        lr = _mm_set1_ps(lr_);
        lc = _mm_set1_ps(lc_);
        dr = _mm_set1_ps(rr_ - lr_);
        dc = _mm_set1_ps(rc_ - lc_);
    }
};

// u = x / W for the four columns x .. x+3.
__m128 column_u(int x, __m128 fw)
{
    return _mm_div_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x), _mm_setr_epi32(0, 1, 2, 3))), fw);
}

// Packs four positions to uv 9.9: each component times 512, truncated to a
// 32-bit integer, low 9 bits kept (so the texture wraps both ways).
__m128i pack_uv(__m128 r, __m128 c)
{
    const __m128 scale = _mm_set1_ps((float)rotosat_tex);
    const __m128i mask = _mm_set1_epi32(rotosat_texmask);
    __m128i ir = _mm_and_si128(_mm_cvttps_epi32(_mm_mul_ps(r, scale)), mask);
    __m128i ic = _mm_and_si128(_mm_cvttps_epi32(_mm_mul_ps(c, scale)), mask);
    return _mm_or_si128(_mm_slli_epi32(ir, 16), ic);
}

// (float)(2 sin(0.3745 t) + 2.5): the zoom both warps pulse with.
float pulse_zoom(float t)
{
    return (float)(2.0 * sin((double)(0.3745f * t)) + 2.5);
}

// One component of the radial warp: ((d q) 3 - n) k + n, then the offset o:
// between the pinched n = q / (3d + 1) and the bulged 3 d q by the ring factor.
__m128 bend(__m128 d, __m128 q, __m128 n, __m128 k, float o)
{
    __m128 bulge = _mm_mul_ps(_mm_mul_ps(d, q), _mm_set1_ps(3.0f));
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(bulge, n), k), n), _mm_set1_ps(o));
}

// 2 sinf(a t), formed as a sum.
float twosin(float a, float t)
{
    return sinf(a * t) + sinf(a * t);
}

}

void rotozoom()
{
    int w, h;
    uv_extent(&w, &h);
    const float t = m_effutime;
    const float fw = (float)config::quality_reso[0], fh = (float)config::quality_reso[1];
    const float z = pulse_zoom(t);
    // Each corner component swings at its own rate (radians per second of
    // effect time), so the quadrilateral turns, shears and folds freely.
    const warpquad_t q = {
        {twosin(0.26612f, t) * z, twosin(0.1545f, t) * z},
        {twosin(0.96612f, t) * z, twosin(0.2545f, t) * z},
        {twosin(0.86612f, t) * z, twosin(0.3545f, t) * z},
        {twosin(0.76612f, t) * z, twosin(0.4545f, t) * z},
    };
    const __m128 vfw = _mm_set1_ps(fw);

    parallel_rows(h, [&](int y) {
        // Whole groups of four; the last group may run past w, within the buffer.
        alignas(16) uint32_t row[uv_maxw];
        const rowmap_t m(q, mapv(y, fw, fh));
        for (int x = 0; x < w; x += 4) {
            __m128 u = column_u(x, vfw);
            __m128 qr = _mm_add_ps(_mm_mul_ps(m.dr, u), m.lr);
            __m128 qc = _mm_add_ps(_mm_mul_ps(m.dc, u), m.lc);
            _mm_store_si128((__m128i*)(row + x), pack_uv(qr, qc));
        }
        memcpy(uvpackets + (size_t)y * uv_maxw, row, (size_t)w * sizeof row[0]);
    });
}

void cooleff()
{
    int w, h;
    uv_extent(&w, &h);
    const float t = m_effutime;
    const float fw = (float)config::quality_reso[0], fh = (float)config::quality_reso[1];
    const float rho = fh / fw;
    double sd, cd;
    sincos((double)(0.123f * t), &sd, &cd);
    const float s = (float)sd, c = (float)cd;
    const float m = pulse_zoom(t);
    const float orow = (float)(sin((double)(0.1123f * t)) * 1.5 + 0.5);
    const float ocol = (float)(cos((double)(0.12994f * t)) * 1.5 + 0.5 + (double)(0.3f * t));
    const int keep = globals.get("sattrans");
    const uint32_t frame = warp_frame++;
    // A square turned by 0.123 t, its rows squeezed to the render aspect.
    const warpquad_t q = {
        {m * (-rho * c - s), m * (rho * s - c)},
        {m * (s - rho * c), m * (rho * s + c)},
        {m * (rho * c - s), m * (-rho * s - c)},
        {m * (rho * c + s), m * (c - rho * s)},
    };
    const float phase = 2.535f * t;
    const __m128 vfw = _mm_set1_ps(fw);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 signbit = _mm_set1_ps(-0.0f);

    parallel_rows(h, [&](int y) {
        if (rowdraw::keeps(frame, (uint32_t)y, keep))
            return;
        alignas(16) uint32_t row[uv_maxw];
        const float v = mapv(y, fw, fh);
        const rowmap_t mp(q, v);
        const float dv = v - 0.5f;
        const __m128 dv2 = _mm_set1_ps(dv * dv);
        const __m128 adv = _mm_set1_ps(fabsf(dv));
        for (int x = 0; x < w; x += 4) {
            __m128 u = column_u(x, vfw);
            __m128 du = _mm_sub_ps(u, half);
            // Distance from the centre, the column stretched by 1.5.
            __m128 dus = _mm_mul_ps(du, _mm_set1_ps(1.5f));
            __m128 d = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dus, dus), dv2));
            __m128 f = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(3.0f), d), _mm_set1_ps(1.0f));
            __m128 qr = _mm_add_ps(_mm_mul_ps(mp.dr, u), mp.lr);
            __m128 qc = _mm_add_ps(_mm_mul_ps(mp.dc, u), mp.lc);
            __m128 nr = _mm_div_ps(qr, f);
            __m128 nc = _mm_div_ps(qc, f);
            // Diamond rings: k = sin(9 (|u - 0.5| + |v - 0.5|) + 2.535 t) 0.4 + 0.5,
            // the argument in single, the rest in double.
            __m128 arg = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(9.0f),
                                               _mm_add_ps(_mm_andnot_ps(signbit, du), adv)),
                                    _mm_set1_ps(phase));
            __m128 k = ringwave::ring4(arg);
            __m128 pr = bend(d, qr, nr, k, orow);
            __m128 pc = bend(d, qc, nc, k, ocol);
            _mm_store_si128((__m128i*)(row + x), pack_uv(pr, pc));
        }
        memcpy(uvpackets + (size_t)y * uv_maxw, row, (size_t)w * sizeof row[0]);
    });
}
