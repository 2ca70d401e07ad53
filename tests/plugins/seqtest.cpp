// seqtest.cpp -- scripted sequencer for the host's end-to-end tests
//
// Store keys (set with --global KEY VALUE):
//   seq_log     file that gets one line per frame: the frame's number, time,
//               window and render sizes, aspect and windowed flag
//   seq_script  "N:cmd[,cmd...] ..." -- commands run in frame N (from 1):
//               f, esc, q, quit, focuslost, focusgained, resize=WxH (the
//               event only), size=WxH (the window itself), sleep=MS, crash (a
//               segmentation fault that ends the host, as a fault in its
//               own code would)
//   seq_banner  a line printed on standard error at the first frame
//   seq_effect  an effect to run each frame into a render-size target that
//               is scaled onto the window
//   seq_shift   seconds added to the frame time to make the effect time
//   seq_ints    "KEY=N ..." int keys set before the effect runs; "KEY=N+R"
//               rises by R every frame, from N in frame 1
//   seq_floats  "KEY=X ..." float keys set before the effect runs (also X+R)
//   seq_showcapture  when set, the desktop capture is put on the window
//               again at the start of every frame (a compositor that sizes a
//               new window late makes its surface again, blank)
#include "config.h"
#include "dyneff.h"
#include "hostglobals.h"
#include "plugin.h"
#include "store.h"

#include <SDL.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static FILE* logfile;
static int frame;
static SDL_Surface* target;

static void pushkey(SDL_Keycode sym)
{
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(g_window);
    e.key.keysym.sym = sym;
    SDL_PushEvent(&e);
}

static void pushwindow(Uint8 event, int data1, int data2)
{
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(g_window);
    e.window.event = event;
    e.window.data1 = data1;
    e.window.data2 = data2;
    SDL_PushEvent(&e);
}

static void command(const char* c, size_t n)
{
    int a = 0, b = 0;
    if (n == 1 && c[0] == 'f') {
        pushkey(SDLK_f);
    } else if (n == 3 && !strncmp(c, "esc", 3)) {
        pushkey(SDLK_ESCAPE);
    } else if (n == 1 && c[0] == 'q') {
        pushkey(SDLK_q);
    } else if (n == 4 && !strncmp(c, "quit", 4)) {
        SDL_Event e;
        memset(&e, 0, sizeof e);
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
    } else if (n == 9 && !strncmp(c, "focuslost", 9)) {
        pushwindow(SDL_WINDOWEVENT_FOCUS_LOST, 0, 0);
    } else if (n == 11 && !strncmp(c, "focusgained", 11)) {
        pushwindow(SDL_WINDOWEVENT_FOCUS_GAINED, 0, 0);
    } else if (!strncmp(c, "resize=", 7) && sscanf(c + 7, "%dx%d", &a, &b) == 2) {
        pushwindow(SDL_WINDOWEVENT_RESIZED, a, b);
    } else if (!strncmp(c, "size=", 5) && sscanf(c + 5, "%dx%d", &a, &b) == 2) {
        SDL_SetWindowSize(g_window, a, b);
    } else if (!strncmp(c, "sleep=", 6)) {
        SDL_Delay((Uint32)atoi(c + 6));
    } else if (n == 5 && !strncmp(c, "crash", 5)) {
        signal(SIGSEGV, SIG_DFL);   // past the host's fault guard: the host dies of it
        raise(SIGSEGV);
    } else {
        fprintf(stderr, "seqtest: unknown command '%.*s'\n", (int)n, c);
    }
}

// Runs the commands scripted for this frame.
static void script(const char* s)
{
    while (s && *s) {
        char* end;
        long n = strtol(s, &end, 10);
        if (*end != ':')
            return;
        s = end + 1;
        size_t len = strcspn(s, " ");
        if (n == frame) {
            for (const char* c = s; c < s + len;) {
                size_t clen = strcspn(c, ", ");
                command(c, clen);
                c += clen + (c[clen] == ',');
            }
        }
        s += len;
        s += strspn(s, " ");
    }
}

// Sets the store keys listed as "KEY=VALUE ..." with their own type.
static void setkeys(const char* list, bool floats)
{
    while (list && *list) {
        list += strspn(list, " ");
        size_t keylen = strcspn(list, "= ");
        if (list[keylen] != '=')
            return;
        char key[16] = {};
        memcpy(key, list, keylen < 15 ? keylen : 15);
        char* end;
        double v = floats ? strtof(list + keylen + 1, &end) : strtol(list + keylen + 1, &end, 10);
        // "KEY=N+R": rises by R every frame from N in frame 1.
        if (*end == '+')
            v += (floats ? strtof(end + 1, &end) : strtol(end + 1, &end, 10)) * (double)(frame - 1);
        if (floats)
            globals.addf(key, (float)v);
        else
            globals.add(key, (int)v);
        list = end;
    }
}

// Runs the effect into a render-size target and scales it onto the window.
static void runeffect(const char* name)
{
    int w = config::quality_reso[0], h = config::quality_reso[1];
    if (!target || target->w != w || target->h != h) {
        SDL_FreeSurface(target);
        target = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        // The fourth byte is not coverage: effects leave it zero or carry into it.
        SDL_SetSurfaceBlendMode(target, SDL_BLENDMODE_NONE);
    }
    globals.addptr("image", target);
    const char* shift = globals.getstr("seq_shift");
    globals.addf("effutime", g_frametime + (shift ? strtof(shift, nullptr) : 0.0f));
    setkeys(globals.getstr("seq_ints"), false);
    setkeys(globals.getstr("seq_floats"), true);
    misc_t::hoidaeffu(&globals, name)->run();
    SDL_BlitScaled(target, nullptr, SDL_GetWindowSurface(g_window), nullptr);
    SDL_UpdateWindowSurface(g_window);
}

void mod_first()
{
    const char* path = globals.getstr("seq_log");
    if (path && !logfile)
        logfile = fopen(path, "w");
}

void mod_run()
{
    frame++;
    const char* banner = globals.getstr("seq_banner");
    if (banner && frame == 1) {
        fprintf(stderr, "%s\n", banner);
        fflush(stderr);
    }
    if (logfile) {
        fprintf(logfile, "run %d t=%.9g reso=%dx%d q=%dx%d aspect=%.9g windowed=%d\n", frame,
                g_frametime, config::reso[0], config::reso[1], config::quality_reso[0],
                config::quality_reso[1], g_aspect, (int)config::windowed);
        fflush(logfile);
    }
    if (globals.getstr("seq_showcapture") && ximgsurf) {
        SDL_BlitScaled(ximgsurf, nullptr, SDL_GetWindowSurface(g_window), nullptr);
        SDL_UpdateWindowSurface(g_window);
    }
    script(globals.getstr("seq_script"));
    const char* effect = globals.getstr("seq_effect");
    if (effect)
        runeffect(effect);
}

void mod_last()
{
}
