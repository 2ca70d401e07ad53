// benchvariant.h -- one-thread comparison frames an effect offers the benchmark
#pragma once

struct SDL_Surface;

// A frame timed beside the effect's own: "reference" (the scalar reference
// of the effect's stages) or "peer", "peer-NAME" (the same job done by an
// outside library). They run on the calling thread unless they set threads.
struct benchvariant_t {
    const char* effect;
    const char* variant;
    // Once before timing, with the target in place; false when it cannot run
    // (it has then said why on standard error).
    bool (*setup)(SDL_Surface* target);
    // One frame at effect time t into the target; reads the effect's store keys.
    void (*frame)(SDL_Surface* target, float t);
    // Optional: a variant that runs on several threads of its own gets a row
    // at one thread and at each of the benchmark's thread counts; this is
    // called with the count before each row's setup.
    void (*threads)(int n) = nullptr;
    // Optional: untimed work before each frame at effect time t (the input
    // the frame is given, such as the geometry a peer draws).
    void (*prepare)(float t) = nullptr;
};

// The variant for an effect, or null when it has none.
const benchvariant_t* find_benchvariant(const char* effect, const char* variant);
// The effect's peers ("peer", "peer-..."), in the order they registered.
int find_benchpeers(const char* effect, const benchvariant_t** out, int max);

// Registers a variant at static initialisation: one object per variant.
struct benchvariant_reg {
    explicit benchvariant_reg(const benchvariant_t& v);
};
