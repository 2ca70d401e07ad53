// clicks.cpp -- looks for clicks where notes start and end
#include "clicks.h"

#include <algorithm>
#include <cmath>

namespace music {
namespace {

// Reads x[n - 2], so n must be at least 2. A straight ramp gives 0, while a lone step of 0.5 gives
// 0.5 at two frames running.
double d2(const std::vector<float>& x, int n)
{
    return std::fabs((double)x[n] - 2.0 * x[n - 1] + x[n - 2]);
}

double largest(const std::vector<float>& x, int from, int to)
{
    double m = 0;
    // Clamping both ends lets an edge near the start or end of the sound pass a span reaching
    // outside it; an empty span gives 0.
    for (int n = std::max(2, from); n < std::min((int)x.size(), to); n++)
        m = std::max(m, d2(x, n));
    return m;
}

}  // namespace

click_t worstedge(const std::vector<float>& x, const std::vector<int>& edges)
{
    const double floor = 1e-4;  // -80 dB: silence around an edge is not a click
    click_t worst;
    for (int e : edges) {
        double at = largest(x, e - 32, e + 256);
        double around = std::max(largest(x, e - 1440, e - 288), largest(x, e + 288, e + 1440));
        // With silence around the edge, a second difference of 0.01 still scores 0.01 / 1e-4 =
        // 100.
        double ratio = at / std::max(around, floor);
        if (ratio > worst.ratio)
            worst = {ratio, e};
    }
    return worst;
}

click_t largeststep(const std::vector<float>& x)
{
    click_t c;
    for (int n = 1; n < (int)x.size(); n++) {
        double j = std::fabs((double)x[n] - x[n - 1]);
        if (j > c.ratio)
            c = {j, n};
    }
    return c;
}

}  // namespace music
