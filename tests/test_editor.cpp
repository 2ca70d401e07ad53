// test_editor.cpp -- the sync editor without pixels: commands, undo, score lanes, the MIDI reader
#include "editor.h"
#include "editview.h"
#include "midiread.h"
#include "scorelanes.h"
#include "trackset.h"

#include "music/midifile.h"
#include "music/score.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <set>

namespace {

// Tracks "a", "fx:b", "fx:c", "d" over 256 rows.
struct fixture_t {
    // The editor works on this list through the pointer given to editor_init, so both must live in
    // the same fixture and a copied fixture would still edit the first one's tracks.
    tracklist_t tracks;
    editor_t ed;

    fixture_t()
    {
        for (const char* n : {"a", "fx:b", "fx:c", "d"}) {
            tracks.emplace_back();
            tracks.back().name = n;
        }
        // 256 rows, 8 rows a beat, 4 beats a bar: Ctrl+Down therefore moves 8 rows and Page Down
        // 32.
        editor_init(ed, &tracks, 256, 8, 4);
    }
    // Sends one key event per character with no modifiers, so digits and commands can share a
    // string: "0.25k" types a number and then runs k.
    void type(const char* s)
    {
        for (; *s; s++)
            editor_key(ed, ek_char, *s, 0);
    }
    // Repeats the key n times; n = 0 sends nothing, which the random test makes use of.
    void key(editkey_t k, unsigned mods = 0, int n = 1)
    {
        for (int i = 0; i < n; i++)
            editor_key(ed, k, 0, mods);
    }
    // The extra modifiers are added to Ctrl, so ctrl('z', em_shift) is the second way to redo.
    void ctrl(char c, unsigned mods = 0) { editor_key(ed, ek_char, c, em_ctrl | mods); }
    // "row:value:interp" for every key of the track at column c, by row.
    std::string keys(int t) const
    {
        std::string s;
        // to_string writes six decimals and substr cuts without rounding: 100/127 gives "0.787"
        // and -2 gives "-2.00", since the minus sign takes one of the five characters.
        for (const synckey_t& k : tracks[t].keys)
            s += std::to_string(k.row) + ":" + std::to_string(k.value).substr(0, 5) + ":" +
                 interp_name(k.interp) + " ";
        return s;
    }
    // Takes in every track with its name, so a comparison also catches an edit that landed on the
    // wrong track.
    std::string all() const
    {
        std::string s;
        for (size_t t = 0; t < tracks.size(); t++)
            s += tracks[t].name + "[" + keys((int)t) + "]";
        return s;
    }
};

}  // namespace

TEST(Editor, MovesStayInThePieceAndSeekTheMusic)
{
    fixture_t f;
    // The steps form one walk, each starting where the one before ended, so a new step shifts the
    // expected cells after it. Rows go 0, 1, then 1 + 8 = 9, then 9 + 32 = 41 and back to 9.
    struct {
        editkey_t key;
        unsigned mods;
        int row, col;
    } steps[] = {
        {ek_up, 0, 0, 0},          // nothing above row 0
        {ek_down, 0, 1, 0},        {ek_down, em_ctrl, 9, 0},    // a beat
        {ek_pagedown, 0, 41, 0},   // a bar
        {ek_pageup, 0, 9, 0},      {ek_end, 0, 255, 0},
        {ek_pagedown, 0, 255, 0},  {ek_home, 0, 0, 0},
        {ek_right, 0, 0, 1},       {ek_right, 0, 0, 2},
        {ek_right, 0, 0, 3},       {ek_right, 0, 0, 3},         // four columns
        {ek_left, 0, 0, 2},
    };
    for (auto& s : steps) {
        // -1 means no seek is asked for. It is put back before each step so that a request left by
        // an earlier move can't pass for this one's.
        f.ed.seek = -1;
        int was = f.ed.row;
        f.key(s.key, s.mods);
        EXPECT_EQ(f.ed.row, s.row);
        EXPECT_EQ(f.ed.col, s.col);
        // A move stopped at an edge, or one that changes just the column, leaves the row alone and
        // must leave seek at -1 too.
        EXPECT_EQ(f.ed.seek, s.row == was ? -1 : s.row) << "a move of the row seeks the music there";
    }
    // Playing, the cursor follows the music; a loop jumps back at its end.
    f.key(ek_pagedown, em_shift);   // rows 0 .. 32 selected
    f.type("l");
    EXPECT_TRUE(f.ed.looping);
    EXPECT_EQ(f.ed.loop_from, 0);
    EXPECT_EQ(f.ed.loop_to, 32);
    f.ed.seek = -1;
    // Row 20 is inside the loop: the cursor goes there but no seek is asked for, because the music
    // is already on that row.
    editor_follow(f.ed, 20, true);
    EXPECT_EQ(f.ed.row, 20);
    EXPECT_EQ(f.ed.seek, -1);
    // Row 33 is the first past loop_to = 32, so both the cursor and the music go back to
    // loop_from.
    editor_follow(f.ed, 33, true);
    EXPECT_EQ(f.ed.row, 0);
    EXPECT_EQ(f.ed.seek, 0);
    f.ed.seek = -1;
    editor_follow(f.ed, 100, false);   // paused: the cursor leads
    EXPECT_EQ(f.ed.row, 0);
    f.type("l");
    EXPECT_FALSE(f.ed.looping);
}

