// pacer.cpp -- paces frames to a rate: sleeps until each frame is due, on a fixed grid of times
#include "pacer.h"
#include "store.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

static const int64_t ns_per_s = 1000000000;
static const double default_hz = 60.0;

int64_t pacer_now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * ns_per_s + ts.tv_nsec;
}

void pacer_t::setrate(double hz)
{
    int64_t p = hz > 0 ? (int64_t)llround((double)ns_per_s / hz) : 0;
    if (p == period)
        return;
    period = p;
    due = 0;
}

int64_t pacer_t::next(int64_t now)
{
    if (period <= 0)
        return 0;
    frames++;
    // Not sleeping first: the frame before ran past this frame's due time.
    if (due != 0 && now > due)
        late++;
    if (due == 0 || now - due >= period)
        due = now;   // the first frame, or one a whole period late: a new grid
    int64_t wait = due > now ? due - now : 0;
    due += period;
    return wait;
}

void pacer_t::wait()
{
    if (next(pacer_now()) == 0)
        return;
    // Sleep to the frame's due time itself (due - period now), so that the
    // time spent here never adds up.
    int64_t at = due - period;
    timespec ts = {(time_t)(at / ns_per_s), (long)(at % ns_per_s)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// The store's "demo_pace" as a rate; false when it is not set. Read without
// creating the slot, and only as text (--global) or a number.
static bool stored_pace(double* hz, const char** text)
{
    *text = nullptr;
    for (const storage_t::uniform_t& u : globals.uniforms) {
        if (strcmp(u.name, "demo_pace"))
            continue;
        switch (u.type) {
        case storage_t::type_str:
            *text = u.value.str;
            return u.value.str != nullptr;
        case storage_t::type_float:
            *hz = u.value.f;
            return true;
        case storage_t::type_int:
            *hz = u.value.i;
            return true;
        default:
            return false;
        }
    }
    return false;
}

double pace_rate(int display_hz)
{
    static const char* said;   // the text last reported as not a rate
    double fallback = display_hz > 0 ? display_hz : default_hz;
    double hz = 0;
    const char* text;
    if (!stored_pace(&hz, &text))
        return fallback;
    if (text) {
        char* end;
        errno = 0;
        hz = strtod(text, &end);
        bool good = end != text && *end == '\0' && errno == 0;
        if (!good || !std::isfinite(hz) || hz < 0) {
            if (said != text) {
                fprintf(stderr, "demo_pace '%s' is not a rate in Hz (0 for none); pacing at %g Hz\n", text,
                        fallback);
                fflush(stderr);
                said = text;
            }
            return fallback;
        }
        return hz;
    }
    return std::isfinite(hz) && hz >= 0 ? hz : fallback;
}
