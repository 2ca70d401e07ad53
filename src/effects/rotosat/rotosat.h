// rotosat.h -- the rotosat effect's tables and stages: summed-area texture, warps, box filter
#pragma once

#include <cstdint>

#include "team.h"

struct softtex_t;

// Texture side in texels; the effect's image is rotosat_tex x rotosat_tex.
static const int rotosat_tex = 512;
static const int rotosat_texmask = rotosat_tex - 1;

// Rows per block of the warp and filter loops for n rows on the runtime's
// default thread count: about eight blocks per thread, so that dynamic
// scheduling evens out rows of uneven cost (strongly minified rows read far
// more of the table) and busy cores, but at least 4 rows (each block of the
// fused frame warps one row of the next block again, and the filter's first
// row of a block finds none of its table lines cached) and at most 32 (a
// block's coordinate rows stay in the core's cache).
int row_block(int n);

// Runs block(y0, y1) over rows 0 .. n-1 in blocks of row_block(n) rows,
// shared out dynamically among the threads of the team helper (team.h), which
// runs them here directly on one thread.
template <typename Block> void parallel_blocks(int n, const Block& block)
{
    if (n <= 0)
        return;
    const int rows = row_block(n);
    const int blocks = (n + rows - 1) / rows;
    auto run = [&](int i) {
        int y0 = i * rows;
        block(y0, y0 + rows < n ? y0 + rows : n);
    };
    on_items(blocks, run);
}

// Summed-area tables, rotosat_tex x rotosat_tex entries of four lanes (blue,
// green, red, alpha), row-major. satteksi holds the exact integer sums,
// satteksi_float the same sums as floats (the filter reads only these).
extern int32_t satteksi[rotosat_tex * rotosat_tex * 4];
extern float satteksi_float[rotosat_tex * rotosat_tex * 4];

// Unmangled so that the tests and the benchmark can find them with dlsym.
extern "C" {
// Rebuilds both summed-area tables from a 512 x 512 texture; any other size
// is skipped with one line on standard error, keeping the tables.
void inittex(softtex_t* t);
// Fills the coordinate table with the free-form rotozoom at m_effutime.
void rotozoom();
// Fills the coordinate table with the radial warp at m_effutime, keeping each
// row with chance "sattrans"/256, drawn from warp_frame and the row alone;
// then counts warp_frame up.
void cooleff();
// The radial warp's frame number: its calls since the object was loaded.
extern uint32_t warp_frame;

// Per-pixel texture positions: uv_rows rows of uv_stride entries, row y at
// entry y * uv_stride, zero where never written. Packed position "uv 9.9":
// bits 16..24 texel row, bits 0..8 texel column, all other bits zero. The
// table starts empty and grows (never shrinks) to cover the render size,
// keeping every entry it holds at its row and column.
extern uint32_t* uvpackets;
extern int uv_stride, uv_rows;
// Grows the table, and what is sized with it, to cover quality_reso and the
// runtime's default thread count; on the main thread, before a frame's
// loops. A size it cannot allocate is refused with one line (once for that
// size): the table keeps its size and the frame is drawn cropped to it.
void uv_fit();
// Box-filters the texture into image rows 0..H-2 from the coordinate table.
void sat_sse();
}

// The render size the warps and the filter cover: quality_reso, cropped to
// the coordinate table (after uv_fit).
void uv_extent(int* w, int* h);

// What grows with the table: the warps' per-column terms (uv_stride + 16
// entries each, 32-byte aligned), one byte per row for the radial warp's
// kept rows, and two private coordinate rows per thread for the fused
// rotozoom frame.
struct uvcols_t {
    float* u;
    float* dus2;
    float* adu;
    int32_t* ix;
};
extern uvcols_t uv_cols;
extern uint8_t* uv_kept;
// How often the table has grown: what was made in the old arrays is gone.
extern uint32_t uv_growths;
// Thread i's two scratch rows of uv_stride + 16 entries, 64-byte aligned.
uint32_t* uv_scratch(int thread);

struct warprow_t;
struct radial_t;

// One frame's warp, set up on the main thread: which generator, the table
// extent it fills, the mapping's corners and the radial warp's constants.
struct warpjob_t {
    bool radial;
    int w, h;                // table columns and rows written
    float fw, fh;            // the full render size of the mapping
    float corner[4][2];      // P0..P3, (row, column) components
    const radial_t* consts;  // radial only
    const uint8_t* kept;     // radial only: rows that keep their positions
};

// Sets up the rotozoom or the radial warp at m_effutime (the radial warp
// also draws which rows it keeps and reads "sattrans").
void rotozoom_job(warpjob_t* job);
void cooleff_job(warpjob_t* job);
// Writes the positions of row y (columns 0 .. job.w-1) to out; a kept row
// is left alone.
void warp_row(const warpjob_t& job, int y, uint32_t* out);
// Whether row y keeps an earlier frame's positions.
inline bool warp_keeps(const warpjob_t& job, int y)
{
    return job.radial && job.kept[y];
}

// The pixels the filter writes per row and the rows it covers plus one (it
// writes rows 0 .. h-2): the coordinate extent, cropped to image; 0 x 0
// without an image.
void filter_extent(int* w, int* h);

// Output rows a filter pass copies instead of filtering: with reuse, rows y
// whose coordinate rows y and y + 1 are both kept come from held (fw pixels
// a row); with fill, every row filtered is then copied into held.
struct rowreuse_t {
    const uint8_t* kept;
    bool reuse;
    bool fill;
    uint32_t* held;
};

// Filters image rows 0 .. fh-2, pixels 0 .. fw-1, from the coordinate
// table, in blocks of rows shared out among the threads; each block goes
// through its rows in strips of columns, so that the table entries one
// output row reads are still in the core's cache when the row below reads
// them again. With r, rows are copied from or kept in r->held as it says.
void filter_rows(int fw, int fh, const rowreuse_t* r = nullptr);

// How often the summed-area tables have been built (inittex).
extern uint32_t sat_builds;

// The filter of a radial frame. An output row whose two coordinate rows the
// frame keeps comes out as the last radial frame filtered it (the same
// positions, the same summed-area table), so it is copied from that frame's
// own copy of its rows; a frame that keeps at least a third of its rows
// makes such a copy for the next. A texture rebuild or another size drops
// the copy by itself; rowcache_forget() drops it when anything but a radial
// frame writes the coordinate table.
void filter_radial_rows(int fw, int fh, const uint8_t* kept);
void rowcache_forget();

// Makes the per-column terms the job's (after another job's replaced them).
void warp_columns(const warpjob_t& job);

// One whole frame of the effect: the warp chosen by radial, then the filter
// into image, block by block. After a rotozoom frame the coordinate table
// is brought up to date only when something reads it: by the next radial
// frame, or by settle_table.
void draw_frame(bool radial);
// Writes the positions of the last rotozoom frame into the table if it does
// not hold them yet. rotozoom, cooleff and sat_sse call it first.
void settle_table();
