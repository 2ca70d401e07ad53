// dynmain.cpp -- the sequencer's frame: clock, scene, effect, text, presenting
#include "clock.h"
#include "config.h"
#include "controls.h"
#include "dyneff.h"
#include "editmode.h"
#include "hostglobals.h"
#include "editorlink.h"
#include "live.h"
#include "options.h"
#include "overlay.h"
#include "plugin.h"
#include "present.h"
#include "searchpath.h"
#include "sequence.h"
#include "store.h"
#include "textdraw.h"

#include <SDL.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

static const float fixed_step = 1.0f / 60.0f;   // the host's --fixedfps step

static options_t opts;
static bool quit_posted;
static const char* missing_said;   // the missing effect last reported
static unsigned synced;            // the track set's version the scenes' times were read at

// Sequence time for an unwrapped time: a looped scene starts over at its end.
static float looped(float t)
{
    if (opts.scene < 0)
        return t;
    const scene_t& sc = scenes[opts.scene];
    if (!(sc.end > sc.start))
        return t;   // an editor took the scene's key away
    return sc.start + fmodf(t - sc.start, sc.end - sc.start);
}

static int scene_of(float t)
{
    return opts.scene >= 0 ? opts.scene : sceneat(t);
}

// Asks the host to quit once the end is reached. In a --fixedfps run the quit
// is posted one frame early: the host runs the frame it arrives in, so the run
// writes exactly (end - start) * 60 frames.
static void endcheck(float since, float t)
{
    if (quit_posted || !std::isfinite(opts.end) || editmode_holds_end())
        return;
    bool done;
    if (config::fixedfps)
        done = floor(since / fixed_step + 0.5) >= floor((opts.end - opts.start) / fixed_step + 0.5) - 1;
    else
        done = t >= opts.end;
    if (done) {
        SDL_Event e;
        memset(&e, 0, sizeof e);
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
        quit_posted = true;
    }
}

// Runs the effect into the target; false when its plug-in is not there, not
// loadable or crashed (*crashed then says how, "SIGSEGV in run"). The record
// is fetched once through the loader and then found under its name in the
// store.
static bool runeffect(const char* name, const char** crashed)
{
    *crashed = nullptr;
    dyneff_t* e = (dyneff_t*)globals.getptr(name);
    if (!e) {
        char path[256];
        if (!plugin_file(name, path, sizeof path))
            return false;
        e = misc_t::hoidaeffu(&globals, name);
    }
    e->run();
    if (e->crashed[0])
        *crashed = e->crashed;
    return e->runfn != nullptr;
}

// A black frame naming the effect that is not there (or crashed), with the
// time running.
static void placeholder(SDL_Surface* target, const char* name, const char* crashed, float t)
{
    if (!missing_said || strcmp(missing_said, name)) {
        fprintf(stderr, "dynmain: no effect '%s'; showing its name\n", name);
        fflush(stderr);
        missing_said = name;
    }
    SDL_FillRect(target, nullptr, 0);
    char line[96];
    if (crashed)
        snprintf(line, sizeof line, "%s\ncrashed: %s\n%.2f s", name, crashed, t);
    else
        snprintf(line, sizeof line, "%s: not loaded\n%.2f s", name, t);
    text_draw(target, (target->w - text_width(line)) / 2, target->h / 2 - text_row, line);
}

// The --debug keys: move the clock, or stop it.
static void control(float t)
{
    unsigned k = controls_pressed();
    if (!k)
        return;
    int i = scene_of(looped(t));
    float local = looped(t) - scenes[i].start, to = t;
    if (k & control_back)
        to -= 5.0f;
    if (k & control_forward)
        to += 5.0f;
    if (opts.scene < 0 && (k & control_prevscene))
        to = scenes[local < 1.0f && i > 0 ? i - 1 : i].start;
    if (opts.scene < 0 && (k & control_nextscene) && i + 1 < scene_count)
        to = scenes[i + 1].start;
    float lo = opts.scene >= 0 ? scenes[opts.scene].start : 0.0f;
    to = to < lo ? lo : to;
    if (to != t) {
        clock_set(to);
        fprintf(stderr, "dynmain: moved to %.3f s\n", looped(to));
    }
    if (k & control_pause) {
        bool paused = !clock_paused();
        clock_pause(paused, to);
        fprintf(stderr, "dynmain: %s at %.3f s\n", paused ? "paused" : "running", looped(to));
    }
    fflush(stderr);
}

