// sequence.h -- the demo's scenes, played from the sync tracks
#pragma once

#include <cstdint>

struct SDL_Surface;
struct trackset_t;

// What the tracks ask of one frame beyond its effect's keys.
struct shot_t {
    float effutime = 0.0f;
    float dissolve = -1.0f;   // 0..1: how far the desktop has dissolved into the frame; <0 none
    float bright = 1.0f;      // 0..1: fade towards fadeto
    uint32_t fadeto = 0;      // 0xRRGGBB the fade goes to: black, or white for a flash
    double title = 0.0;       // 0..1: the names over the frame; 0 none
};

// How a scene's render size follows the screen (scene_size).
enum sizing_t {
    // The host's render size (config::quality_reso): the effect's picture
    // covers any size.
    size_full,
    // A look fixed in pixels (cells, rows of text, pattern tiles, a focal
    // length): the window's shape with its short side at design_lines (or
    // the host's render size when that is smaller), scaled up to the window.
    size_design,
    // As size_design, for an effect that draws a square as high as its
    // render size: in a portrait frame it draws a band as high as the frame
    // is wide, centred, black above and below.
    size_design_band,
};

// The short side of the screen the pixel-fixed effects were composed for.
constexpr int design_lines = 1080;

// A scene's frame: the target's size, and the rows the effect draws into
// (its render size is w x band_h).
struct rendersize_t {
    int w, h;
    int band_y, band_h;
};

// A scene: what runs, not when. When comes from the track "demo:scene"
// (a step track whose value is the scene's index here), read into start and
// end by scenes_follow.
struct scene_t {
    const char* name;
    const char* effect;       // plug-in name
    uint32_t ink;             // 0xRRGGBB of the text the effect prints and of the names' second line
    sizing_t sizing;
    float start, end;         // sequence seconds of its first span, end exclusive; both 0 when it has none
};

extern scene_t scenes[];
extern const int scene_count;

// The live track set the sequence plays, and the row of this frame: the one
// place the sequencer reaches the tracks through.
trackset_t& sequence_tracks();
double sequence_row();
// Opens the tracks from dir (once per process; a reloaded sequencer keeps
// the set, live edits included) and reads the scenes' times.
void sequence_open(const char* dir);
// After any change of the set: the scenes' times and the length again.
void scenes_follow();
// Seconds from the start to the end of the grid (its end bar).
float sequence_length();
// Seconds a bar of the grid lasts.
float sequence_bar();

// The scene's index, or -1 for a name that is none.
int findscene(const char* name);
// The scene that runs at sequence time t.
int sceneat(float t);
// Scene i's frame for the host's render size qw x qh.
rendersize_t scene_size(int i, int qw, int qh);
// The shot for sequence time t in scene i: the tracks read at t, the
// effect's keys set in the store.
shot_t sceneshot(int i, float t);
// The names in the middle of the target, the second line in sub; opacity 0..1.
void scene_names(SDL_Surface* target, double opacity, uint32_t sub);
