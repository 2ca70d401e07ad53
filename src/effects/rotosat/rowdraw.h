// rowdraw.h -- the radial warp's per-row random number, a function of the frame number and the row
//
// A counter-based generator: the 64-bit key frame:row goes through the
// SplitMix64 finaliser, so every (frame, row) pair has its own number
// whichever thread draws it, and its low byte is uniform over 0..255.
#pragma once

#include <cstdint>

namespace rowdraw {

inline uint32_t draw(uint32_t frame, uint32_t row)
{
    uint64_t z = (((uint64_t)frame << 32) | row) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (uint32_t)(z ^ (z >> 31));
}

// A row keeps an earlier frame's positions with chance keep / 256.
inline bool keeps(uint32_t frame, uint32_t row, int keep)
{
    return (int)(draw(frame, row) & 255) < keep;
}

}
