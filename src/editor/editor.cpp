// editor.cpp -- the sync editor's state and commands: cursor, selection, clipboard, undo, loop
#include "editor.h"
#include "trackset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// Carries out the sync editor's commands on the tracks ed.tracks points at. editor_key maps a key
// press to a command; a command that changes keys opens an edit with begin, sends its changes
// through put and ends in commit, so that undo_redo can replay them. Commands address tracks by
// column, through the table editor_columns builds from names and folded groups. Results are left
// in the editor_t: ed.message for the user, and ed.seek, ed.toggle_play and ed.want_save as
// requests to the caller. editor_init comes first, as it sets the tracks pointer and a step of at
// least 1, by which the other functions divide.
static const size_t max_entry = 16;   // characters of a typed number

// Splits at the first colon: "a:b:c" gives group "a" and label "b:c". Without a colon the group is
// empty, which editor_columns takes as ungrouped.
void split_name(const std::string& name, std::string* group, std::string* label)
{
    size_t colon = name.find(':');
    *group = colon == std::string::npos ? std::string() : name.substr(0, colon);
    *label = colon == std::string::npos ? name : name.substr(colon + 1);
}

// Callers pass hi = 0 when there are no columns, since size - 1 would let a cursor of -1 through.
static int clampi(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Keeps the pointer, so the tracks must outlive ed. Counts below 1 become 1, because rows - 1 is
// used as the last row and the others as divisors.
void editor_init(editor_t& ed, tracklist_t* tracks, int rows, int rows_per_beat, int beats_per_bar)
{
    ed.tracks = tracks;
    ed.rows = rows > 1 ? rows : 1;
    ed.rows_per_beat = rows_per_beat > 0 ? rows_per_beat : 1;
    ed.beats_per_bar = beats_per_bar > 0 ? beats_per_bar : 1;
    // Eight lines a beat where the grid divides so: 40 rows a beat in lines of 5.
    ed.step = ed.rows_per_beat % 8 == 0 ? ed.rows_per_beat / 8 : 1;
    // Last, because it reads ed.tracks.
    editor_columns(ed);
}

// Gives -1 for a column out of range and also for a folded group, so callers need one test for "no
// track here".
int editor_track_at(const editor_t& ed, int c)
{
    return c >= 0 && c < (int)ed.columns.size() ? ed.columns[c].track : -1;
}

// Rebuilds the columns in two passes: tracks are gathered into slots by group, then the slots are
// laid out. Tracks "a:x", "b", "a:y" become columns a:x, a:y, b. Needed after a change to the
// tracks or to ed.folded.
void editor_columns(editor_t& ed)
{
    // The cursor's track and group are read before the old columns are cleared; they are what it
    // is found again by.
    const int was = editor_track_at(ed, ed.col);
    std::string wasgroup = ed.col < (int)ed.columns.size() ? ed.columns[ed.col].group : std::string();
    // Tracks of a group stand together where the group's first track is.
    struct slot_t {
        std::string group;
        std::vector<int> tracks;
    };
    std::vector<slot_t> slots;
    const tracklist_t& ts = *ed.tracks;
    for (int t = 0; t < (int)ts.size(); t++) {
        std::string group, label;
        split_name(ts[t].name, &group, &label);
        // An ungrouped track skips the search and gets a slot of its own; otherwise all ungrouped
        // tracks would be pulled together.
        auto it = group.empty() ? slots.end()
                                : std::find_if(slots.begin(), slots.end(),
                                               [&](const slot_t& s) { return s.group == group; });
        if (it == slots.end())
            slots.push_back({group, {t}});
        else
            it->tracks.push_back(t);
    }
    ed.columns.clear();
    for (const slot_t& s : slots) {
        bool fold = !s.group.empty() &&
                    std::find(ed.folded.begin(), ed.folded.end(), s.group) != ed.folded.end();
        if (fold) {
            // One column stands for the whole group, with track -1 so that commands on keys pass
            // it by.
            ed.columns.push_back({-1, s.group, s.group});
            continue;
        }
        for (int t : s.tracks) {
            std::string group, label;
            split_name(ts[t].name, &group, &label);
            ed.columns.push_back({t, group, label});
        }
    }
    // The cursor stays on its track, or on its group's column.
    int col = -1;
    for (int c = 0; c < (int)ed.columns.size() && col < 0; c++)
        if ((was >= 0 && ed.columns[c].track == was) ||
            (!wasgroup.empty() && ed.columns[c].group == wasgroup))
            col = c;
    // When neither the track nor the group is found, the cursor keeps its column number, brought
    // into range.
    ed.col = clampi(col >= 0 ? col : ed.col, 0, ed.columns.empty() ? 0 : (int)ed.columns.size() - 1);
    ed.anchor_col = clampi(ed.anchor_col, 0, ed.columns.empty() ? 0 : (int)ed.columns.size() - 1);
}

// The block's rows and columns are inclusive; without a selection it is the cursor's cell.
block_t editor_block(const editor_t& ed)
{
    block_t b = {ed.row, ed.row, ed.col, ed.col};
    if (ed.selecting)
        b = {std::min(ed.row, ed.anchor_row), std::max(ed.row, ed.anchor_row), std::min(ed.col, ed.anchor_col),
             std::max(ed.col, ed.anchor_col)};
    // A line on screen covers step rows, so the last one is taken whole: at step 5 a block ending
    // on row 10 reaches row 14, or the last row if that comes first. Keys between the lines are
    // thus included.
    b.row1 = std::min(b.row1 - b.row1 % ed.step + ed.step - 1, ed.rows - 1);
    return b;
}

// Sets (k) or deletes (null) the key on a row of track t, noting the change in e.
static void put(editor_t& ed, edit_t& e, int t, int row, const synckey_t* k)
{
    track_t& tr = (*ed.tracks)[t];
    int i = tr.find(row);
    // Fills the side of the change that has no key; replay goes by had and has and doesn't read
    // it.
    const synckey_t none = {row, 0.0f, interp_step};
    // The old key is copied before the track is altered, as i and tr.keys[i] may not hold
    // afterwards.
    change_t c = {t, row, i >= 0, k != nullptr, i >= 0 ? tr.keys[i] : none, k ? *k : none};
    if (!c.had && !c.has)
        return;
    // Setting a key to what it already is leaves no change, so commit adds no undo step and the
    // redo history survives.
    if (c.had && c.has && c.before.value == c.after.value && c.before.interp == c.after.interp)
        return;
    if (k)
        tr.set(*k);
    else
        tr.remove(row);
    e.changes.push_back(c);
}

// The cursor is noted so that undo and redo can bring it back to where the edit was made.
static edit_t begin(const editor_t& ed)
{
    edit_t e;
    e.row = ed.row;
    e.col = ed.col;
    return e;
}

// Keeps a command's changes for undo; a new edit ends the redo history.
static void commit(editor_t& ed, edit_t& e)
{
    if (e.changes.empty())
        return;
    // Moves e's contents away, so callers must not read e.changes after commit.
    ed.undo.push_back(std::move(e));
    ed.redo.clear();
    ed.generation++;
}

// Plays an edit's changes back (undo) or forth (redo).
static void replay(editor_t& ed, const edit_t& e, bool back)
{
    for (size_t n = 0; n < e.changes.size(); n++) {
        // Undo runs backwards because one edit can change a row twice. Pasting 2 over 1 notes "1
        // removed", then "2 set"; backwards, 2 is removed and 1 set again, while forwards would
        // end with no key.
        const change_t& c = e.changes[back ? e.changes.size() - 1 - n : n];
        track_t& tr = (*ed.tracks)[c.track];
        bool want = back ? c.had : c.has;
        if (want)
            tr.set(back ? c.before : c.after);
        else
            tr.remove(c.row);
    }
    ed.generation++;
}

// Undo and redo are the same move between the two stacks, in opposite directions.
static void undo_redo(editor_t& ed, bool undo)
{
    std::vector<edit_t>& from = undo ? ed.undo : ed.redo;
    std::vector<edit_t>& to = undo ? ed.redo : ed.undo;
    if (from.empty()) {
        ed.message = undo ? "nothing to undo" : "nothing to redo";
        return;
    }
    edit_t e = std::move(from.back());
    from.pop_back();
    // Replayed directly, not through put and commit: commit would clear the redo stack.
    replay(ed, e, undo);
    char line[64];
    snprintf(line, sizeof line, "%s %zu key%s", undo ? "undid" : "redid", e.changes.size(),
             e.changes.size() == 1 ? "" : "s");
    ed.message = line;
    ed.selecting = false;
    ed.row = clampi(e.row, 0, ed.rows - 1);
    // Folding since the edit may have left fewer columns than e.col needs.
    ed.col = clampi(e.col, 0, ed.columns.empty() ? 0 : (int)ed.columns.size() - 1);
    ed.seek = ed.row;
    to.push_back(std::move(e));
}

// Keys of the block: for each (track, key) in it, fn(column offset, track, key).
template <class fn_t>
static void each_key(const editor_t& ed, const block_t& b, fn_t fn)
{
    for (int c = b.col0; c <= b.col1; c++) {
        int t = editor_track_at(ed, c);
        // Keys in a folded group are out of reach for copy, erase and cycling.
        if (t < 0)
            continue;
        const std::vector<synckey_t>& keys = (*ed.tracks)[t].keys;
        // The binary search relies on the track's keys being sorted by row.
        auto it = std::lower_bound(keys.begin(), keys.end(), b.row0,
                                   [](const synckey_t& k, int r) { return k.row < r; });
        // fn runs while the iterator points into the track's keys, so it must not add or remove
        // any; callers that edit gather the keys first.
        for (; it != keys.end() && it->row <= b.row1; ++it)
            fn(c - b.col0, t, *it);
    }
}

static void copy(editor_t& ed)
{
    block_t b = editor_block(ed);
    ed.clip.clear();
    // Positions are stored relative to the block's corner, so paste can add them to any cursor
    // position.
    each_key(ed, b, [&](int dc, int, const synckey_t& k) { ed.clip.push_back({dc, k.row - b.row0, k}); });
    // The size is kept even if the block held no key; pasting it then clears an area of that size.
    ed.clip_rows = b.row1 - b.row0 + 1;
    ed.clip_cols = b.col1 - b.col0 + 1;
    char line[64];
    snprintf(line, sizeof line, "copied %zu key%s", ed.clip.size(), ed.clip.size() == 1 ? "" : "s");
    ed.message = line;
}

// Gathers the keys before removing them, since put changes the vector each_key walks. Leaves the
// commit to the caller, which lets paste join erasing and setting in one undo step.
static int erase(editor_t& ed, edit_t& e, const block_t& b)
{
    std::vector<std::pair<int, int>> doomed;   // (track, row)
    each_key(ed, b, [&](int, int t, const synckey_t& k) { doomed.push_back({t, k.row}); });
    for (auto& d : doomed)
        put(ed, e, d.first, d.second, nullptr);
    return (int)doomed.size();
}

// Erases the block's keys as one undoable edit and says how many went ("cut 3 keys").
static void erase_block(editor_t& ed, const char* verb)
{
    edit_t e = begin(ed);
    int n = erase(ed, e, editor_block(ed));
    commit(ed, e);
    char line[64];
    snprintf(line, sizeof line, "%s %d key%s", verb, n, n == 1 ? "" : "s");
    ed.message = line;
}

static void paste(editor_t& ed)
{
    // copy stores at least one column, so 0 means nothing was copied yet.
    if (!ed.clip_cols) {
        ed.message = "nothing copied";
        return;
    }
    edit_t e = begin(ed);
    // The target is cut at the grid's edges: 40 copied rows pasted at row 90 of 100 cover rows 90
    // to 99.
    block_t b = {ed.row, std::min(ed.row + ed.clip_rows - 1, ed.rows - 1), ed.col,
                 std::min(ed.col + ed.clip_cols - 1, (int)ed.columns.size() - 1)};
    // The whole target is emptied first, so old keys between the pasted ones don't remain.
    erase(ed, e, b);
    int n = 0;
    for (const clipkey_t& k : ed.clip) {
        int t = editor_track_at(ed, ed.col + k.dcol);
        int row = ed.row + k.drow;
        // Keys that fall past the last row or column, or on a folded group, are dropped and not
        // counted.
        if (t < 0 || row >= ed.rows)
            continue;
        // A copy gets the new row; the clipboard stays as it was for the next paste.
        synckey_t key = k.key;
        key.row = row;
        put(ed, e, t, row, &key);
        n++;
    }
    commit(ed, e);
    char line[64];
    snprintf(line, sizeof line, "pasted %d key%s", n, n == 1 ? "" : "s");
    ed.message = line;
}

// The interpolation a new key on a row of track t gets: the one of the key
// it replaces, else of the key before it, else step.
static interp_t new_interp(const track_t& tr, int row)
{
    // Finds the first key after row, so the one before it is either on row or the nearest earlier.
    // With keys on rows 0 and 8, row 8 takes from key 8 and row 5 from key 0.
    auto it = std::upper_bound(tr.keys.begin(), tr.keys.end(), row,
                               [](int r, const synckey_t& k) { return r < k.row; });
    return it == tr.keys.begin() ? interp_step : (it - 1)->interp;
}

static void enter(editor_t& ed)
{
    int t = editor_track_at(ed, ed.col);
    if (ed.entry.empty()) {
        ed.message = "type a number, then Enter";
        return;
    }
    char* end;
    float v = strtof(ed.entry.c_str(), &end);
    // The whole entry must be a number: "1.2.3" stops at the second dot and "-" reads nothing, so
    // both are refused.
    if (end == ed.entry.c_str() || *end || !std::isfinite(v)) {
        ed.message = "'" + ed.entry + "' is not a number";
        ed.entry.clear();
        return;
    }
    // Cleared before the track is checked, so a number entered on a folded group is gone.
    ed.entry.clear();
    if (t < 0) {
        ed.message = "no track here (a folded group: g opens it)";
        return;
    }
    edit_t e = begin(ed);
    synckey_t k = {ed.row, v, new_interp((*ed.tracks)[t], ed.row)};
    put(ed, e, t, ed.row, &k);
    commit(ed, e);
    char line[96];
    snprintf(line, sizeof line, "%s row %d = %g", (*ed.tracks)[t].name.c_str(), ed.row, (double)v);
    ed.message = line;
}

// Moves each key in the block to its own next interpolation, the last wrapping to the first, so
// keys that differ go on differing.
static void cycle_interp(editor_t& ed)
{
    edit_t e = begin(ed);
    std::vector<synckey_t> found;
    std::vector<int> owner;
    each_key(ed, editor_block(ed), [&](int, int t, const synckey_t& k) {
        found.push_back(k);
        owner.push_back(t);
    });
    for (size_t i = 0; i < found.size(); i++) {
        synckey_t k = found[i];
        k.interp = (interp_t)((k.interp + 1) % interp_count);
        put(ed, e, owner[i], k.row, &k);
    }
    if (found.empty()) {
        ed.message = "no key to change";
        return;
    }
    // found holds the keys as they were before the change, hence the + 1 again.
    ed.message = std::string("interpolation ") +
                 (found.size() == 1 ? interp_name((interp_t)((found[0].interp + 1) % interp_count)) : "cycled");
    commit(ed, e);
}

static void toggle_fold(editor_t& ed)
{
    if (ed.col >= (int)ed.columns.size() || ed.columns[ed.col].group.empty()) {
        ed.message = "no group here";
        return;
    }
    // A copy, because editor_columns rebuilds the columns this string lives in.
    const std::string g = ed.columns[ed.col].group;
    auto it = std::find(ed.folded.begin(), ed.folded.end(), g);
    if (it == ed.folded.end())
        ed.folded.push_back(g);
    else
        ed.folded.erase(it);
    // The anchor is a column number, which may mean another track once the columns shift.
    ed.selecting = false;
    editor_columns(ed);
    ed.message = (it == ed.folded.end() ? "folded " : "opened ") + g;
}

// The next zoom, finer: 4, 8, 16 ... lines a beat where the grid divides
// into them, then a line a row, then round again.
static void zoom(editor_t& ed)
{
    int next = 1;   // from a line a row back to the coarsest
    // Takes the first division finer than the present step. With 40 rows a beat, 4 lines give step
    // 10 and 8 give step 5, while 16 and 32 don't divide 40; the steps go 10, 5, 1 and back to 10.
    for (int lines = 4; lines < ed.rows_per_beat; lines *= 2)
        if (ed.rows_per_beat % lines == 0 && ed.rows_per_beat / lines < ed.step) {
            next = ed.rows_per_beat / lines;
            break;
        }
    // From step 1 nothing finer exists, so the search starts over at the coarsest. A beat that 4
    // doesn't divide, such as 6 rows, stays at 1.
    if (ed.step == 1)
        for (int lines = 4; lines < ed.rows_per_beat; lines *= 2)
            if (ed.rows_per_beat % lines == 0) {
                next = ed.rows_per_beat / lines;
                break;
            }
    ed.step = next;
    // Cursor and anchor go down to a line of the new step, as editor_block expects: row 13 at step
    // 10 becomes 10.
    ed.row -= ed.row % ed.step;
    ed.anchor_row -= ed.anchor_row % ed.step;
    char line[64];
    snprintf(line, sizeof line, "%d lines a beat", ed.rows_per_beat / ed.step);
    ed.message = line;
}

static void toggle_loop(editor_t& ed)
{
    if (ed.looping) {
        ed.looping = false;
        ed.message = "loop off";
        return;
    }
    const int bar = ed.rows_per_beat * ed.beats_per_bar;
    block_t b = editor_block(ed);
    if (!ed.selecting) {   // the cursor's bar
        // Integer division finds the bar's first row: with bars of 160 rows, row 200 gives 160 to
        // 319. The last bar may be cut short by the grid.
        b.row0 = ed.row / bar * bar;
        b.row1 = std::min(b.row0 + bar - 1, ed.rows - 1);
    }
    // Only the range is noted here; editor_follow sends playback back to its start.
    ed.looping = true;
    ed.loop_from = b.row0;
    ed.loop_to = b.row1;
    char line[64];
    snprintf(line, sizeof line, "loop rows %d to %d", b.row0, b.row1);
    ed.message = line;
}

// Writes keys to the cursor's track from one lane's notes, in the selected rows or, without a
// selection, the whole track. Returns the number of keys placed, counting those that were already
// the same.
int editor_keys_from_score(editor_t& ed, int lane, bool use_fixed, float fixed)
{
    int t = editor_track_at(ed, ed.col);
    if (!ed.lanes || lane < 0 || lane >= (int)ed.lanes->size()) {
        ed.message = "no score lane";
        return 0;
    }
    if (t < 0) {
        ed.message = "no track here";
        return 0;
    }
    const block_t b = ed.selecting ? editor_block(ed) : block_t{0, ed.rows - 1, ed.col, ed.col};
    const lane_t& ln = (*ed.lanes)[lane];
    edit_t e = begin(ed);
    int n = 0;
    for (size_t i = 0; i < ln.notes.size(); i++) {
        const lanenote_t& note = ln.notes[i];
        if (note.row < b.row0 || note.row > b.row1)
            continue;
        // Notes sharing a row give one key, the loudest's.
        int vel = note.velocity;
        // Notes on one row must be adjacent in the lane. Advancing i uses them up: rows 8, 8, 12
        // with velocities 64, 127, 32 give two keys, the first from 127.
        while (i + 1 < ln.notes.size() && ln.notes[i + 1].row == note.row)
            vel = std::max(vel, ln.notes[++i].velocity);
        const track_t& tr = (*ed.tracks)[t];
        int at = tr.find(note.row);
        // Velocity 127 becomes 1.0. A replaced key keeps its interpolation; a new one gets step,
        // not that of the key before it as in enter.
        synckey_t k = {note.row, use_fixed ? fixed : (float)vel / 127.0f, at >= 0 ? tr.keys[at].interp : interp_step};
        put(ed, e, t, note.row, &k);
        n++;
    }
    commit(ed, e);
    char line[160];
    snprintf(line, sizeof line, "%d key%s on %s in %s", n, n == 1 ? "" : "s", ln.name.c_str(),
             (*ed.tracks)[t].name.c_str());
    ed.message = line;
    return n;
}

// Moves the cursor to (row, col); with extend the block grows from the anchor.
static void moveto(editor_t& ed, int row, int col, bool extend)
{
    // The anchor is the cursor before the first extending move and stays put during later ones.
    if (extend && !ed.selecting) {
        ed.selecting = true;
        ed.anchor_row = ed.row;
        ed.anchor_col = ed.col;
    } else if (!extend) {
        ed.selecting = false;
    }
    row = clampi(row, 0, ed.rows - 1);
    // Rounded after clamping, so End lands on the last line, not the last row: with 98 rows at
    // step 5, row 97 becomes 95.
    row -= row % ed.step;
    col = clampi(col, 0, ed.columns.empty() ? 0 : (int)ed.columns.size() - 1);
    // Moving sideways asks for no seek.
    if (row != ed.row)
        ed.seek = row;
    ed.row = row;
    ed.col = col;
}

void editor_goto(editor_t& ed, int row, int col, bool extend)
{
    moveto(ed, row, col, extend);
}

void editor_follow(editor_t& ed, int playrow, bool playing)
{
    if (!playing)
        return;
    // Also catches playback that begins before the loop, which jumps to its start.
    if (ed.looping && (playrow > ed.loop_to || playrow < ed.loop_from)) {
        ed.seek = ed.loop_from;
        playrow = ed.loop_from;
    }
    // Set directly, since moveto would request a seek at each new line and end the selection.
    ed.row = clampi(playrow, 0, ed.rows - 1);
    ed.row -= ed.row % ed.step;
}

bool editor_key(editor_t& ed, editkey_t key, int ch, unsigned mods)
{
    const bool shift = mods & em_shift, ctrl = mods & em_ctrl;
    const int bar = ed.rows_per_beat * ed.beats_per_bar;
    // The closing key is used up and not carried out. The help keys are let through, as they
    // toggle ed.help below.
    if (ed.help && !(key == ek_help || (key == ek_char && ch == '?'))) {
        ed.help = false;   // any key closes the help
        return true;
    }
    switch (key) {
    case ek_up: moveto(ed, ed.row - (ctrl ? ed.rows_per_beat : ed.step), ed.col, shift); break;
    case ek_down: moveto(ed, ed.row + (ctrl ? ed.rows_per_beat : ed.step), ed.col, shift); break;
    case ek_left: moveto(ed, ed.row, ed.col - 1, shift); break;
    case ek_right: moveto(ed, ed.row, ed.col + 1, shift); break;
    case ek_pageup: moveto(ed, ed.row - bar, ed.col, shift); break;
    case ek_pagedown: moveto(ed, ed.row + bar, ed.col, shift); break;
    case ek_home: moveto(ed, 0, ed.col, shift); break;
    case ek_end: moveto(ed, ed.rows - 1, ed.col, shift); break;
    case ek_enter: enter(ed); break;
    case ek_backspace:
        if (!ed.entry.empty())
            ed.entry.pop_back();
        break;
    case ek_delete: erase_block(ed, "deleted"); break;
    case ek_space: ed.toggle_play = true; break;
    case ek_help: ed.help = !ed.help; break;
    case ek_char:
        // Checked before the plain characters, because z means undo with ctrl and zoom without.
        if (ctrl) {
            switch (ch) {
            case 'c': copy(ed); break;
            case 'x':
                // Copied first, while the keys are still there; the "cut" message then replaces
                // the "copied" one.
                copy(ed);
                erase_block(ed, "cut");
                break;
            case 'v': paste(ed); break;
            case 'z': undo_redo(ed, !shift); break;
            case 'y': undo_redo(ed, false); break;
            case 's': ed.want_save = true; break;
            default: return false;
            }
            break;
        }
        // A minus sign counts only as the first character. Characters past max_entry are ignored.
        if ((ch >= '0' && ch <= '9') || ch == '.' || (ch == '-' && ed.entry.empty())) {
            if (ed.entry.size() < max_entry)
                ed.entry += (char)ch;
            break;
        }
        switch (ch) {
        case 'i': cycle_interp(ed); break;
        case 'l': toggle_loop(ed); break;
        case 'g': toggle_fold(ed); break;
        case 'z': zoom(ed); break;
        case '?': ed.help = !ed.help; break;
        case '[':
        case ']': {
            int n = ed.lanes ? (int)ed.lanes->size() : 0;
            if (!n) {
                ed.message = "no score lanes";
                break;
            }
            // Adding n - 1 steps back without going negative: of 3 lanes, '[' on lane 0 gives (0 +
            // 2) % 3 = 2.
            ed.lane = (ed.lane + (ch == ']' ? 1 : n - 1)) % n;
            ed.message = "score lane " + (*ed.lanes)[ed.lane].name;
            break;
        }
        case 'k':
        case 'K': {
            // With a typed number, that value on every note; else the velocity.
            bool fixed = !ed.entry.empty();
            // Read before the entry is cleared. Unlike enter, this takes the leading number and
            // ignores the rest, and "-" alone gives 0.
            float v = fixed ? strtof(ed.entry.c_str(), nullptr) : 0.0f;
            ed.entry.clear();
            editor_keys_from_score(ed, ed.lane, fixed, std::isfinite(v) ? v : 0.0f);
            break;
        }
        default: return false;
        }
        break;
    }
    return true;
}
