// demobench.cpp -- times effect plug-ins frame by frame, through the host's loader and store
//
// usage: demobench EFFECT [--size WxH] [--threads LIST] [--frames N] [--warmup N]
//                  [--time T] [--step DT] [--int KEY=N] [--float KEY=X]
//                  [--reference] [--peer] [--bound] [--unguarded] [--json]
// Run from the project root: the effect is build/dynamic/EFFECT.so.
#include "alloccount.h"
#include "benchbound.h"
#include "config.h"
#include "dyneff.h"
#include "faultguard.h"
#include "store.h"
#include "waitpolicy.h"

#include <SDL.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Options

struct storekey_t {
    std::string name;
    // Selects which of i and f holds the value; the other stays 0.
    bool isint;
    int i;
    float f;
};

struct options_t {
    const char* effect = nullptr;
    int w = 1920, h = 1080;
    // Empty until parse fills it, from --threads or else with the processor count.
    std::vector<int> threads;
    int frames = 100;
    int warmup = 3;          // untimed frames per thread count: loads, thread start-up
    float time = 10.0f;      // effect time of the first frame, seconds
    float step = 1.0f / 60;  // effect time between frames
    std::vector<storekey_t> keys;
    bool reference = false, peer = false, bound = false, unguarded = false, json = false;
};

const char usage[] =
    "usage: demobench EFFECT [--size WxH] [--threads N[,N...]|sweep] [--frames N] [--warmup N]\n"
    "                 [--time T] [--step DT] [--int KEY=N] [--float KEY=X]\n"
    "                 [--reference] [--peer] [--bound] [--unguarded] [--json]\n";

// Returns false so that parse can report and leave in one statement.
bool fail(const char* what, const char* arg)
{
    fprintf(stderr, "demobench: %s '%s'\n%s", what, arg, usage);
    return false;
}

// 1, 2, 4, ... below the core count, then the core count.
std::vector<int> sweep()
{
    std::vector<int> t;
    int cores = omp_get_num_procs();
    // The strict comparison keeps the core count from appearing twice: 8 cores give 1, 2, 4, 8 and
    // 12 cores give 1, 2, 4, 8, 12.
    for (int n = 1; n < cores; n *= 2)
        t.push_back(n);
    t.push_back(cores);
    return t;
}

bool parse_threads(const char* s, std::vector<int>& out)
{
    if (strcmp(s, "sweep") == 0) {
        out = sweep();
        return true;
    }
    out.clear();
    while (*s) {
        char* end;
        long n = strtol(s, &end, 10);
        // Each number must end at a comma or at the end of the text. "1,4,8" gives three counts;
        // "1,,4" fails because no digits follow the second comma, and "2x" fails on the x.
        if (end == s || n < 1 || n > 4096 || (*end && *end != ','))
            return false;
        out.push_back((int)n);
        s = *end ? end + 1 : end;
    }
    // An empty argument never enters the loop and is rejected here.
    return !out.empty();
}

bool parse_key(const char* s, bool isint, std::vector<storekey_t>& keys)
{
    const char* eq = strchr(s, '=');
    // Rejects a missing "=", an empty name and a name longer than the store's key limit.
    if (!eq || eq == s || (size_t)(eq - s) > (size_t)storage_t::max_key)
        return false;
    char* end;
    storekey_t k{std::string(s, eq), isint, 0, 0.0f};
    if (isint)
        k.i = (int)strtol(eq + 1, &end, 10);
    else
        k.f = strtof(eq + 1, &end);
    // The value must be present and use up the rest of the text, so "a=" and "a=3x" both fail.
    if (end == eq + 1 || *end)
        return false;
    keys.push_back(k);
    return true;
}

