// rotosat.h -- the rotosat effect's tables and stages: summed-area texture, warps, box filter
#pragma once

#include <cstdint>
#include <omp.h>

struct softtex_t;

// Texture side in texels; the effect's image is rotosat_tex x rotosat_tex.
static const int rotosat_tex = 512;
static const int rotosat_texmask = rotosat_tex - 1;

// Largest render size the coordinate table holds; larger quality_reso sizes
// are cropped to it (the mapping keeps the full size, so the crop shows the
// top-left part of the full picture).
static const int uv_maxw = 2560;
static const int uv_maxh = 2048;

// Rows per dynamically scheduled chunk in the warp and filter loops.
static const int row_chunk = 64;

// Runs row(y) for y = 0 .. n-1, shared out among the runtime's default
// number of threads in dynamic chunks of row_chunk rows. With one thread
// the loop runs here directly: the runtime allocates a one-thread team on
// every parallel region, and a steady frame allocates nothing.
template <typename Row> void parallel_rows(int n, const Row& row)
{
    if (omp_get_max_threads() == 1) {
        for (int y = 0; y < n; y++)
            row(y);
        return;
    }
#pragma omp parallel for schedule(dynamic, row_chunk)
    for (int y = 0; y < n; y++)
        row(y);
}

// Summed-area tables, rotosat_tex x rotosat_tex entries of four lanes (blue,
// green, red, alpha), row-major. satteksi holds the exact integer sums,
// satteksi_float the same sums as floats (the filter reads only these).
extern int32_t satteksi[rotosat_tex * rotosat_tex * 4];
extern float satteksi_float[rotosat_tex * rotosat_tex * 4];

// Per-pixel texture positions, uv_maxh rows of uv_maxw entries. Packed
// position "uv 9.9": bits 16..24 texel row, bits 0..8 texel column, all
// other bits zero.
extern uint32_t uvpackets[uv_maxh * uv_maxw];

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
// Box-filters the texture into image rows 0..H-2 from the coordinate table.
void sat_sse();
}

// The render size the warps and the filter cover: quality_reso, cropped to
// the coordinate table.
void uv_extent(int* w, int* h);
