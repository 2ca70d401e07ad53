// swquad_reference.cpp -- plain scalar swquad stages: fill, 3D quad, scene, strips, frame
#include "swquad_reference.h"

#include <SDL_surface.h>
#include <algorithm>
#include <cmath>
#include <glm/vec4.hpp>

namespace swref {

namespace {

// Records an edge's 20.12 crossings, stepping every row from the top.
void scanedge(int h, glm::tvec2<int> a, glm::tvec2<int> b, int* first, int* second)
{
    // A horizontal edge has no crossing to step and would divide by zero below; the edges next to
    // it supply the ends of the span.
    if (a.y == b.y)
        return;
    glm::tvec2<int> top = a.y < b.y ? a : b, bottom = a.y < b.y ? b : a;
    int x = top.x * 4096;
    // From (0, 0) to (10, 4) the step is 40960 / 4 = 10240, or 2.5 pixels a row. The division
    // truncates, so the error adds up down the edge.
    int step = (bottom.x - top.x) * 4096 / (bottom.y - top.y);
    // The bottom row is left out, so a corner shared by an upper and a lower edge counts once.
    // Rows above the buffer are still stepped to keep x right.
    for (int y = top.y; y < bottom.y; y++) {
        if (y >= 0 && y < h) {
            // -1 marks an empty slot. Only two crossings a row are kept, enough for a convex
            // outline; further ones are ignored.
            if (first[y] == -1)
                first[y] = x;
            else if (second[y] == -1)
                second[y] = x;
        }
        x += step;
    }
}

}

// Fills one span a row between the two recorded crossings, so the order of the points, clockwise
// or not, does not matter.
void drawpoly(uint32_t* buf, int w, int h, const glm::tvec2<int>* points, int count, int colour)
{
    if (count <= 2 || h <= 0 || w <= 0)
        return;
    std::vector<int> first(h, -1), second(h, -1);
    for (int i = 0; i < count; i++)
        scanedge(h, points[i], points[(i + 1) % count], first.data(), second.data());
    // Only the low byte of the colour counts, copied to all four bytes: 0x30 gives 0x30303030.
    uint32_t word = (uint8_t)colour * 0x01010101u;
    for (int y = 0; y < h; y++) {
        if (first[y] == -1 || second[y] == -1)
            continue;
        int a = first[y] / 4096, b = second[y] / 4096;
        int lo = std::min(a, b), hi = std::max(a, b);
        // Both ends are clamped to the buffer and the span includes its right end, so every row
        // with two crossings paints at least one pixel.
        lo = std::min(std::max(lo, 0), w - 1);
        hi = std::min(std::max(hi, 0), w - 1);
        for (int x = lo; x <= hi; x++)
            buf[y * w + x] = word;
    }
}

void draw3dquad(uint32_t* buf, int w, int h, const glm::tvec3<float>* corners,
                const glm::tmat4x4<float>& m, int colour)
{
    // m (x, y, z, 1), grouped as GLM groups it: (c0 x + c1 y) + (c2 z + c3).
    glm::tvec4<float> p[4];
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++)
            p[i][k] = (m[0][k] * corners[i].x + m[1][k] * corners[i].y) + (m[2][k] * corners[i].z + m[3][k]);

    // Clips the outline at w = 0.01 before dividing, so no point behind the viewer is projected.
    // Cutting off one corner leaves five points.
    std::vector<glm::tvec4<float>> out;
    for (int i = 0; i < 4; i++) {
        glm::tvec4<float> cur = p[i], next = p[(i + 1) % 4];
        bool cin = cur.w >= 0.01f, nin = next.w >= 0.01f;
        if (cin)
            out.push_back(cur);
        if (cin != nin) {
            // s is measured from next toward cur: w values of 1.01 and -0.99 give 0.5. The divisor
            // cannot be zero, as the two lie on different sides of the limit.
            float s = (0.01f - next.w) / (cur.w - next.w);
            glm::tvec4<float> q;
            for (int k = 0; k < 4; k++)
                q[k] = next[k] + s * (cur[k] - next[k]);
            out.push_back(q);
        }
    }
    float hw = (float)w * 0.5f, hh = (float)h * 0.5f;
    std::vector<glm::tvec2<int>> pts;
    // Maps -1 .. 1 to the buffer without flipping y, so -1 is row 0. If everything was clipped,
    // the list is empty and drawpoly() returns at once.
    for (const auto& q : out)
        pts.push_back({(int)(q.x * (hw / q.w) + hw), (int)(q.y * (hh / q.w) + hh)});
    drawpoly(buf, w, h, pts.data(), (int)pts.size(), colour);
}

