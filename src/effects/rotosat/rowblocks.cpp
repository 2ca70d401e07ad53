// rowblocks.cpp -- the effect's frame fused: each block of rows warped, then filtered, by one thread
#include "rotosat.h"
#include "plugin.h"
#include "rowkernels.h"

#include <SDL_surface.h>
#include <emmintrin.h>

namespace {

// A rotozoom frame drawn without writing its positions to the table: the
// table stands for it until settle_table writes them.
warpjob_t pending;
bool pending_rows;

// Copies n entries of a row into the table past the caches (the next
// frames read the row, this one does not): whole groups of four with
// non-temporal stores, the rest plainly. Both rows are 16-byte aligned.
void stream_row(uint32_t* to, const uint32_t* from, int n)
{
    int x = 0;
    for (; x + 4 <= n; x += 4)
        _mm_stream_si128((__m128i*)(to + x), _mm_load_si128((const __m128i*)(from + x)));
    for (; x < n; x++)
        to[x] = from[x];
}

bool same_extent(const warpjob_t& a, const warpjob_t& b)
{
    return a.w == b.w && a.h == b.h && a.fw == b.fw && a.fh == b.fh;
}

// Writes the pending rotozoom's rows into the table: all of them, or only
// the rows that rows[y] names. The column terms are then the pending job's.
void write_pending(const uint8_t* rows)
{
    if (!pending_rows)
        return;
    pending_rows = false;
    warp_columns(pending);
    parallel_blocks(pending.h, [&](int y0, int y1) {
        for (int y = y0; y < y1; y++)
            if (!rows || rows[y])
                warp_row(pending, y, uvpackets + (size_t)y * uv_maxw);
    });
}

}

void settle_table()
{
    write_pending(nullptr);
}

// The same positions and pixels as the warp followed by sat_sse, without a
// pass over the coordinate table between them: each block computes its
// coordinate rows one at a time into a private pair of rows, filters the
// output row above as soon as the row below it is there, and copies each
// row it owns into the table (the radial warp's rows; a rotozoom frame's
// wait in pending, as nothing reads them before the next radial frame or
// call of a stage). A block's last output row also needs the next block's
// first coordinate row, which that block writes at the same time: unless the
// row is kept (and so written by nobody this frame), it is computed here
// again.
void draw_frame(bool radial)
{
    warpjob_t job;
    if (radial) {
        cooleff_job(&job);
        if (pending_rows) {
            // Rows this frame rewrites need nothing from the pending frame,
            // unless the extent changed and it wrote rows this one does not.
            write_pending(same_extent(job, pending) ? job.kept : nullptr);
            warp_columns(job);
        }
    } else {
        rotozoom_job(&job);
        if (pending_rows && !same_extent(job, pending)) {
            write_pending(nullptr);
            warp_columns(job);
        }
        pending = job;
        pending_rows = true;
    }
    int fw, fh;
    filter_extent(&fw, &fh);
    uint8_t* pixels = fh ? (uint8_t*)image->pixels : nullptr;
    const int pitch = fh ? image->pitch : 0;
    const rotokernels_t& k = rotokernels();

    parallel_blocks(job.h, [&](int y0, int y1) {
        alignas(32) uint32_t rows[2][uv_maxw + 8];
        // Coordinate row y: the table's when kept, else computed into a
        // private row and, for a row of this block, copied to the table.
        auto produce = [&](int y, bool own) -> const uint32_t* {
            uint32_t* table = uvpackets + (size_t)y * uv_maxw;
            if (warp_keeps(job, y))
                return table;
            uint32_t* row = rows[(y - y0) & 1];
            warp_row(job, y, row);
            if (own && job.radial)
                stream_row(table, row, job.w);
            return row;
        };
        // Output rows y0 .. f1-1, from coordinate rows y0 .. f1.
        const int f1 = y1 < fh - 1 ? y1 : fh - 1;
        const uint32_t* here = produce(y0, true);
        for (int y = y0; y < y1; y++) {
            const bool need_below = y < f1, own_below = y + 1 < y1;
            const uint32_t* below = need_below || own_below ? produce(y + 1, own_below) : nullptr;
            if (need_below)
                k.filter_span(here, below, (uint32_t*)(pixels + (size_t)y * pitch), 0, fw, satteksi_float);
            here = below;
        }
        _mm_sfence();   // the streamed rows are in the table before the frame ends
    });
}
