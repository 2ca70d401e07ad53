// binning.cpp -- cell binning: cull, edge functions, corner masks, at most 16 triangles per cell
#include "handgrid.h"
#include "config.h"

#include <algorithm>
#include <climits>
#include <x86intrin.h>
#include <glm/vec4.hpp>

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

// A face made ready for its cells: the record they get, the edge
// constants C_k and its cell range.
struct prepared_t {
    celltri_t tri;
    float c[3];
    int minx, maxx, miny, maxy;
};

// What each thread keeps for binning. The faces of thread k's block go to
// the threads owning their corner rows: those for thread j are
// packed[begin[j] .. begin[j + 1] - 1], in face order, so that thread j
// reads them as one run.
struct alignas(64) lane_t {
    std::vector<prepared_t> packed;
    // Per face of the block: its cell range (miny > maxy: culled).
    std::vector<glm::tvec4<int>> ranges;
    std::vector<int> begin;
    // Two rows of corner masks; the work of each corner owned, and its mask
    // as the last face left it.
    std::vector<int> masks;
    std::vector<long> work;
    std::vector<float> corners;
};
std::vector<lane_t> lanes;

// Vectors a thread writes get a cache line of slack at each end: no two
// threads write one line.
const int slack = 16;

template <typename T> T* grown(std::vector<T>& v, size_t n)
{
    if (v.size() < n + 2 * slack)
        v.resize(n + 2 * slack);
    return v.data() + slack;
}

// The binning work of each grid corner (and of the cell it is the top left
// of) in the last frames, which sets this frame's split (for the grid and
// team it was measured on).
std::vector<long> cornerwork;   // per group of corner_group corners
size_t work_n = 0;
// Corners are split between threads in runs of this many: the split and
// the work it follows stay a few cache lines long.
const int corner_group = 8;
int work_t = -1;

int grid_w, grid_h;

}

void split_work(const long* work, int n, int t, int* split)
{
    long total = 0;
    for (int r = 0; r < n; r++)
        total += work[r];
    // Block i starts at the first item with at least i / t of the work
    // before it: before * t >= total * i, that is before >= need.
    split[0] = 0;
    int i = 1;
    long before = 0, need = (total + t - 1) / t;
    for (int r = 0; r < n && i < t; r++) {
        while (i < t && before >= need) {
            split[i++] = r;
            need = (total * i + t - 1) / t;
        }
        before += work[r];
    }
    while (i <= t)
        split[i++] = n;
}

binned_t binned;

int corner_owner(int corner, int t)
{
    // The last block starting at or before the corner: it is not empty.
    return (int)(std::upper_bound(binned.split.begin(), binned.split.begin() + t + 1, corner) - binned.split.begin()) - 1;
}

size_t cell_number(int corner)
{
    const int stride = gridresoplusone.x, gx = gridreso.x;
    return (size_t)(corner / stride) * gx + (size_t)std::min(corner % stride, gx);
}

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
    const int rows = std::max(gy, 0);
    // Grown only, so that a steady frame allocates nothing.
    if (lanes.size() < (size_t)t)
        lanes.resize((size_t)t);
    for (int k = 0; k < t; k++) {
        lane_t& lane = lanes[k];
        int b, e;
        static_block((int)polys.size(), t, k, &b, &e);
        grown(lane.ranges, (size_t)(e - b));
        grown(lane.begin, (size_t)t + 1);
        grown(lane.masks, 2 * (size_t)gridresoplusone.x);
        grown(lane.work, n);
        grown(lane.corners, n);
        // Room for each face at every thread, the most a face can reach, so
        // that no frame grows it when the split moves.
        grown(lane.packed, (size_t)(e - b) * (size_t)t);
    }
    if (binned.split.size() < (size_t)t + 1)
        binned.split.resize((size_t)t + 1);
    if (binned.n.size() < (size_t)t)
        binned.n.resize((size_t)t);
    if (binned.cells.size() < (size_t)std::max(gx, 0) * rows)
        binned.cells.resize((size_t)gx * rows);
    const int groups = (int)((n + corner_group - 1) / corner_group);
    if (cornerwork.size() < (size_t)groups)
        cornerwork.resize((size_t)groups);

    // Every group the same work on a new grid or team.
    if (work_n != n || work_t != t) {
        for (int g = 0; g < groups; g++)
            cornerwork[g] = 1;
        work_n = n;
        work_t = t;
    }
    split_work(cornerwork.data(), groups, t, binned.split.data());
    for (int j = 0; j <= t; j++)
        binned.split[j] = std::min(binned.split[j] * corner_group, (int)n);
}

