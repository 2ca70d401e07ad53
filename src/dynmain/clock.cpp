// clock.cpp -- the sequence's clock: the music's samples while it plays, the frame time otherwise
#include "clock.h"
#include "audioout.h"
#include "config.h"
#include "hostglobals.h"
#include "sequence.h"
#include "soundtrack.h"
#include "store.h"

#include <SDL.h>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

const char* const music_default = "data/nightfold.ogg";

static const float fixed_step = 1.0f / 60.0f;   // the host's --fixedfps step
static const double rate = audio_rate;

// The store keeps what outlives a reload: "dynmain_music" 0 while undecided,
// 1 while the music plays, -1 when the sequence runs on frame time; the
// decoded samples ("dynmain_pcm", "dynmain_frames"), the device's next
// sample ("dynmain_next") and the heard one ("dynmain_heard") at the last
// close. The frame clock's base ("dynmain_base") and the pause
// ("dynmain_pause", "dynmain_held": seconds since the start) serve both.
// "dynmain_dev" is the open device's number, 0 once it is closed.
static bool music;
static float start;
static options_t opts;

static void say(const char* fmt, const char* a = "", const char* b = "")
{
    fprintf(stderr, fmt, a, b);
    fflush(stderr);
}

// The audio libraries may print their own complaints on standard error
// while a device is looked for; the sequencer's line says why instead.
static bool open_quietly(const soundtrack_t& t, int64_t at, double heard, bool paused, char* why, size_t n)
{
    fflush(stderr);
    int saved = dup(2), null = open("/dev/null", O_WRONLY);
    if (saved >= 0 && null >= 0)
        dup2(null, 2);
    if (null >= 0)
        close(null);
    // A looped scene loops its music too.
    int64_t lo = 0, hi = 0;
    if (opts.scene >= 0) {
        lo = llround(scenes[opts.scene].start * rate);
        hi = llround(scenes[opts.scene].end * rate);
    }
    bool ok = audio_open(t.samples, t.frames, lo, hi, at, paused, why, n);
    if (saved >= 0) {
        dup2(saved, 2);
        close(saved);
    }
    if (ok) {
        audio_hold(heard);
        globals.add("dynmain_dev", (int)audio_device());
    }
    return ok;
}

// Frame time: the base is set on the sequence's first frame.
static float frame_since()
{
    if (!globals.get("dynmain_clock")) {
        globals.add("dynmain_clock", 1);
        globals.addf("dynmain_base", g_frametime - (config::fixedfps ? fixed_step : 0.0f));
    }
    if (globals.get("dynmain_pause"))
        globals.addf("dynmain_base", g_frametime - globals.getf("dynmain_held"));
    return g_frametime - globals.getf("dynmain_base");
}

static soundtrack_t stored()
{
    soundtrack_t t;
    t.samples = (int16_t*)globals.getptr("dynmain_pcm");
    t.frames = (int64_t)globals.get_uint64("dynmain_frames");
    return t;
}

