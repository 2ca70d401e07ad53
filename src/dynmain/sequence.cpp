// sequence.cpp -- the demo's scenes, played from the sync tracks
//
// Every decision of when lives in the tracks (data/sync/): the scene cuts,
// the effects' control keys and times, the fades, the flash, the kicks, the
// title. This file names the scenes and reads the tracks for a frame.
#include "sequence.h"
#include "live.h"
#include "store.h"
#include "textdraw.h"

#include <SDL.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

// Colours of the text: brass for the names, and a tint for each scene's own text.
static const uint32_t brass = 0xFFC65A;
static const uint32_t moonlight = 0xC8DCFF;   // the cool blue of the swquad margins
static const uint32_t ember = 0xFFE2A8;       // warm, against the greetings' blue band

scene_t scenes[] = {
    {"opening", "swquad", moonlight, size_design_band, 0.0f, 0.0f},
    {"swquad", "swquad", moonlight, size_design_band, 0.0f, 0.0f},
    {"rotozoom", "rotosat", brass, size_full, 0.0f, 0.0f},
    {"radial", "rotosat", brass, size_full, 0.0f, 0.0f},
    {"greetings", "handgrid", ember, size_design, 0.0f, 0.0f},
    {"end", "handgrid", ember, size_design, 0.0f, 0.0f},
};
const int scene_count = sizeof scenes / sizeof scenes[0];

// The effects' control keys, each from the track "EFFECT:KEY", set in the
// store for the scene whose effect it is.
struct effkey_t {
    const char* track;
    const char* key;
    bool integer;
};
static const effkey_t effkeys[] = {
    {"swquad:swrender_size", "swrender_size", true},
    {"rotosat:rotosateff", "rotosateff", true},
    {"rotosat:sattrans", "sattrans", true},
    {"rotosat:antitime", "antitime", false},
    {"handgrid:handmode", "handmode", true},
};
constexpr int effkey_count = sizeof effkeys / sizeof effkeys[0];

// The tracks a frame reads, by index in the live set (found once: indices
// never change).
static struct {
    bool found;
    int scene, dissolve, bright, white, flash, title;
    int key[effkey_count];
    int time[scene_count], kick[scene_count], push[scene_count];   // "EFFECT:time", ":kick", ":push"
} tr;

static float length_s, bar_s;

trackset_t& sequence_tracks()
{
    return sync_live();
}

double sequence_row()
{
    return sync_row();
}

static void find_tracks()
{
    trackset_t& s = sync_live();
    tr.scene = s.add("demo:scene");
    tr.dissolve = s.add("desktop:dissolve");
    tr.bright = s.add("fade:bright");
    tr.white = s.add("fade:white");
    tr.flash = s.add("fade:flash");
    tr.title = s.add("title:opacity");
    for (int k = 0; k < effkey_count; k++)
        tr.key[k] = s.add(effkeys[k].track);
    for (int i = 0; i < scene_count; i++) {
        std::string e = scenes[i].effect;
        tr.time[i] = s.add(e + ":time");
        tr.kick[i] = s.add(e + ":kick");
        tr.push[i] = s.add(e + ":push");
    }
    tr.found = true;
}

void sequence_open(const char* dir)
{
    sync_open(dir);
    find_tracks();
    scenes_follow();
}

// Seconds at a row, in the scenes' float seconds.
static float seconds_at(int row)
{
    return (float)sync_live().grid.seconds_at(row);
}

void scenes_follow()
{
    if (!tr.found)
        find_tracks();
    const trackset_t& s = sync_live();
    const syncgrid_t& g = s.grid;
    bar_s = (float)g.seconds_at(g.bar_rows());
    const std::vector<synckey_t>& keys = s.tracks[tr.scene].keys;
    // The grid's end; without one a bar after the last cut, or a minute.
    int end_row = g.end_bar > 0   ? g.bar_row(g.end_bar)
                  : keys.empty() ? (int)g.row_at(60.0)
                                 : keys.back().row + g.bar_rows();
    length_s = seconds_at(end_row);
    for (scene_t& sc : scenes)
        sc.start = sc.end = 0.0f;
    // Each scene's first span: from its key to the next key.
    for (size_t k = 0; k < keys.size(); k++) {
        int v = (int)keys[k].value;
        if (keys[k].value < 0.0f || v >= scene_count || scenes[v].end > scenes[v].start)
            continue;
        int to = k + 1 < keys.size() ? keys[k + 1].row : end_row;
        if (to <= keys[k].row)
            continue;
        scenes[v].start = seconds_at(keys[k].row);
        scenes[v].end = seconds_at(to);
    }
}

float sequence_length()
{
    return length_s;
}

float sequence_bar()
{
    return bar_s;
}

