// rowblocks.cpp -- the effect's frame fused: each block of rows warped, then filtered, by one thread
#include "rotosat.h"
#include "plugin.h"
#include "rowkernels.h"

#include <SDL_surface.h>

// The same positions and pixels as the warp followed by sat_sse, without a
// pass over the whole coordinate table between them: a block's rows are
// filtered while their positions are still in the cache. The block's last
// output row also needs the next block's first coordinate row, which that
// block writes at the same time: unless the row is kept (and so written by
// nobody this frame), it is computed here again, into a private row.
void draw_frame(bool radial)
{
    warpjob_t job;
    if (radial)
        cooleff_job(&job);
    else
        rotozoom_job(&job);
    int fw, fh;
    filter_extent(&fw, &fh);
    uint8_t* pixels = fh ? (uint8_t*)image->pixels : nullptr;
    const int pitch = fh ? image->pitch : 0;
    const rotokernels_t& k = rotokernels();

    parallel_blocks(job.h, [&](int y0, int y1) {
        for (int y = y0; y < y1; y++)
            warp_row(job, y, uvpackets + (size_t)y * uv_maxw);
        // Output rows y0 .. f1-1, from coordinate rows y0 .. f1.
        const int f1 = y1 < fh - 1 ? y1 : fh - 1;
        if (f1 <= y0)
            return;
        alignas(32) uint32_t next[uv_maxw + 8];
        const uint32_t* last = uvpackets + (size_t)f1 * uv_maxw;
        if (f1 == y1 && !warp_keeps(job, f1)) {
            warp_row(job, f1, next);
            last = next;
        }
        for (int y = y0; y < f1; y++) {
            const uint32_t* e0 = uvpackets + (size_t)y * uv_maxw;
            const uint32_t* e1 = y + 1 == f1 ? last : e0 + uv_maxw;
            k.filter_span(e0, e1, (uint32_t*)(pixels + (size_t)y * pitch), 0, fw, satteksi_float);
        }
    });
}
