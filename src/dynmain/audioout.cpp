// audioout.cpp -- the SDL audio device that plays the soundtrack, and how far its play has got
#include "audioout.h"
#include "soundtrack.h"

#include <SDL.h>
#include <cstdio>
#include <cstring>

static const int rate = audio_rate;
static const int buffer_frames = 1024;   // 21.3 ms at 48 kHz

// Shared with the device's thread, under SDL's device lock: the callback
// holds it while it copies one buffer, the main thread while it copies or
// sets these few values.
static struct {
    const int16_t* pcm;
    int64_t frames;
    int64_t lo, hi;      // the loop; hi <= lo: none
    int64_t next;        // raw sample handed out next
    int64_t cbstart;     // raw sample the last buffer began at
    Uint64 cbwhen;       // performance counter at that buffer
    bool fresh;          // no buffer handed out since the last move
    bool paused;
    Uint64 seen;         // performance counter when the main thread last asked
} shared;

// Frames that stop for this long (a sequencer that crashed and is not
// called again, a host that hangs) stop the music with them, at its place.
static const double stall_seconds = 1.0;

static SDL_AudioDeviceID device;
static int obtained_frames;
static double floor_heard;   // main thread: the last answer of audio_heard

// Fills one buffer: no allocation, no file, nothing but copies.
static void fill(void*, Uint8* stream, int len)
{
    int16_t* out = (int16_t*)stream;
    int n = len / 4;
    Uint64 now = SDL_GetPerformanceCounter();
    if (shared.paused || (double)(now - shared.seen) > stall_seconds * (double)SDL_GetPerformanceFrequency()) {
        memset(stream, 0, (size_t)len);
        shared.fresh = true;
        return;
    }
    shared.cbstart = shared.next;
    shared.cbwhen = now;
    shared.fresh = false;
    for (int i = 0; i < n;) {
        int64_t r = shared.next, m = r, run = n - i;
        if (shared.hi > shared.lo && r >= shared.hi) {
            m = shared.lo + (r - shared.lo) % (shared.hi - shared.lo);
            if (run > shared.hi - m)
                run = shared.hi - m;
        } else if (shared.hi > shared.lo && run > shared.hi - r) {
            run = shared.hi - r;
        }
        if (m < shared.frames) {
            if (run > shared.frames - m)
                run = shared.frames - m;
            memcpy(out + 2 * i, shared.pcm + 2 * m, (size_t)run * 4);
        } else {
            memset(out + 2 * i, 0, (size_t)run * 4);
        }
        shared.next += run;
        i += (int)run;
    }
}

bool audio_open(const int16_t* samples, int64_t frames, int64_t loop_lo, int64_t loop_hi, int64_t at, bool paused,
                char* why, size_t whylen)
{
    if (device)
        audio_close();
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        snprintf(why, whylen, "%s", SDL_GetError());
        return false;
    }
    shared.pcm = samples;
    shared.frames = frames;
    shared.lo = loop_lo;
    shared.hi = loop_hi;
    shared.next = shared.cbstart = at;
    shared.cbwhen = shared.seen = SDL_GetPerformanceCounter();
    shared.fresh = true;
    shared.paused = paused;
    floor_heard = (double)at;
    SDL_AudioSpec want, got;
    memset(&want, 0, sizeof want);
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = buffer_frames;
    want.callback = fill;
    // SDL converts for a device that wants another format or buffer.
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
    if (!device) {
        snprintf(why, whylen, "%s", SDL_GetError());
        return false;
    }
    obtained_frames = got.samples ? got.samples : buffer_frames;
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void audio_close()
{
    if (device)
        SDL_CloseAudioDevice(device);
    device = 0;
}

bool audio_isopen()
{
    return device != 0;
}

unsigned audio_device()
{
    return device;
}

int audio_buffer_frames()
{
    return obtained_frames;
}

const char* audio_driver()
{
    const char* d = SDL_GetCurrentAudioDriver();
    return d ? d : "none";
}

double audio_heard()
{
    if (!device)
        return floor_heard;
    Uint64 now = SDL_GetPerformanceCounter();
    SDL_LockAudioDevice(device);
    int64_t start = shared.cbstart;
    Uint64 when = shared.cbwhen;
    bool hold = shared.fresh || shared.paused;
    shared.seen = now;
    SDL_UnlockAudioDevice(device);
    if (hold)
        return floor_heard;
    double since = now > when ? (double)(now - when) * rate / (double)SDL_GetPerformanceFrequency() : 0.0;
    if (since > obtained_frames)
        since = obtained_frames;   // the device is late: wait for its next buffer
    double h = (double)(start - obtained_frames) + since;
    if (h > floor_heard)
        floor_heard = h;
    return floor_heard;
}

int64_t audio_next()
{
    if (!device)
        return (int64_t)floor_heard;
    SDL_LockAudioDevice(device);
    int64_t n = shared.next;
    SDL_UnlockAudioDevice(device);
    return n;
}

void audio_hold(double heard)
{
    floor_heard = heard;
}

void audio_seek(int64_t at)
{
    if (device) {
        SDL_LockAudioDevice(device);
        shared.next = at;
        shared.fresh = true;
        shared.seen = SDL_GetPerformanceCounter();
        SDL_UnlockAudioDevice(device);
    }
    floor_heard = (double)at;
}

void audio_pause(bool paused, double heard)
{
    if (device) {
        SDL_LockAudioDevice(device);
        shared.paused = paused;
        shared.fresh = true;
        shared.seen = SDL_GetPerformanceCounter();
        SDL_UnlockAudioDevice(device);
    }
    floor_heard = heard;
}
