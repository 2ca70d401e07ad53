// test_teamsize.cpp -- the team's size per frame: how it is chosen, and that it never changes a pixel
#include "config.h"
#include "store.h"
#include "teamsize.h"

#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <string>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(TeamSize, FollowsTheWorkWithinThePeriod)
{
    const int64_t ms = 1000000, period = 16666667;   // 60 Hz
    teamsize_t t;
    t.most = 15;
    EXPECT_EQ(t.choose(period), 15);   // the first frame: every thread
    // A light frame, 1 ms of serial work and 3 ms that the team shares
    // (1.2 ms on 15 threads, 4 ms on one): the team comes down over a few
    // frames to one thread, on which the frame still fits the budget.
    std::vector<int> sizes;
    int n = 15;
    for (int f = 0; f < 120; f++) {
        t.measured(period, ms + 3 * ms / n);
        n = t.choose(period);
        sizes.push_back(n);
    }
    EXPECT_EQ(sizes.back(), 1);
    for (size_t i = 1; i < sizes.size(); i++)
        EXPECT_LE(sizes[i], sizes[i - 1]) << "frame " << i << ": never back up while the work stays";

    // Heavier work grows the team at once, to what fits the budget.
    t.measured(period, 24 * ms / 10);   // 2.4 ms on 1 thread: well inside
    EXPECT_EQ(t.choose(period), 1);
    t.measured(period, 12 * ms);         // 12 ms: over half the period
    EXPECT_EQ(t.choose(period), 2);
    // A frame close to its period: every thread next.
    t.measured(period, 15 * ms);
    EXPECT_EQ(t.choose(period), 15);

    // The team does not swing between two sizes on work at the edge: it
    // shrinks only when the work fits well below the budget.
    teamsize_t e;
    e.most = 4;
    e.choose(period);
    std::vector<int> seen;
    for (int f = 0; f < 200; f++) {
        int k = e.size;
        // 9 thread-ms of work, evenly split: 1 thread 9 ms, 2 threads 4.5 ms.
        e.measured(period, 9 * ms / k);
        seen.push_back(e.choose(period));
    }
    int changes = 0;
    for (size_t i = 1; i < seen.size(); i++)
        changes += seen[i] != seen[i - 1];
    EXPECT_LE(changes, 3);
    EXPECT_EQ(seen.back(), 2);

    // Unpaced: every thread, whatever came before.
    EXPECT_EQ(t.choose(0), 15);
    teamsize_t one;
    one.most = 0;   // a runtime that says less than one thread
    EXPECT_EQ(one.choose(period), 1);
}

// A copy of a built plug-in loaded on its own: two copies of one file are
// two objects, each with its own globals.
struct effect_copy_t {
    std::string path;
    void* handle = nullptr;
    void (*first)(void*) = nullptr;
    void (*run)(void*) = nullptr;

    effect_copy_t(const std::string& name, int n)
    {
        path = std::string(P_tmpdir) + "/teamsize-" + std::to_string(getpid()) + "-" + std::to_string(n) + "-" +
               name + ".so";
        std::string cmd = "cp " BUILD_DIR "/dynamic/" + name + ".so " + path;
        if (system(cmd.c_str()) != 0)
            return;
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        first = (void (*)(void*))dlsym(handle, "first");
        run = (void (*)(void*))dlsym(handle, "run");
    }
    ~effect_copy_t()
    {
        if (handle)
            dlclose(handle);
        unlink(path.c_str());
    }
};

// Every effect's frames with the team's size changing from frame to frame
// (as the host chooses it) are the frames of a fixed team, pixel for pixel,
// over frames whose state carries over (rotosat's kept rows, handgrid's
// work split, swquad's feedback buffer).
TEST(TeamSize, AChangingTeamDrawsTheFixedTeamsFrames)
{
    const int all = omp_get_num_procs();
    const int sizes[] = {1, 3, all, 2, 1, all, 5, 4, 1, 2, all > 1 ? all - 1 : 1, 7};
    const struct {
        const char* effect;
        std::vector<std::pair<const char*, int>> ints;
    } cases[] = {
        {"rotosat", {{"rotosateff", 0}}},
        {"rotosat", {{"rotosateff", 1}, {"sattrans", 160}}},
        {"handgrid", {{"handmode", 40}}},
        {"swquad", {{"swrender_size", 200}}},
    };
    const int w = 640, h = 360, frames = 24;
    const int saved_w = config::quality_reso[0], saved_h = config::quality_reso[1];
    config::quality_reso[0] = w;
    config::quality_reso[1] = h;
    for (const auto& c : cases) {
        std::string label = c.effect;
        for (const auto& kv : c.ints)
            label += std::string(" ") + kv.first + "=" + std::to_string(kv.second);
        SCOPED_TRACE(label);
        effect_copy_t fixed(c.effect, 0), changing(c.effect, 1);
        ASSERT_TRUE(fixed.run && changing.run) << dlerror();
        std::vector<uint32_t> a((size_t)w * h), b((size_t)w * h);
        SDL_Surface* sa = SDL_CreateRGBSurfaceWithFormatFrom(a.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_RGB888);
        SDL_Surface* sb = SDL_CreateRGBSurfaceWithFormatFrom(b.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_RGB888);
        for (const auto& kv : c.ints)
            globals.add(kv.first, kv.second);
        globals.addptr("print", nullptr);
        CaptureStderr();
        fixed.first(nullptr);
        changing.first(nullptr);
        for (int f = 0; f < frames; f++) {
            globals.addf("effutime", 10.0f + (float)f / 60.0f);
            omp_set_num_threads(all);
            globals.addptr("image", sa);
            fixed.run(nullptr);
            omp_set_num_threads(sizes[f % (sizeof sizes / sizeof *sizes)]);
            globals.addptr("image", sb);
            changing.run(nullptr);
            ASSERT_TRUE(a == b) << "frame " << f << " on " << sizes[f % (sizeof sizes / sizeof *sizes)]
                                << " threads";
        }
        GetCapturedStderr();
        size_t lit = 0;
        for (uint32_t p : a)
            lit += (p & 0xFFFFFF) != 0;
        EXPECT_GT(lit, a.size() / 4) << "the effect drew its frame";
        SDL_FreeSurface(sa);
        SDL_FreeSurface(sb);
    }
    omp_set_num_threads(all);
    config::quality_reso[0] = saved_w;
    config::quality_reso[1] = saved_h;
}
