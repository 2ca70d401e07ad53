// rotosat_reference.h -- plain scalar rotosat stages, for the tests and the benchmark
#pragma once

#include <cstdint>
#include <vector>

// One pixel or texel at a time, each step in the precision and order the
// effect's definition gives; no vector code, no threads. Coordinate tables
// here are w x h entries with a row stride of w.
namespace rotoref {

const int tex = 512;

// Summed-area tables of a 512 x 512 texture, four lanes per entry.
struct sat_t {
    std::vector<int32_t> sums;    // tex * tex * 4
    std::vector<float> fsums;     // the same, converted
};

// Builds both tables from 512 x 512 texels of four bytes, rows of 2048 bytes.
void build_sat(const uint8_t* texels, sat_t& sat);

// Packs a position (components in texture units, 1.0 = 512 texels).
uint32_t pack(float row, float col);

// Rotozoom positions at time t for a w x h render size.
void rotozoom(float t, int w, int h, uint32_t* uv);
// Radial-warp positions at time t for the warp's frame number; a row is kept
// with the effect's draw for (frame, row) and chance keep / 256.
void cooleff(float t, int w, int h, int keep, uint32_t frame, uint32_t* uv);

// Box-filters rows 0..h-2 of a w x h image from the coordinate table.
void filter(const sat_t& sat, const uint32_t* uv, int w, int h, uint8_t* pixels, int pitch);

// One whole frame: the time offset, the warp choice, the filter.
struct frame_t {
    sat_t sat;
    std::vector<uint32_t> uv;   // kept between frames, like the effect's
    uint32_t warpframe = 0;     // radial-warp frames so far, like the effect's
};
void frame(frame_t& f, float effutime, float antitime, int rotosateff, int sattrans,
           int w, int h, uint8_t* pixels, int pitch);

}
