// test_pacing.cpp -- the frame-rate report and the fullscreen toggle's hold-off
#include "fpscounter.h"
#include "holdoff.h"

#include <gtest/gtest.h>
#include <string>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(FpsCounter, ReportsEveryThreeSecondsAndRestartsAfterStalls)
{
    struct step_t {
        double now;
        const char* report;   // printed by this frame, or ""
        int frames;           // after this frame
        double lasttime;
    };
    const step_t steps[] = {
        {0.5, "", 1, 0.0},
        {1.0, "", 2, 0.0},
        {3.0, "", 3, 0.0},    // exactly 3 s is not over the window
        {3.2, "frames on last sec: 1.00\n", 1, 3.0},
        {4.0, "", 2, 3.0},
        {6.5, "frames on last sec: 0.67\n", 1, 6.0},
        {20.0, "", 2, 20.0},  // a stall over 5 s restarts the window, no report
        {23.01, "frames on last sec: 0.67\n", 1, 23.0},
    };
    fpscounter_t c;
    for (const step_t& s : steps) {
        CaptureStderr();
        c.count(s.now);
        EXPECT_EQ(GetCapturedStderr(), s.report) << "at " << s.now;
        EXPECT_EQ(c.frames, s.frames) << "at " << s.now;
        EXPECT_EQ(c.lasttime, s.lasttime) << "at " << s.now;
    }
}

TEST(FpsCounter, FirstFrameAfterFiveSecondsStartsTheWindowThere)
{
    fpscounter_t c;
    CaptureStderr();
    c.count(5.5);
    c.count(8.4);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(c.frames, 2);
    CaptureStderr();
    c.count(8.6);
    EXPECT_EQ(GetCapturedStderr(), "frames on last sec: 0.67\n");
}

TEST(Holdoff, SecondPressWithinTheHoldoffIsIgnored)
{
    struct {
        uint32_t now;
        bool passes;
    } presses[] = {
        {0, false},      // the counter has not passed the initial deadline 0
        {1, true},       // armed until 101
        {50, false},     // within 100 ms: ignored
        {101, false},    // at the deadline: still held off
        {102, true},     // armed until 202
        {0x80000000u, true},
        {0xFFFFFFF0u, true},   // armed across the counter's wrap, until 0x54
        {0xFFFFFFFFu, false},
        {0x53u, false},
        {0x55u, true},
    };
    holdoff_t h;
    for (const auto& p : presses) {
        EXPECT_EQ(h.passed(p.now), p.passes) << "at " << p.now;
        if (h.passed(p.now))
            h.arm(p.now, 100);
    }
}
