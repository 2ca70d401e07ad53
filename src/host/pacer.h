// pacer.h -- paces frames to a rate: sleeps until each frame is due, on a fixed grid of times
#pragma once

#include <cstdint>

// Frame k of a run at rate r is due at start + k / r (nanoseconds of the
// monotonic clock). A frame that starts late, by less than one period, keeps
// the grid, so the rate holds on average with no drift; one later than that
// (a stall, a slow frame) moves the grid to start at now, so no frames are
// run back to back to catch up.
struct pacer_t {
    int64_t period = 0;   // nanoseconds; 0: not paced
    int64_t due = 0;      // when the next frame is due; 0 before the first
    long frames = 0;      // paced frames so far
    long late = 0;        // of them, started after they were due: the frame before overran its period

    // Sets the rate in frames per second; 0 (or less) stops pacing. A change
    // of rate starts a new grid at the next frame.
    void setrate(double hz);
    // How long to wait, from now, before the next frame; advances the grid.
    // 0 when the frame is due or late, or when not paced.
    int64_t next(int64_t now);
    // Waits on the monotonic clock until the next frame is due.
    void wait();
};

// The monotonic clock in nanoseconds.
int64_t pacer_now();

// The rate to pace at: the store key "demo_pace" (a number of frames per
// second, 0 for none) when set, otherwise the refresh rate of the window's
// display, 60 where it reports none. A value that is not a rate is reported
// once (with the rate used instead).
double pace_rate(int display_hz);
