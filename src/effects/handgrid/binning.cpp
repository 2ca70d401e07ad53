// binning.cpp -- cell binning: cull, edge functions, corner masks, at most 16 triangles per cell
#include "handgrid.h"
#include "config.h"

#include <algorithm>
#include <climits>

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

// A face made ready for its cells: the record they get and the edge
// constants C_k. Culled faces have an empty row range.
struct prepared_t {
    celltri_t tri;
    float c[3];
};
struct range_t {
    int minx, maxx, miny, maxy;
};
std::vector<prepared_t> prepared;
std::vector<range_t> ranges;

// Per thread: the binning work its faces bring to each cell row, as
// differences from the row before (gy + 1 entries).
std::vector<long> work;
// Per thread: two rows of corner masks.
std::vector<int> maskrows;
// Per thread: the work of each cell row.
std::vector<long> rowworks;
size_t work_stride, mask_stride;

int grid_w, grid_h;

}

binned_t binned;

void place_setup(int t)
{
    const int gx = config::quality_reso[0] / cell_size, gy = config::quality_reso[1] / cell_size;
    grid_w = gx;
    grid_h = gy;
    gridreso = glm::tvec2<int>(gx, gy);
    gridresoplusone = gridreso + glm::tvec2<int>(1, 1);
    const size_t n = (size_t)gridresoplusone.x * (size_t)gridresoplusone.y;
    polycells.resize(n);
    gridi.resize(n);
    prepared.resize(polys.size());
    ranges.resize(polys.size());
    work_stride = (size_t)std::max(gy, 0) + 1;
    mask_stride = (size_t)gridresoplusone.x;
    // Grown only, so that a steady frame allocates nothing.
    if (work.size() < (size_t)t * work_stride)
        work.resize((size_t)t * work_stride);
    if (rowworks.size() < (size_t)t * work_stride)
        rowworks.resize((size_t)t * work_stride);
    if (maskrows.size() < (size_t)t * 2 * mask_stride)
        maskrows.resize((size_t)t * 2 * mask_stride);
    if (binned.split.size() < (size_t)t + 1)
        binned.split.resize((size_t)t + 1);
    if (binned.n.size() < (size_t)t)
        binned.n.resize((size_t)t);
    if (binned.cells.size() < (size_t)std::max(gx, 0) * std::max(gy, 0))
        binned.cells.resize((size_t)gx * gy);
}

void place_faces(int k, int t)
{
    const int gx = grid_w, gy = grid_h;
    long* dw = &work[(size_t)k * work_stride];
    for (size_t r = 0; r < work_stride; r++)
        dw[r] = 0;
    if (gx <= 0 || gy <= 0)
        return;
    int b, e;
    static_block((int)polys.size(), t, k, &b, &e);
    for (int f = b; f < e; f++) {
        const poly_t& p = polys[f];
        range_t& range = ranges[f];
        const glm::tvec2<float> p0 = p.pos[0], p1 = p.pos[1], p2 = p.pos[2];
        if (backface(p0, p1, p2)) {
            range.miny = INT_MAX;
            range.maxy = INT_MIN;
            continue;
        }
        const int cx0 = toint(p0.x) / cell_size, cx1 = toint(p1.x) / cell_size, cx2 = toint(p2.x) / cell_size;
        const int cy0 = toint(p0.y) / cell_size, cy1 = toint(p1.y) / cell_size, cy2 = toint(p2.y) / cell_size;
        range.minx = clampi(std::min(cx0, std::min(cx1, cx2)), 0, gx - 1);
        range.maxx = clampi(std::max(cx0, std::max(cx1, cx2)), 0, gx - 1);
        range.miny = clampi(std::min(cy0, std::min(cy1, cy2)), 0, gy - 1);
        range.maxy = clampi(std::max(cy0, std::max(cy1, cy2)), 0, gy - 1);

        prepared_t& q = prepared[f];
        q.tri.edge[0] = getorient(p0, p1);
        q.tri.edge[1] = getorient(p1, p2);
        q.tri.edge[2] = getorient(p2, p0);
        const glm::tvec2<float> start[3] = {p0, p1, p2};
        for (int j = 0; j < 3; j++) {
            q.c[j] = q.tri.edge[j].y * start[j].y + q.tri.edge[j].x * start[j].x;
            q.tri.offset[j] = -q.c[j];
            q.tri.light[j] = p.light[j];
        }
        // Each cell row costs a row of corner masks and a row of cell tests.
        const long row = 2 * (range.maxx - range.minx) + 3;
        dw[range.miny] += row;
        dw[range.maxy + 1] -= row;
    }
}

