// handgrid_reference.cpp -- plain scalar handgrid stages: projection, binning, cells, band
#include "handgrid_reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

namespace handref {

namespace {

// Float to int toward zero, saturating; NaN is 0.
int trunc_sat(float v)
{
    // NaN must be caught first: it fails both range comparisons below and would reach the cast,
    // where converting it is undefined.
    if (std::isnan(v))
        return 0;
    // 2147483648.0f is exactly 2^31, one past INT32_MAX, so the test is >= and not >.
    if (v >= 2147483648.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return (int)v;
}

// Float to int toward zero as the processor converts: out of range and NaN
// give 0x80000000.
uint32_t trunc_cpu(float v)
{
    // The test is written as a negated range so that NaN, which fails every comparison, also takes
    // this branch.
    if (!(v >= -2147483648.0f && v < 2147483648.0f))
        return 0x80000000u;
    return (uint32_t)(int32_t)v;
}

}

// Each face of the first shape yields exactly one entry in polys, in mesh order, even if it cannot
// be drawn. Faces with more than three corners contribute only their first three.
void guff(const tinyobj::attrib_t& attrib, const std::vector<tinyobj::shape_t>& shapes, float t, int w, int h,
          std::vector<poly_t>& polys)
{
    // Cleared before the early return, so a caller that reuses the vector never sees the faces of
    // an earlier frame.
    polys.clear();
    if (shapes.empty())
        return;
    glm::tmat4x4<float> m(1.0f);
    // GLM matrices are indexed by column, so this is the z translation. Each rotate call
    // multiplies on the right, so a vertex turns about x first, then about y, and is moved back by
    // 16 last.
    m[3][2] = -16.0f;
    m = glm::rotate(m, t, glm::tvec3<float>(0, 1, 0));
    m = glm::rotate(m, 0.6423f * t, glm::tvec3<float>(1, 0, 0));
    // The same two rotations undone: opposite axes in the opposite order, without the translation.
    // This makes n the inverse of the rotation part of m.
    glm::tmat4x4<float> n(1.0f);
    n = glm::rotate(n, 0.6423f * t, glm::tvec3<float>(-1, 0, 0));
    n = glm::rotate(n, t, glm::tvec3<float>(0, -1, 0));
    // Column 1 of n is the view's y axis carried into model space. Lighting can therefore use the
    // normals as stored, without rotating each one; at t = 0 it is (0, 1, 0).
    const float L[3] = {n[1][0], n[1][1], n[1][2]};

    const tinyobj::mesh_t& mesh = shapes[0].mesh;
    // Index of the current face's first corner. It advances by the face's full corner count at the
    // end of each pass, also for bad faces, or all later faces would read the wrong corners.
    size_t base = 0;
    for (unsigned char k : mesh.num_face_vertices) {
        poly_t p;
        bool bad = k < 3;
        for (int j = 0; j < 3; j++) {
            p.pos[j] = glm::tvec2<float>(0, 0);
            p.light[j] = 0.1f;
        }
        for (int j = 0; j < k; j++) {
            if (base + j >= mesh.indices.size()) {
                // Only the first three corners can spoil a face, since later ones are never
                // stored.
                bad = bad || j < 3;
                continue;
            }
            tinyobj::index_t ix = mesh.indices[base + j];
            if (ix.vertex_index < 0 || (size_t)ix.vertex_index * 3 + 2 >= attrib.vertices.size()) {
                bad = bad || j < 3;
                continue;
            }
            const float x = attrib.vertices[3 * ix.vertex_index];
            const float y = attrib.vertices[3 * ix.vertex_index + 1];
            const float z = attrib.vertices[3 * ix.vertex_index + 2];
            // The parentheses fix the order of the float additions; regrouping them can change the
            // last bits of the result.
            float zv = (x * m[0][2] + y * m[1][2]) + (z * m[2][2] + m[3][2]);
            float xv = (x * m[0][0] + y * m[1][0]) + (z * m[2][0] + m[3][0]);
            float yv = (x * m[0][1] + y * m[1][1]) + (z * m[2][1] + m[3][1]);
            // Depth is negative in front of the viewer, so the division flips both axes. At t = 0
            // on a 640 x 480 target, vertex (1, 1, 0) has zv = -16 and lands at 320 - 25 = 295,
            // 240 - 25 = 215.
            float sx = (xv * 400.0f) / zv + (float)w * 0.5f;
            float sy = (yv * 400.0f) / zv + (float)h * 0.5f;
            float light = 0.1f;
            if (ix.normal_index >= 0 && (size_t)ix.normal_index * 3 + 2 < attrib.normals.size()) {
                const float* nn = &attrib.normals[3 * ix.normal_index];
                float d = (L[0] * nn[0] + L[1] * nn[1]) + L[2] * nn[2];
                // Light stays within 0.1 .. 1. A normal facing away, a NaN product or a missing
                // normal all end at 0.1.
                light = d > 0.1f ? std::min(d, 1.0f) : 0.1f;
            }
            if (j < 3) {
                p.pos[j] = glm::tvec2<float>(sx, sy);
                p.light[j] = light;
            }
        }
        // Three equal corners have zero area, which place() skips, so a bad face keeps its slot
        // but draws nothing.
        if (bad)
            for (int j = 0; j < 3; j++)
                p.pos[j] = glm::tvec2<float>(0, 0);
        polys.push_back(p);
        base += k;
    }
}

void place(const std::vector<poly_t>& polys, int w, int h, grid_t& grid)
{
    // Whole cells only: a width of 650 gives 20 cells, and the last 10 pixel columns are never
    // drawn by render().
    const int gx = w / 32, gy = h / 32;
    grid.reso = glm::tvec2<int>(gx, gy);
    grid.plusone = glm::tvec2<int>(gx + 1, gy + 1);
    const int stride = gx + 1;
    // Sized for cell corners, one more than the cells in each direction. Cells share this stride,
    // so their last row and column stay unused.
    const size_t n = (size_t)(gx + 1) * (gy + 1);
    grid.cells.resize(n);
    // Only the counts are reset. The triangle records keep old data, and count is what limits how
    // many are read.
    for (polycell_t& c : grid.cells)
        c.count = 0;
    grid.gridi.resize(n);
    if (gx <= 0 || gy <= 0)
        return;
    for (const poly_t& p : polys) {
        glm::tvec2<float> a = p.pos[0], b = p.pos[1], c = p.pos[2];
        // Twice the signed area: (0,0), (32,0), (0,32) gives 1024. Faces of the opposite winding,
        // flat ones and those with a NaN area fail the test below.
        float area = (c.x - a.x) * (c.y - b.y) - (c.x - b.x) * (c.y - a.y);
        if (!(area > 0))
            continue;
        int cx[3], cy[3];
        for (int j = 0; j < 3; j++) {
            cx[j] = trunc_sat(p.pos[j].x) / 32;
            cy[j] = trunc_sat(p.pos[j].y) / 32;
        }
        // Clamping keeps the indices valid but also moves an off-screen triangle to the border
        // cells; the corner masks then decide whether it is listed there.
        int minx = std::clamp(std::min({cx[0], cx[1], cx[2]}), 0, gx - 1);
        int maxx = std::clamp(std::max({cx[0], cx[1], cx[2]}), 0, gx - 1);
        int miny = std::clamp(std::min({cy[0], cy[1], cy[2]}), 0, gy - 1);
        int maxy = std::clamp(std::max({cy[0], cy[1], cy[2]}), 0, gy - 1);
        // Edge k is A*x + B*y - C, zero on the line from corner k to the next and positive on the
        // inner side for the winding kept above.
        float A[3], B[3], C[3];
        for (int k = 0; k < 3; k++) {
            glm::tvec2<float> s = p.pos[k], e = p.pos[(k + 1) % 3];
            A[k] = s.y - e.y;
            B[k] = e.x - s.x;
            C[k] = B[k] * s.y + A[k] * s.x;
        }
        // Corners run one past the last cell, because each cell needs its right and bottom corners
        // too. The grid is overwritten for each triangle and is only valid within this pass.
        for (int r = miny; r <= maxy + 1; r++)
            for (int col = minx; col <= maxx + 1; col++) {
                float X = (float)(32 * col), Y = (float)(32 * r);
                int mask = 0;
                for (int k = 0; k < 3; k++)
                    if ((X * A[k] + Y * B[k]) - C[k] > 0)
                        mask += 1 << k;
                grid.gridi[(size_t)r * stride + col] = (float)mask;
            }
        for (int r = miny; r <= maxy; r++)
            for (int col = minx; col <= maxx; col++) {
                auto g = [&](int cc, int rr) { return (int)grid.gridi[(size_t)rr * stride + cc]; };
                // The OR drops a cell only if all four corners lie outside the same edge. A kept
                // cell may still miss the triangle, so render() tests each pixel.
                int mask = g(col, r) | g(col + 1, r) | g(col, r + 1) | g(col + 1, r + 1);
                polycell_t& cell = grid.cells[(size_t)r * stride + col];
                // A cell holds at most 16 triangles; later ones in face order are dropped for that
                // cell.
                if (mask == 7 && cell.count <= 15) {
                    celltri_t& t = cell.tris[cell.count++];
                    for (int k = 0; k < 3; k++) {
                        t.edge[k] = glm::tvec2<float>(A[k], B[k]);
                        t.offset[k] = -C[k];
                        t.light[k] = p.light[k];
                    }
                }
            }
    }
}

void render(const grid_t& grid, uint8_t* pixels, int pitch)
{
    for (int cy = 0; cy < grid.reso.y; cy++)
        for (int cx = 0; cx < grid.reso.x; cx++) {
            const polycell_t& cell = grid.cells[(size_t)cy * grid.plusone.x + cx];
            // Empty cells are left untouched, so the band drawn earlier shows through them.
            if (cell.count <= 0)
                continue;
            const int px = 32 * cx, py = 32 * cy;
            auto pixel = [&](int x, int y) { return (uint32_t*)(pixels + (size_t)y * pitch + 4 * (size_t)x); };
            // A cell with any triangles is wiped before drawing, to grey when its list is full.
            uint32_t bg = cell.count == 16 ? 0x909090u : 0u;
            for (int y = py; y < py + 32; y++)
                for (int x = px; x < px + 32; x++)
                    *pixel(x, y) = bg;
            for (int k = 0; k < cell.count; k++) {
                const celltri_t& t = cell.tris[k];
                for (int y = py; y < py + 32; y++)
                    for (int x = px; x < px + 32; x++) {
                        float fx = (float)x, fy = (float)y;
                        float w0 = (fx * t.edge[0].x + fy * t.edge[0].y) + t.offset[0];
                        float w1 = (fx * t.edge[1].x + fy * t.edge[1].y) + t.offset[1];
                        float w2 = (fx * t.edge[2].x + fy * t.edge[2].y) + t.offset[2];
                        // Strictly inside only: a pixel exactly on an edge is skipped, and so is
                        // one with a NaN edge value.
                        if (!(w0 > 0) || !(w1 > 0) || !(w2 > 0))
                            continue;
                        // The three lights are mixed with the edge values as weights. The result
                        // is added to the pixel, with no depth test: v = 0.5 adds 0x601020, and
                        // overlapping triangles can carry from one byte into the next.
                        float v = ((w0 * t.light[0] + w1 * t.light[1]) + w2 * t.light[2]) / ((w0 + w1) + w2);
                        if (std::isnan(v))
                            continue;
                        *pixel(x, y) += trunc_cpu(v * 64) + (trunc_cpu(v * 192) << 16) + (trunc_cpu(v * 32) << 8);
                    }
            }
        }
}

void boogie(const uint32_t* texels, long ntexels, float t, int first, int end, int w, uint8_t* pixels, int pitch)
{
    // The pattern is 16 x 16 texels, hence the minimum of 256.
    if (!texels || ntexels < 256)
        return;
    int ox = trunc_sat(t * 12.3f), oy = trunc_sat(t * -8.1f);
    for (int y = first; y < end; y++)
        for (int x = 0; x < w; x++) {
            // Unsigned addition wraps where a saturated offset plus x would overflow an int. The
            // mask also handles negative offsets: at t = 1, oy is -8 and row 0 reads pattern row
            // 8.
            int c = (int)(((uint32_t)ox + (uint32_t)x) & 15), r = (int)(((uint32_t)oy + (uint32_t)y) & 15);
            *(uint32_t*)(pixels + (size_t)y * pitch + 4 * (size_t)x) = texels[r * 16 + c];
        }
}

void frame(frame_t& f, const tinyobj::attrib_t& attrib, const std::vector<tinyobj::shape_t>& shapes,
           const uint32_t* texels, long ntexels, float t, int w, int h, uint8_t* pixels, int pitch, int surfw,
           int surfh)
{
    // Clears row by row and leaves any padding between the rows alone. The later stages write up
    // to w x h, so the surface must be at least that large.
    for (int y = 0; y < surfh; y++)
        memset(pixels + (size_t)y * pitch, 0, 4 * (size_t)surfw);
    // For h = 480 the band is 60 rows high, rows 210 to 269.
    int b = h / 8, s = (h - b) / 2;
    // The band must come before render(), whose occupied cells overwrite it.
    boogie(texels, ntexels, t, s, s + b, w, pixels, pitch);
    guff(attrib, shapes, t, w, h, f.polys);
    place(f.polys, w, h, f.grid);
    render(f.grid, pixels, pitch);
}

}