TEST(Editor, TypeSetCycleDeleteAndUndoRedoEachStep)
{
    fixture_t f;
    // states[i] is the track after i edits, with the empty track at 0; the undo and redo loops
    // below walk this list.
    std::vector<std::string> states = {f.keys(0)};
    // Checks the track and records it as a new state. Call it once after each command that edits
    // and not after one that changes nothing, or the list falls out of step with the undo stack.
    auto want = [&](const char* keys) {
        EXPECT_EQ(f.keys(0), keys);
        states.push_back(keys);
    };
    f.key(ek_down, 0, 8);
    f.type("0.5");
    EXPECT_EQ(f.ed.entry, "0.5");
    f.key(ek_enter);
    want("8:0.500:step ");
    EXPECT_TRUE(f.ed.entry.empty());
    f.type("i");
    want("8:0.500:linear ");
    f.key(ek_down, 0, 8);
    f.type("-2x1");   // x is no digit: ignored; Backspace takes the 1 back
    f.key(ek_backspace);
    f.key(ek_enter);
    want("8:0.500:linear 16:-2.00:linear ");   // a new key takes the interpolation before it
    // Row 12 is halfway from 8 to 16, and the linear key on row 8 shapes that stretch: 0.5 + (-2 -
    // 0.5) / 2 = -0.75.
    EXPECT_DOUBLE_EQ(f.tracks[0].value(12), -0.75);
    f.type("i");
    want("8:0.500:linear 16:-2.00:smooth ");
    f.type("i");
    want("8:0.500:linear 16:-2.00:ramp ");
    f.type("i");
    want("8:0.500:linear 16:-2.00:step ");
    f.key(ek_up, 0, 8);
    f.key(ek_delete);
    want("16:-2.00:step ");
    f.key(ek_delete);   // nothing there: no edit
    f.type("1-");       // a minus only first
    f.key(ek_enter);
    want("8:1.000:step 16:-2.00:step ");

    // One undo entry per recorded state after the first. The delete on an empty row would break
    // this count if it left an entry.
    ASSERT_EQ(f.ed.undo.size() + 1, states.size());
    // The last state is the present one, so the first undo must land on the one before it, at size
    // - 2.
    for (int i = (int)states.size() - 2; i >= 0; i--) {
        f.ctrl('z');
        EXPECT_EQ(f.keys(0), states[i]) << "undo to step " << i;
    }
    f.ctrl('z');
    EXPECT_EQ(f.ed.message, "nothing to undo");
    for (size_t i = 1; i < states.size(); i++) {
        // Odd steps redo with Ctrl+Y and even ones with Ctrl+Shift+Z, so both keys are shown to
        // walk the same history.
        if (i % 2)
            f.ctrl('y');
        else
            f.ctrl('z', em_shift);
        EXPECT_EQ(f.keys(0), states[i]) << "redo to step " << i;
    }
    // A new edit ends the redo history.
    f.ctrl('z');
    // The undo just above left one step to redo; this new key has to drop it.
    f.type("3");
    f.key(ek_enter);
    f.ctrl('y');
    EXPECT_EQ(f.ed.message, "nothing to redo");
}

