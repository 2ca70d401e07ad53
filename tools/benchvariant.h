// benchvariant.h -- one-thread comparison frames an effect offers the benchmark
#pragma once

struct SDL_Surface;

// A frame timed beside the effect's own: "reference" (the scalar reference
// of the effect's stages) or "peer" (the same job done by an outside library).
// Both run on the calling thread only.
struct benchvariant_t {
    const char* effect;
    const char* variant;
    // Once before timing, with the target in place; false when it cannot run
    // (it has then said why on standard error).
    bool (*setup)(SDL_Surface* target);
    // One frame at effect time t into the target; reads the effect's store keys.
    void (*frame)(SDL_Surface* target, float t);
};

// The variant for an effect, or null when it has none.
const benchvariant_t* find_benchvariant(const char* effect, const char* variant);

// Registers a variant at static initialisation: one object per variant.
struct benchvariant_reg {
    explicit benchvariant_reg(const benchvariant_t& v);
};
