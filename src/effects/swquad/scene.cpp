// scene.cpp -- the feedback scene: the fade with its ramp, two turning polygons
#include "swquad.h"
#include "plugin.h"

#include <cmath>
#include <smmintrin.h>

namespace {

const uint32_t ramp = 277;       // added per pixel index after the fade
const int corners_min = 3, corners_max = 8;

// Single to unsigned, truncating, as the vector steps below do it: a value
// that is not a number (an effect time that is none) gives 0x80000000
// instead of an undefined conversion.
uint32_t trunc_u32(float x)
{
    if (x >= 2147483648.0f && x < 4294967296.0f)
        return (uint32_t)(int32_t)(x - 2147483648.0f) ^ 0x80000000u;
    if (x > -2147483649.0f && x < 2147483648.0f)
        return (uint32_t)(int32_t)x;
    return 0x80000000u;
}

// p[k] = trunc(single(p[k]) * f) + 277 (base + k) for k = 0 .. n-1, unsigned
// and wrapping: pixels base .. base+n-1 of the image, p at pixel base. The
// product stays below 2^32 (f < 1), so it converts as unsigned.
void fade(uint32_t* p, uint32_t base, int n, float f)
{
    int i = 0;
    const __m128 vf = _mm_set1_ps(f);
    const __m128 two16 = _mm_set1_ps(65536.0f);
    const __m128 two31 = _mm_set1_ps(2147483648.0f);
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    const __m128i sign = _mm_set1_epi32((int)0x80000000u);
    const __m128i ramp4 = _mm_set1_epi32((int)(ramp * 4));
    __m128i r = _mm_add_epi32(_mm_set1_epi32((int)(ramp * base)),
                              _mm_setr_epi32(0, (int)ramp, (int)(ramp * 2), (int)(ramp * 3)));
    for (; i + 3 < n; i += 4) {
        __m128i v = _mm_loadu_si128((const __m128i*)(p + i));
        // Unsigned to single, rounded once: both halves are exact, so is
        // hi * 65536, and the sum rounds to nearest.
        __m128 hi = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(v, 16)), two16);
        __m128 x = _mm_mul_ps(_mm_add_ps(hi, _mm_cvtepi32_ps(_mm_and_si128(v, low16))), vf);
        // Single to unsigned, truncating: at or above 2^31 take 2^31 off
        // first (exact there) and put the top bit back.
        __m128 big = _mm_cmpge_ps(x, two31);
        x = _mm_sub_ps(x, _mm_and_ps(big, two31));
        __m128i u = _mm_xor_si128(_mm_cvttps_epi32(x), _mm_and_si128(_mm_castps_si128(big), sign));
        _mm_storeu_si128((__m128i*)(p + i), _mm_add_epi32(u, r));
        r = _mm_add_epi32(r, ramp4);
    }
    for (; i < n; i++)
        p[i] = trunc_u32((float)p[i] * f) + ramp * (base + (uint32_t)i);
}

// Corners of a polygon: trunc(floor-mod(ft * k, 6) + 3), 3 .. 8. Past about
// 6.8 million seconds the single-precision remainder can leave 0 .. 6, so
// the count is kept to 3 .. 8: the point list has room for 10.
int corners(float ft, float k)
{
    float a = ft * k;
    int n = trunc_int(a - floorf(a / 6.0f) * 6.0f + 3.0f);
    return n < corners_min ? corners_min : n > corners_max ? corners_max : n;
}

// Corner k of n on a circle of radius r (pixels times two) around the
// buffer's centre, turned by rot: trunc(r cos + W) / 2, trunc(r sin + H) / 2.
glm::tvec2<int> corner(int k, int n, float rot, double r, int w, int h)
{
    float angle = (float)k / (float)n * 3.14159f * 2.0f + rot;
    return {trunc_int(r * cos((double)angle) + w) / 2, trunc_int(r * sin((double)angle) + h) / 2};
}

}

scene_t scene_at(float t)
{
    const int w = swsize[0], h = swsize[1];
    scene_t scene = {};
    scene.fade = (float)(0.734f + 0.1f * sin(0.361379 * t));

    float ft = floorf(t);
    int na = corners(ft, 7.34712f), nb = corners(ft, 9.34712f);
    scene.count = na < nb ? na : nb;

    float rot = (float)(t * 0.1f + sin((double)(t * 2.43f)) * 5.0);
    float r1 = (float)(sin((double)(4.0f * t)) * 20.0 + 25.0);
    float r2 = (float)(25.0 - sin((double)(4.0f * t)) * 20.0);

    double radius1 = (float)w * r1 * 0.03125f;
    for (int k = 0; k < na; k++)
        scene.first[k] = corner(k, na, rot, radius1, w, h);

    double radius2 = (float)w * r2 * 0.5f * 0.03125f;
    float rot2 = -rot * 0.3f;
    for (int k = 0; k < na; k++)
        scene.second[k] = corner(k, na, rot2, radius2, w, h);
    return scene;
}

// Each row: the fade, then the first polygon's span, then the second's.
void scene_rows(const scene_t& scene, int y0, int y1)
{
    const int w = swsize[0];
    if (w > 0 && y1 > y0)
        fade(data2 + (size_t)y0 * w, (uint32_t)y0 * (uint32_t)w, (y1 - y0) * w, scene.fade);
    drawpoly_rows(scene.first, scene.count, 0x10, y0, y1);
    drawpoly_rows(scene.second, scene.count, 0x30, y0, y1);
}

void effy()
{
    scene_rows(scene_at(m_effutime), 0, swsize[1]);
}
