// mainloop.cpp -- the frame loop: events, frame time, sequencer, frame dump
#include "mainloop.h"
#include "config.h"
#include "dyneff.h"
#include "faultguard.h"
#include "fpscounter.h"
#include "holdoff.h"
#include "hostglobals.h"
#include "pacer.h"
#include "pixelsurface.h"
#include "rawframes.h"
#include "teampool.h"
#include "teamsize.h"

#include "store.h"

#include <SDL.h>
#include <omp.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>

static const float fixed_step = 1.0f / 60.0f;       // 0.016666668
static const Uint32 toggle_holdoff_ms = 100;        // between fullscreen toggles
static const float throttle_period = 0.5f;          // seconds between throttled frames
static const Uint32 throttle_wait_ms = 100;
// How long the team's idle threads spin before they sleep: paced, through
// the short gaps between a frame's passes (after the frame they sleep);
// unpaced, through the gaps between frames too.
static const long long paced_spin_ns = 100000;
static const long long unpaced_spin_ns = 3000000;

// Loop state that lives for the whole process.
static holdoff_t toggle_holdoff;
static float fixed_clock = 0.0f;
static bool throttle_marked = false;
static float throttle_mark = 0.0f;
static int dump_counter = 0;
static pacer_t pacer;
static teamsize_t team;
static double team_sum;   // team sizes of the paced frames, summed
static int display_hz = -1;   // the window's display's refresh rate; -1 until read

// The refresh rate SDL reports for the display the window is on (0 when it
// reports none, as under Xvfb).
static int refresh_rate(SDL_Window* window)
{
    SDL_DisplayMode mode;
    int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0)
        return 0;
    return mode.refresh_rate > 0 ? mode.refresh_rate : 0;
}

// Switches between windowed and desktop fullscreen, at most once per
// holdoff; config::windowed follows only a successful switch.
static void toggle_fullscreen(SDL_Window* window)
{
    if (!toggle_holdoff.passed(SDL_GetTicks()))
        return;
    toggle_holdoff.arm(SDL_GetTicks(), toggle_holdoff_ms);
    printf("fs switch %i\n", (int)toggle_holdoff.deadline);
    if (config::windowed) {
        if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0)
            config::windowed = false;
    } else {
        if (SDL_SetWindowFullscreen(window, 0) == 0)
            config::windowed = true;
    }
}

// Drains the event queue. Returns true when a quit was asked for.
static bool drain_events(SDL_Window* window, bool* focused)
{
    bool quit = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            quit = true;
            break;
        case SDL_DISPLAYEVENT:
            display_hz = -1;   // a display changed: read the rate again
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_MOVED || e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED)
                display_hz = -1;
            if (e.window.event == SDL_WINDOWEVENT_RESIZED) {
                fprintf(stderr, "resized! to %i,%i\n", e.window.data1, e.window.data2);
                fflush(stderr);
                int w = e.window.data1, h = e.window.data2;
                window_pixels(window, &w, &h);   // on a scaled output: its pixels
                setresolution(w, h);
            } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                *focused = true;
            } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                *focused = false;
            }
            break;
        case SDL_KEYDOWN:
            if (e.key.keysym.sym == SDLK_ESCAPE || e.key.keysym.sym == SDLK_q)
                quit = true;
            else if (e.key.keysym.sym == SDLK_f)
                toggle_fullscreen(window);
            break;
        }
    }
    return quit;
}

// Writes the window surface to the next numbered BMP (or raw to the
// recorder's descriptor); a file that cannot be opened is skipped and its
// number used up.
static void dump_frame()
{
    if (config::rawframes_fd >= 0) {
        write_rawframe(config::rawframes_fd, SDL_GetWindowSurface(g_window), (uint32_t)dump_counter++);
        return;
    }
    char name[64];
    snprintf(name, sizeof name, "output%08X.bmp", dump_counter);
    SDL_RWops* out = SDL_RWFromFile(name, "wb");
    if (out)
        SDL_SaveBMP_RW(SDL_GetWindowSurface(g_window), out, 1);
    dump_counter++;
}

// Starts the watchdog: `--global watchdog SECONDS` (0 turns it off), off with
// --fixedfps, where a frame may take as long as it needs.
static void start_watchdog()
{
    double seconds = watchdog_default;
    if (const char* s = globals.getstr("watchdog")) {
        char* end;
        double v = strtod(s, &end);
        if (end == s || *end || !std::isfinite(v) || v < 0) {
            fprintf(stderr, "watchdog '%s' is not a time in seconds; %.1f s it is\n", s, watchdog_default);
            fflush(stderr);
        } else {
            seconds = v;
        }
    }
    watchdog_set(config::fixedfps ? 0 : seconds);
}

int mainloop(SDL_Window* window)
{
    faultguard_install();
    start_watchdog();
    // The sequencer plug-in: dynmain, or the one the store key "sequencer" names.
    const char* seqname = globals.getstr("sequencer");
    dyneff_t sequencer;
    sequencer.set(seqname && *seqname ? seqname : "dynmain");
    bool focused = true;
    fpscounter_t fps;
    team.most = omp_get_max_threads() < teampool_most ? omp_get_max_threads() : teampool_most;
    for (;;) {
        // Frames are paced to the screen (never in a fixed-frame-rate run):
        // the loop sleeps until this frame is due, before it reads the
        // events and the frame time, so both are as fresh as they can be.
        if (!config::fixedfps) {
            if (display_hz < 0)
                display_hz = refresh_rate(window);
            pacer.setrate(pace_rate(display_hz));
            pacer.wait();
        }
        bool quit = drain_events(window, &focused);
        if (config::fixedfps) {
            fixed_clock += fixed_step;
            g_frametime = fixed_clock;
        } else {
            g_frametime = (float)SDL_GetTicks() / 1000.0f;
        }
        bool runframe = true;
        if (!focused && config::laptopdev) {
            if (!throttle_marked) {
                throttle_mark = g_frametime;
                throttle_marked = true;
            }
            if (g_frametime - throttle_mark < throttle_period) {
                SDL_WaitEventTimeout(nullptr, throttle_wait_ms);
                runframe = false;
            } else {
                throttle_mark = g_frametime;
            }
        }
        if (runframe) {
            // The team's size for the frame, from the frames before and
            // the period (teamsize.h); every pass of the frame has it.
            const int64_t period = config::fixedfps ? 0 : pacer.period;
            const int n = team.choose(period);
            if (n != omp_get_max_threads())
                omp_set_num_threads(n);
            if (period > 0)
                team_sum += n;
            teampool_spin(period > 0 ? paced_spin_ns : unpaced_spin_ns);
            const int64_t start = pacer_now();
            sequencer.run();
            team.measured(period, pacer_now() - start);
            if (period > 0)
                teampool_rest();
            fps.run();
        }
        if (config::fixedfps)
            dump_frame();
        if (quit)
            break;
    }
    if (pacer.frames > 0) {
        fprintf(stderr, "paced frames: %ld, late: %ld, team: %.1f of %d threads on average\n", pacer.frames,
                pacer.late, team_sum / (double)pacer.frames, team.most);
        fflush(stderr);
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
