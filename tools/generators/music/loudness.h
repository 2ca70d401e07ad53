// loudness.h -- loudness (K-weighted, gated) and true peak of stereo sound
#pragma once

#include <cmath>
#include <vector>

namespace music {

// A stereo signal: two channels of the same length, full scale +/-1.
struct stereo_t {
    int rate = 48000;
    std::vector<float> l, r;
    int frames() const { return (int)l.size(); }
};

// Integrated loudness in LUFS: 400 ms blocks every 100 ms, gated at -70 LUFS
// and then 10 LU below the mean of the blocks above that.
double integrated(const stereo_t& s);

// Short-term loudness (3 s window) every 100 ms, the first at 100 ms; a
// window that reaches back before the start counts silence there.
std::vector<double> shortterm(const stereo_t& s);

// Loudness range in LU: the spread of the gated short-term values between
// their 10th and 95th percentile.
double loudnessrange(const stereo_t& s);

// Per frame n, the highest absolute value of either channel between frames
// n and n + 1 on the signal upsampled four times (the true peak there).
std::vector<float> framepeaks(const stereo_t& s);

// The largest value of framepeaks.
double truepeak(const stereo_t& s);

inline double decibels(double gain)
{
    return 20 * std::log10(gain);
}

}  // namespace music