void place_faces(int k, int t)
{
    const int gx = grid_w, gy = grid_h, stride = gridresoplusone.x;
    lane_t& lane = lanes[k];
    int* begin = lane.begin.data() + slack;
    for (int j = 0; j <= t; j++)
        begin[j] = 0;
    if (gx <= 0 || gy <= 0)
        return;
    auto owner = [t](int corner) { return corner_owner(corner, t); };
    int b, e;
    static_block((int)polys.size(), t, k, &b, &e);
    // Cell ranges first, counting the faces for each thread.
    glm::tvec4<int>* ranges = lane.ranges.data() + slack;
    for (int f = b; f < e; f++) {
        const poly_t& p = polys[f];
        glm::tvec4<int>& range = ranges[f - b];
        const glm::tvec2<float> p0 = p.pos[0], p1 = p.pos[1], p2 = p.pos[2];
        if (backface(p0, p1, p2)) {
            range = glm::tvec4<int>(0, 0, 1, 0);
            continue;
        }
        const int cx0 = toint(p0.x) / cell_size, cx1 = toint(p1.x) / cell_size, cx2 = toint(p2.x) / cell_size;
        const int cy0 = toint(p0.y) / cell_size, cy1 = toint(p1.y) / cell_size, cy2 = toint(p2.y) / cell_size;
        range.x = clampi(std::min(cx0, std::min(cx1, cx2)), 0, gx - 1);
        range.y = clampi(std::max(cx0, std::max(cx1, cx2)), 0, gx - 1);
        range.z = clampi(std::min(cy0, std::min(cy1, cy2)), 0, gy - 1);
        range.w = clampi(std::max(cy0, std::max(cy1, cy2)), 0, gy - 1);
        // To every thread owning one of its corners.
        for (int j = owner(range.z * stride + range.x), last = owner((range.w + 1) * stride + range.y + 1); j <= last;
             j++)
            begin[j + 1]++;
    }
    for (int j = 0; j < t; j++)
        begin[j + 1] += begin[j];
    prepared_t* packed = grown(lane.packed, (size_t)begin[t]);
    // Then the records, each where its threads read it.
    for (int f = b; f < e; f++) {
        const glm::tvec4<int> range = ranges[f - b];
        if (range.z > range.w)
            continue;
        const poly_t& p = polys[f];
        const glm::tvec2<float> p0 = p.pos[0], p1 = p.pos[1], p2 = p.pos[2];
        prepared_t q;
        q.minx = range.x;
        q.maxx = range.y;
        q.miny = range.z;
        q.maxy = range.w;
        q.tri.edge[0] = getorient(p0, p1);
        q.tri.edge[1] = getorient(p1, p2);
        q.tri.edge[2] = getorient(p2, p0);
        const glm::tvec2<float> start[3] = {p0, p1, p2};
        for (int j = 0; j < 3; j++) {
            q.c[j] = q.tri.edge[j].y * start[j].y + q.tri.edge[j].x * start[j].x;
            q.tri.offset[j] = -q.c[j];
            q.tri.light[j] = p.light[j];
        }
        for (int j = owner(range.z * stride + range.x), last = owner((range.w + 1) * stride + range.y + 1); j <= last;
             j++)
            packed[begin[j]++] = q;
    }
    // begin[j] has moved on to where thread j + 1's records start.
    for (int j = t; j > 0; j--)
        begin[j] = begin[j - 1];
    begin[0] = 0;
}

