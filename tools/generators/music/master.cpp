// master.cpp -- fades, gain and a true-peak limiter: the soundtrack's mastering
#include "master.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace music {

void fade(stereo_t& s, double in, double out)
{
    int n = s.frames();
    int fin = std::min(n, (int)std::lround(in * s.rate));
    int fout = std::min(n, (int)std::lround(out * s.rate));
    for (int i = 0; i < fin; i++) {
        float g = (float)(0.5 - 0.5 * std::cos(M_PI * i / fin));
        s.l[i] *= g;
        s.r[i] *= g;
    }
    for (int i = 0; i < fout; i++) {
        int at = n - 1 - i;  // i frames before the last
        float g = (float)(0.5 - 0.5 * std::cos(M_PI * i / fout));
        s.l[at] *= g;
        s.r[at] *= g;
    }
}

double limit(stereo_t& s, const std::vector<float>& peak, double scale, double ceiling)
{
    const int n = s.frames();
    const int ahead = s.rate / 200;  // 5 ms
    const double recover = 1 - std::exp(-1.0 / (0.080 * s.rate));
    std::vector<double> need(n);
    for (int i = 0; i < n; i++)
        need[i] = peak[i] * scale > ceiling ? ceiling / (peak[i] * scale) : 1.0;
    // lowest need over [i, i + ahead): gain down before the peak arrives
    std::vector<double> low(n);
    std::deque<int> q;
    for (int i = n - 1; i >= 0; i--) {
        while (!q.empty() && need[q.back()] >= need[i])
            q.pop_back();
        q.push_back(i);
        while (q.front() >= i + ahead)
            q.pop_front();
        low[i] = need[q.front()];
    }
    // slow recovery, then the mean of the last `ahead` values: never above
    // the need at any frame, since each of them is at most the need `ahead`
    // frames on.
    double g = 1, sum = 0, deepest = 1;
    std::vector<double> held(n);
    for (int i = 0; i < n; i++) {
        g = std::min(low[i], g + (1 - g) * recover);
        held[i] = g;
        sum += g;
        if (i >= ahead)
            sum -= held[i - ahead];
        double gain = i >= ahead ? sum / ahead : std::min(1.0, sum / (i + 1));
        gain = std::min(gain, need[i]);
        deepest = std::min(deepest, gain);
        s.l[i] = (float)(s.l[i] * gain);
        s.r[i] = (float)(s.r[i] * gain);
    }
    return deepest;
}

stereo_t master(const stereo_t& raw, double lufs, double ceiling_db, double fade_in,
                double fade_out, double& gain_db, double& limited_db)
{
    const double ceiling = std::pow(10.0, ceiling_db / 20);
    stereo_t faded = raw, out;
    fade(faded, fade_in, fade_out);
    // the true peaks scale with the gain: found once
    const std::vector<float> peak = framepeaks(faded);
    auto attempt = [&](double g_db) {
        out = faded;
        double g = std::pow(10.0, g_db / 20);
        for (int i = 0; i < out.frames(); i++) {
            out.l[i] = (float)(out.l[i] * g);
            out.r[i] = (float)(out.r[i] * g);
        }
        limited_db = decibels(limit(out, peak, g, ceiling));
        return integrated(out);
    };
    // the loudness rises a little less than the gain once the limiter works:
    // secant steps on (gain, loudness)
    double g = lufs - integrated(faded), last_g = 0, last_l = 0;
    for (int round = 0;; round++) {
        double l = attempt(g);
        if (std::fabs(lufs - l) < 0.02 || round == 7)
            break;
        double slope = round == 0 ? 1.0 : std::max(0.2, std::min(1.0, (l - last_l) / (g - last_g)));
        last_g = g;
        last_l = l;
        g += (lufs - l) / slope;
    }
    gain_db = g;
    // a gain that moves within the interpolation span can leave a peak a
    // hair above the ceiling: limit again just below it
    for (int again = 0; again < 3 && truepeak(out) > ceiling; again++)
        limited_db = std::min(limited_db, decibels(limit(out, framepeaks(out), 1, ceiling * 0.999)));
    return out;
}

}  // namespace music
