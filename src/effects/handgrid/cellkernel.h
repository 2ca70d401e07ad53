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
// Rows where some edge is not positive at both ends are skipped whole: for
// fixed y, w_k is monotone in x (each rounded step is), so such a row has no
// pixel on the inner side of that edge.
template <typename V> void celltris(uint32_t* tile, int px, int py, const polycell_t& cell)
{
    typedef typename V::f vf;
    typedef typename V::i vi;
    const int groups = cell_size / V::n;
    const int rowgroups = cell_size / V::n;
    const vf zero = V::zero();
    vf xs[groups], ys[rowgroups];
    for (int g = 0; g < groups; g++)
        xs[g] = V::ramp(px + g * V::n);
    for (int g = 0; g < rowgroups; g++)
        ys[g] = V::ramp(py + g * V::n);
    const float xleft = (float)px, xright = (float)(px + cell_size - 1);
    const int count = cell.count < cell_tris ? cell.count : cell_tris;

    for (int t = 0; t < count; t++) {
        const celltri_t& tri = cell.tris[t];
        vf a[3], b[3], o[3];
        for (int k = 0; k < 3; k++) {
            a[k] = V::set1(tri.edge[k].x);
            b[k] = V::set1(tri.edge[k].y);
            o[k] = V::set1(tri.offset[k]);
        }

        // Rows with a pixel that may lie inside all three edges.
        uint32_t rows = 0;
        for (int g = 0; g < rowgroups; g++) {
            vf out = V::zero_mask();
            for (int k = 0; k < 3; k++) {
                vf yb = V::mul(ys[g], b[k]);
                vf wl = V::add(V::add(V::set1(xleft * tri.edge[k].x), yb), o[k]);
                vf wr = V::add(V::add(V::set1(xright * tri.edge[k].x), yb), o[k]);
                out = V::bor(out, V::band(V::cmple(wl, zero), V::cmple(wr, zero)));
            }
            rows |= (uint32_t)(~V::movemask(out) & ((1 << V::n) - 1)) << (g * V::n);
        }
        if (!rows)
            continue;

        vf xa[3][groups];
        for (int k = 0; k < 3; k++)
            for (int g = 0; g < groups; g++)
                xa[k][g] = V::mul(xs[g], a[k]);
        const vf l0 = V::set1(tri.light[0]), l1 = V::set1(tri.light[1]), l2 = V::set1(tri.light[2]);
        const vf s64 = V::set1(64.0f), s192 = V::set1(192.0f), s32 = V::set1(32.0f);

        while (rows) {
            const int r = __builtin_ctz(rows);
            rows &= rows - 1;
            const float y = (float)(py + r);
            const vf yb0 = V::set1(y * tri.edge[0].y), yb1 = V::set1(y * tri.edge[1].y),
                     yb2 = V::set1(y * tri.edge[2].y);
            uint32_t* line = tile + r * cell_size;
            for (int g = 0; g < groups; g++) {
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