void place_rows(int k, int t)
{
    const int gx = grid_w, gy = grid_h, stride = gridresoplusone.x;
    binned.n[k] = 0;
    if (gx <= 0 || gy <= 0) {
        // No cells: only the counts of the one row or column are reset.
        if (k == 0)
            for (polycell_t& c : polycells)
                c.count = 0;
        return;
    }
    // This thread owns grid corners a .. e-1 (corner (c, r) is r * stride
    // + c) and the cells whose top-left corners they are: it writes their
    // masks and bins into those cells.
    const int a = binned.split[k], e = binned.split[k + 1];
    const uint64_t start = __rdtsc();
    for (int i = a; i < e; i++)
        polycells[i].count = 0;
    if (a == e)
        return;
    // Work counted for the next frame's split: a unit per corner mask
    // written, two per cell tested, one for each reset.
    lane_t& lane = lanes[k];
    long* work = lane.work.data() + slack;   // corner i at work[i - a]
    for (int i = a; i < e; i++)
        work[i - a] = 1;
    // The masks are kept here until the last face has written them, and
    // then written out once: no line of gridi is written by two threads
    // face after face.
    float* corners = lane.corners.data() + slack;   // corner i at corners[i - a]
    for (int i = a; i < e; i++)
        corners[i - a] = gridi[(size_t)i];
    int* above = lane.masks.data() + slack;
    int* below = above + stride;
    // Corner rows of the corners owned; cell rows also read the row below.
    const int ra = a / stride, rb = (e - 1) / stride + 1;

    for (int i = 0; i < t; i++) {
        const lane_t& from = lanes[i];
        const int* begin = from.begin.data() + slack;
        const prepared_t* in = from.packed.data() + slack;
        for (int l = begin[k]; l < begin[k + 1]; l++) {
            const prepared_t& q = in[l];
            // Corner rows lo .. hi.
            const int lo = std::max(q.miny, ra), hi = std::min(q.maxy + 1, rb);
            const int minx = q.minx, maxx = q.maxx;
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
                const int row = r * stride - a;
                for (int col = std::max(minx, -row), end = std::min(maxx + 1, e - a - 1 - row); col <= end; col++) {
                    corners[row + col] = (float)below[col];
                    work[row + col]++;
                }
                // Cell row r - 1 lies between the two mask rows.
                const int up = row - stride;
                if (r > lo)
                    for (int col = std::max(minx, -up), end = std::min(maxx, e - a - 1 - up); col <= end; col++) {
                        const int mask = above[col] | above[col + 1] | below[col] | below[col + 1];
                        polycell_t& cell = polycells[(size_t)(a + up + col)];
                        if (mask == 7 && cell.count < cell_tris)
                            cell.tris[cell.count++] = q.tri;
                        work[up + col] += 2;
                    }
                std::swap(above, below);
            }
        }
    }
    for (int i = a; i < e; i++)
        gridi[(size_t)i] = corners[i - a];

    // The groups' shares of the time this block took, each by its counted
    // work, averaged with the last frames'. The block's groups are its own
    // (only the last can be cut short, by the end of the grid).
    long counted = 0;
    for (int i = a; i < e; i++)
        counted += work[i - a];
    const double took = (double)(__rdtsc() - start);
    for (int g = a / corner_group; g * corner_group < e; g++) {
        long w = 0;
        for (int i = g * corner_group; i < std::min((g + 1) * corner_group, e); i++)
            w += work[i - a];
        cornerwork[g] = (cornerwork[g] + (long)(took * (double)w / (double)counted)) / 2 + 1;
    }

    // The cells among them that hold triangles, in order.
    int* list = &binned.cells[cell_number(a)];
    int n = 0;
    for (int i = a; i < e; i++) {
        const int r = i / stride, c = i % stride;
        if (c < gx && r < gy && polycells[i].count > 0)
            list[n++] = r * gx + c;
    }
    binned.n[k] = n;
}

void place()
{
    const int t = omp_get_max_threads();
    place_setup(t);
    on_threads([](int k, int t) {
        place_faces(k, t);
        team_sync();
        place_rows(k, t);
    });
}
