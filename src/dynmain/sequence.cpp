// sequence.cpp -- the demo's scenes: when each runs, its effect, its control keys
#include "sequence.h"
#include "beatgrid.h"
#include "store.h"
#include "textdraw.h"

#include <SDL.h>
#include <cmath>
#include <cstring>

static float clamp01(float x)
{
    return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
}

// The beat grid in the scenes' float seconds.
static const float beat = (float)beatgrid::beat_seconds, bar = (float)beatgrid::bar_seconds;

// How far into its beat (0..1) a time t seconds after a beat line is, and how many beats are whole.
static float beatphase(float t, int* whole)
{
    float b = floorf(t / beat);
    *whole = (int)b;
    return t / beat - b;
}

// swquad's render buffer doubles on each bar line of the swquad scene, from
// the opening's coarse 4 pixels to 256 from the eighth bar of the music (14 s) on.
static void swquad_keys(float t, float, shot_t* shot)
{
    int steps = (int)floorf(t / bar) - 1;
    steps = steps < 0 ? 0 : steps > 6 ? 6 : steps;
    globals.add("swrender_size", 4 << steps);
    shot->effutime = t;
}

// The captured desktop stays for a moment, then dissolves into swquad.
static void opening_keys(float t, float local, shot_t* shot)
{
    swquad_keys(t, local, shot);
    shot->dissolve = clamp01((local - 0.25f) / 3.5f);
}

// rotosat runs ten seconds into its own time when the scene cuts in.
static const float rotosat_lead = 10.0f;
// Each scene starts on its section's bar of the music.
static constexpr float section_start(int i)
{
    return (float)beatgrid::bar_time(beatgrid::sections[i].bar);
}
static const float rotozoom_start = section_start(2);

// On each beat of the full groove (the kick) the rotozoom's time is pushed
// forward by kick_push seconds: a surge at the hit that eases out within
// half a beat. The pushes add up; the radial warp goes on from their sum.
static const float kick_push = 0.2f;
static const float rotozoom_beats = (float)((beatgrid::sections[3].bar - beatgrid::sections[2].bar) *
                                           beatgrid::beats_per_bar);

static float kicked(float local)
{
    int whole;
    float f = beatphase(local, &whole) * 2.0f;
    f = f > 1.0f ? 1.0f : f;
    float ease = 1.0f - (1.0f - f) * (1.0f - f) * (1.0f - f);
    return kick_push * ((float)whole + ease);
}

static void rotozoom_keys(float t, float local, shot_t* shot)
{
    globals.add("rotosateff", 0);
    globals.add("sattrans", 0);
    globals.addf("antitime", rotozoom_start - rotosat_lead);
    shot->effutime = t + kicked(local);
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
    shot->effutime = t + kick_push * rotozoom_beats;
    // The breakdown's down-beat: a white flash that dies away within a beat.
    if (local < beat) {
        float w = 1.0f - local / beat;
        shot->bright = 1.0f - 0.75f * w * w;
        shot->fadeto = 0xFFFFFF;
    }
}

// The greetings type out from the scene's second bar, in time: on each beat
// a burst of six characters, one on each of its first six 32nd notes, then
// a rest (twelve characters a second).
static const float greetings_start = section_start(4);
static const int burst = 6;

static void greetings_keys(float t, float local, shot_t* shot)
{
    int typed = 0;
    if (local >= bar) {
        int whole;
        int step = (int)(beatphase(local - bar, &whole) * 8.0f);
        typed = whole * burst + (step < burst ? step + 1 : burst);
    }
    globals.add("handmode", typed ? 1 + typed : 0);
    shot->effutime = t - greetings_start + 2.0f;
}

// The demo's and the group's names, as the window title has them.
static const char demo_name[] = "NIGHTFOLD";
static const char group_line[] = "by BRASSWING";

// Colours of the text: brass for the names, and a tint for each scene's own text.
static const uint32_t brass = 0xFFC65A;
static const uint32_t moonlight = 0xC8DCFF;   // the cool blue of the swquad margins
static const uint32_t ember = 0xFFE2A8;       // warm, against the greetings' blue band

// 0..1 up from a to b, flat after: a ramp for fading in.
static float ramp(float t, float a, float b)
{
    return clamp01((t - a) / (b - a));
}

