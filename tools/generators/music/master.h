// master.h -- fades, gain and a true-peak limiter: the soundtrack's mastering
#pragma once

#include <vector>

#include "loudness.h"

namespace music {

// Raised-cosine fade in over the first `in` seconds and out over the last
// `out` seconds, the last frame silent.
void fade(stereo_t& s, double in, double out);

// Lowers the gain wherever the true peak (peak, the framepeaks of s, times
// scale) would pass `ceiling` (linear): the gain reaches its lowest over a
// 5 ms look-ahead and recovers with an 80 ms time constant, the same for both
// channels. Returns the deepest gain reduction (linear, 1 = none).
double limit(stereo_t& s, const std::vector<float>& peak, double scale, double ceiling);

// The raw mix scaled, faded and limited so that its integrated loudness is
// `lufs` and its true peak at most `ceiling_db`: the gain is found in a few
// rounds, since limiting lowers the loudness a little. Reports the gain and
// the deepest limiting in dB.
stereo_t master(const stereo_t& raw, double lufs, double ceiling_db, double fade_in,
                double fade_out, double& gain_db, double& limited_db);

}  // namespace music
