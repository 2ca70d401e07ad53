// teamsize.cpp -- the size of the thread team for each paced frame, from the frames before and the period
#include "teamsize.h"

#include <cmath>

int teamsize_t::choose(int64_t period_ns)
{
    if (most < 1)
        most = 1;
    if (period_ns <= 0 || size == 0) {
        size = most;
        return size;
    }
    const double fit = work / (budget * (double)period_ns);
    const int grow = (int)std::ceil(fit);
    if (grow > size)
        size = grow;
    else if ((int)std::ceil(fit / shrink) < size)
        size = (int)std::ceil(fit / shrink);
    if (size < 1)
        size = 1;
    if (size > most)
        size = most;
    return size;
}

void teamsize_t::measured(int64_t period_ns, int64_t took_ns)
{
    if (period_ns <= 0 || size == 0)
        return;
    const double p = (double)period_ns, took = (double)took_ns;
    work *= std::exp2(-p * 1e-9 / halflife);
    double w = took * size;
    // Close to the period: all threads next, and the work counted so that
    // the team comes down from there.
    if (took >= near * p && w < most * budget * p)
        w = most * budget * p;
    if (w > work)
        work = w;
}
