// satfilter.cpp -- the summed-area box filter: neighbouring positions to box-averaged pixels
#include "rotosat.h"
#include "plugin.h"
#include "rowkernels.h"

#include <SDL_surface.h>
#include <cstring>

void filter_extent(int* w, int* h)
{
    uv_fit();
    uv_extent(w, h);
    // Never past the target either.
    if (!image) {
        *w = *h = 0;
        return;
    }
    if (*w > image->w)
        *w = image->w;
    if (*h > image->h)
        *h = image->h;
}

namespace {

// Columns per strip: under strong minification one output row of a strip
// reads about 32 KB of table lines, most of which the row below reads again.
const int strip_cols = 128;

}

void filter_rows(int fw, int fh, const rowreuse_t* r)
{
    if (fh < 2)
        return;
    uint8_t* pixels = (uint8_t*)image->pixels;
    const int pitch = image->pitch;
    const rotokernels_t& k = rotokernels();
    auto again = [&](int y) { return r && r->reuse && r->kept[y] && r->kept[y + 1]; };
    parallel_blocks(fh - 1, [&](int y0, int y1) {
        for (int x0 = 0; x0 < fw; x0 += strip_cols) {
            const int x1 = x0 + strip_cols < fw ? x0 + strip_cols : fw;
            for (int y = y0; y < y1; y++) {
                if (again(y))
                    continue;
                const uint32_t* e = uvpackets + (size_t)y * uv_stride;
                k.filter_span(e, e + uv_stride, (uint32_t*)(pixels + (size_t)y * pitch), x0, x1, satteksi_float);
            }
        }
        if (!r)
            return;
        const size_t bytes = (size_t)fw * 4;
        for (int y = y0; y < y1; y++) {
            uint32_t* row = (uint32_t*)(pixels + (size_t)y * pitch);
            uint32_t* held = r->held + (size_t)y * fw;
            if (again(y))
                memcpy(row, held, bytes);
            else if (r->fill)
                memcpy(held, row, bytes);
        }
    });
}

void sat_sse()
{
    settle_table();
    int w, h;
    filter_extent(&w, &h);
    filter_rows(w, h);
}
