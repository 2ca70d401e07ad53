// satfilter.cpp -- the summed-area box filter: neighbouring positions to box-averaged pixels
#include "rotosat.h"
#include "plugin.h"
#include "rowkernels.h"

#include <SDL_surface.h>

void filter_extent(int* w, int* h)
{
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

void sat_sse()
{
    settle_table();
    int w, h;
    filter_extent(&w, &h);
    if (h < 2)
        return;
    uint8_t* pixels = (uint8_t*)image->pixels;
    const int pitch = image->pitch;
    const rotokernels_t& k = rotokernels();
    parallel_blocks(h - 1, [&](int y0, int y1) {
        for (int y = y0; y < y1; y++) {
            const uint32_t* e = uvpackets + (size_t)y * uv_maxw;
            k.filter_span(e, e + uv_maxw, (uint32_t*)(pixels + (size_t)y * pitch), 0, w, satteksi_float);
        }
    });
}
