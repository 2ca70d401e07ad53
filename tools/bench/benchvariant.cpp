// benchvariant.cpp -- the registry of one-thread comparison frames
#include "benchvariant.h"

#include <cstring>

namespace {

// Enough for every effect's reference and peer.
const int max_variants = 32;

// Filled during static initialisation, read only afterwards.
struct registry_t {
    benchvariant_t v[max_variants];
    int n;
};

// A function-local static exists from the first call, so registrations work whichever file's
// static objects are constructed first. Static storage starts zeroed, hence n is 0.
registry_t& registry()
{
    static registry_t r;
    return r;
}

}

benchvariant_reg::benchvariant_reg(const benchvariant_t& v)
{
    registry_t& r = registry();
    // Copies the struct but not its strings, which must outlive the registry. Entries beyond the
    // 32nd are ignored.
    if (r.n < max_variants)
        r.v[r.n++] = v;
}

const benchvariant_t* find_benchvariant(const char* effect, const char* variant)
{
    const registry_t& r = registry();
    for (int i = 0; i < r.n; i++)
        if (strcmp(r.v[i].effect, effect) == 0 && strcmp(r.v[i].variant, variant) == 0)
            return &r.v[i];
    return nullptr;
}

// Matches "peer" and "peer-sdl" but not "peers", and stops after max entries.
int find_benchpeers(const char* effect, const benchvariant_t** out, int max)
{
    const registry_t& r = registry();
    int n = 0;
    for (int i = 0; i < r.n && n < max; i++)
        if (strcmp(r.v[i].effect, effect) == 0 &&
            (strcmp(r.v[i].variant, "peer") == 0 || strncmp(r.v[i].variant, "peer-", 5) == 0))
            out[n++] = &r.v[i];
    return n;
}
