// sequence.h -- the demo's scenes: when each runs, its effect, its control keys
#pragma once

#include <cstdint>

struct SDL_Surface;

// What a scene asks of one frame beyond its effect's keys.
struct shot_t {
    float effutime = 0.0f;
    float dissolve = -1.0f;   // 0..1: how far the desktop has dissolved into the frame; <0 none
    float bright = 1.0f;      // 0..1: fade towards fadeto
    uint32_t fadeto = 0;      // 0xRRGGBB the fade goes to: black, or white for a flash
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

struct scene_t {
    const char* name;
    const char* effect;       // plug-in name
    float start, end;         // sequence seconds, end exclusive
    float fadein, fadeout;    // seconds of fade in and out at the edges
    uint32_t fadecolour;      // 0xRRGGBB both fades go through
    uint32_t ink;             // 0xRRGGBB of the text the effect prints
    // Sets the effect's control keys in the store for sequence time t
    // (local: seconds into the scene) and fills in the shot.
    void (*keys)(float t, float local, shot_t* shot);
    // Text over the finished frame, or null.
    void (*caption)(SDL_Surface* target, float local);
    sizing_t sizing;
};

extern const scene_t scenes[];
extern const int scene_count;

// The scene's index, or -1 for a name that is none.
int findscene(const char* name);
// The scene that runs at sequence time t (the last one from its start on).
int sceneat(float t);
// Scene i's frame for the host's render size qw x qh.
rendersize_t scene_size(int i, int qw, int qh);
// The shot for sequence time t in scene i: keys set in the store, fades applied.
shot_t sceneshot(int i, float t);