static void drawframe(int i, float t, SDL_Surface* window, SDL_Surface* target, SDL_Surface* image);

static void say_scene(int i, float t)
{
    if (globals.get("dynmain_scene") == i + 1)
        return;
    globals.add("dynmain_scene", i + 1);
    fprintf(stderr, "dynmain: scene %s at %.3f s\n", scenes[i].name, t);
    fflush(stderr);
}

// With --debug, a line at the first frame of each bar: where the picture is
// against the music's grid.
static void say_bar(float t)
{
    int bar = (int)floorf(t / sequence_bar());
    if (globals.get("dynmain_bar") == bar + 1)
        return;
    globals.add("dynmain_bar", bar + 1);
    fprintf(stderr, "dynmain: bar %d at %.3f s\n", bar, t);
    fflush(stderr);
}

// Where the tracks are read from and saved to: --global sync_dir DIR, else
// data/sync (the installed copy when the working directory has none).
static const char* sync_dir()
{
    static char installed[256];
    const char* d = globals.getstr("sync_dir");
    return d ? d : data_file("data/sync", installed, sizeof installed);
}

void mod_first()
{
    sequence_open(sync_dir());
    synced = sequence_tracks().version;
    opts = readoptions();
    quit_posted = false;
    missing_said = nullptr;
    text_load(opts.font);
    if (config::debug && !config::fixedfps)
        controls_start();
    globals.addptr("print", text_loaded() ? (void*)text_draw : nullptr);
    if (!globals.get("dynmain_said")) {
        globals.add("dynmain_said", 1);
        fprintf(stderr, "dynmain: sequence from %.3f s to %.3f s\n", opts.start, opts.end);
        fprintf(stderr, "dynmain: scenes:");
        for (int i = 0; i < scene_count; i++)
            fprintf(stderr, " %s %.3f", scenes[i].name, scenes[i].start);
        fprintf(stderr, ", end %.3f\n", sequence_length());
    }
    fflush(stderr);
    // Load the effects now rather than stall the frame a scene starts in.
    for (int i = 0; i < scene_count; i++) {
        char path[256];
        if (!globals.getptr(scenes[i].effect) && plugin_file(scenes[i].effect, path, sizeof path))
            misc_t::hoidaeffu(&globals, scenes[i].effect);
    }
    // The music starts once the rest is loaded.
    bool reloaded = globals.get("dynmain_clock");
    clock_first(opts);
    editmode_first(opts);
    if (reloaded) {
        float t = looped(opts.start + clock_since());
        fprintf(stderr, "dynmain: reloaded at %.3f s in scene %s\n", t, scenes[scene_of(t)].name);
        fflush(stderr);
    }
}

// A sync editor's edits, and its moves of the clock; it is told the row.
// Not in a --fixedfps run: the link is off there.
static void follow_editor(float raw)
{
    trackset_t& s = sequence_tracks();
    syncasked_t a;
    sync_editor().frame(s, s.grid.row_at(looped(raw)), !clock_paused(), &a);
    float to = raw;
    if (a.seek) {
        to = (float)s.grid.seconds_at(a.row);
        clock_set(to);
    }
    if (a.pause && a.paused != clock_paused())
        clock_pause(a.paused, to);
}

// Tracks changed on disk or by an editor: the scenes' times follow.
static void follow_tracks()
{
    trackset_t& s = sequence_tracks();
    s.reload();
    if (s.version != synced) {
        synced = s.version;
        scenes_follow();
    }
}