// On a grid of 40 rows a beat the panel shows lines of 5 rows: moves,
// blocks and keys go by lines; z zooms to every row, to 10, back to 5 rows a line.
TEST(Editor, LinesOfSeveralRows)
{
    tracklist_t tracks(1);
    tracks[0].name = "t";
    tracks[0].set({7, 1.0f, interp_step});   // between lines
    editor_t ed;
    // 40 rows a beat at 5 rows a line makes 8 lines a beat. Ctrl+Down still moves a whole beat,
    // from row 5 to 45.
    editor_init(ed, &tracks, 1000, 40, 4);
    EXPECT_EQ(ed.step, 5);
    editor_key(ed, ek_down, 0, 0);
    EXPECT_EQ(ed.row, 5);
    editor_key(ed, ek_down, 0, em_ctrl);
    EXPECT_EQ(ed.row, 45);
    // Rows round down to their line, not to the nearest: 13 / 5 = 2, so row 10 although 15 is
    // closer. Following the music does the same, 64 to 60.
    editor_goto(ed, 13, 0, false);
    EXPECT_EQ(ed.row, 10) << "a row goes to its line";
    editor_follow(ed, 64, true);
    EXPECT_EQ(ed.row, 60);
    editor_goto(ed, 5, 0, false);
    // With nothing selected the block is the cursor's line, both ends included: rows 5 to 5 + 5 -
    // 1 = 9.
    block_t b = editor_block(ed);
    EXPECT_EQ(b.row0, 5);
    EXPECT_EQ(b.row1, 9) << "the line's rows";
    editor_key(ed, ek_delete, 0, 0);
    EXPECT_TRUE(tracks[0].keys.empty()) << "the key on row 7 is on line 5";
    for (int want : {1, 10, 5}) {
        editor_key(ed, ek_char, 'z', 0);
        EXPECT_EQ(ed.step, want);
    }
}

TEST(Editor, BlocksCopyCutAndPasteAcrossTracks)
{
    fixture_t f;
    // Keys on rows 0 and 2 of tracks a and fx:b.
    for (int c = 0; c < 2; c++) {
        // The cursor is set directly here and below, which skips the move commands and what they
        // do to the selection and to seek.
        f.ed.col = c;
        for (int r : {0, 2}) {
            f.ed.row = r;
            f.type(c ? "2" : "1");
            f.key(ek_enter);
        }
    }
    f.ed.col = 0;
    f.ed.row = 0;
    // Shift moves stretch a block from the starting cell, both ends included: 3 rows by 2 columns,
    // holding the 4 keys on rows 0 and 2.
    f.key(ek_down, em_shift, 2);
    f.key(ek_right, em_shift);
    block_t b = editor_block(f.ed);
    EXPECT_EQ(b.row0, 0);
    EXPECT_EQ(b.row1, 2);
    EXPECT_EQ(b.col1, 1);
    f.ctrl('c');
    EXPECT_EQ(f.ed.message, "copied 4 keys");
    // Pasted one column right, on row 10: over fx:b and fx:c.
    f.key(ek_down);   // ends the selection
    EXPECT_FALSE(f.ed.selecting);
    f.ed.row = 10;
    f.ed.col = 1;
    f.ctrl('v');
    // Pasting adds the cursor's row to the copied rows, so a's keys on 0 and 2 arrive on 10 and
    // 12; the keys already on fx:b outside that area stay.
    EXPECT_EQ(f.keys(1), "0:2.000:step 2:2.000:step 10:1.000:step 12:1.000:step ");
    EXPECT_EQ(f.keys(2), "10:2.000:step 12:2.000:step ");
    // Pasted at the last column, what falls off the right is dropped.
    f.ed.col = 3;
    f.ed.row = 100;
    // The copied block is two columns wide and d is the last column, so a's keys land on d and
    // those of fx:b have nowhere to go.
    f.ctrl('v');
    EXPECT_EQ(f.keys(3), "100:1.000:step 102:1.000:step ");
    // Cut takes the block away; one undo brings it back.
    f.ed.row = 10;
    f.ed.col = 1;
    f.key(ek_right, em_shift);
    f.key(ek_down, em_shift, 2);
    // The cut spans two tracks, so the whole set is compared after a single undo to show that it
    // is one step.
    std::string before = f.all();
    f.ctrl('x');
    EXPECT_EQ(f.keys(1), "0:2.000:step 2:2.000:step ");
    EXPECT_EQ(f.keys(2), "");
    f.ctrl('z');
    EXPECT_EQ(f.all(), before);
}

