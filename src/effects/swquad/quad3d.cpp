// quad3d.cpp -- a quad in 3D: 4x4 transform, near-plane clip at w = 0.01, projection, fill
#include "swquad.h"

#include <glm/vec4.hpp>

namespace {

const float near_w = 0.01f;
// At most 5 points survive the clip of a quad; the lists have room for 20.
const int maxpoints = 20;

}

void draw3dquad(glm::tvec3<float>* corners, glm::tmat4x4<float>& matrix, int colour)
{
    glm::tvec4<float> p[4];
    for (int i = 0; i < 4; i++)
        p[i] = matrix * glm::tvec4<float>(corners[i], 1.0f);

    // Sutherland-Hodgman against w >= 0.01 over the loop p0 .. p3 .. p0.
    glm::tvec4<float> clipped[maxpoints];
    int n = 0;
    for (int i = 0; i < 4; i++) {
        const glm::tvec4<float>& cur = p[i];
        const glm::tvec4<float>& next = p[(i + 1) & 3];
        bool cur_in = cur.w >= near_w, next_in = next.w >= near_w;
        if (cur_in)
            clipped[n++] = cur;
        if (cur_in != next_in) {
            float s = (near_w - next.w) / (cur.w - next.w);
            for (int k = 0; k < 4; k++)
                clipped[n][k] = next[k] + s * (cur[k] - next[k]);
            n++;
        }
    }

    // Clip space x, y = -w .. w over the buffer's columns and rows.
    glm::tvec2<int> points[maxpoints] = {};
    float hw = (float)swsize[0] * 0.5f, hh = (float)swsize[1] * 0.5f;
    for (int i = 0; i < n; i++) {
        points[i].x = trunc_int(clipped[i].x * (hw / clipped[i].w) + hw);
        points[i].y = trunc_int(clipped[i].y * (hh / clipped[i].w) + hh);
    }
    drawpoly(points, n, colour);
}
