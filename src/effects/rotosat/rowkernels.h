// rowkernels.h -- rotosat's per-row kernels (warp rows, filter spans), one set per instruction set
//
// The kernels of each set give the same bits; the set is chosen once at load
// (rotosat_simd). This header holds plain records and declarations only, so
// that the AVX2 unit shares no inline code with the baseline units.
#pragma once

#include <cstdint>

// The two edges of one output row of the mapping: Q(u) = (R - L) u + L.
struct warprow_t {
    float lr, lc;   // L, row and column components
    float dr, dc;   // R - L
    // Radial warp only:
    float dv2;      // (v - 0.5)^2
    float adv;      // |v - 0.5|
    int32_t jy;     // |2y - H|: the row's part of the ring bucket
};

// Per-column terms of the mapping, for columns 0 .. w rounded up to 8.
struct warpcols_t {
    const float* u;      // x / W
    const float* dus2;   // ((u - 0.5) * 1.5)^2
    const float* adu;    // |u - 0.5|
    const int32_t* ix;   // |2x - W|: the column's part of the ring bucket
};

// The ring factor k = (float)(sin(9 s + phase) * 0.4f + 0.5) depends on the
// pixel only through s = |u - 0.5| + |v - 0.5| (single precision). s is a
// multiple of 2^-25 close to (ix + jy) / 2W, so its exact value is named by
// the bucket (ix + jy) >> 1 and the slot key - base + ring_slot_bias, where
// key = s * 2^25 and base = round((ix + jy) * base_scale). ktab holds k for
// every slot and bucket of the frame, slot-major (neighbouring columns have
// neighbouring buckets and mostly the same slot, so their factors share
// cache lines); a slot outside 0 .. ring_slots - 1 (or a null ktab) computes
// k directly.
static const int ring_slot_shift = 4;
static const int ring_slots = 1 << ring_slot_shift;
static const int ring_slot_bias = ring_slots / 2;
static const int ring_bucket_shift = 12;   // buckets per slot row: (2560 + 2048) / 2 + 1 fit
static const int ring_buckets = 1 << ring_bucket_shift;
static const float ring_key_scale = 33554432.0f;   // 2^25

struct radial_t {
    warpcols_t cols;
    float orow, ocol;     // the offset O
    float phase;          // 2.535 t
    const float* ktab;    // k by slot * ring_buckets + bucket, or null
    float base_scale;     // 2^24 / W
};

struct rotokernels_t {
    // Rotozoom positions of one row, columns 0 .. w-1 (nothing past w-1).
    void (*rotozoom_row)(const warprow_t& r, const float* colu, int w, uint32_t* out);
    // Radial-warp positions of one row, columns 0 .. w-1.
    void (*cooleff_row)(const warprow_t& r, const radial_t& c, int w, uint32_t* out);
    // Filtered pixels x0 .. x1-1 of one output row from coordinate rows e0
    // (this row) and e1 (the next); x0 is a multiple of 8; the left
    // neighbours of column 0 are (0, 0). sat: the float summed-area table.
    void (*filter_span)(const uint32_t* e0, const uint32_t* e1, uint32_t* out, int x0, int x1,
                        const float* sat);
};

extern const rotokernels_t rotokernels_sse41;
extern const rotokernels_t rotokernels_avx2;
extern const rotokernels_t rotokernels_avx512;

extern "C" {
// The kernel set in use: 0 SSE4.1, 1 AVX2, 2 AVX-512F (the warps; the
// filter is AVX2's). Set at load to the best the
// processor runs; the tests switch it to compare the sets.
extern int rotosat_simd;
}

// The set rotosat_simd names (the best the processor has, at most).
const rotokernels_t& rotokernels();