// Any run of commands undone to the start gives the tracks back as they
// were, and redone gives the end again.
TEST(Editor, RandomCommandsUndoAndRedoExactly)
{
    fixture_t f;
    // A fixed seed repeats the same commands on each run of a build, so a failure can be
    // reproduced.
    std::mt19937 rng(7);
    std::vector<std::string> seen = {f.all()};
    for (int i = 0; i < 400; i++) {
        int what = (int)(rng() % 9);
        switch (what) {
        case 0: f.key(rng() % 2 ? ek_down : ek_up, rng() % 3 == 0 ? (unsigned)em_shift : 0u, (int)(rng() % 5)); break;
        case 1: f.key(rng() % 2 ? ek_left : ek_right, rng() % 3 == 0 ? (unsigned)em_shift : 0u); break;
        // Values run from -50 to 49, so the leading minus is typed as well.
        case 2: f.type(std::to_string((int)(rng() % 100) - 50).c_str()); f.key(ek_enter); break;
        case 3: f.type("i"); break;
        case 4: f.key(ek_delete); break;
        case 5: f.ctrl('c'); break;
        case 6: f.ctrl('v'); break;
        case 7: f.ctrl('x'); break;
        case 8: f.type("g"); break;   // fold or open fx
        }
        // Moves, copies, folds and commands that change nothing leave the undo stack as it was, so
        // a state is recorded just when the stack has grown. This counts on a command adding at
        // most one entry.
        if (f.ed.undo.size() + 1 > seen.size())
            seen.push_back(f.all());
    }
    ASSERT_EQ(f.ed.undo.size() + 1, seen.size());
    for (int i = (int)seen.size() - 2; i >= 0; i--) {
        f.ctrl('z');
        // ASSERT stops at the first difference, since each later state builds on this one and
        // would fail as well.
        ASSERT_EQ(f.all(), seen[i]) << "after undoing to " << i;
    }
    for (size_t i = 1; i < seen.size(); i++) {
        f.ctrl('y');
        ASSERT_EQ(f.all(), seen[i]) << "after redoing to " << i;
    }
}

TEST(Editor, FoldedGroupIsOneColumnAndTakesNoKeys)
{
    fixture_t f;
    ASSERT_EQ(f.ed.columns.size(), 4u);
    f.key(ek_right, 0, 2);   // on fx:c
    f.type("g");
    ASSERT_EQ(f.ed.columns.size(), 3u);
    // A folded group has no single track behind it, so its column carries -1; code that indexes
    // tracks by column must check for that first.
    EXPECT_EQ(f.ed.columns[1].track, -1);
    EXPECT_EQ(f.ed.columns[1].label, "fx");
    EXPECT_EQ(f.ed.col, 1) << "the cursor stays on its group";
    f.type("5");
    f.key(ek_enter);
    EXPECT_EQ(f.all(), "a[]fx:b[]fx:c[]d[]");
    f.key(ek_right);
    EXPECT_EQ(f.ed.columns[f.ed.col].label, "d");
    f.key(ek_left);
    f.type("g");
    EXPECT_EQ(f.ed.columns.size(), 4u);
    // Opening the group leaves the cursor on its first track, not on fx:c where the fold began.
    // The label is the name without its group prefix.
    EXPECT_EQ(f.ed.columns[f.ed.col].label, "b");
    // A group's tracks stand together, wherever they come in the set.
    f.tracks.emplace_back();
    f.tracks.back().name = "fx:e";
    // The track was added behind the editor's back, so the columns have to be rebuilt by hand.
    // fx:e is last in the list, after d, but its column comes before d.
    editor_columns(f.ed);
    std::string order;
    for (const column_t& c : f.ed.columns)
        order += c.label + " ";
    EXPECT_EQ(order, "a b c e d ");
}

