// rowblocks.cpp -- the effect's frame fused: each block of rows warped, then filtered, by one thread
#include "rotosat.h"
#include "plugin.h"
#include "rowkernels.h"

#include <SDL_surface.h>

namespace {

// A rotozoom frame drawn without writing its positions to the table: the
// table stands for it until settle_table writes them.
warpjob_t pending;
bool pending_rows;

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
    rowcache_forget();
    warp_columns(pending);
    parallel_blocks(pending.h, [&](int y0, int y1) {
        for (int y = y0; y < y1; y++)
            if (!rows || rows[y])
                warp_row(pending, y, uvpackets + (size_t)y * uv_stride);
    });
}

}

void settle_table()
{
    write_pending(nullptr);
}

// One frame: the radial warp into the table, then the filter; a rotozoom
// frame fused, with no pass over the coordinate table between warp and
// filter. Each block of a rotozoom frame computes its coordinate rows one at
// a time into a private pair of rows and filters the output row above as
// soon as the row below it is there; the rows wait in pending, as nothing
// reads them before the next radial frame or call of a stage. A block's last
// output row also needs the next block's first coordinate row, which that
// block computes at the same time: it is computed here again.
void draw_frame(bool radial)
{
    warpjob_t job;
    int fw, fh;
    if (radial) {
        cooleff_job(&job);
        if (pending_rows) {
            // Rows this frame rewrites need nothing from the pending frame,
            // unless the extent changed and it wrote rows this one does not.
            write_pending(same_extent(job, pending) ? job.kept : nullptr);
            warp_columns(job);
        }
        // The radial warp writes every row it does not keep to the table
        // anyway. Warping all rows before filtering any leaves the core's
        // cache to the filter's summed-area lines, which it reuses from one
        // output row to the next (filter_rows).
        parallel_blocks(job.h, [&](int y0, int y1) {
            for (int y = y0; y < y1; y++)
                warp_row(job, y, uvpackets + (size_t)y * uv_stride);
        });
        filter_extent(&fw, &fh);
        filter_radial_rows(fw, fh, job.kept);
        return;
    }
    rotozoom_job(&job);
    if (pending_rows && !same_extent(job, pending)) {
        write_pending(nullptr);
        warp_columns(job);
    }
    pending = job;
    pending_rows = true;
    filter_extent(&fw, &fh);
    uint8_t* pixels = fh ? (uint8_t*)image->pixels : nullptr;
    const int pitch = fh ? image->pitch : 0;
    const rotokernels_t& k = rotokernels();

    parallel_blocks(job.h, [&](int y0, int y1) {
        uint32_t* rows = uv_scratch(team_thread());
        const size_t row_entries = (size_t)uv_stride + 16;
        auto produce = [&](int y) -> const uint32_t* {
            uint32_t* row = rows + row_entries * ((y - y0) & 1);
            warp_row(job, y, row);
            return row;
        };
        // Output rows y0 .. f1-1, from coordinate rows y0 .. f1.
        const int f1 = y1 < fh - 1 ? y1 : fh - 1;
        if (f1 <= y0)
            return;
        const uint32_t* here = produce(y0);
        for (int y = y0; y < f1; y++) {
            const uint32_t* below = produce(y + 1);
            k.filter_span(here, below, (uint32_t*)(pixels + (size_t)y * pitch), 0, fw, satteksi_float);
            here = below;
        }
    });
}