bool parse(int argc, char** argv, options_t& o)
{
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        // Reads the argument after the option and steps over it only on success, so a failing
        // option can still show the text in its message. The null test comes first because end is
        // unset when there is no argument.
        auto number = [&](long lo, long hi, int& out) {
            char* end;
            long n = v ? strtol(v, &end, 10) : 0;
            if (!v || end == v || *end || n < lo || n > hi)
                return false;
            out = (int)n;
            i++;
            return true;
        };
        // Like number, but without a range: a step of 0 repeats one moment, and a negative one
        // runs time backwards.
        auto seconds = [&](float& out) {
            char* end;
            float f = v ? strtof(v, &end) : 0.0f;
            if (!v || end == v || *end)
                return false;
            out = f;
            i++;
            return true;
        };
        if (strcmp(a, "--size") == 0) {
            if (!v || sscanf(v, "%dx%d", &o.w, &o.h) != 2 || o.w < 1 || o.h < 1 || o.w > 16384 || o.h > 16384)
                return fail("--size needs WxH, got", v ? v : "");
            i++;
        } else if (strcmp(a, "--threads") == 0) {
            if (!v || !parse_threads(v, o.threads))
                return fail("--threads needs N, N,N,... or sweep, got", v ? v : "");
            i++;
        } else if (strcmp(a, "--frames") == 0) {
            if (!number(1, 1000000, o.frames))
                return fail("--frames needs a count, got", v ? v : "");
        } else if (strcmp(a, "--warmup") == 0) {
            if (!number(0, 1000000, o.warmup))
                return fail("--warmup needs a count, got", v ? v : "");
        } else if (strcmp(a, "--time") == 0) {
            if (!seconds(o.time))
                return fail("--time needs seconds, got", v ? v : "");
        } else if (strcmp(a, "--step") == 0) {
            if (!seconds(o.step))
                return fail("--step needs seconds, got", v ? v : "");
        } else if (strcmp(a, "--int") == 0 || strcmp(a, "--float") == 0) {
            // a[2] is the first letter after the dashes, 'i' for --int and 'f' for --float.
            if (!v || !parse_key(v, a[2] == 'i', o.keys))
                return fail("needs KEY=VALUE (key of at most 15 characters):", a);
            i++;
        } else if (strcmp(a, "--reference") == 0) {
            o.reference = true;
        } else if (strcmp(a, "--peer") == 0) {
            o.peer = true;
        } else if (strcmp(a, "--bound") == 0) {
            o.bound = true;
        } else if (strcmp(a, "--unguarded") == 0) {
            o.unguarded = true;
        } else if (strcmp(a, "--json") == 0) {
            o.json = true;
        } else if (a[0] == '-' || o.effect) {
            // A second plain word also ends here, since only one effect can be named.
            return fail("unknown option", a);
        } else {
            o.effect = a;
        }
    }
    if (!o.effect) {
        fputs(usage, stderr);
        return false;
    }
    if (o.threads.empty())
        o.threads.push_back(omp_get_num_procs());
    return true;
}

// ---------------------------------------------------------------------------
// Timing

struct result_t {
    const char* variant;
    int threads;
    int frames;
    // allocs_per_frame is -1 when allocations cannot be counted.
    double median_ms, p90_ms, allocs_per_frame;
};

