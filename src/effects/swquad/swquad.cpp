// swquad.cpp -- the swquad effect frame: render size, margins, scene, the scaled square
#include "swquad.h"
#include "config.h"
#include "plugin.h"
#include "softtex.h"
#include "store.h"

#include <SDL_surface.h>
#include <cstring>

softtex_t pattern1;

namespace {

// Black gap between the square and each strip, in columns.
const int gap = 4;

// The whole frame in one pass over the target rows where the own scaler
// matches SDL's: rows hold the strips, black, and the square; rows below
// the square and columns past the render width are black.
void frame_rows(const squaremap_t& m, int c, int qw, int qh)
{
    const uint32_t* tex = pattern_tile();
    uint8_t* pixels = (uint8_t*)image->pixels;
    const int pitch = image->pitch, w = image->w;
    const int end = qw < w ? qw : w;
    swquad_rows(image->h, [&](int y) {
        uint32_t* row = (uint32_t*)(pixels + (size_t)y * pitch);
        if (y >= qh) {
            memset(row, 0, (size_t)w * 4);
            return;
        }
        memset(row, 0, (size_t)c * 4);
        memset(row + c + qh, 0, (size_t)(w - c - qh) * 4);
        if (tex)
            strip_row(row, y, c - gap, c + qh + gap, end, tex);
        square_row(m, row + c, y);
    });
}

}

void mod_first()
{
    pattern1.set("data/pattern1.png");
}

// Render sizes below 1 give an empty image and a black square; above 256
// the buffer's side.
void mod_run()
{
    pattern1.update();
    int v = globals.get("swrender_size");
    int s = v > swmax ? swmax : v < 0 ? 0 : v;
    swsize[0] = swsize[1] = s;

    const int qw = config::quality_reso[0], qh = config::quality_reso[1];
    const int c = (qw - qh) / 2;
    effy();

    squaremap_t m;
    if (squaremap(data2, s, image, c, qh, &m)) {
        frame_rows(m, c, qw, qh);
        return;
    }
    SDL_FillRect(image, nullptr, 0);
    boogie(c - gap, c + qh + gap);
    SDL_Surface* wrapper = SDL_CreateRGBSurfaceFrom(data2, s, s, 32, 4 * s, 0, 0, 0, 0);
    if (!wrapper)
        return;
    SDL_Rect square = {c, 0, qh, qh};
    SDL_UpperBlitScaled(wrapper, nullptr, image, &square);
    SDL_FreeSurface(wrapper);
}

void mod_last()
{
}
