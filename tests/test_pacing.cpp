// test_pacing.cpp -- the frame pacer, the frame-rate report and the fullscreen toggle's hold-off
#include "fpscounter.h"
#include "holdoff.h"
#include "pacer.h"
#include "store.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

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

// Frames of a given cost on a simulated clock: each starts when the pacer
// lets it, and the start times are returned.
static std::vector<int64_t> paced_starts(pacer_t& p, int64_t t0, const std::vector<int64_t>& costs)
{
    std::vector<int64_t> starts;
    int64_t now = t0;
    for (int64_t cost : costs) {
        now += p.next(now);
        starts.push_back(now);
        now += cost;
    }
    return starts;
}

TEST(Pacer, KeepsAnEvenGridWithoutDriftOrBunching)
{
    const int64_t ms = 1000000;
    pacer_t p;
    p.setrate(60);
    ASSERT_EQ(p.period, 16666667);
    // Quick frames of uneven cost: every start on the grid, however long
    // the run, so nothing drifts.
    std::vector<int64_t> costs;
    for (int i = 0; i < 6000; i++)
        costs.push_back((i * 7919 % 13) * ms / 2);
    std::vector<int64_t> s = paced_starts(p, 5 * ms, costs);
    for (size_t i = 0; i < s.size(); i++)
        ASSERT_EQ(s[i], 5 * ms + (int64_t)i * p.period) << "frame " << i;
    EXPECT_EQ(p.frames, 6000);
    EXPECT_EQ(p.late, 0);

    // A frame late by less than a period keeps the grid; one stalled for
    // several periods starts a new grid at once, and the frames after it
    // are a period apart again, not run back to back to catch up.
    pacer_t q;
    q.setrate(100);
    s = paced_starts(q, 0, {1 * ms, 14 * ms, 2 * ms, 55 * ms, 1 * ms, 1 * ms, 1 * ms});
    const std::vector<int64_t> want = {0, 10 * ms, 24 * ms, 30 * ms, 85 * ms, 95 * ms, 105 * ms};
    EXPECT_EQ(s, want);
    EXPECT_EQ(q.late, 2) << "the frames after the 14 ms and the 55 ms ones";

    // Frames slower than the rate run unpaced.
    pacer_t r;
    r.setrate(100);
    s = paced_starts(r, 0, {12 * ms, 12 * ms, 12 * ms});
    EXPECT_EQ(s, (std::vector<int64_t>{0, 12 * ms, 24 * ms}));
    EXPECT_EQ(r.late, 2);
}

TEST(Pacer, RateZeroOrAChangeOfRate)
{
    pacer_t p;
    p.setrate(0);
    EXPECT_EQ(p.next(100), 0);
    EXPECT_EQ(p.next(100), 0);
    p.setrate(50);
    EXPECT_EQ(p.next(1000), 0);
    EXPECT_EQ(p.next(1000), 20000000);
    // A new rate starts its grid at the next frame.
    p.setrate(25);
    EXPECT_EQ(p.next(5000), 0);
    EXPECT_EQ(p.next(5000), 40000000);
    p.setrate(-3);
    EXPECT_EQ(p.period, 0);
    EXPECT_EQ(p.next(5000), 0);
}

TEST(Pacer, WaitSleepsToTheGrid)
{
    pacer_t p;
    p.setrate(200);
    int64_t t0 = pacer_now();
    for (int i = 0; i < 41; i++)
        p.wait();
    // 40 periods of 5 ms, and not much more: the sleeps do not add up.
    int64_t spent = pacer_now() - t0;
    EXPECT_GE(spent, 200000000);
    EXPECT_LT(spent, 260000000);
}

TEST(Pacer, RateFromTheStoreOrTheDisplay)
{
    struct {
        const char* value;   // demo_pace, or null for none
        int display_hz;
        double want;
        bool said;           // reported as not a rate
    } cases[] = {
        {nullptr, 144, 144, false},
        {nullptr, 0, 60, false},   // a display that reports no rate
        {"0", 144, 0, false},
        {"30", 144, 30, false},
        {"59.94", 0, 59.94, false},
        {"fast", 144, 144, true},
        {"-5", 0, 60, true},
        {"60x", 75, 75, true},
        {"", 75, 75, true},
        {"inf", 75, 75, true},
    };
    for (const auto& c : cases) {
        storage_t saved = globals;
        if (c.value)
            globals.addstr("demo_pace", c.value);
        CaptureStderr();
        EXPECT_EQ(pace_rate(c.display_hz), c.want) << (c.value ? c.value : "(none)");
        std::string err = GetCapturedStderr();
        EXPECT_EQ(err.find("is not a rate in Hz") != std::string::npos, c.said) << err;
        globals = saved;
    }
    // A number put in the store by a plug-in.
    storage_t saved = globals;
    globals.add("demo_pace", 120);
    EXPECT_EQ(pace_rate(60), 120);
    globals.addf("demo_pace", 48.5f);
    EXPECT_EQ(pace_rate(60), 48.5);
    globals = saved;
}