namespace {

// Cell rows begin .. end-1 for thread k: contiguous blocks in thread order,
// of about equal binning work. Every thread works out the same split.
void split_rows(int k, int t, int gy, int* begin, int* end)
{
    long* rowwork = &rowworks[(size_t)k * work_stride];
    // Every row also costs its share of the count reset and the listing.
    const long base = grid_w / 4 + 1;
    long running = 0, total = 0;
    for (int r = 0; r < gy; r++) {
        for (int i = 0; i < t; i++)
            running += work[(size_t)i * work_stride + r];
        rowwork[r] = running + base;
        total += rowwork[r];
    }
    // Block i starts at the first row with at least i / t of the work before it.
    *begin = *end = gy;
    long before = 0;
    for (int r = 0, i = k; r <= gy && i <= k + 1; r++) {
        while (i <= k + 1 && before * t >= total * i) {
            (i == k ? *begin : *end) = r;
            i++;
        }
        if (r < gy)
            before += rowwork[r];
    }
}

}

void place_rows(int k, int t)
{
    const int gx = grid_w, gy = grid_h, stride = gridresoplusone.x;
    int b, e;
    if (gx <= 0 || gy <= 0) {
        // No cells: only the counts of the one row or column are reset.
        b = e = 0;
        if (k == 0)
            for (polycell_t& c : polycells)
                c.count = 0;
    } else {
        split_rows(k, t, gy, &b, &e);
    }
    binned.split[k] = b;
    if (k == t - 1)
        binned.split[t] = e;
    binned.n[k] = 0;
    if (gx <= 0 || gy <= 0)
        return;
    // This thread writes the corner masks of rows b .. oe-1, the last block
    // also those of the bottom corner row; it reads corner row e as well.
    const int oe = e == gy ? gy + 1 : e;
    for (int r = b; r < oe; r++)
        for (int c = 0; c < stride; c++)
            polycells[(size_t)r * stride + c].count = 0;
    if (b == oe)
        return;
    int* above = &maskrows[(size_t)k * 2 * mask_stride];
    int* below = above + mask_stride;

    const size_t nf = polys.size();
    for (size_t f = 0; f < nf; f++) {
        const range_t range = ranges[f];
        if (range.maxy < range.miny)
            continue;
        const int lo = std::max(range.miny, b), hi = std::min(range.maxy + 1, e);
        // Corner rows lo .. hi; nothing to do when none of them is written
        // here (and so no cell row of this block is tested).
        if (lo > hi || lo >= oe)
            continue;
        const prepared_t& q = prepared[f];
        const int minx = range.minx, maxx = range.maxx;
        for (int r = lo; r <= hi; r++) {
            const float y = (float)(cell_size * r);
            for (int col = minx; col <= maxx + 1; col++) {
                const float x = (float)(cell_size * col);
                int mask = 0;
                for (int j = 0; j < 3; j++)
                    if ((x * q.tri.edge[j].x + y * q.tri.edge[j].y) - q.c[j] > 0.0f)
                        mask |= 1 << j;
                below[col] = mask;
            }
            if (r < oe)
                for (int col = minx; col <= maxx + 1; col++)
                    gridi[(size_t)r * stride + col] = (float)below[col];
            // Cell row r - 1 lies between the two mask rows.
            if (r > lo) {
                polycell_t* cells = &polycells[(size_t)(r - 1) * stride];
                for (int col = minx; col <= maxx; col++) {
                    const int mask = above[col] | above[col + 1] | below[col] | below[col + 1];
                    polycell_t& cell = cells[col];
                    if (mask == 7 && cell.count < cell_tris)
                        cell.tris[cell.count++] = q.tri;
                }
            }
            std::swap(above, below);
        }
    }

    // The cells of these rows that hold triangles, row by row.
    int* list = &binned.cells[(size_t)b * gx];
    int n = 0;
    for (int r = b; r < e; r++)
        for (int c = 0; c < gx; c++)
            if (polycells[(size_t)r * stride + c].count > 0)
                list[n++] = r * gx + c;
    binned.n[k] = n;
}

void place()
{
    const int t = omp_get_max_threads();
    place_setup(t);
    on_threads([](int k, int t) {
        place_faces(k, t);
#pragma omp barrier
        place_rows(k, t);
    });
}