corners_t corners(float t)
{
    // The floor holds the corner counts steady for a whole unit of time. At t = 1, a is 7.347,
    // whose remainder 1.347 plus 3 gives na = 4; likewise nb = 6, so m is 4.
    float ft = floorf(t);
    float a = ft * 7.34712f, b = ft * 9.34712f;
    // Kept to 3 .. 8 where the remainder's rounding leaves 0 .. 6 (huge times).
    int na = std::min(std::max((int)(a - floorf(a / 6.0f) * 6.0f + 3.0f), 3), 8);
    int nb = std::min(std::max((int)(b - floorf(b / 6.0f) * 6.0f + 3.0f), 3), 8);
    return {na, nb, std::min(na, nb)};
}

// Writes na points to each array, at most 8, so both must have room for that many.
void polygons(float t, int s, glm::tvec2<int>* first, glm::tvec2<int>* second)
{
    int na = corners(t).na;
    float rot = (float)((double)(t * 0.1f) + sin((double)(t * 2.43f)) * 5.0);
    double sn = sin((double)(4.0f * t));
    // The radii move in opposition: each stays within 5 .. 45 and they add up to 50.
    float r1 = (float)(sn * 20.0 + 25.0);
    float r2 = (float)(25.0 - sn * 20.0);
    double big = (double)((float)s * r1 * 0.03125f);
    double small = (double)((float)s * r2 * 0.5f * 0.03125f);
    // The second polygon turns the other way at 0.3 of the speed.
    float rot2 = -rot * 0.3f;
    for (int k = 0; k < na; k++) {
        float a1 = (float)k / (float)na * 3.14159f * 2.0f + rot;
        float a2 = (float)k / (float)na * 3.14159f * 2.0f + rot2;
        // Centred on s / 2 with radius big / 2. For s = 256 at t = 0, big is 200 and the first
        // point is (228, 128).
        first[k] = {(int)(big * cos((double)a1) + (double)s) / 2, (int)(big * sin((double)a1) + (double)s) / 2};
        second[k] = {(int)(small * cos((double)a2) + (double)s) / 2, (int)(small * sin((double)a2) + (double)s) / 2};
    }
}

// Works on what the previous call left in buf, so the caller must keep the buffer between frames.
void effy(uint32_t* buf, int s, float t)
{
    float f = (float)((double)0.734f + (double)0.1f * sin(0.361379 * (double)t));
    for (int i = 0; i < s * s; i++) {
        // The whole word is scaled as one number, not byte by byte. f stays below 1, so the result
        // always fits back into 32 bits.
        float scaled = (float)buf[i] * f;
        buf[i] = (uint32_t)scaled + 277u * (uint32_t)i;
    }
    glm::tvec2<int> a[10] = {}, b[10] = {};
    polygons(t, s, a, b);
    // The smaller count is used for both polygons. It never exceeds na, so only points that
    // polygons() has written are drawn.
    int m = corners(t).m;
    drawpoly(buf, s, s, a, m, 0x10);
    drawpoly(buf, s, s, b, m, 0x30);
}

void boogie(SDL_Surface* target, const uint32_t* tile, float t, int qw, int qh, int left_end, int right_start)
{
    int o1 = (int)(t * 12.3f), o2 = (int)(t * 7.1f);
    // When the left strip has no width, the right one's pattern is shifted by the amount left_end
    // lies below zero.
    int d = left_end <= 0 ? -left_end : 0;
    int w = std::min(qw, target->w), h = std::min(qh, target->h);
    for (int y = 0; y < h; y++) {
        uint32_t* row = (uint32_t*)((uint8_t*)target->pixels + (size_t)y * target->pitch);
        int r = (y + o2) & 15;
        for (int x = 0; x < std::min(left_end, w); x++)
            row[x] = tile[r * 16 + ((x + o1) & 15)];
        for (int x = std::max(right_start, 0); x < w; x++)
            row[x] = tile[r * 16 + ((x + o1 + d) & 15)];
    }
}

void frame(uint32_t* buf, const uint32_t* tile, int swrender_size, float t, int qw, int qh, SDL_Surface* target)
{
    // Limits the scene to 256 x 256; buf must hold s * s words.
    int s = std::max(0, std::min(swrender_size, 256));
    SDL_FillRect(target, nullptr, 0);
    // For 640 x 480, c is 80: the strips cover columns 0 to 75 and 564 onward, leaving four
    // cleared columns on each side of the square.
    int c = (qw - qh) / 2;
    if (tile)
        boogie(target, tile, t, qw, qh, c - 4, c + qh + 4);
    effy(buf, s, t);
    // The surface borrows buf without copying it, so freeing it below leaves the buffer and its
    // contents for the next frame.
    SDL_Surface* wrapper = SDL_CreateRGBSurfaceFrom(buf, s, s, 32, 4 * s, 0, 0, 0, 0);
    if (!wrapper)
        return;
    SDL_Rect square = {c, 0, qh, qh};
    SDL_UpperBlitScaled(wrapper, nullptr, target, &square);
    SDL_FreeSurface(wrapper);
}

}
