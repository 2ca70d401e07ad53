// editmode.cpp -- the sync editor in the demo's window: input, clock, viewport, panel, saving, recovery
#include "editmode.h"
#include "clock.h"
#include "config.h"
#include "hostglobals.h"
#include "searchpath.h"
#include "sequence.h"
#include "soundtrack.h"
#include "store.h"
#include "team.h"
#include "textdraw.h"
#include "editorlink.h"
#include "trackset.h"

#include "drawlist.h"
#include "editor.h"
#include "editview.h"
#include "midiread.h"
#include "scorelanes.h"
#include "trackfiles.h"

#include <SDL.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static const char* const default_score = "data/nightfold.mid";
static const int peaks_per_row = 1;          // waveform steps a row (80 rows a second on the demo's grid)
static const double recovery_gap = 0.25;     // seconds between recovery writes: well within a second
static const double status_period = 0.5;     // seconds between redraws of a still panel
static const double report_period = 3.0;     // seconds between --debug lines
static const int wheel_rows = 3;

// What the watch hands to the frame: a key, a click, a drag, the wheel.
enum inkind_t { in_key, in_press, in_release, in_motion, in_wheel, in_toggle };
struct input_t {
    inkind_t kind;
    editkey_t key;
    int ch;
    unsigned mods;
    int x, y;
};
static input_t queue[256];
static int queued;
static bool quitting;       // a quit (close, Esc, q) is on its way: save in this frame
static bool watching;

static bool open_now;       // the editor shows
static bool started;        // tracks, score and waveform read
static options_t opts;
static double rows_per_second;
static editor_t ed;
static trackset_t* set;     // the live tracks (the sequence's)
static unsigned set_version;   // the set's version the editor last saw or made
static unsigned seen_generation;   // the editor's edits the set was told of
static size_t known_tracks;    // tracks the columns were made for
static std::string dir;
static std::string score_path, score_said;
static std::vector<lane_t> lanes;
static std::vector<float> peaks;
static std::vector<cut_t> cuts;
static unsigned saved_generation, recovery_generation;
static double recovery_written;
static bool dragging;

// The frame's layout and the panel's state as last drawn.
static SDL_Surface* view;                 // the viewport over the window's pixels
static void* view_pixels;
static SDL_Surface* window_now;
static SDL_Rect view_rect, panel_rect, curve_rect, info_rect;
static drawlist_t dl;
static bool panel_due = true;
static int drawn_row = -1;
static unsigned drawn_generation;
static bool drawn_playing;
static double drawn_at;
// The editor's own time: input and drawing, for the --debug line.
static double spent_ms, panel_ms, report_at;
static int spent_frames, panel_draws;
static char status[96];
static void free_bands();

static double now_s()
{
    return (double)SDL_GetPerformanceCounter() / (double)SDL_GetPerformanceFrequency();
}

static unsigned mods_of(Uint16 m)
{
    return (m & KMOD_SHIFT ? em_shift : 0u) | (m & KMOD_CTRL ? em_ctrl : 0u);
}

static void push(const input_t& in)
{
    if (queued < (int)(sizeof queue / sizeof *queue))
        queue[queued++] = in;
}

