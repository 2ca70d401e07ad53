// cellkernel.h -- the cell rasteriser's vector kernel, for any lane width
//
// Included by the translation unit of each instruction set, each with its
// own lane type; nothing here has external linkage, so no copy compiled for
// a wider set can stand in for another.
#pragma once

#include "handgrid.h"

#include <cstdint>

namespace {

// Adds a cell's triangles into tile (cell_size x cell_size words, rows of
// cell_size) whose top-left pixel is (px, py). Every value is formed with
// the operations and grouping of the plain per-pixel loop, lane by lane:
//   w_k = (x * A_k + y * B_k) + O_k                  edge k, x and y as floats
//   inside when w0, w1, w2 > 0 (NaN is not)
//   v   = ((w0 l0 + w1 l1) + w2 l2) / ((w0 + w1) + w2)   (NaN v: left alone)
//   add (int)(v 64) + ((int)(v 192) << 16) + ((int)(v 32) << 8), wrapping
//   (a product past the int range converts to 0x80000000, as the processor's
//   truncating conversion gives)
// The cell is cut into blocks of block_side squared pixels, and a block is
// skipped whole when some edge is not positive (and not NaN) at its four
// corner pixels: each rounded step of w_k is monotone in x for fixed y and
// in y for fixed x, so its largest value in the block is at a corner, and no
// pixel of the block lies on the inner side of that edge.
const int block_side = 8;
const int blocks = cell_size / block_side;
// Offsets of the blocks' first and last columns (and rows) in the cell.
alignas(32) const int block_ends[2 * blocks] = {0, 7, 8, 15, 16, 23, 24, 31};
static_assert(2 * blocks == 8 && block_side == 8, "block_ends lists the ends of every block");

template <typename V> void celltris(uint32_t* tile, int px, int py, const polycell_t& cell)
{
    typedef typename V::f vf;
    typedef typename V::i vi;
    const int groups = cell_size / V::n;
    const int endgroups = 2 * blocks / V::n;   // vectors of block end columns
    const int blockgroups = block_side / V::n;   // vectors across one block
    const vf zero = V::zero();
    vf xs[groups], xends[endgroups];
    for (int g = 0; g < groups; g++)
        xs[g] = V::ramp(px + g * V::n);
    for (int g = 0; g < endgroups; g++)
        xends[g] = V::ramp_at(px, block_ends + g * V::n);
    const int count = cell.count < cell_tris ? cell.count : cell_tris;

    for (int t = 0; t < count; t++) {
        const celltri_t& tri = cell.tris[t];
        vf a[3], o[3];
        for (int k = 0; k < 3; k++) {
            a[k] = V::set1(tri.edge[k].x);
            o[k] = V::set1(tri.offset[k]);
        }

        // Bit 2i + e of out[k][j]: edge k is not positive at block column
        // end e of block i, on block row end j.
        uint32_t keep = 0;   // bit 4 bj + bi: block (bi, bj) is drawn
        uint32_t out[3][2 * blocks];
        for (int k = 0; k < 3; k++) {
            vf xa[endgroups];
            for (int g = 0; g < endgroups; g++)
                xa[g] = V::mul(xends[g], a[k]);
            for (int j = 0; j < 2 * blocks; j++) {
                const vf yb = V::set1((float)(py + block_ends[j]) * tri.edge[k].y);
                uint32_t bits = 0;
                for (int g = 0; g < endgroups; g++)
                    bits |= (uint32_t)V::movemask(V::cmple(V::add(V::add(xa[g], yb), o[k]), zero)) << (g * V::n);
                out[k][j] = bits;
            }
        }
        for (int bj = 0; bj < blocks; bj++) {
            uint32_t skip = 0;
            for (int k = 0; k < 3; k++) {
                const uint32_t both_rows = out[k][2 * bj] & out[k][2 * bj + 1];
                skip |= both_rows & (both_rows >> 1);
            }
            for (int bi = 0; bi < blocks; bi++)
                if (!(skip >> (2 * bi) & 1))
                    keep |= 1u << (4 * bj + bi);
        }
        if (!keep)
            continue;

        vf xa[3][groups];
        for (int k = 0; k < 3; k++)
            for (int g = 0; g < groups; g++)
                xa[k][g] = V::mul(xs[g], a[k]);
        const vf l0 = V::set1(tri.light[0]), l1 = V::set1(tri.light[1]), l2 = V::set1(tri.light[2]);
        const vf s64 = V::set1(64.0f), s192 = V::set1(192.0f), s32 = V::set1(32.0f);

        while (keep) {
            const int b = __builtin_ctz(keep);
            keep &= keep - 1;
            const int bi = b % blocks, bj = b / blocks;
            for (int r = bj * block_side; r < (bj + 1) * block_side; r++) {
                const float y = (float)(py + r);
                const vf yb0 = V::set1(y * tri.edge[0].y), yb1 = V::set1(y * tri.edge[1].y),
                         yb2 = V::set1(y * tri.edge[2].y);
                uint32_t* line = tile + r * cell_size;
                for (int g = bi * blockgroups; g < (bi + 1) * blockgroups; g++) {
                    const vf w0 = V::add(V::add(xa[0][g], yb0), o[0]);
                    const vf w1 = V::add(V::add(xa[1][g], yb1), o[1]);
                    const vf w2 = V::add(V::add(xa[2][g], yb2), o[2]);
                    vf in = V::band(V::band(V::cmpgt(w0, zero), V::cmpgt(w1, zero)), V::cmpgt(w2, zero));
                    if (!V::movemask(in))
                        continue;
                    const vf num = V::add(V::add(V::mul(w0, l0), V::mul(w1, l1)), V::mul(w2, l2));
                    const vf v = V::div(num, V::add(V::add(w0, w1), w2));
                    in = V::band(in, V::cmpord(v, v));
                    const vi add = V::iadd(V::iadd(V::cvtt(V::mul(v, s64)), V::shl16(V::cvtt(V::mul(v, s192)))),
                                           V::shl8(V::cvtt(V::mul(v, s32))));
                    uint32_t* p = line + g * V::n;
                    V::istore(p, V::iadd(V::iload(p), V::iand(add, V::asint(in))));
                }
            }
        }
    }
}

}