// Once per process: whether the music plays, and its samples.
static void decide()
{
    char why[512];
    if (!config::sound) {
        say("dynmain: no sound: --nosound; the sequence runs on frame time\n");
        globals.add("dynmain_music", -1);
        return;
    }
    if (config::fixedfps) {
        say("dynmain: no sound in a --fixedfps run; the sequence runs on frame time\n");
        globals.add("dynmain_music", -1);
        return;
    }
    const char* path = globals.getstr("demo_music");
    if (!path)
        path = music_default;
    const float length = sequence_length();
    soundtrack_t t;
    Uint64 c0 = SDL_GetPerformanceCounter();
    if (!soundtrack_decode(path, (int64_t)llround(length * rate), &t, why, sizeof why)) {
        fprintf(stderr, "dynmain: no sound: %s: %s; the sequence runs on frame time\n", path, why);
        fflush(stderr);
        globals.add("dynmain_music", -1);
        return;
    }
    double ms = (double)(SDL_GetPerformanceCounter() - c0) * 1000.0 / (double)SDL_GetPerformanceFrequency();
    int64_t at = llround(start * rate);
    if (!open_quietly(t, at, (double)at, false, why, sizeof why)) {
        fprintf(stderr, "dynmain: no sound: no audio device (%s); the sequence runs on frame time\n", why);
        fflush(stderr);
        soundtrack_free(&t);
        globals.add("dynmain_music", -1);
        return;
    }
    double secs = (double)t.frames / rate;
    fprintf(stderr, "dynmain: music %s: %.3f s from %d Hz, %d channel%s, decoded in %.0f ms", path, secs,
            t.source_rate, t.source_channels, t.source_channels == 1 ? "" : "s", ms);
    if (t.cut)
        fprintf(stderr, "; only the sequence's %.3f s are read", length);
    else if (secs < length)
        fprintf(stderr, "; silence after it");
    fprintf(stderr, "\n");
    fprintf(stderr, "dynmain: sound on SDL's %s driver, %d-sample buffers; the sequence follows the music\n",
            audio_driver(), audio_buffer_frames());
    fflush(stderr);
    globals.addptr("dynmain_pcm", t.samples);
    globals.add_uint64("dynmain_frames", (uint64_t)t.frames);
    globals.add("dynmain_music", 1);
    globals.add("dynmain_clock", 1);
}

// A sequencer that crashed was never asked to close its device: its code
// stays mapped, so its callback may run on, but the music must not play
// twice. Its place is the last one a frame kept.
static void close_orphan()
{
    if (int old = globals.get("dynmain_dev")) {
        SDL_CloseAudioDevice((SDL_AudioDeviceID)old);
        globals.add("dynmain_dev", 0);
        fprintf(stderr, "dynmain: closed the audio device the last sequencer left open\n");
        fflush(stderr);
    }
}

void clock_first(const options_t& o)
{
    opts = o;
    start = o.start;
    music = false;
    close_orphan();
    int state = globals.get("dynmain_music");
    if (state == 0) {
        decide();
        music = globals.get("dynmain_music") == 1;
        return;
    }
    if (state < 0)
        return;
    // A reloaded sequencer: the device again, where the old one was.
    char why[512];
    int64_t next = (int64_t)globals.get_uint64("dynmain_next");
    double heard = (double)globals.get_uint64("dynmain_heard");
    if (open_quietly(stored(), next, heard, globals.get("dynmain_pause") != 0, why, sizeof why)) {
        music = true;
        return;
    }
    fprintf(stderr, "dynmain: no sound: no audio device (%s); the sequence runs on frame time\n", why);
    fflush(stderr);
    globals.add("dynmain_music", -1);
    // The frame clock carries on from the music's place.
    globals.addf("dynmain_base", g_frametime - (float)(heard / rate - start));
}

void clock_last()
{
    if (!music)
        return;
    double heard = audio_heard();
    globals.add_uint64("dynmain_next", (uint64_t)audio_next());
    globals.add_uint64("dynmain_heard", (uint64_t)heard);
    audio_close();
    globals.add("dynmain_dev", 0);
    music = false;
}

bool clock_music()
{
    return music;
}

float clock_since()
{
    if (!music)
        return frame_since();
    if (globals.get("dynmain_pause"))
        return globals.getf("dynmain_held");
    // Kept every frame, for a sequencer that follows one that crashed.
    double heard = audio_heard();
    globals.add_uint64("dynmain_next", (uint64_t)audio_next());
    globals.add_uint64("dynmain_heard", (uint64_t)heard);
    return (float)(heard / rate - start);
}

void clock_set(float to)
{
    if (music)
        audio_seek(llround(to * rate));
    else
        globals.addf("dynmain_base", g_frametime - (to - start));
    globals.addf("dynmain_held", to - start);
}

bool clock_paused()
{
    return globals.get("dynmain_pause") != 0;
}

void clock_pause(bool paused, float to)
{
    globals.add("dynmain_pause", paused);
    globals.addf("dynmain_held", to - start);
    if (music)
        audio_pause(paused, (double)to * rate);
}
