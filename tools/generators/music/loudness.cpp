// loudness.cpp -- loudness (K-weighted, gated) and true peak of stereo sound
//
// K weighting is a high shelf (+4 dB above about 1.7 kHz) and a high pass at
// 38 Hz, both biquads designed for the signal's rate. The loudness of a span
// is -0.691 + 10 log10 of the sum of both channels' K-weighted mean squares.
#include "loudness.h"

#include <algorithm>
#include <cmath>

namespace music {
namespace {

struct biquad_t {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double step(double x)
    {
        double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

biquad_t shelf(double rate)
{
    const double f0 = 1681.974450955533, gain_db = 3.999843853973347, q = 0.7071752369554196;
    double k = std::tan(M_PI * f0 / rate);
    double vh = std::pow(10.0, gain_db / 20), vb = std::pow(vh, 0.4996667741545416);
    double a0 = 1 + k / q + k * k;
    return {(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
            2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
}

biquad_t highpass(double rate)
{
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    double k = std::tan(M_PI * f0 / rate);
    double a0 = 1 + k / q + k * k;
    return {1, -2, 1, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
}

// Sum over both channels of the K-weighted squares, per 100 ms step.
std::vector<double> stepenergy(const stereo_t& s, int step)
{
    std::vector<double> e((s.frames() + step - 1) / step, 0.0);
    for (const std::vector<float>* ch : {&s.l, &s.r}) {
        biquad_t a = shelf(s.rate), b = highpass(s.rate);
        for (int n = 0; n < s.frames(); n++) {
            double y = b.step(a.step((*ch)[n]));
            e[n / step] += y * y;
        }
    }
    return e;
}

double lufs(double meansquare)
{
    return meansquare > 0 ? -0.691 + 10 * std::log10(meansquare) : -HUGE_VAL;
}

// Mean squares of windows of `width` steps ending at each step.
std::vector<double> windows(const stereo_t& s, int width)
{
    int step = s.rate / 10;
    std::vector<double> e = stepenergy(s, step), ms;
    double sum = 0;
    for (size_t i = 0; i < e.size(); i++) {
        sum += e[i];
        if (i >= (size_t)width)
            sum -= e[i - width];
        ms.push_back(std::max(0.0, sum) / ((double)width * step));
    }
    return ms;
}

// Mean of the values above the absolute gate and then above rel_gate LU
// below their mean; with the values so gated.
double gated(const std::vector<double>& ms, double rel_gate, std::vector<double>* kept)
{
    double sum = 0;
    int n = 0;
    for (double m : ms)
        if (lufs(m) > -70)
            sum += m, n++;
    if (n == 0)
        return -HUGE_VAL;
    double gate = lufs(sum / n) - rel_gate;
    sum = 0;
    n = 0;
    for (double m : ms)
        if (lufs(m) > -70 && lufs(m) > gate) {
            sum += m, n++;
            if (kept)
                kept->push_back(lufs(m));
        }
    return n ? lufs(sum / n) : -HUGE_VAL;
}

// Four-times upsampling: phase p of 4 at frame n + p / 4 from taps around
// n, a Kaiser-windowed sinc of 12 taps per phase either side.
constexpr int phases = 4, half = 12;
struct interpolator_t {
    double taps[phases][2 * half];
    interpolator_t()
    {
        const double beta = 7.0;
        auto bessel0 = [](double x) {
            double sum = 1, term = 1;
            for (int k = 1; k < 30; k++) {
                term *= (x / (2 * k)) * (x / (2 * k));
                sum += term;
            }
            return sum;
        };
        for (int p = 0; p < phases; p++)
            for (int i = 0; i < 2 * half; i++) {
                double t = (i - half + 1) - (double)p / phases;  // tap i at n + i - half + 1
                double x = M_PI * t;
                double sinc = t == 0 ? 1 : std::sin(x) / x;
                double w = t / half;
                taps[p][i] = std::fabs(w) >= 1 ? 0
                                               : sinc * bessel0(beta * std::sqrt(1 - w * w)) /
                                                     bessel0(beta);
            }
    }
};

}  // namespace

double integrated(const stereo_t& s)
{
    return gated(windows(s, 4), 10, nullptr);
}

std::vector<double> shortterm(const stereo_t& s)
{
    std::vector<double> ms = windows(s, 30), out;
    for (double m : ms)
        out.push_back(lufs(m));
    return out;
}

double loudnessrange(const stereo_t& s)
{
    std::vector<double> kept;
    gated(windows(s, 30), 20, &kept);
    if (kept.size() < 2)
        return 0;
    std::sort(kept.begin(), kept.end());
    auto at = [&](double q) { return kept[(size_t)std::lround(q * (kept.size() - 1))]; };
    return at(0.95) - at(0.10);
}

std::vector<float> framepeaks(const stereo_t& s)
{
    static const interpolator_t ip;
    const int n = s.frames(), chunk = 4096;
    std::vector<float> peak(n, 0.0f);
    std::vector<double> x(n + 2 * half + chunk);  // the channel, half zeros either side
    double v[chunk];
    for (const std::vector<float>* ch : {&s.l, &s.r}) {
        std::fill(x.begin(), x.end(), 0.0);
        std::copy(ch->begin(), ch->end(), x.begin() + half);
        for (int at = 0; at < n; at += chunk) {
            int m = std::min(chunk, n - at);
            for (int i = 0; i < m; i++)
                peak[at + i] = std::max(peak[at + i], std::fabs((*ch)[at + i]));
            for (int p = 1; p < phases; p++) {
                // frame at + i + p / 4 from x[at + i + 1 .. at + i + 2 half]
                std::fill(v, v + m, 0.0);
                for (int k = 0; k < 2 * half; k++) {
                    const double t = ip.taps[p][k];
                    const double* xk = &x[at + k + 1];
                    for (int i = 0; i < m; i++)
                        v[i] += t * xk[i];
                }
                for (int i = 0; i < m; i++)
                    peak[at + i] = std::max(peak[at + i], (float)std::fabs(v[i]));
            }
        }
    }
    return peak;
}

double truepeak(const stereo_t& s)
{
    std::vector<float> p = framepeaks(s);
    return p.empty() ? 0 : *std::max_element(p.begin(), p.end());
}

}  // namespace music
