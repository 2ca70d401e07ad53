// fpscounter.cpp -- frame-rate report over three-second windows
#include "fpscounter.h"

#include <SDL.h>
#include <cstdio>

static const double report_window = 3.0;   // seconds averaged per report
static const double stall_limit = 5.0;     // longer gaps restart the window

void fpscounter_t::run()
{
    count((double)SDL_GetTicks() / 1000.0);
}

void fpscounter_t::count(double now)
{
    double elapsed = now - lasttime;
    if (elapsed > stall_limit) {
        lasttime = now;
        elapsed = 0;
    }
    if (elapsed > report_window) {
        fprintf(stderr, "frames on last sec: %.2f\n", frames / report_window);
        fflush(stderr);
        frames = 1;
        lasttime += report_window;
    } else {
        frames++;
    }
}
