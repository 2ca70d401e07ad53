// handgrid_reference.h -- plain scalar handgrid stages, for the tests and the benchmark
#pragma once

#include "handgrid.h"

#include <cstdint>
#include <tiny_obj_loader.h>
#include <vector>

// One corner, face, cell or pixel at a time, each step in the precision and
// order the effect's definition gives; no vector code, no threads. The
// records are the effect's own (poly_t, celltri_t, polycell_t).
namespace handref {

// The projected faces of the first shape at time t on a w x h target.
void guff(const tinyobj::attrib_t& attrib, const std::vector<tinyobj::shape_t>& shapes, float t, int w, int h,
          std::vector<poly_t>& polys);

// The cells of a w x h target and their corner masks.
struct grid_t {
    glm::tvec2<int> reso, plusone;
    std::vector<float> gridi;
    std::vector<polycell_t> cells;
};
void place(const std::vector<poly_t>& polys, int w, int h, grid_t& grid);

// Draws every cell of the grid, one pixel at a time.
void render(const grid_t& grid, uint8_t* pixels, int pitch);

// The pattern band over rows first .. end-1 of a w-wide target; texels null
// or fewer than 256 draws nothing.
void boogie(const uint32_t* texels, long ntexels, float t, int first, int end, int w, uint8_t* pixels, int pitch);

// One whole frame without the text on a w x h render size: clear (the
// whole surfw x surfh surface), band, model, cells.
struct frame_t {
    std::vector<poly_t> polys;
    grid_t grid;
};
void frame(frame_t& f, const tinyobj::attrib_t& attrib, const std::vector<tinyobj::shape_t>& shapes,
           const uint32_t* texels, long ntexels, float t, int w, int h, uint8_t* pixels, int pitch, int surfw,
           int surfh);

}