void mod_run()
{
    float since = clock_since();
    float raw = opts.start + since;
    if (!config::fixedfps) {
        follow_editor(raw);
        since = clock_since();
        raw = opts.start + since;
    }
    follow_tracks();
    if (config::debug && !config::fixedfps) {
        if (editmode_on())
            controls_pressed();   // the editor has the keys
        else
            control(raw);
        since = clock_since();
        raw = opts.start + since;
    }
    editmode_input(looped(raw));
    since = clock_since();
    raw = opts.start + since;
    endcheck(since, raw);
    float t = looped(raw);
    int i = scene_of(t);
    sync_setrow(sequence_tracks().grid.row_at(t));
    say_scene(i, t);
    if (config::debug)
        say_bar(t);

    SDL_Surface* window = editmode_window(SDL_GetWindowSurface(g_window));
    // The scene's render size; the effects read it as config::quality_reso
    // for this frame, which gets the host's value back at the end.
    const int qw = config::quality_reso[0], qh = config::quality_reso[1];
    int vw = qw, vh = qh;
    editmode_render_size(&vw, &vh, scenes[i].sizing == size_full);
    const rendersize_t rs = scene_size(i, vw, vh);
    SDL_Surface* target = present_target(window, rs.w, rs.h);
    SDL_Surface* image = present_band(target, rs.band_y, rs.band_h);
    if (!image)
        return;
    config::quality_reso[0] = rs.w;
    config::quality_reso[1] = rs.band_h;
    drawframe(i, t, window, target, image);
    config::quality_reso[0] = qw;
    config::quality_reso[1] = qh;
}

// One frame of scene i at sequence time t: the effect into image (rows of
// target), the mixing and captions over target, and target to the window.
static void drawframe(int i, float t, SDL_Surface* window, SDL_Surface* target, SDL_Surface* image)
{
    const scene_t& sc = scenes[i];
    shot_t shot = sceneshot(i, t);
    // Titles keep their share of the frame; the overlay its share of the window.
    const int tshort = target->w < target->h ? target->w : target->h;
    const int wshort = window ? (window->w < window->h ? window->w : window->h) : design_lines;
    text_scale((float)tshort / design_lines, (float)(wshort > design_lines ? wshort : design_lines) / design_lines);
    globals.addptr("image", image);
    globals.addf("effutime", shot.effutime);
    globals.addptr("print", text_loaded() ? (void*)text_draw : nullptr);
    text_ink(sc.ink);
    Uint64 clock0 = SDL_GetPerformanceCounter();
    const char* crashed;
    if (runeffect(sc.effect, &crashed)) {
        missing_said = nullptr;
        // rotosat leaves its last row as it was: repeat the row above.
        if (!strcmp(sc.effect, "rotosat") && image->h >= 2)
            memcpy((uint8_t*)image->pixels + (size_t)(image->h - 1) * image->pitch,
                   (uint8_t*)image->pixels + (size_t)(image->h - 2) * image->pitch,
                   (size_t)image->w * 4);
    } else {
        placeholder(image, sc.effect, crashed, t);
    }
    Uint64 clock1 = SDL_GetPerformanceCounter();
    if (shot.dissolve >= 0.0f)
        present_dissolve(target, shot.dissolve);
    present_fade(target, shot.bright, shot.fadeto);
    if (shot.title > 0.0)
        scene_names(target, shot.title, sc.ink);
    Uint64 clock2 = SDL_GetPerformanceCounter();
    present_scale(target, window);
    text_ink(0xFFFFFF);
    if (config::debug)
        overlay_draw(window, sc.name, t - sc.start, sc.end - sc.start, t);
    editmode_present();
    if (config::debug) {
        Uint64 clock3 = SDL_GetPerformanceCounter();
        double ms = 1000.0 / (double)SDL_GetPerformanceFrequency();
        stagetimes_t times;
        times.effect = (double)(clock1 - clock0) * ms;
        times.mix = (double)(clock2 - clock1) * ms;
        times.present = (double)(clock3 - clock2) * ms;
        overlay_count(sc.name, times);
    }
}

void mod_last()
{
    // The next object brings its own routine and target.
    globals.addptr("print", nullptr);
    globals.addptr("image", nullptr);
    present_release();
    text_unload();
    controls_stop();
    editmode_last();
    clock_last();
}