// The names in the middle of the target, the demo's over the group's, in
// the title faces; opacity 0..1.
static void names(SDL_Surface* target, float opacity, uint32_t sub)
{
    int a = (int)(opacity * 256.0f);
    const int title_row = text_row_of(text_title);
    int y = target->h / 2 - (title_row + text_row_of(text_subtitle)) / 2;
    text_draw_in(target, (target->w - text_width_in(demo_name, text_title)) / 2, y, demo_name, text_title, brass, a);
    text_draw_in(target, (target->w - text_width_in(group_line, text_subtitle)) / 2, y + title_row, group_line,
                 text_subtitle, sub, a);
}

// The title comes up over the desktop as it starts to dissolve and goes
// before the effect has the whole screen.
static void opening_caption(SDL_Surface* target, float local)
{
    float o = ramp(local, 0.3f, 1.1f) * (1.0f - ramp(local, 2.8f, 3.8f));
    if (o > 0.0f)
        names(target, o, moonlight);
}

// The greetings dim to a glimmer; then, without their text, the hand goes on
// tumbling faintly under the end card.
static const float end_dim = 1.8f, end_glow = 3.2f, end_fade = 0.5f,
                   end_length = (float)((beatgrid::end_bar - beatgrid::sections[5].bar) * beatgrid::bar_seconds);

static void end_keys(float t, float local, shot_t* shot)
{
    const float low = 0.12f, glow = 0.3f;
    globals.add("handmode", local < end_dim ? 1 << 20 : 0);
    shot->effutime = t - greetings_start + 2.0f;
    if (local < end_dim)
        shot->bright = 1.0f - (1.0f - low) * ramp(local, 0.0f, end_dim);
    else
        shot->bright = low + (glow - low) * ramp(local, end_dim, end_glow);
    shot->bright *= clamp01((end_length - local) / end_fade);
}

// The end card: the names, brought up as the greetings go, out with the picture.
static void end_caption(SDL_Surface* target, float local)
{
    float o = ramp(local, end_dim - 0.6f, end_dim + 0.4f) * clamp01((end_length - local) / end_fade);
    if (o > 0.0f)
        names(target, o, ember);
}

const scene_t scenes[] = {
    {"opening", "swquad", section_start(0), section_start(1), 0.0f, 0.0f, 0, moonlight, opening_keys, opening_caption,
     size_design_band},
    {"swquad", "swquad", section_start(1), section_start(2), 0.0f, 0.5f, 0xFFFFFF, moonlight, swquad_keys, nullptr,
     size_design_band},
    {"rotozoom", "rotosat", rotozoom_start, section_start(3), 0.8f, 0.0f, 0xFFFFFF, brass, rotozoom_keys, nullptr,
     size_full},
    {"radial", "rotosat", section_start(3), greetings_start, 0.0f, 0.8f, 0, brass, radial_keys, nullptr, size_full},
    {"greetings", "handgrid", greetings_start, section_start(5), 0.6f, 0.0f, 0, ember, greetings_keys, nullptr,
     size_design},
    {"end", "handgrid", section_start(5), (float)beatgrid::bar_time(beatgrid::end_bar), 0.0f, 0.0f, 0, ember, end_keys,
     end_caption, size_design},
};
static_assert(sizeof scenes / sizeof scenes[0] == beatgrid::section_count, "one scene per section of the music");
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

rendersize_t scene_size(int i, int qw, int qh)
{
    rendersize_t r = {qw, qh, 0, qh};
    if (scenes[i].sizing == size_full)
        return r;
    // The short side brought down to design_lines, the shape kept (rounded
    // to the nearest pixel); never up.
    const long shortside = qw < qh ? qw : qh;
    if (shortside > design_lines) {
        r.w = (int)(((long)qw * design_lines + shortside / 2) / shortside);
        r.h = (int)(((long)qh * design_lines + shortside / 2) / shortside);
    }
    r.band_h = r.h;
    if (scenes[i].sizing == size_design_band && r.h > r.w) {
        r.band_h = r.w;
        r.band_y = (r.h - r.w) / 2;
    }
    return r;
}

shot_t sceneshot(int i, float t)
{
    const scene_t& sc = scenes[i];
    float local = t - sc.start;
    shot_t shot;
    sc.keys(t, local, &shot);
    float fade = 1.0f;
    if (sc.fadein > 0.0f)
        fade *= clamp01(local / sc.fadein);
    if (sc.fadeout > 0.0f)
        fade *= clamp01((sc.end - t) / sc.fadeout);
    // The scene's own fade goes through its colour; a flash of its keys keeps its own.
    if (fade < 1.0f)
        shot.fadeto = sc.fadecolour;
    shot.bright *= fade;
    return shot;
}
