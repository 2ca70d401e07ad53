// test_sync.cpp -- sync tracks: interpolation worked by hand, keys set and deleted
#include "track.h"

#include <gtest/gtest.h>

namespace {

track_t make(std::vector<synckey_t> keys)
{
    track_t t;
    t.name = "test";
    for (const synckey_t& k : keys)
        t.set(k);
    return t;
}

}  // namespace

// Each rule between rows 10 and 20 (values 2 and 6), on a key, and outside the keys.
TEST(Track, EachInterpolationAgainstValuesWorkedByHand)
{
    struct {
        interp_t interp;
        double row, want;
    } cases[] = {
        {interp_step, 15.0, 2.0},      {interp_step, 19.99, 2.0},
        {interp_linear, 12.5, 3.0},    {interp_linear, 17.5, 5.0},
        {interp_smooth, 15.0, 4.0},    {interp_smooth, 12.5, 2.0 + 4.0 * 0.15625},
        {interp_ramp, 15.0, 3.0},      {interp_ramp, 17.5, 2.0 + 4.0 * 0.5625},
        {interp_linear, 10.0, 2.0},    {interp_linear, 20.0, 6.0},
        {interp_linear, -100.0, 2.0},  {interp_linear, 1e6, 6.0},
    };
    for (const auto& c : cases) {
        track_t t = make({{10, 2.0f, c.interp}, {20, 6.0f, interp_step}});
        EXPECT_DOUBLE_EQ(t.value(c.row), c.want) << "interp " << int(c.interp) << " row " << c.row;
    }
    EXPECT_EQ(make({}).value(5.0), 0.0);
    EXPECT_EQ(make({{7, 3.5f, interp_linear}}).value(0.0), 3.5);
}

// Lookups in any order (forwards, backwards, jumps) give what a fresh track gives.
TEST(Track, LookupsInAnyOrderAgreeWithAFreshTrack)
{
    std::vector<synckey_t> keys;
    for (int i = 0; i < 500; i++)
        keys.push_back({i * 3, float(i % 7), interp_t(i % interp_count)});
    track_t t = make(keys);
    unsigned seed = 1;
    for (int n = 0; n < 5000; n++) {
        seed = seed * 1103515245u + 12345u;
        double row = (n % 3 == 0) ? (seed >> 8) % 1600 - 50 + 0.25 : n * 0.3;
        track_t fresh = make(keys);
        ASSERT_EQ(t.value(row), fresh.value(row)) << row;
    }
}

TEST(Track, SetReplacesAndRemoveDeletes)
{
    track_t t = make({{4, 1.0f, interp_linear}, {8, 3.0f, interp_step}});
    t.set({4, 2.0f, interp_step});
    t.set({6, 5.0f, interp_step});
    ASSERT_EQ(t.keys.size(), 3u);
    EXPECT_EQ(t.keys[0].value, 2.0f);
    EXPECT_EQ(t.keys[1].row, 6);
    EXPECT_EQ(t.find(6), 1);
    EXPECT_EQ(t.value(7.0), 5.0);
    EXPECT_TRUE(t.remove(6));
    EXPECT_FALSE(t.remove(6));
    EXPECT_EQ(t.find(6), -1);
    EXPECT_EQ(t.value(7.0), 2.0);
}