TEST(Editor, KeysFromAScoreLane)
{
    fixture_t f;
    // In each note the first number is the row and the last the velocity. Row 8 has two notes, 64
    // and 100, and row 300 lies past the piece's 256 rows.
    std::vector<lane_t> lanes = {{"kick", true, 36, 36, {{0, 1, 36, 127}, {8, 1, 36, 64}, {8, 1, 36, 100}, {16, 1, 36, 32}, {300, 1, 36, 90}}},
                                 {"bass", false, 33, 45, {{4, 2, 33, 80}}}};
    // The editor is given a pointer to the lanes, so the vector must outlive its use.
    f.ed.lanes = &lanes;
    f.type("k");   // the whole track, velocity / 127
    EXPECT_EQ(f.keys(0), "0:1.000:step 8:0.787:step 16:0.251:step ") << "notes on one row: the loudest; none past the end";
    EXPECT_EQ(f.ed.undo.size(), 1u);
    f.key(ek_right);
    f.key(ek_down, em_shift, 10);   // rows 0 .. 10
    // A number typed before k becomes the value of the new keys in place of the velocity, and the
    // selection to row 10 keeps out the note on row 16.
    f.type("0.25k");
    EXPECT_EQ(f.keys(1), "0:0.250:step 8:0.250:step ");
    f.type("]");
    EXPECT_EQ(f.ed.lane, 1);
    // With two lanes, two steps back from lane 1 go through 0 and wrap round to 1.
    f.type("[[");
    EXPECT_EQ(f.ed.lane, 1) << "round the lanes";
    // One undo for each k; changing lanes in between left no entry to undo.
    f.ctrl('z');
    f.ctrl('z');
    EXPECT_EQ(f.all(), "a[]fx:b[]fx:c[]d[]");
}

// The panel fits its rectangle, and the mouse finds the cells it shows.
TEST(EditView, PanelStaysInsideAndHitsTheCellsItDraws)
{
    fixture_t f;
    std::vector<lane_t> lanes = {{"kick", true, 36, 36, {{0, 1, 36, 127}}}};
    f.ed.lanes = &lanes;
    f.tracks[1].set({3, 0.5f, interp_linear});
    f.tracks[1].set({9, 1.0f, interp_step});
    f.ed.row = 100;
    f.ed.col = 1;
    // This key is two rows above the cursor, to have a value near it to look for in the drawn
    // text.
    f.tracks[1].set({98, 0.5f, interp_linear});
    std::vector<float> peaks(256 * 4, 0.5f);
    cut_t cuts[] = {{0, "opening"}, {40, "swquad"}};
    // Panel and cell sizes grow together, so the second pass checks the same layout at three times
    // the size.
    for (int scale : {1, 3}) {
        viewin_t in = {100, 50, 700 * scale, 600 * scale, 8 * scale, 16 * scale, false, peaks.data(),
                       (int)peaks.size(), 4, cuts, 2, "saved"};
        drawlist_t dl;
        editview_panel(f.ed, in, &dl);
        editview_curve(f.ed, in, 0, 0, 90, 200, &dl);
        editview_help(in, &dl);
        bool value_drawn = false;
        for (const drawcmd_t& c : dl.cmds) {
            if (c.kind == draw_rect) {
                // The left bound is 0 and not in.x because the curve goes into the same list and
                // is drawn at 0, 0, left of the panel.
                EXPECT_GE(c.x, 0);
                EXPECT_LE(c.x + c.w, in.x + in.w);
                EXPECT_LE(c.y + c.h, in.y + in.h);
            }
            if (c.kind == draw_text && std::string(dl.str(c)) == "  0.500/")
                value_drawn = true;
        }
        EXPECT_TRUE(value_drawn);
        viewgeom_t g = editview_geometry(f.ed, in);
        int row, col;
        // The point is one pixel inside the cell two columns and three rows from the first, placed
        // with the panel's own geometry.
        ASSERT_TRUE(editview_hit(f.ed, in, g.track_x + 2 * g.track_w + 1, g.rows_y + 3 * in.row_h + 1, &row, &col));
        EXPECT_EQ(row, g.first_row + 3);
        EXPECT_EQ(col, 2);
        EXPECT_TRUE(editview_hit(f.ed, in, g.wave_x, g.rows_y, &row, &col));
        // The wave strip gives a row but no track, which callers see as column -1.
        EXPECT_EQ(col, -1);
        EXPECT_FALSE(editview_hit(f.ed, in, g.wave_x, in.y, &row, &col)) << "the header is no row";
    }
}

