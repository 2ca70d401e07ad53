// swquad.cpp -- the swquad effect frame: render size, margins, scene, the scaled square
#include "swquad.h"
#include "config.h"
#include "plugin.h"
#include "searchpath.h"
#include "softtex.h"
#include "store.h"

#include <SDL_surface.h>
#include <cstring>

softtex_t pattern1;

namespace {

// Black gap between the square and each strip, in columns.
const int gap = 4;

// The whole frame in one parallel region where the own scaler matches SDL's.
// Every thread writes the margins of its block of target rows, which need no
// scene, then fades and fills a block of scene rows and scales a block of the
// square. Where the buffer has at least four rows per thread, each thread's
// square block is the rows that show its own scene rows, and no thread waits
// for another: the scene blocks are cut where the square's rows change source
// row, as near as that allows to even shares of the square, give or take half
// the rows one source row shows (two at 256 into 1080; at most one eighth of
// a share). With fewer rows, such cuts would leave threads without square
// rows: the scene blocks are even, all wait for the whole scene, and the
// square is shared evenly. A row of the square holds, left to right: the left
// strip [0, ls), black, the square [c, c + qh), black, the right strip [rs,
// end) and black past the render width; strips are black without a tile. Rows
// below the square are black.
void frame_rows(const scene_t& scene, const squaremap_t& m, int c, int qw, int qh)
{
    const uint32_t* tex = pattern_tile();
    uint8_t* pixels = (uint8_t*)image->pixels;
    const int pitch = image->pitch, w = image->w, h = image->h, s = m.s;
    const int end = qw < w ? qw : w;   // at least c + qh where the square fits
    const int ls = tex && c - gap > 0 ? c - gap : 0;
    const int rs = tex && c + qh + gap < end ? c + qh + gap : end;
    // Thread k's own scene rows start at the source row whose first square
    // row lies nearest to the start of k's even share of the square.
    auto scene_start = [&](int k, int team) {
        if (k == 0 || k == team)
            return k == 0 ? 0 : s;
        const int y = swquad_block(m.d, k, team);
        const int r = (int)square_source_row(m, y);
        return y - square_first_row(m, r) > square_first_row(m, r + 1) - y ? r + 1 : r;
    };
    on_threads([&](int k, int team) {
        const int y0 = swquad_block(h, k, team), y1 = swquad_block(h, k + 1, team);
        for (int y = y0; y < y1; y++) {
            uint32_t* row = (uint32_t*)(pixels + (size_t)y * pitch);
            if (y >= qh) {
                memset(row, 0, (size_t)w * 4);
                continue;
            }
            memset(row + ls, 0, (size_t)(c - ls) * 4);
            memset(row + c + qh, 0, (size_t)(rs - c - qh) * 4);
            memset(row + end, 0, (size_t)(w - end) * 4);
            if (tex)
                strip_row(row, y, c - gap, c + qh + gap, end, tex);
        }
        int q0, q1;
        if (s >= 4 * team) {
            const int r0 = scene_start(k, team), r1 = scene_start(k + 1, team);
            scene_rows(scene, r0, r1);
            q0 = square_first_row(m, r0);
            q1 = square_first_row(m, r1);
        } else {
            scene_rows(scene, swquad_block(s, k, team), swquad_block(s, k + 1, team));
            team_sync();
            q0 = swquad_block(m.d, k, team);
            q1 = swquad_block(m.d, k + 1, team);
        }
        square_rows(m, pixels + (size_t)c * 4, pitch, q0, q1);
    });
}

}

void mod_first()
{
    char path[256];
    pattern1.set(data_file("data/pattern1.png", path, sizeof path));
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
    squaremap_t m;
    if (squaremap(data2, s, image, c, qh, &m)) {
        frame_rows(scene_at(m_effutime), m, c, qw, qh);
        return;
    }
    effy();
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
