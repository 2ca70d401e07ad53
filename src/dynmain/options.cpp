// options.cpp -- the sequencer's settings from --global keys
#include "options.h"
#include "sequence.h"
#include "store.h"
#include "textdraw.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads a time in seconds under key into *v; false when the key is absent.
static bool seconds(const char* key, float* v)
{
    const char* s = globals.getstr(key);
    if (!s)
        return false;
    char* end;
    float x = strtof(s, &end);
    // An empty value or one without digits leaves end at s, and trailing text as in 12s leaves
    // *end nonzero. strtof itself accepts inf and nan, so isfinite has to turn them away.
    if (end == s || *end || !std::isfinite(x) || x < 0.0f) {
        fprintf(stderr, "dynmain: %s '%s' is not a time in seconds; ignored\n", key, s);
        fflush(stderr);
        return false;
    }
    *v = x;
    return true;
}

// The scene is settled first because it sets the range that demo_start is checked against, and the
// end comes last because it is compared with the final start.
options_t readoptions()
{
    options_t o;
    const float length = sequence_length();
    float lo = 0.0f, hi = length;
    if (const char* name = globals.getstr("demo_scene")) {
        o.scene = findscene(name);
        if (o.scene >= 0 && scenes[o.scene].end <= scenes[o.scene].start) {
            fprintf(stderr, "dynmain: scene '%s' has no key in the track demo:scene; playing the whole sequence\n", name);
            fflush(stderr);
            o.scene = -1;
        } else if (o.scene < 0) {
            fprintf(stderr, "dynmain: no scene '%s'; scenes are:", name);
            for (int i = 0; i < scene_count; i++)
                fprintf(stderr, " %s", scenes[i].name);
            fprintf(stderr, "\n");
            fflush(stderr);
        } else {
            lo = scenes[o.scene].start;
            hi = scenes[o.scene].end;
        }
    }
    o.start = lo;
    float s;
    if (seconds("demo_start", &s)) {
        // The range is half-open: for a scene from 10 to 20, 10 is accepted and 20 is not.
        if (s >= lo && s < hi) {
            o.start = s;
        } else {
            fprintf(stderr, "dynmain: demo_start %.3f is outside %.3f to %.3f; ignored\n", s, lo, hi);
            fflush(stderr);
        }
    }
    // A looped scene runs until demo_end; the whole sequence stops at its end.
    o.end = o.scene >= 0 ? INFINITY : length;
    float e;
    // Only the whole sequence caps the value: with a length of 180, 500 becomes 180, while a
    // looped scene keeps 500.
    if (seconds("demo_end", &e))
        o.end = o.scene >= 0 ? e : (e < length ? e : length);
    if (o.end <= o.start) {
        fprintf(stderr, "dynmain: demo_end %.3f is not after the start %.3f; ignored\n", o.end, o.start);
        fflush(stderr);
        o.end = o.scene >= 0 ? INFINITY : length;
    }
    // Only the pointer is kept, so the string must stay valid for as long as o.font is used.
    o.font = globals.getstr("demo_font");
    if (!o.font)
        o.font = text_default_font;
    return o;
}
