// editor.h -- the sync editor's state and commands: cursor, selection, clipboard, undo, loop
#pragma once

#include "track.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// The keys the editor acts on, apart from the window system's codes.
enum editkey_t {
    ek_up, ek_down, ek_left, ek_right, ek_pageup, ek_pagedown, ek_home, ek_end,
    ek_enter, ek_backspace, ek_delete, ek_space, ek_help,
    ek_char,   // a character key: the char argument says which
};
enum editmod_t : unsigned { em_shift = 1, em_ctrl = 2 };

// One column of the panel: a track, or a folded group standing for its tracks.
struct column_t {
    int track;            // index into the track set; -1 for a folded group
    std::string group;    // "" for a track without a group
    std::string label;    // the track's name without its group, or the group's
};

// A note of the score on the editor's rows: the row it starts on, how many
// rows it lasts, its pitch and velocity (1..127).
struct lanenote_t {
    int row, rows, pitch, velocity;
};

// One instrument lane of the score: a drum (one pitch of the percussion
// channel, drawn as marks) or a pitched part (drawn as short bars).
struct lane_t {
    std::string name;
    bool drum;
    int low, high;    // the pitches it holds
    std::vector<lanenote_t> notes;   // sorted by row
};

// One key's change: what the track held on the row before and after.
struct change_t {
    int track, row;
    bool had, has;
    synckey_t before, after;
};

// One command's changes, undone and redone as a whole, with the cursor it
// was made at.
struct edit_t {
    std::vector<change_t> changes;
    int row, col;
};

// A key of the clipboard, placed from the block's top-left cell.
struct clipkey_t {
    int dcol, drow;
    synckey_t key;
};

// The tracks edited: a track's index is its place, and tracks are never removed.
using tracklist_t = std::deque<track_t>;

struct editor_t {
    tracklist_t* tracks = nullptr;   // the set edited (not owned)
    const std::vector<lane_t>* lanes = nullptr;   // the score's lanes, or null
    int rows = 1;                 // rows of the piece: 0 .. rows-1
    int rows_per_beat = 8;
    int beats_per_bar = 4;
    int step = 1;                 // rows a line of the panel (the zoom); divides rows_per_beat

    int row = 0, col = 0;         // the cursor: a row and a column
    bool selecting = false;       // a block from the anchor to the cursor
    int anchor_row = 0, anchor_col = 0;
    std::vector<column_t> columns;   // what the panel shows, in order
    std::vector<std::string> folded; // the groups shown as one column

    std::vector<clipkey_t> clip;  // the copied block
    int clip_rows = 0, clip_cols = 0;
    std::vector<edit_t> undo, redo;
    std::string entry;            // the number being typed
    int lane = 0;                 // the score lane keys are taken from

    bool looping = false;         // play loop_from .. loop_to over and over
    int loop_from = 0, loop_to = 0;
    bool help = false;            // the bindings shown over the panel

    unsigned generation = 0;      // counts changes to the tracks (undo and redo too)
    std::string message;          // the status line: what the last command did

    // What the player is asked to do, taken and cleared by its owner.
    int seek = -1;                // move the music to this row
    bool toggle_play = false;
    bool want_save = false;
};

// Binds the editor to a track set of a piece of `rows` rows.
void editor_init(editor_t& ed, tracklist_t* tracks, int rows, int rows_per_beat, int beats_per_bar);
// Rebuilds the columns from the tracks and the folded groups (after tracks
// are added or removed outside the editor); keeps the cursor in range.
void editor_columns(editor_t& ed);
// Acts on one key press; ch is the character for ek_char. Returns true when
// anything the panel shows changed.
bool editor_key(editor_t& ed, editkey_t key, int ch, unsigned mods);
// The music's row as it plays: the cursor follows it, and a loop jumps back
// (a seek) past its end.
void editor_follow(editor_t& ed, int playrow, bool playing);
// The mouse put the cursor on a cell (extend: with Shift, as a selection).
void editor_goto(editor_t& ed, int row, int col, bool extend);

// Puts a key on every note of lane `lane` in the track of the cursor's
// column, within the selected rows (the whole piece without a selection):
// the note's velocity / 127 as the value, or `fixed` when use_fixed. One
// undoable edit; returns the keys set.
int editor_keys_from_score(editor_t& ed, int lane, bool use_fixed, float fixed);

// The selected block (the cursor's cell without a selection), inclusive:
// whole lines, so a block's last row is its last line's last.
struct block_t {
    int row0, row1, col0, col1;
};
block_t editor_block(const editor_t& ed);
// The track of column c, or -1 (a folded group, or no such column).
int editor_track_at(const editor_t& ed, int c);
// "group:name" split at its first colon ("" and the name without one).
void split_name(const std::string& name, std::string* group, std::string* label);
