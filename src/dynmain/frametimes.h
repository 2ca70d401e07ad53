// frametimes.h -- a histogram of frame times for percentiles, fixed size, allocation-free
#pragma once

// Frame times in bins of 0.1 ms up to one second; longer ones share the last
// bin. Percentiles are read as the upper edge of the bin they fall in.
struct frametimes_t {
    static constexpr double bin_ms = 0.1;
    static constexpr int bins = 10000;
    int count[bins + 1] = {};
    int frames = 0;

    void add(double ms)
    {
        int b = ms <= 0 ? 0 : (int)(ms / bin_ms);
        count[b < bins ? b : bins]++;
        frames++;
    }
    // The time at or below which the fraction p of the frames lie; 0
    // without frames.
    double percentile(double p) const
    {
        if (frames == 0)
            return 0;
        int rank = (int)(p * frames + 0.999999);
        rank = rank < 1 ? 1 : rank;
        int seen = 0;
        for (int b = 0; b <= bins; b++) {
            seen += count[b];
            if (seen >= rank)
                return (b + 1) * bin_ms;
        }
        return (bins + 1) * bin_ms;
    }
    void clear() { *this = frametimes_t(); }
};
