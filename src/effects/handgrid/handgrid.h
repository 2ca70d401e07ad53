// handgrid.h -- the handgrid effect's records and stages: model, binning, cell raster, band
#pragma once

#include <climits>
#include <glm/vec2.hpp>
#include <vector>

#include "team.h"

// Cells are square, cell_size pixels on a side.
static const int cell_size = 32;
// Triangles one cell holds; a cell holding this many is drawn on grey.
static const int cell_tris = 16;

// One projected face: corners 0, 1, 2 on the render target (pixels, y
// downwards) and their light values.
struct poly_t {
    glm::tvec2<float> pos[3];
    float light[3];
};

// One triangle prepared for a cell: edge k has the value
// x * edge[k].x + y * edge[k].y + offset[k], positive inside.
struct celltri_t {
    glm::tvec2<float> edge[3];
    float offset[3];
    float light[3];
};

struct polycell_t {
    celltri_t tris[cell_tris];
    int count;   // records used, 0 .. cell_tris
};

// The projected model, one record per face of the first shape, in face order.
extern std::vector<poly_t> polys;

// Cells across and down, and the corners per row and column (also the row
// stride of gridi and polycells).
extern glm::tvec2<int> gridreso;
extern glm::tvec2<int> gridresoplusone;
// Inside mask (bits 0..2: edges 0..2 positive) per grid corner, as floats.
extern std::vector<float> gridi;
// Cell (cx, cy) is element cy * gridresoplusone.x + cx.
extern std::vector<polycell_t> polycells;

// Unmangled so that the tests and the benchmark can find them with dlsym.
extern "C" {
// Loads data/handu.obj and prints the "data load" line.
void guffinit();
// Rebuilds polys for m_effutime and the render size.
void guff();
// Bins the front-facing faces of polys into the cells.
void place();
// Draws every cell into image, in parallel.
void render();
// Fills image rows first .. end-1 with the scrolling pattern.
void boogie(int first, int end);
// Selects the cell kernel of 4 lanes, or of 8 where the processor has AVX2
// (the default is the widest); returns the lane count in use.
int cellkernel_lanes(int lanes);
}

// The stages in steps for one parallel pass over a team of t threads. Each
// _setup runs before the pass, on one thread, and sizes what the pass
// fills; the steps of thread k follow, with a barrier wherever a step reads
// what other threads wrote in the one before.
//   guff_setup, place_setup;  guff_faces, place_faces | place_rows
// guff_setup returns false when there is no first shape (polys stays empty
// and the guff steps are skipped).
bool guff_setup(int t);
// Pixels the hand's centre lies right of the target's centre (set before guff_setup).
extern float guff_shift;
void guff_faces(int k, int t);
void place_setup(int t);
void place_faces(int k, int t);
void place_rows(int k, int t);

// The cells that hold triangles, as place_rows found them: thread k owned
// grid corners split[k] .. split[k + 1] - 1 (corner (c, r) is r *
// gridresoplusone.x + c, and the cell (c, r) goes with it) and listed its
// n[k] such cells (cy * gx + cx, in order) from cells[cell_number(split[k])]
// on.
struct binned_t {
    std::vector<int> split, n, cells;
};
extern binned_t binned;
// The thread of a team of t that owns a corner.
int corner_owner(int corner, int t);
// The number of cells (cx < gx, cy < gy) before the one of corner i.
size_t cell_number(int corner);

// Whether boogie draws: the pattern has at least one tile of texels.
bool band_drawn();
// The band rows of thread k of a team of t, in boogie's static split of
// rows first .. end-1; needs band_drawn().
void band_block(int first, int end, int k, int t);

// Fills pixels x0 .. x1-1 (x1 at most the render width) of row y with the
// band's pattern; needs band_drawn().
void band_span(int y, int x0, int x1);

// Draws one cell whose top-left pixel is at.
void rendercell(glm::tvec2<int> at, const polycell_t& cell);

// (A, B) of the edge running from a to b.
glm::tvec2<float> getorient(glm::tvec2<float> a, glm::tvec2<float> b);
// True when a -> b -> c does not turn clockwise on the screen (or the area
// is not a number): the face is culled.
bool backface(glm::tvec2<float> a, glm::tvec2<float> b, glm::tvec2<float> c);

// Truncates toward zero, saturating past the int range; NaN gives 0.
inline int toint(float v)
{
    if (v != v)
        return 0;
    if (v >= 2147483648.0f)
        return INT_MAX;
    if (v <= -2147483648.0f)
        return INT_MIN;
    return (int)v;
}

// Splits items 0 .. n-1 of the given work (each positive) into t
// contiguous blocks of about equal work: block k is split[k] ..
// split[k + 1] - 1, in order.
extern "C" void split_work(const long* work, int n, int t, int* split);

// Rows begin .. end-1 of n that thread k of a team of t gets in a static
// split: contiguous blocks in thread order, the first n mod t one row longer.
extern "C" void static_block(int n, int t, int k, int* begin, int* end);
