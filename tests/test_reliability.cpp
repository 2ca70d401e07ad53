// test_reliability.cpp -- every effect draws the same frames on one thread, on three and on all cores
//
// Each run opens the built plug-in afresh (all its state zero), drives it
// through its entry points for many frames with one mode's control keys, and
// keeps a digest of every frame; the runs at each thread count must agree
// frame by frame.
#include "config.h"
#include "store.h"

#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

const int frame_w = 640, frame_h = 360;
const int frames = 24;

struct mode_t {
    const char* effect;
    const char* name;
    // Sets the effect's control keys for frame i.
    std::function<void(int i)> keys;
};

void PrintTo(const mode_t& m, std::ostream* os)
{
    *os << m.effect << " " << m.name;
}

// 64-bit FNV-1a of the target's rows (the pitch's padding left out).
uint64_t digest(const SDL_Surface* s)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (int y = 0; y < s->h; y++) {
        const uint8_t* row = (const uint8_t*)s->pixels + (size_t)y * s->pitch;
        for (int i = 0; i < s->w * 4; i++)
            h = (h ^ row[i]) * 0x100000001b3ull;
    }
    return h;
}

// The frames of one run of the effect with the runtime set to threads.
std::vector<uint64_t> run_effect(const mode_t& m, int threads)
{
    std::vector<uint64_t> out;
    std::string path = std::string(BUILD_DIR "/dynamic/") + m.effect + ".so";
    void* so = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(so, nullptr) << dlerror();
    if (!so)
        return out;
    auto first = (void (*)(void*))dlsym(so, "first");
    auto run = (void (*)(void*))dlsym(so, "run");
    EXPECT_TRUE(first && run) << path;
    if (first && run) {
        globals.uniforms.clear();
        config::quality_reso[0] = frame_w;
        config::quality_reso[1] = frame_h;
        SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, frame_w, frame_h, 32, SDL_PIXELFORMAT_ARGB8888);
        SDL_FillRect(target, nullptr, 0);
        omp_set_num_threads(threads);
        std::vector<uint8_t> instance;
        CaptureStdout();
        CaptureStderr();
        first(&instance);
        for (int i = 0; i < frames; i++) {
            globals.addptr("image", target);
            globals.addf("effutime", 12.0f + (float)i / 60.0f);
            m.keys(i);
            run(&instance);
            out.push_back(digest(target));
        }
        GetCapturedStderr();
        GetCapturedStdout();
        omp_set_num_threads(omp_get_num_procs());
        SDL_FreeSurface(target);
    }
    dlclose(so);
    return out;
}

class Determinism : public testing::TestWithParam<mode_t> {};

TEST_P(Determinism, SameFramesOnOneThreeAndAllThreads)
{
    const mode_t& m = GetParam();
    std::vector<uint64_t> one = run_effect(m, 1);
    ASSERT_EQ(one.size(), (size_t)frames);
    // Frames that change: a mode that draws one still picture proves little.
    EXPECT_NE(one.front(), one.back());
    for (int threads : {3, omp_get_num_procs()}) {
        std::vector<uint64_t> many = run_effect(m, threads);
        ASSERT_EQ(many.size(), one.size());
        for (int i = 0; i < frames; i++)
            ASSERT_EQ(many[i], one[i]) << threads << " threads, frame " << i;
    }
}

auto ints(std::vector<std::pair<const char*, int>> keys)
{
    return [keys](int) {
        for (auto& k : keys)
            globals.add(k.first, k.second);
    };
}

const mode_t modes[] = {
    {"rotosat", "rotozoom", ints({{"rotosateff", 0}})},
    {"rotosat", "radial", ints({{"rotosateff", 1}, {"sattrans", 0}})},
    {"rotosat", "radial_keeping_rows", ints({{"rotosateff", 1}, {"sattrans", 200}})},
    // Rotozoom rows kept under the radial warp, switching every 4 frames.
    {"rotosat", "switching", [](int i) {
         globals.add("rotosateff", (i / 4) % 2);
         globals.add("sattrans", 128);
     }},
    {"swquad", "size_4", ints({{"swrender_size", 4}})},
    {"swquad", "size_100", ints({{"swrender_size", 100}})},
    {"swquad", "size_256", ints({{"swrender_size", 256}})},
    {"swquad", "growing", [](int i) { globals.add("swrender_size", 4 << (i / 4)); }},
    {"handgrid", "no_text", ints({{"handmode", 0}})},
    {"handgrid", "typing", [](int i) { globals.add("handmode", 1 + i); }},
    {"handgrid", "all_text", ints({{"handmode", 100000}})},
};

INSTANTIATE_TEST_SUITE_P(Effects, Determinism, testing::ValuesIn(modes),
    [](const testing::TestParamInfo<mode_t>& i) {
        return std::string(i.param.effect) + "_" + i.param.name;
    });

} // namespace