// Warm-up frames, then timed frames: milliseconds per frame and the heap
// allocations they made.
// prepare(t), when given, runs untimed before each frame.
template <typename Frame>
result_t measure(const options_t& o, const char* variant, int threads, Frame frame, void (*prepare)(float) = nullptr)
{
    // Runs on from the warm-up into the timed frames, so effect time never jumps back. By default
    // the first timed frame is the fourth, at 10 + 3/60 = 10.05 seconds.
    int n = 0;
    for (int i = 0; i < o.warmup; i++) {
        float t = o.time + o.step * (float)n++;
        if (prepare)
            prepare(t);
        frame(t);
    }
    // Sized before the first counter reading, so this allocation is not charged to the frames.
    // parse guarantees at least one frame, which the indexing below needs.
    std::vector<double> ms(o.frames);
    int64_t before = alloc_count();
    int64_t untimed = 0;
    for (int i = 0; i < o.frames; i++) {
        float t = o.time + o.step * (float)n++;
        if (prepare) {
            // The counter covers the whole process, so what prepare allocates is measured
            // separately and subtracted at the end.
            int64_t a = alloc_count();
            prepare(t);
            untimed += alloc_count() - a;
        }
        auto start = std::chrono::steady_clock::now();
        frame(t);
        ms[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    // Read before the sorting and reporting, so that only the frame loop is counted.
    int64_t allocs = alloc_count() - before - untimed;
    std::sort(ms.begin(), ms.end());
    size_t mid = ms.size() / 2;
    // With 100 frames this averages ms[49] and ms[50]; with 5 it takes ms[2].
    double median = ms.size() & 1 ? ms[mid] : (ms[mid - 1] + ms[mid]) / 2;
    // Nearest rank: the smallest time at or above 90% of the frames.
    size_t rank = (ms.size() * 9 + 9) / 10;
    // Adding 9 rounds the division up: 100 frames give rank 90, hence ms[89]; 5 give rank 5, hence
    // ms[4]; a single frame gives rank 1, hence ms[0].
    return {variant, threads, o.frames, median, ms[rank - 1],
            before < 0 ? -1.0 : (double)allocs / o.frames};
}

// The readable row is printed in both modes; --json adds an object on a line of its own after it.
void report(const options_t& o, const result_t& r)
{
    printf("%-10s %-9s %5dx%-5d threads %3d  frames %5d  median %9.3f ms  p90 %9.3f ms  allocs/frame %.2f\n",
           o.effect, r.variant, o.w, o.h, r.threads, r.frames, r.median_ms, r.p90_ms, r.allocs_per_frame);
    if (o.json) {
        std::string keys;
        for (const storekey_t& k : o.keys) {
            // Holds one pair with its leading comma; parse_key has limited the key's length. Nine
            // significant digits are enough to read the same float back.
            char buf[96];
            if (k.isint)
                snprintf(buf, sizeof buf, "%s\"%s\":%d", keys.empty() ? "" : ",", k.name.c_str(), k.i);
            else
                snprintf(buf, sizeof buf, "%s\"%s\":%.9g", keys.empty() ? "" : ",", k.name.c_str(), (double)k.f);
            keys += buf;
        }
        printf("{\"effect\":\"%s\",\"variant\":\"%s\",\"width\":%d,\"height\":%d,\"threads\":%d,\"frames\":%d,"
               "\"median_ms\":%.4f,\"p90_ms\":%.4f,\"allocs_per_frame\":%.4g,\"keys\":{%s}}\n",
               o.effect, r.variant, o.w, o.h, r.threads, r.frames, r.median_ms, r.p90_ms, r.allocs_per_frame,
               keys.c_str());
    }
    // Shows each row as soon as it is measured, even when output goes to a pipe or a later row
    // ends the process.
    fflush(stdout);
}

}

int main(int argc, char** argv)
{
    wait_policy(argv);   // the host's, so that its figures are the host's
    options_t o;
    if (!parse(argc, argv, o))
        return 1;

    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, o.w, o.h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!target) {
        fprintf(stderr, "demobench: no %dx%d surface: %s\n", o.w, o.h, SDL_GetError());
        return 1;
    }
    config::quality = 0;
    setresolution(o.w, o.h);
    globals.addptr("image", target);
    for (const storekey_t& k : o.keys) {
        if (k.isint)
            globals.add(k.name.c_str(), k.i);
        else
            globals.addf(k.name.c_str(), k.f);
    }

    watchdog_set(watchdog_default);   // the guard as the host runs it
    dyneff_t* eff = misc_t::hoidaeffu(&globals, o.effect);
    // A null entry point is how a failed load shows; the unguarded rows also call through it
    // directly.
    if (!eff->runfn) {
        fprintf(stderr, "demobench: effect '%s' did not load from build/dynamic/\n", o.effect);
        return 1;
    }
    for (int threads : o.threads) {
        // Sets the team size for parallel regions that do not choose their own.
        omp_set_num_threads(threads);
        // Called inside the timed lambda of both the guarded and the unguarded rows, so its cost
        // cancels out when the two are compared.
        auto frame_keys = [&](float t) {
            globals.addptr("image", target);
            globals.addf("effutime", t);
        };
        report(o, measure(o, "simd", threads, [&](float t) {
                   frame_keys(t);
                   eff->run();
               }));
        // The same frames with the entry point called straight, outside the
        // host's fault guard and watchdog (the team helper's per-thread
        // share still registers): what the guard costs a frame.
        if (o.unguarded)
            report(o, measure(o, "unguarded", threads, [&](float t) {
                       frame_keys(t);
                       eff->runfn(&eff->instancedata);
                   }));
    }

    // Undoes the last count of the loop above, so comparison frames that set no thread count run
    // on one thread.
    omp_set_num_threads(1);
    std::vector<const benchvariant_t*> extra;
    int status = 0;
    if (o.reference) {
        const benchvariant_t* v = find_benchvariant(o.effect, "reference");
        if (v)
            extra.push_back(v);
        else
            fprintf(stderr, "demobench: effect '%s' has no reference frame\n", o.effect);
        // A missing variant makes the exit status 1, but the remaining ones still run.
        status |= !v;
    }
    if (o.peer) {
        const benchvariant_t* peers[8];
        int n = find_benchpeers(o.effect, peers, 8);
        extra.insert(extra.end(), peers, peers + n);
        if (!n)
            fprintf(stderr, "demobench: effect '%s' has no peer frame\n", o.effect);
        status |= !n;
    }
    // The fill is not in the registry and names no effect, so it can stand beside any of them.
    if (o.bound)
        extra.push_back(&fill_bound());
    for (const benchvariant_t* v : extra) {
        // One thread, then (for a variant with threads of its own) the
        // benchmark's other thread counts.
        std::vector<int> counts = {1};
        // Drops repeats and keeps the order given: --threads 4,1,4,8 yields 1, 4, 8. A variant
        // without a threads hook gets the single row at 1.
        for (int n : o.threads)
            if (v->threads && n > 1 && std::find(counts.begin(), counts.end(), n) == counts.end())
                counts.push_back(n);
        for (int n : counts) {
            // Must come before setup, because the OpenGL peer reads the count while opening its
            // display.
            if (v->threads)
                v->threads(n);
            // A failed setup skips this variant's remaining counts and moves on to the next
            // variant.
            if (!v->setup(target)) {
                status = 1;
                break;
            }
            // These frames receive the time as an argument; the "effutime" key keeps its value
            // from the effect's last frame.
            report(o, measure(o, v->variant, n, [&](float t) { v->frame(target, t); }, v->prepare));
        }
    }
    return status;
}
