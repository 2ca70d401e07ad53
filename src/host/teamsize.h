// teamsize.h -- the size of the thread team for each paced frame, from the frames before and the period
#pragma once

#include <cstdint>

// A paced frame has a whole period; run on fewer threads it costs less CPU
// (every parallel region wakes each thread of its team, and each one spins
// a while at its end), so a frame well inside its period runs on a small
// team and a heavy one on all threads. The frame's work is taken as its
// wall time times its team (thread-time, never less than a perfect split
// would need), held at its recent peak: it follows a rise at once and
// falls by half every halflife. The team is the smallest whose share of
// that work fits the budget, a fraction of the period; it shrinks only
// with a margin below the budget, so it does not swing between two sizes
// (every change of size makes the runtime end threads or start new ones).
// A frame that overran its period, or came close, makes the next one run
// on every thread. Unpaced frames always run on every thread.
struct teamsize_t {
    int most = 1;          // the largest team
    int size = 0;          // the team of the coming frame; 0 before the first
    double work = 0;       // thread-nanoseconds a frame is taken to need

    static constexpr double budget = 0.5;     // of the period, for the frame's work
    static constexpr double shrink = 0.7;     // of the budget: fit within it to shrink
    static constexpr double near = 0.85;      // of the period: a frame that took this long was close
    static constexpr double halflife = 0.25;  // seconds

    // The team for the next frame, whose period is period_ns (0: unpaced).
    int choose(int64_t period_ns);
    // The frame run on `size` threads took took_ns of wall time.
    void measured(int64_t period_ns, int64_t took_ns);
};