// A key press as the editor's key and character; false for keys it leaves.
static bool editor_code(const SDL_Keysym& k, editkey_t* key, int* ch)
{
    *ch = 0;
    *key = ek_char;
    switch (k.sym) {
    case SDLK_UP: *key = ek_up; return true;
    case SDLK_DOWN: *key = ek_down; return true;
    case SDLK_LEFT: *key = ek_left; return true;
    case SDLK_RIGHT: *key = ek_right; return true;
    case SDLK_PAGEUP: *key = ek_pageup; return true;
    case SDLK_PAGEDOWN: *key = ek_pagedown; return true;
    case SDLK_HOME: *key = ek_home; return true;
    case SDLK_END: *key = ek_end; return true;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: *key = ek_enter; return true;
    case SDLK_BACKSPACE: *key = ek_backspace; return true;
    case SDLK_DELETE: *key = ek_delete; return true;
    case SDLK_SPACE: *key = ek_space; return true;
    case SDLK_F1: *key = ek_help; return true;
    case SDLK_KP_PERIOD: *ch = '.'; return true;
    case SDLK_KP_MINUS: *ch = '-'; return true;
    case SDLK_QUESTION: *ch = '?'; return true;
    case SDLK_SLASH: *ch = k.mod & KMOD_SHIFT ? '?' : 0; return *ch != 0;
    default: break;
    }
    if (k.sym >= SDLK_KP_1 && k.sym <= SDLK_KP_9) {
        *ch = '1' + (k.sym - SDLK_KP_1);
        return true;
    }
    if (k.sym == SDLK_KP_0) {
        *ch = '0';
        return true;
    }
    if ((k.sym >= '0' && k.sym <= '9') || k.sym == '.' || k.sym == '-' || k.sym == '[' || k.sym == ']' ||
        (k.sym >= 'a' && k.sym <= 'z')) {
        *ch = (int)k.sym;
        return true;
    }
    return false;
}

