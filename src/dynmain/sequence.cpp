// sequence.cpp -- the demo's scenes: when each runs, its effect, its control keys
#include "sequence.h"
#include "store.h"
#include "textdraw.h"

#include <SDL.h>
#include <cmath>
#include <cstring>

static float clamp01(float x)
{
    return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
}

// swquad's render buffer doubles every 2.5 s from a coarse 4 pixels to 256.
static void swquad_keys(float t, float, shot_t* shot)
{
    int steps = (int)(t / 2.5f);
    globals.add("swrender_size", 4 << (steps < 6 ? steps : 6));
    shot->effutime = t;
}

// The captured desktop stays for a moment, then dissolves into swquad.
static void opening_keys(float t, float local, shot_t* shot)
{
    swquad_keys(t, local, shot);
    shot->dissolve = clamp01((local - 0.25f) / 3.75f);
}

// rotosat runs ten seconds into its own time when the scene cuts in.
static const float rotosat_lead = 10.0f;
static const float rotozoom_start = 20.0f;

static void rotozoom_keys(float t, float, shot_t* shot)
{
    globals.add("rotosateff", 0);
    globals.add("sattrans", 0);
    globals.addf("antitime", rotozoom_start - rotosat_lead);
    shot->effutime = t;
}

// The radial warp replaces the rotozoom's rows one by one: a row keeps its
// old coordinates with chance 255/256 at first, then ever less, until every
// row follows the warp.
static void radial_keys(float t, float local, shot_t* shot)
{
    const float hold = 3.0f, fall = 7.0f;
    float keep = 255.0f * (1.0f - clamp01((local - hold) / fall));
    globals.add("rotosateff", 1);
    globals.add("sattrans", (int)keep);
    globals.addf("antitime", rotozoom_start - rotosat_lead);
    shot->effutime = t;
}

// The greetings type out at fifteen characters a second after a short wait.
static const float greetings_start = 50.0f;

static void greetings_keys(float t, float local, shot_t* shot)
{
    globals.add("handmode", local < 1.5f ? 0 : 1 + (int)((local - 1.5f) * 15.0f));
    shot->effutime = t - greetings_start + 2.0f;
}

// The hand goes on tumbling with the whole greetings shown, fading out.
static void end_keys(float t, float local, shot_t* shot)
{
    globals.add("handmode", 1 << 20);
    shot->effutime = t - greetings_start + 2.0f;
    shot->bright = 1.0f - clamp01(local / 4.0f);
}

static const char* const credits[] = {"NIGHTFOLD", "by BRASSWING"};

// The credits type out in the middle of the screen once the fade is half done.
static void end_caption(SDL_Surface* target, float local)
{
    int shown = (int)((local - 2.0f) * 12.0f);
    for (int i = 0; i < 2; i++) {
        char line[32];
        int n = (int)strlen(credits[i]);
        n = shown < n ? (shown < 0 ? 0 : shown) : n;
        shown -= n + 2;
        memcpy(line, credits[i], (size_t)n);
        line[n] = 0;
        int x = (target->w - text_width(credits[i])) / 2;
        int y = target->h / 2 - text_row + i * text_row;
        text_draw(target, x, y, line);
    }
}

const scene_t scenes[] = {
    {"opening", "swquad", 0.0f, 5.0f, 0.0f, 0.0f, opening_keys, nullptr},
    {"swquad", "swquad", 5.0f, 20.0f, 0.0f, 0.4f, swquad_keys, nullptr},
    {"rotozoom", "rotosat", rotozoom_start, 34.0f, 0.4f, 0.0f, rotozoom_keys, nullptr},
    {"radial", "rotosat", 34.0f, greetings_start, 0.0f, 0.5f, radial_keys, nullptr},
    {"greetings", "handgrid", greetings_start, 76.0f, 0.5f, 0.0f, greetings_keys, nullptr},
    {"end", "handgrid", 76.0f, 82.0f, 0.0f, 0.0f, end_keys, end_caption},
};
const int scene_count = sizeof scenes / sizeof scenes[0];

int findscene(const char* name)
{
    for (int i = 0; i < scene_count; i++)
        if (!strcmp(scenes[i].name, name))
            return i;
    return -1;
}

int sceneat(float t)
{
    int i = 0;
    while (i + 1 < scene_count && t >= scenes[i + 1].start)
        i++;
    return i;
}

shot_t sceneshot(int i, float t)
{
    const scene_t& sc = scenes[i];
    float local = t - sc.start;
    shot_t shot;
    sc.keys(t, local, &shot);
    if (sc.fadein > 0.0f)
        shot.bright *= clamp01(local / sc.fadein);
    if (sc.fadeout > 0.0f)
        shot.bright *= clamp01((sc.end - t) / sc.fadeout);
    return shot;
}