namespace {

// Takes ints so that characters and computed values such as division >> 8 can stand in one list; a
// uint8_t list would reject those as narrowing.
std::vector<uint8_t> bytes(std::initializer_list<int> b)
{
    std::vector<uint8_t> v;
    for (int x : b)
        v.push_back((uint8_t)x);
    return v;
}

// A file of the header and one track of the body bytes given.
std::vector<uint8_t> smf(int format, int division, std::vector<uint8_t> body)
{
    std::vector<uint8_t> f = bytes({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, format, 0, 1, division >> 8, division & 255,
                                    'M', 'T', 'r', 'k'});
    uint32_t n = (uint32_t)body.size();
    // The chunk length is four bytes, high byte first, taken from the real body size; a test that
    // wants a wrong length must change the file afterwards.
    for (int s = 24; s >= 0; s -= 8)
        f.push_back((uint8_t)(n >> s));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

}  // namespace

TEST(MidiRead, EventsTempoAndRunningStatus)
{
    // 96 ticks a beat. At 0 a tempo of 1 s a beat; note 60 on (channel 1),
    // running status for 64 on, 60 off by velocity 0 at 96; the tempo halves
    // at 96; 64 off at 192 (1.5 s); a drum (channel 10, 36) at 192 never
    // released, until the track's end at 288 (2.0 s).
    std::vector<uint8_t> f = smf(0, 96, bytes({
        0x00, 0xFF, 0x03, 0x04, 'b', 'a', 's', 's',
        0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,
        0x00, 0x90, 60, 100,
        0x00, 64, 90,
        0x60, 60, 0,
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
        0x00, 0xF0, 0x02, 0x01, 0xF7,   // a SysEx: skipped
        0x60, 0x80, 64, 0,
        0x00, 0x99, 36, 127,
        0x60, 0xFF, 0x2F, 0x00,
    }));
    std::vector<midipart_t> parts;
    std::string why;
    // The tempo bytes are microseconds a beat: 0F 42 40 is 1,000,000 and 07 A1 20 is 500,000. Tick
    // 192 is thus 1.0 + 0.5 = 1.5 s, and a reader using one tempo throughout would miss it.
    ASSERT_TRUE(midi_parse(f.data(), f.size(), &parts, &why)) << why;
    // One track gives two parts, because the drum channel is split off and its part named after
    // the drum rather than the track.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "kick");
    EXPECT_TRUE(parts[0].drum);
    ASSERT_EQ(parts[0].notes.size(), 1u);
    EXPECT_DOUBLE_EQ(parts[0].notes[0].start, 1.5);
    EXPECT_DOUBLE_EQ(parts[0].notes[0].length, 0.5);
    EXPECT_EQ(parts[1].name, "bass");
    EXPECT_EQ(parts[1].low, 60);
    EXPECT_EQ(parts[1].high, 64);
    ASSERT_EQ(parts[1].notes.size(), 2u);
    EXPECT_DOUBLE_EQ(parts[1].notes[0].length, 1.0);
    EXPECT_DOUBLE_EQ(parts[1].notes[1].length, 1.5);
    EXPECT_EQ(parts[1].notes[1].velocity, 90);
}

TEST(MidiRead, BrokenFilesSayWhy)
{
    // Each why is a piece of the expected message, not all of it. Among the cases are a data byte
    // with no status before it, a text of 127 bytes with one present, and a delta time longer than
    // the four bytes MIDI allows.
    struct {
        std::vector<uint8_t> file;
        const char* why;
    } cases[] = {
        {bytes({'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}), "not a MIDI file"},
        {bytes({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0}), "time division is 0"},
        {smf(0, 96, bytes({0x00, 0x90, 60})), "ends inside an event"},
        {smf(0, 96, bytes({0x00, 60, 100})), "no status"},
        {smf(0, 96, bytes({0x00, 0xFF, 0x03, 0x7F, 'x'})), "ends inside an event"},
        {smf(0, 96, bytes({0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 1})), "ends inside an event"},
        {smf(0, 96, bytes({0x00, 0xF4})), "system event"},
    };
    for (auto& c : cases) {
        std::vector<midipart_t> parts;
        std::string why;
        EXPECT_FALSE(midi_parse(c.file.data(), c.file.size(), &parts, &why)) << c.why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    std::vector<uint8_t> cut = smf(0, 96, bytes({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0}));
    cut.resize(cut.size() - 3);
    // Bytes 0 to 13 are the header and 14 to 17 the track's tag, so 21 is the low byte of the
    // track length.
    cut[21] = 8;   // the chunk says 8 bytes, 5 are there
    std::vector<midipart_t> parts;
    std::string why;
    EXPECT_FALSE(midi_parse(cut.data(), cut.size(), &parts, &why));
    EXPECT_NE(why.find("past the end"), std::string::npos) << why;
}

// The composer's own score written as a file reads back note for note.
TEST(MidiRead, TheScoreWriterRoundTrips)
{
    music::score_t s = music::compose();
    // The string holds binary data that may contain zero bytes, so its size is passed along and it
    // can't be treated as a C string.
    std::string file = music::midifile(s);
    std::vector<midipart_t> parts;
    std::string why;
    ASSERT_TRUE(midi_parse((const uint8_t*)file.data(), file.size(), &parts, &why)) << why;
    size_t want = 0, got = 0;
    for (const music::part_t& p : s.parts) {
        want += p.notes.size();
        // Drums come back as parts named by drum, so they can't be matched by the score's part
        // name; they are checked just through the total count at the end.
        if (p.channel == music::drum_channel)
            continue;
        auto it = std::find_if(parts.begin(), parts.end(), [&](const midipart_t& m) { return m.name == p.name; });
        ASSERT_NE(it, parts.end()) << p.name;
        ASSERT_EQ(it->notes.size(), p.notes.size()) << p.name;
        for (size_t i = 0; i < p.notes.size(); i++) {
            EXPECT_NEAR(it->notes[i].start, music::seconds(s, p.notes[i].tick), 1e-9);
            // The length is converted like a time counted from tick 0, which equals the note's
            // duration only while the tempo stays the same.
            EXPECT_NEAR(it->notes[i].length, music::seconds(s, p.notes[i].length), 1e-9);
        }
    }
    for (const midipart_t& m : parts)
        got += m.notes.size();
    EXPECT_EQ(got, want);
}

// The demo's own score: one key per kick, on the row of its beat grid.
TEST(MidiRead, KickLaneOfTheDemoScoreGivesOneKeyPerKick)
{
    std::vector<midipart_t> parts;
    std::string why;
    // The stored file is compared with what compose() gives now, so a change to the composed kicks
    // also needs the file written again.
    ASSERT_TRUE(midi_load(PROJECT_ROOT "/data/nightfold.mid", &parts, &why)) << why;
    music::score_t s = music::compose();
    const int rows_per_beat = 8;
    std::set<int> kick_rows;
    for (const music::part_t& p : s.parts)
        if (p.channel == music::drum_channel)
            for (const music::note_t& n : p.notes)
                if (n.pitch == 36) {
                    // The row below comes from an integer division, which would silently move a
                    // kick that is off the grid to an earlier row.
                    ASSERT_EQ(n.tick * rows_per_beat % music::ticks_per_beat, 0) << "a kick between rows";
                    kick_rows.insert(n.tick * rows_per_beat / music::ticks_per_beat);
                }
    // Without this the comparison at the end could pass with two empty sets.
    ASSERT_GT(kick_rows.size(), 100u);
    // 120 beats a minute is 2 a second, times 8 rows makes 16 rows a second: a note at 1.5 s goes
    // to row 24.
    std::vector<lane_t> lanes = score_lanes(parts, 120.0 / 60.0 * rows_per_beat);
    auto kick = std::find_if(lanes.begin(), lanes.end(), [](const lane_t& l) { return l.name == "kick"; });
    ASSERT_NE(kick, lanes.end());
    fixture_t f;
    f.ed.lanes = &lanes;
    // The fixture's 256 rows would cut off the later kicks, so the piece is made 41 bars of 32
    // rows long, 1312 rows.
    f.ed.rows = 41 * 32;
    editor_keys_from_score(f.ed, (int)(kick - lanes.begin()), true, 1.0f);
    std::set<int> keyed;
    for (const synckey_t& k : f.tracks[0].keys)
        keyed.insert(k.row);
    EXPECT_EQ(keyed, kick_rows);
    // The set hides repeated rows, so the plain count shows that no row got two keys.
    EXPECT_EQ(f.tracks[0].keys.size(), kick_rows.size());
}