// Sees every event as SDL queues it (before the host's loop reads it), so
// nothing typed between two frames is lost.
static int watch(void*, SDL_Event* e)
{
    switch (e->type) {
    case SDL_QUIT: quitting = true; break;
    case SDL_KEYDOWN: {
        const SDL_Keysym& k = e->key.keysym;
        if (k.sym == SDLK_ESCAPE || k.sym == SDLK_q) {   // the host quits on these
            quitting = true;
            break;
        }
        if (k.sym == SDLK_F2) {
            if (!e->key.repeat)
                push({in_toggle, ek_char, 0, 0, 0, 0});
            break;
        }
        input_t in = {in_key, ek_char, 0, mods_of(k.mod), 0, 0};
        if (editor_code(k, &in.key, &in.ch))
            push(in);
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
        if (e->button.button == SDL_BUTTON_LEFT)
            push({in_press, ek_char, 0, mods_of(SDL_GetModState()), e->button.x, e->button.y});
        break;
    case SDL_MOUSEBUTTONUP:
        if (e->button.button == SDL_BUTTON_LEFT)
            push({in_release, ek_char, 0, 0, e->button.x, e->button.y});
        break;
    case SDL_MOUSEMOTION:
        // Only a drag counts, and only its latest place.
        if (e->motion.state & SDL_BUTTON_LMASK) {
            if (queued && queue[queued - 1].kind == in_motion)
                queued--;
            push({in_motion, ek_char, 0, 0, e->motion.x, e->motion.y});
        }
        break;
    case SDL_MOUSEWHEEL:
        push({in_wheel, ek_char, e->wheel.y, 0, 0, 0});
        break;
    case SDL_WINDOWEVENT: panel_due = true; break;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The tracks' files

static void save(const char* when)
{
    if (!set->save()) {   // it says which file failed
        fprintf(stderr, "dynmain: editor: could not save %s; the recovery copy keeps the edits\n", dir.c_str());
        fflush(stderr);
        ed.message = "SAVE FAILED: see the terminal";
        return;
    }
    saved_generation = ed.generation;
    unlink(recovery_path(dir).c_str());
    recovery_generation = ed.generation;
    fprintf(stderr, "dynmain: editor: saved %zu tracks to %s%s\n", set->tracks.size(), dir.c_str(), when);
    fflush(stderr);
    ed.message = "saved";
}

// The recovery copy: all tracks, whenever they hold edits not saved.
static void write_recovery()
{
    std::string why;
    if (ed.generation == saved_generation) {
        unlink(recovery_path(dir).c_str());
    } else {
        std::vector<int> all(set->tracks.size());
        for (size_t i = 0; i < all.size(); i++)
            all[i] = (int)i;
        std::vector<std::string> notes(all.size());
        if (!write_whole(recovery_path(dir), syncfile_write(*set, all, false, "", notes), &why)) {
            fprintf(stderr, "dynmain: editor: no recovery copy: %s: %s\n", recovery_path(dir).c_str(), why.c_str());
            fflush(stderr);
        }
    }
    recovery_generation = ed.generation;
    recovery_written = now_s();
}

static void offer_recovery()
{
    std::string text, why;
    const std::string path = recovery_path(dir);
    if (!read_whole(path, &text, (size_t)64 << 20))
        return;
    syncfile_t file;
    syncfile_parse(text, path.c_str(), &file);   // a bad line is named and skipped
    for (const std::string& e : file.errors)
        fprintf(stderr, "dynmain: editor: recovery copy: %s; a track with a bad line keeps its saved keys\n", e.c_str());
    std::vector<track_t> got;
    for (const syncfile_t::entry_t& e : file.tracks) {
        if (e.bad)
            continue;
        got.emplace_back();
        got.back().name = e.name;
        got.back().keys = e.keys;
        set->add(e.name);   // a track the files lack
    }
    editor_columns(ed);
    int n = editor_restore(ed, got);
    if (!n) {
        unlink(path.c_str());
        return;
    }
    fprintf(stderr,
            "dynmain: editor: restored %d unsaved key edit%s from %s (Ctrl+Z drops them, Ctrl+S saves them)\n", n,
            n == 1 ? "" : "s", path.c_str());
    fflush(stderr);
    char line[128];
    snprintf(line, sizeof line, "restored %d unsaved edit%s: Ctrl+Z drops, Ctrl+S saves", n, n == 1 ? "" : "s");
    ed.message = line;
}

// ---------------------------------------------------------------------------
// The score, the waveform, the scenes

static void read_score()
{
    std::vector<midipart_t> parts;
    std::string why;
    lanes.clear();
    if (!midi_load(score_path.c_str(), &parts, &why)) {
        fprintf(stderr, "dynmain: editor: no score lanes: %s: %s\n", score_path.c_str(), why.c_str());
        fflush(stderr);
        score_said = "none (" + why + ")";
        return;
    }
    lanes = score_lanes(parts, rows_per_second);
    lanes.resize(std::min(lanes.size(), (size_t)64));
    score_said = std::to_string(lanes.size()) + " lanes";
}

static void read_waveform()
{
    soundtrack_t own;
    const int16_t* pcm = (const int16_t*)globals.getptr("dynmain_pcm");
    int64_t frames = (int64_t)globals.get_uint64("dynmain_frames");
    if (!pcm) {   // no music plays: read it for its picture
        const char* path = globals.getstr("demo_music");
        char why[256];
        const float length = sequence_length();
        if (soundtrack_decode(path ? path : music_default, (int64_t)(length * audio_rate), &own, why,
                              sizeof why)) {
            pcm = own.samples;
            frames = own.frames;
        }
    }
    const double per = audio_rate / (rows_per_second * peaks_per_row);
    const int n = pcm ? (int)((double)frames / per) : 0;
    peaks.assign((size_t)n, 0.0f);
    for (int i = 0; i < n; i++) {
        int64_t a = (int64_t)(i * per), b = std::min(frames, (int64_t)((i + 1) * per));
        int m = 0;
        for (int64_t s = a * 2; s < b * 2; s++)
            m = std::max(m, std::abs((int)pcm[s]));
        peaks[i] = (float)m / 32768.0f;
    }
    if (pcm && pcm == own.samples)
        soundtrack_free(&own);
}

// The scenes at their cuts: the keys of the step track that picks the scene.
static void read_cuts()
{
    cuts.clear();
    int t = set->find("demo:scene");
    if (t < 0)
        return;
    for (const synckey_t& k : set->tracks[t].keys) {
        int i = (int)lround(k.value);
        if (i >= 0 && i < scene_count)
            cuts.push_back({k.row, scenes[i].name});
    }
}

// The editor and the live set: a change of one is seen by the other.
static void sync_set()
{
    if (ed.generation != seen_generation) {
        seen_generation = ed.generation;
        set->version++;   // the scenes follow the editor's edits
    }
    if (set->version != set_version) {
        set_version = set->version;
        read_cuts();
        // A grid of another tempo or length: the rows, the lanes and the
        // waveform again.
        const double rps = set->grid.rows_per_second();
        ed.rows = std::max(1, (int)ceil(sequence_length() * rps) + 1);
        if (rps != rows_per_second && rps > 0) {
            rows_per_second = rps;
            read_score();
            read_waveform();
        }
    }
    if (set->tracks.size() != known_tracks) {
        known_tracks = set->tracks.size();
        editor_columns(ed);
    }
}

static void start()
{
    started = true;
    set = &sequence_tracks();
    dir = set->dir;
    const syncgrid_t& grid = set->grid;
    rows_per_second = grid.rows_per_second();
    const char* s = globals.getstr("demo_score");
    static char installed[256];
    score_path = s ? s : data_file(default_score, installed, sizeof installed);
    read_score();
    read_waveform();
    ed = editor_t();
    ed.lanes = &lanes;
    editor_init(ed, &set->tracks, (int)ceil(sequence_length() * rows_per_second) + 1, grid.rows_per_beat,
                grid.beats_per_bar);
    known_tracks = set->tracks.size();
    // A rebuilt sequencer finds the live set as the last one left it, edits
    // not yet saved included.
    saved_generation = recovery_generation = ed.generation;
    if (globals.get("editor_unsaved"))
        saved_generation = ed.generation - 1;
    offer_recovery();
    if (ed.generation != saved_generation)
        recovery_generation = ed.generation - 1;   // the copy again at once
    seen_generation = ed.generation;
    set->version++;
    set_version = set->version;
    read_cuts();
    fprintf(stderr, "dynmain: editor: %zu tracks from %s, score %s: %s, %zu waveform steps\n", set->tracks.size(),
            dir.c_str(), score_path.c_str(), score_said.c_str(), peaks.size());
    fflush(stderr);
    panel_due = true;
}

// ---------------------------------------------------------------------------
// The plug-in's side

// One editor at a time: the built-in one turns the protocol link off (a
// --fixedfps run has none).
static void take_charge()
{
    if (config::fixedfps || globals.get("editor_in_charge"))
        return;
    globals.add("editor_in_charge", 1);
    const char* asked = globals.getstr("sync_editor");
    sync_editor().configure("off");
    fprintf(stderr, "dynmain: editor: the built-in editor is in charge; no sync editor over the protocol (%s) until the demo starts again\n",
            asked ? asked : "127.0.0.1:1338");
    fflush(stderr);
}

void editmode_first(const options_t& o)
{
    opts = o;
    queued = 0;
    quitting = false;
    started = false;
    open_now = false;
    view = nullptr;
    if (!config::edit && !config::debug)
        return;
    if (!watching)
        SDL_AddEventWatch(watch, nullptr);
    watching = true;
    if (config::edit) {
        open_now = true;
        start();
        take_charge();
    }
}

void editmode_last()
{
    if (watching)
        SDL_DelEventWatch(watch, nullptr);
    watching = false;
    if (started && ed.generation != saved_generation)
        write_recovery();
    SDL_FreeSurface(view);
    view = nullptr;
    free_bands();
    open_now = started = false;
}

bool editmode_on()
{
    return open_now;
}

bool editmode_holds_end()
{
    return open_now && !config::fixedfps && !globals.getstr("demo_end");
}

static int row_of(float t)
{
    return (int)floor((double)t * rows_per_second + 1e-6);
}

// A click puts the cursor on the cell; dragging then moves the music along
// the rows by the lines the mouse has moved since (the view follows the
// cursor, so the rows under the mouse do not hold still).
static int press_y, press_row;

static void mouse(const input_t& in, viewin_t& vin)
{
    if (in.kind == in_release) {
        dragging = false;
        return;
    }
    if (in.kind == in_motion) {
        if (dragging)
            editor_goto(ed, press_row + (int)lround((double)(in.y - press_y) / std::max(1, vin.row_h)) * ed.step,
                        ed.col, false);
        return;
    }
    int row, col;
    if (!editview_hit(ed, vin, in.x, in.y, &row, &col))
        return;
    editor_goto(ed, row, col >= 0 ? col : ed.col, in.mods & em_shift);
    dragging = true;
    press_y = in.y;
    press_row = ed.row;
}

static viewin_t view_in();

void editmode_input(float t)
{
    if (!started && !queued)
        return;
    const double c0 = now_s();
    viewin_t vin = view_in();
    // The cursor is where the music is; the keys then move it from there.
    const bool playing = started && !clock_paused();
    if (open_now && started)
        editor_follow(ed, row_of(t), playing);
    for (int i = 0; i < queued; i++) {
        const input_t& in = queue[i];
        if (in.kind == in_toggle) {
            if (!open_now && sync_editor().connected()) {
                fprintf(stderr, "dynmain: editor: a sync editor is connected over the protocol and in charge; the built-in editor stays closed\n");
                fflush(stderr);
                continue;
            }
            open_now = !open_now;
            if (open_now && !started)
                start();
            if (open_now)
                take_charge();
            panel_due = true;
            continue;
        }
        if (!open_now)
            continue;
        panel_due = true;
        switch (in.kind) {
        case in_key: editor_key(ed, in.key, in.ch, in.mods); break;
        case in_wheel:
            for (int n = 0; n < wheel_rows; n++)
                editor_key(ed, in.ch > 0 ? ek_up : ek_down, 0, 0);
            break;
        default: mouse(in, vin); break;
        }
    }
    queued = 0;
    if (!started)
        return;
    if (open_now) {
        const float end = sequence_length();
        if (ed.seek >= 0) {
            float to = std::min((float)(ed.seek / rows_per_second), end);
            clock_set(to);
        }
        ed.seek = -1;
        if (ed.toggle_play)
            clock_pause(playing, (float)(ed.row / rows_per_second));
        ed.toggle_play = false;
        // At the end the music stops, for the maker to go on from.
        if (playing && editmode_holds_end() && t >= end - 1.0f / 60.0f)
            clock_pause(true, t);
    }
    if (ed.want_save)
        save("");
    ed.want_save = false;
    if (quitting && ed.generation != saved_generation)
        save(" before quitting");
    sync_set();
    if (ed.generation != recovery_generation && now_s() - recovery_written >= recovery_gap)
        write_recovery();
    globals.add("editor_unsaved", ed.generation != saved_generation);
    spent_ms += (now_s() - c0) * 1000.0;
}

// ---------------------------------------------------------------------------
// The window: viewport, panel, presenting

// Lays the window out: the picture top left, the curve and the notes under
// it, the tracker panel on the right, full height.
static void layout(SDL_Surface* w)
{
    int vw = (w->w * 42 / 100) & ~1, vh = (int)((long)vw * w->h / w->w) & ~1;
    view_rect = {0, 0, vw, vh};
    panel_rect = {vw, 0, w->w - vw, w->h};
    int rest = w->h - vh;
    curve_rect = {0, vh, vw, rest * 55 / 100};
    info_rect = {0, vh + curve_rect.h, vw, rest - curve_rect.h};
}

SDL_Surface* editmode_window(SDL_Surface* window)
{
    window_now = window;
    if (!open_now || !window || !window->pixels || window->w < 64 || window->h < 64 ||
        window->format->BytesPerPixel != 4)
        return window;
    layout(window);
    uint8_t* top = (uint8_t*)window->pixels;
    if (!view || view_pixels != top || view->w != view_rect.w || view->h != view_rect.h ||
        view->pitch != window->pitch) {
        SDL_FreeSurface(view);
        view = SDL_CreateRGBSurfaceWithFormatFrom(top, view_rect.w, view_rect.h, 32, window->pitch,
                                                  window->format->format);
        view_pixels = view ? top : nullptr;
        panel_due = true;
    }
    return view ? view : window;
}

void editmode_render_size(int* w, int* h, bool full)
{
    if (!open_now || !view || !window_now || !full)
        return;
    *w = std::max(1, (int)((long)*w * view->w / window_now->w));
    *h = std::max(1, (int)((long)*h * view->h / window_now->h));
}

static viewin_t view_in()
{
    viewin_t in = {};
    in.x = panel_rect.x;
    in.y = panel_rect.y;
    in.w = panel_rect.w;
    in.h = panel_rect.h;
    in.cell_w = std::max(1, text_width_in("0", text_editor));
    in.row_h = text_row_of(text_editor);
    in.playing = !clock_paused();
    in.peaks = peaks.data();
    in.peak_count = (int)peaks.size();
    in.peaks_per_row = peaks_per_row;
    in.cuts = cuts.data();
    in.cut_count = (int)cuts.size();
    in.status = status;
    return in;
}

static uint32_t pixel(const SDL_Surface* s, uint32_t rgb)
{
    return SDL_MapRGB(s->format, rgb >> 16 & 255, rgb >> 8 & 255, rgb & 255);
}

// A rectangle clipped to the surface, blended at alpha (of 256).
static void fill(SDL_Surface* s, const drawcmd_t& c)
{
    SDL_Rect r = {c.x, c.y, c.w, c.h}, all = {0, 0, s->w, s->h}, in;
    if (!SDL_IntersectRect(&r, &all, &in))
        return;
    if (c.alpha >= 256) {
        SDL_FillRect(s, &in, pixel(s, c.rgb));
        return;
    }
    const uint32_t a = (uint32_t)c.alpha, ka = 256 - a;
    const uint32_t rb = (c.rgb & 0xFF00FF) * a, g = (c.rgb & 0x00FF00) * a;
    for (int y = in.y; y < in.y + in.h; y++) {
        uint32_t* p = (uint32_t*)((uint8_t*)s->pixels + (size_t)y * s->pitch) + in.x;
        for (int x = 0; x < in.w; x++) {
            uint32_t q = p[x];
            p[x] = (((q & 0xFF00FF) * ka + rb) >> 8 & 0xFF00FF) | (((q & 0x00FF00) * ka + g) >> 8 & 0x00FF00);
        }
    }
}

static void line(SDL_Surface* s, const drawcmd_t& c)
{
    const uint32_t v = pixel(s, c.rgb);
    int x0 = c.x, y0 = c.y, x1 = c.w, y1 = c.h;
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        if (x0 >= 0 && y0 >= 0 && x0 < s->w && y0 < s->h)
            ((uint32_t*)((uint8_t*)s->pixels + (size_t)y0 * s->pitch))[x0] = v;
        if (x0 == x1 && y0 == y1)
            break;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// The window in bands of rows, one surface over the pixels of each: the
// threads draw the whole list each into bands of their own, so no two
// write a pixel (a 4K panel is 4.8 million pixels, most of the drawing).
static const int max_bands = 64;
static SDL_Surface* bands[max_bands];
static int band_count, band_y[max_bands + 1];
static const void* bands_over;

static void make_bands(SDL_Surface* s)
{
    int n = std::max(1, std::min(max_bands, omp_get_max_threads()));
    n = std::min(n, std::max(1, s->h / 64));
    if (bands_over == s->pixels && band_count == n && band_y[n] == s->h && bands[0] && bands[0]->w == s->w &&
        bands[0]->pitch == s->pitch)
        return;
    for (int i = 0; i < band_count; i++)
        SDL_FreeSurface(bands[i]);
    band_count = 0;
    for (int i = 0; i <= n; i++)
        band_y[i] = (int)((long)s->h * i / n);
    for (int i = 0; i < n; i++) {
        bands[i] = SDL_CreateRGBSurfaceWithFormatFrom((uint8_t*)s->pixels + (size_t)band_y[i] * s->pitch, s->w,
                                                      band_y[i + 1] - band_y[i], 32, s->pitch, s->format->format);
        if (!bands[i])
            break;
        band_count = i + 1;
    }
    bands_over = band_count == n ? s->pixels : nullptr;
}

static void free_bands()
{
    for (int i = 0; i < band_count; i++)
        SDL_FreeSurface(bands[i]);
    band_count = 0;
    bands_over = nullptr;
}

// The commands that reach rows y0 .. y1-1, moved up by y0, into band b.
static void render_band(SDL_Surface* b, int y0, int rh)
{
    const int y1 = y0 + b->h;
    for (const drawcmd_t& c : dl.cmds) {
        drawcmd_t m = c;
        m.y -= y0;
        switch (c.kind) {
        case draw_rect:
            if (c.y < y1 && c.y + c.h > y0)
                fill(b, m);
            break;
        case draw_line:
            if (std::min(c.y, c.h) < y1 && std::max(c.y, c.h) >= y0) {
                m.h -= y0;
                line(b, m);
            }
            break;
        case draw_text:   // a line of text, with its outline a little around it
            if (c.y - rh < y1 && c.y + 2 * rh > y0)
                text_draw_in(b, m.x, m.y, dl.str(c), text_editor, c.rgb, 256);
            break;
        }
    }
}

static void render(SDL_Surface* s)
{
    make_bands(s);
    const int rh = text_row_of(text_editor);   // baked here, before the threads read it
    if (band_count < 2) {
        render_band(s, 0, rh);
        return;
    }
    on_threads([&](int k, int team) {
        for (int i = k; i < band_count; i += team)
            render_band(bands[i], band_y[i], rh);
    });
}

static void draw_panel(SDL_Surface* w)
{
    const int shortside = std::min(w->w, w->h);
    text_scale_editor(std::max(0.85f, (float)shortside / design_lines));
    snprintf(status, sizeof status, "%s", ed.generation == saved_generation ? "saved" : "UNSAVED (Ctrl+S)");
    viewin_t in = view_in();
    dl.clear();
    editview_panel(ed, in, &dl);
    editview_curve(ed, in, curve_rect.x, curve_rect.y, curve_rect.w, curve_rect.h, &dl);
    // Under the curve: what is edited, from where.
    const SDL_Rect& r = info_rect;
    dl.rect(r.x, r.y, r.w, r.h, 0x0a0d10);
    int y = r.y + in.row_h / 2, x = r.x + in.cell_w;
    dl.text(x, y, 0xd8dee6, "tracks %s: %zu, %s", dir.c_str(), set->tracks.size(),
            ed.generation == saved_generation ? "saved" : "edits not saved yet (Ctrl+S)");
    dl.text(x, y += in.row_h, 0xd8dee6, "score %s: %s", score_path.c_str(), score_said.c_str());
    if (ed.looping)
        dl.text(x, y += in.row_h, 0xff9030, "loop rows %d to %d", ed.loop_from, ed.loop_to);
    dl.text(x, y += in.row_h, 0x6a7888, "F1 or ?: every key   Space: play/pause   Esc: quit (saves)");
    if (ed.help)
        editview_help(in, &dl);
    render(w);
    drawn_row = ed.row;
    drawn_generation = ed.generation;
    drawn_playing = in.playing;
    drawn_at = now_s();
    panel_due = false;
    panel_draws++;
}

void editmode_present()
{
    SDL_Surface* w = window_now;
    if (!open_now || !view || !w) {
        SDL_UpdateWindowSurface(g_window);
        return;
    }
    const double c0 = now_s();
    const bool playing = !clock_paused();
    bool drawn = false;
    if (panel_due || ed.row != drawn_row || ed.generation != drawn_generation || playing != drawn_playing ||
        c0 - drawn_at >= status_period) {
        draw_panel(w);
        drawn = true;
    }
    const double c1 = now_s();
    spent_ms += (c1 - c0) * 1000.0;
    if (drawn)
        panel_ms += (c1 - c0) * 1000.0;
    spent_frames++;
    // The picture alone, but the whole window when the panel changed.
    if (drawn)
        SDL_UpdateWindowSurface(g_window);
    else
        SDL_UpdateWindowSurfaceRects(g_window, &view_rect, 1);
    if (!report_at)
        report_at = c1;
    if (config::debug && c1 - report_at >= report_period) {
        fprintf(stderr, "dynmain: editor %.3f ms a frame (its input and panel), the panel drawn %d times in %.0f s, %.2f ms each\n",
                spent_ms / std::max(1, spent_frames), panel_draws, report_period, panel_ms / std::max(1, panel_draws));
        fflush(stderr);
        report_at = c1;
        spent_ms = panel_ms = 0;
        spent_frames = panel_draws = 0;
    }
}
