// binning.cpp -- cell binning: cull, edge functions, corner masks, at most 16 triangles per cell
#include "handgrid.h"
#include "config.h"

#include <algorithm>

glm::tvec2<int> gridreso;
glm::tvec2<int> gridresoplusone;
std::vector<float> gridi;
std::vector<polycell_t> polycells;

glm::tvec2<float> getorient(glm::tvec2<float> a, glm::tvec2<float> b)
{
    return glm::tvec2<float>(a.y - b.y, b.x - a.x);
}

bool backface(glm::tvec2<float> a, glm::tvec2<float> b, glm::tvec2<float> c)
{
    // Twice the signed area, y downwards; a NaN fails the test and culls.
    float area = (c.x - a.x) * (c.y - b.y) - (c.x - b.x) * (c.y - a.y);
    return !(area > 0.0f);
}

namespace {

int clampi(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

}

void place()
{
    const int gx = config::quality_reso[0] / cell_size, gy = config::quality_reso[1] / cell_size;
    gridreso = glm::tvec2<int>(gx, gy);
    gridresoplusone = gridreso + glm::tvec2<int>(1, 1);
    const int stride = gridresoplusone.x;
    const size_t n = (size_t)stride * (size_t)gridresoplusone.y;
    polycells.resize(n);
    for (polycell_t& c : polycells)
        c.count = 0;
    gridi.resize(n);
    // A grid without cells gets no triangles (and no corner masks).
    if (gx <= 0 || gy <= 0)
        return;

    for (const poly_t& p : polys) {
        const glm::tvec2<float> p0 = p.pos[0], p1 = p.pos[1], p2 = p.pos[2];
        if (backface(p0, p1, p2))
            continue;
        const int cx0 = toint(p0.x) / cell_size, cx1 = toint(p1.x) / cell_size, cx2 = toint(p2.x) / cell_size;
        const int cy0 = toint(p0.y) / cell_size, cy1 = toint(p1.y) / cell_size, cy2 = toint(p2.y) / cell_size;
        const int minx = clampi(std::min(cx0, std::min(cx1, cx2)), 0, gx - 1);
        const int maxx = clampi(std::max(cx0, std::max(cx1, cx2)), 0, gx - 1);
        const int miny = clampi(std::min(cy0, std::min(cy1, cy2)), 0, gy - 1);
        const int maxy = clampi(std::max(cy0, std::max(cy1, cy2)), 0, gy - 1);

        celltri_t tri;
        tri.edge[0] = getorient(p0, p1);
        tri.edge[1] = getorient(p1, p2);
        tri.edge[2] = getorient(p2, p0);
        const glm::tvec2<float> start[3] = {p0, p1, p2};
        float c[3];
        for (int k = 0; k < 3; k++) {
            c[k] = tri.edge[k].y * start[k].y + tri.edge[k].x * start[k].x;
            tri.offset[k] = -c[k];
            tri.light[k] = p.light[k];
        }

        for (int r = miny; r <= maxy + 1; r++) {
            const float y = (float)(cell_size * r);
            for (int col = minx; col <= maxx + 1; col++) {
                const float x = (float)(cell_size * col);
                int mask = 0;
                for (int k = 0; k < 3; k++)
                    if ((x * tri.edge[k].x + y * tri.edge[k].y) - c[k] > 0.0f)
                        mask |= 1 << k;
                gridi[(size_t)r * stride + col] = (float)mask;
            }
        }

        for (int r = miny; r <= maxy; r++) {
            for (int col = minx; col <= maxx; col++) {
                const float* g = &gridi[(size_t)r * stride + col];
                const int mask = (int)g[0] | (int)g[1] | (int)g[stride] | (int)g[stride + 1];
                polycell_t& cell = polycells[(size_t)r * stride + col];
                if (mask == 7 && cell.count < cell_tris)
                    cell.tris[cell.count++] = tri;
            }
        }
    }
}