int findscene(const char* name)
{
    for (int i = 0; i < scene_count; i++)
        if (!strcmp(scenes[i].name, name))
            return i;
    return -1;
}

static double rowof(float t)
{
    return sync_live().grid.row_at(t);
}

int sceneat(float t)
{
    if (!tr.found)
        find_tracks();
    float v = (float)sync_live().value(tr.scene, rowof(t));
    return v < 0.0f ? 0 : v >= (float)(scene_count - 1) ? scene_count - 1 : (int)v;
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

// A track's value as a float, or fallback for a track without keys.
static float valuef(int track, double row, float fallback)
{
    const trackset_t& s = sync_live();
    return s.tracks[track].keys.empty() ? fallback : (float)s.value(track, row);
}

// Store values from keys anyone may edit: ints within int, times within a
// range the effects' arithmetic holds.
static int toint(float v)
{
    return v >= 2147483520.0f ? INT_MAX : v <= -2147483648.0f ? INT_MIN : v == v ? (int)v : 0;
}

static float totime(float v)
{
    const float most = 1.0e6f;
    return v > most ? most : v < -most ? -most : v;
}

// The last key at or before row, or -1.
static int keyat(const track_t& t, double row)
{
    auto it = std::upper_bound(t.keys.begin(), t.keys.end(), row,
                               [](double r, const synckey_t& k) { return r < k.row; });
    return (int)(it - t.keys.begin()) - 1;
}

// A kick track has a key on every hit, its value the hits so far; the push
// goes from the last key's value to this key's over half a beat after the
// hit, easing out (cubic), so each kick surges and settles.
static float kicks(const track_t& k, double row, float t)
{
    int i = keyat(k, row);
    if (i < 0)
        return 0.0f;
    float prev = i > 0 ? k.keys[i - 1].value : 0.0f;
    float f = (t - seconds_at(k.keys[i].row)) / (0.5f * (bar_s / (float)sync_live().grid.beats_per_bar));
    f = f > 1.0f ? 1.0f : f;
    float ease = 1.0f - (1.0f - f) * (1.0f - f) * (1.0f - f);
    return prev + (k.keys[i].value - prev) * ease;
}

// A flash track has a key on every flash, its value the flash's strength:
// the picture goes that far to the fade colour at the hit and comes back
// within a beat (quadratically).
static float flash(const track_t& f, double row, float t)
{
    int i = keyat(f, row);
    if (i < 0)
        return 1.0f;
    const float beat = bar_s / (float)sync_live().grid.beats_per_bar;
    float since = t - seconds_at(f.keys[i].row);
    if (since >= beat)
        return 1.0f;
    float w = 1.0f - since / beat;
    return 1.0f - f.keys[i].value * w * w;
}

shot_t sceneshot(int i, float t)
{
    if (!tr.found)
        find_tracks();
    const trackset_t& s = sync_live();
    const double row = rowof(t);
    const scene_t& sc = scenes[i];
    const size_t elen = strlen(sc.effect);
    for (int k = 0; k < effkey_count; k++) {
        const effkey_t& e = effkeys[k];
        if (strncmp(e.track, sc.effect, elen) || e.track[elen] != ':')
            continue;
        float v = (float)s.value(tr.key[k], row);
        if (e.integer)
            globals.add(e.key, toint(v));
        else
            globals.addf(e.key, totime(v));
    }
    shot_t shot;
    float push = (float)s.value(tr.push[i], row);
    shot.effutime = totime((float)s.value(tr.time[i], row) + push * kicks(s.tracks[tr.kick[i]], row, t));
    shot.dissolve = valuef(tr.dissolve, row, -1.0f);
    shot.bright = flash(s.tracks[tr.flash], row, t) * valuef(tr.bright, row, 1.0f);
    shot.fadeto = valuef(tr.white, row, 0.0f) >= 0.5f ? 0xFFFFFF : 0;
    // In the track's own precision: a float would round an opacity just
    // short of a 256th up to it.
    shot.title = s.tracks[tr.title].keys.empty() ? 0.0 : std::min(1.0, s.value(tr.title, row));
    return shot;
}

// The demo's and the group's names, as the window title has them.
static const char demo_name[] = "NIGHTFOLD";
static const char group_line[] = "by BRASSWING";

void scene_names(SDL_Surface* target, double opacity, uint32_t sub)
{
    int a = (int)(opacity * 256.0);
    const int title_row = text_row_of(text_title);
    int y = target->h / 2 - (title_row + text_row_of(text_subtitle)) / 2;
    text_draw_in(target, (target->w - text_width_in(demo_name, text_title)) / 2, y, demo_name, text_title, brass, a);
    text_draw_in(target, (target->w - text_width_in(group_line, text_subtitle)) / 2, y + title_row, group_line,
                 text_subtitle, sub, a);
}
