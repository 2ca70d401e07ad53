// clicks.h -- looks for clicks where notes start and end
#pragma once

#include <vector>

namespace music {

// How sharply the sound jumps at an edge (a note's start or end) compared
// with the sound around it: the largest second difference of the samples
// within the 64-frame block the edge falls in (and the next few) over the
// largest second difference 6 to 30 ms before and after it. A step in the
// waveform stands far out (tens); a smooth attack or release stays near 1.
struct click_t {
    double ratio = 0;
    int frame = 0;  // the edge
};

// The worst edge of one channel's sound, at the given frames.
click_t worstedge(const std::vector<float>& x, const std::vector<int>& edges);

// The largest jump between neighbouring samples, and where it is.
click_t largeststep(const std::vector<float>& x);

}  // namespace music
