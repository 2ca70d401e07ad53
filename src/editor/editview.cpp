// editview.cpp -- the editor's panel, curve view and help as draw commands
#include "editview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Colours, 0xRRGGBB.
static const uint32_t c_back = 0x101418, c_beat = 0x18212a, c_bar = 0x26323e, c_cursor_row = 0x3c3220,
                      c_cursor = 0xffc040, c_select = 0x2a66c8, c_text = 0xd8dee6, c_dim = 0x6a7888,
                      c_mid = 0xa0acb8, c_wave = 0x3f86c8, c_drum = 0xff6a5a, c_note = 0xe8c848,
                      c_scene = 0xc49aff, c_loop = 0xff9030, c_header = 0x1c2630, c_lane_pick = 0x34404c,
                      c_curve = 0x7fe08a;
// Both tables are indexed by a key's interpolation, so their order has to follow that enum, and
// the help text names the marks in the same order: step, linear, smooth, ramp. Lookups take the
// index modulo interp_count.
static const uint32_t interp_colour[interp_count] = {0xffffff, 0x86d4ff, 0x9cff9c, 0xff9ad8};
static const char interp_mark[interp_count] = {'=', '/', '~', '^'};

// Widths in character cells, which have to hold the formats printed below. A key prints as
// "%7.3f%c", eight characters set in by half a cell, so nine cells hold it. A row number is five
// digits, and a scene name is cut at eight characters to fit its nine cells.
static const int rownum_cells = 5, scene_cells = 9, wave_cells = 4, track_cells = 9;

static int lane_cells(const lane_t& l)
{
    // The lane's header prints as many letters of its name as there are cells here, so change the
    // two together. Pitched lanes get the wider strip because their notes are also spread sideways
    // by pitch.
    return l.drum ? 1 : 2;
}

// Works out the whole layout from the editor's state and the panel's rectangle, and stores nothing
// between calls. Painting, mouse hits and the curve view each call it, so they agree on which row
// and column lies where.
viewgeom_t editview_geometry(const editor_t& ed, const viewin_t& in)
{
    viewgeom_t g = {};
    // An unset cell size counts as 8 by 16 here, which also keeps the divisions below from
    // dividing by zero.
    const int cw = in.cell_w > 0 ? in.cell_w : 8, rh = in.row_h > 0 ? in.row_h : 16;
    g.rows_y = in.y + 2 * rh + 2;
    g.status_y = in.y + in.h - rh - 2;
    // At least one line is counted, even in a panel too short for its header and status line.
    g.shown_lines = std::max(1, (g.status_y - g.rows_y) / rh);
    // Puts the cursor's line in the middle and keeps the first row a multiple of step. With row
    // 37, step 2 and 20 lines: 37 / 2 = 18, less 10 is 8, so the view starts at row 16. Near the
    // start of the piece the result is negative (row 3, step 1 gives -7), which is why the drawing
    // loops begin at max(0, first_row).
    g.first_row = (ed.row / ed.step - g.shown_lines / 2) * ed.step;
    g.rownum_x = in.x + cw / 2;
    g.scene_x = g.rownum_x + rownum_cells * cw + cw / 2;
    g.wave_x = g.scene_x + scene_cells * cw;
    g.wave_w = wave_cells * cw;
    g.lane_x = g.wave_x + g.wave_w + cw / 2;
    int x = g.lane_x;
    const int nlanes = ed.lanes ? (int)ed.lanes->size() : 0;
    // Stops after 64 lanes. The painting loop goes by lanes_shown, not by the size of the lane
    // list, so it reads only widths set here; without lanes it stays 0.
    for (int i = 0; i < nlanes && i < 64; i++) {
        g.lane_w[i] = lane_cells((*ed.lanes)[i]) * cw;
        x += g.lane_w[i] + 1;
        g.lanes_shown = i + 1;
    }
    g.track_x = x + cw / 2;
    g.track_w = track_cells * cw;
    // Counts whole columns only, so a partly visible one at the right edge is left out, but never
    // fewer than one.
    g.cols_shown = std::max(1, (in.x + in.w - g.track_x) / g.track_w);
    // Scrolls no further than needed to keep the cursor's column in view, as the rightmost one.
    // With 6 columns shown and the cursor on column 8, the first is 3 and the view holds 3 to 8.
    g.first_col = ed.col < g.cols_shown ? 0 : ed.col - g.cols_shown + 1;
    return g;
}

bool editview_hit(const editor_t& ed, const viewin_t& in, int mx, int my, int* row, int* col)
{
    viewgeom_t g = editview_geometry(ed, in);
    // The header and the status line are not cells; row and col are left untouched when this
    // returns false.
    if (mx < in.x || mx >= in.x + in.w || my < g.rows_y || my >= g.rows_y + g.shown_lines * in.row_h)
        return false;
    *row = std::max(0, std::min(ed.rows - 1, g.first_row + (my - g.rows_y) / in.row_h * ed.step));
    *col = mx < g.track_x ? -1 : g.first_col + (mx - g.track_x) / g.track_w;
    // Right of the last column counts as the last one. With no columns at all this gives -1, the
    // same as a hit left of the tracks.
    if (*col >= (int)ed.columns.size())
        *col = (int)ed.columns.size() - 1;
    return true;
}

// The outline of a rectangle, one pixel wide.
static void frame(drawlist_t* out, int x, int y, int w, int h, uint32_t rgb)
{
    out->rect(x, y, w, 1, rgb);
    // The far edges sit at h - 1 and w - 1, so the outline stays inside the rectangle and does not
    // spill into the next cell.
    out->rect(x, y + h - 1, w, 1, rgb);
    out->rect(x, y, 1, h, rgb);
    out->rect(x + w - 1, y, 1, h, rgb);
}

// Draws back to front: backgrounds, selection, row numbers, scenes, waveform, lanes, tracks, then
// the cursor and status line. Moving a block changes what covers what. The editor's state is only
// read.
void editview_panel(const editor_t& ed, const viewin_t& in, drawlist_t* out)
{
    const viewgeom_t g = editview_geometry(ed, in);
    const int cw = in.cell_w, rh = in.row_h;
    const int bar = ed.rows_per_beat * ed.beats_per_bar;
    const int right = in.x + in.w;
    const int step = ed.step;   // rows a line
    const int last_row = g.first_row + g.shown_lines * step;   // exclusive
    // The top of the line row r is on (rows before the view: above it).
    auto row_y = [&](int r) {
        return g.rows_y + (r >= g.first_row ? (r - g.first_row) / step : (r - g.first_row - step + 1) / step) * rh;
    };

    out->rect(in.x, in.y, in.w, in.h, c_back);
    out->rect(in.x, in.y, in.w, 2 * rh, c_header);

    // Row backgrounds: beats and bars, the cursor's row.
    for (int r = std::max(0, g.first_row); r < last_row && r < ed.rows; r += step) {
        if (r == ed.row)
            out->rect(in.x, row_y(r), in.w, rh, c_cursor_row);
        else if (r % bar == 0)
            out->rect(in.x, row_y(r), in.w, rh, c_bar);
        else if (r % ed.rows_per_beat == 0)
            out->rect(in.x, row_y(r), in.w, rh, c_beat);
        // Kept apart from the chain above so that the bar line is still drawn when the cursor's
        // colour has taken the row.
        if (r % bar == 0)
            out->rect(in.x, row_y(r), in.w, 1, c_mid);
    }

    // The selection, under the keys.
    if (ed.selecting) {
        // The block is clipped to the visible columns and rows before drawing. Both its ends are
        // inclusive, hence the + 1 on the columns and the extra rh on the height; a block wholly
        // out of view fails the test below.
        block_t b = editor_block(ed);
        int c0 = std::max(b.col0, g.first_col), c1 = std::min(b.col1, g.first_col + g.cols_shown - 1);
        int r0 = std::max(b.row0, g.first_row), r1 = std::min(b.row1, last_row - 1);
        if (c0 <= c1 && r0 <= r1)
            out->rect(g.track_x + (c0 - g.first_col) * g.track_w, row_y(r0), (c1 - c0 + 1) * g.track_w,
                      row_y(r1) - row_y(r0) + rh, c_select, 120);
    }

    // Row numbers, and the loop beside them.
    for (int r = std::max(0, g.first_row); r < last_row && r < ed.rows; r += step) {
        uint32_t ink = r % bar == 0 ? c_text : r % ed.rows_per_beat == 0 ? c_mid : c_dim;
        out->text(g.rownum_x, row_y(r), ink, "%05d", r);
    }
    // loop_to belongs to the loop, so the strip runs to the bottom of its line.
    if (ed.looping) {
        int r0 = std::max(ed.loop_from, g.first_row), r1 = std::min(ed.loop_to, last_row - 1);
        if (r0 <= r1)
            out->rect(g.rownum_x - cw / 2, row_y(r0), std::max(2, cw / 3), row_y(r1) - row_y(r0) + rh, c_loop);
    }

    // Scenes at their cuts; above the view, the scene the view is in.
    int before = -1;
    // Relies on the cuts being sorted by row: the last one above the view stays in before, and the
    // first one past the view ends the loop.
    for (int i = 0; i < in.cut_count; i++) {
        const cut_t& c = in.cuts[i];
        if (c.row < g.first_row) {
            before = i;
            continue;
        }
        if (c.row >= last_row)
            break;
        out->rect(g.scene_x, row_y(c.row), right - g.scene_x, 1, c_scene);
        out->text(g.scene_x, row_y(c.row), c_scene, "%.8s", c.name);
    }
    if (before >= 0)
        out->text(g.scene_x, g.rows_y, c_dim, "%.8s", in.cuts[before].name);

    // The music's waveform along the rows: each line in at most four
    // steps, each the loudest of its rows' peaks.
    if (in.peaks && in.peaks_per_row > 0) {
        // Widened to long before multiplying, since peak indices over a whole piece can get large.
        const long per_line = (long)step * in.peaks_per_row;
        // With fewer than four peaks on a line there is one step for each peak, so no step is left
        // without a peak of its own.
        const int sub = (int)std::min(per_line, 4L), sh = std::max(1, rh / sub);
        const int mid = g.wave_x + g.wave_w / 2;
        for (int r = std::max(0, g.first_row); r < last_row; r += step)
            for (int k = 0; k < sub; k++) {
                // Multiplying before dividing makes neighbouring ranges meet without gaps or
                // overlaps. Six peaks in four steps split as 0-1, 1-3, 3-4 and 4-6, ends
                // exclusive.
                long i0 = (long)r * in.peaks_per_row + per_line * k / sub, i1 = (long)r * in.peaks_per_row + per_line * (k + 1) / sub;
                float m = 0.0f;
                for (long i = i0; i < i1 && i < in.peak_count; i++)
                    m = std::max(m, in.peaks[i]);
                if (i0 >= in.peak_count)
                    break;
                // A peak of 1 reaches half the strip's width to each side of the middle. The + 1
                // in the width below leaves a one-pixel line for silence.
                int half = (int)(m * (float)(g.wave_w / 2));
                out->rect(mid - half, row_y(r) + k * rh / sub, 2 * half + 1, sh, c_wave);
            }
    }

    // The score's lanes: drum hits as marks, pitched notes as short bars.
    if (ed.lanes) {
        int lx = g.lane_x;
        for (int i = 0; i < g.lanes_shown; i++) {
            const lane_t& l = (*ed.lanes)[i];
            const int w = g.lane_w[i];
            if (i == ed.lane)
                out->rect(lx, g.rows_y, w, g.shown_lines * rh, c_lane_pick);
            out->text(lx, in.y + rh, i == ed.lane ? c_cursor : c_dim, "%.*s", l.drum ? 1 : 2, l.name.c_str());
            // The search starts a bar above the view, so that notes begun there and still sounding
            // are drawn where they reach in. It is a binary search and needs the notes sorted by
            // row.
            auto it = std::lower_bound(l.notes.begin(), l.notes.end(), g.first_row - bar,
                                       [](const lanenote_t& n, int r) { return n.row < r; });
            for (; it != l.notes.end() && it->row < last_row; ++it) {
                const lanenote_t& n = *it;
                if (l.drum) {   // louder hits larger
                    // A drum mark has no length, so one that starts above the view has nothing to
                    // show in it.
                    if (n.row < g.first_row)
                        continue;
                    // The side grows from about a quarter of the smaller cell dimension at
                    // velocity 1 to about three quarters at 127, and never falls below 3 pixels.
                    // For a lane 8 wide, velocity 127 gives 8 * 191 / 256 = 5.
                    int s = std::max(3, std::min(w, rh) * (64 + n.velocity) / 256);
                    out->rect(lx + (w - s) / 2, row_y(n.row) + (rh - s) / 2, s, s, c_drum);
                } else {
                    int span = l.high - l.low + 1, bw = std::max(2, cw / 3);
                    // Spreads the pitches so that the lowest touches the left edge and the highest
                    // the right. With pitches 40 to 52, w 16 and bw 2, pitch 46 lands at 6 * 14 /
                    // 12 = 7. The max keeps a lane of a single pitch from dividing by zero.
                    int px = lx + (int)((long)(n.pitch - l.low) * (w - bw) / std::max(1, span - 1));
                    int y0 = std::max(row_y(n.row), g.rows_y);
                    // The bar ends one pixel short of the row after the note, so repeated notes
                    // stay apart. It is at least half a line tall, since a short note can start
                    // and end on the same line when zoomed out.
                    int y1 = std::min(std::max(row_y(n.row + std::max(1, n.rows)) - 1, row_y(n.row) + rh / 2),
                                      g.rows_y + g.shown_lines * rh);
                    out->rect(px, y0, bw, y1 - y0, c_note);
                }
            }
            lx += w + 1;
        }
    }

    // Tracks: header, keys, interpolation spans.
    const tracklist_t& ts = *ed.tracks;
    for (int c = g.first_col; c < g.first_col + g.cols_shown && c < (int)ed.columns.size(); c++) {
        const column_t& col = ed.columns[c];
        const int x = g.track_x + (c - g.first_col) * g.track_w;
        out->rect(x, in.y, 1, in.h, c_header);
        // A group's name is printed once over its run of columns, and again at the left edge when
        // the run has been scrolled into. Testing c == first_col first also keeps c - 1 from going
        // below 0.
        if (!col.group.empty() && (c == g.first_col || ed.columns[c - 1].group != col.group))
            out->text(x + cw / 2, in.y, c_scene, "%s%.7s", col.track < 0 ? "+" : "", col.group.c_str());
        out->text(x + cw / 2, in.y + rh, c == ed.col ? c_cursor : c_text, "%.8s",
                  col.track < 0 ? "(folded)" : col.label.c_str());
        if (col.track < 0) {   // a folded group: a mark where any of its tracks has a key
            const std::string& grp = col.group;
            for (const track_t& t : ts) {
                // Matches names that begin with the group and a colon, so group "a" does not take
                // "ab:x". The size test has to come first, as it makes the index after it valid.
                if (t.name.size() <= grp.size() || t.name[grp.size()] != ':' || t.name.compare(0, grp.size(), grp))
                    continue;
                for (const synckey_t& k : t.keys)
                    if (k.row >= g.first_row && k.row < last_row)
                        out->text(x + 4 * cw, row_y(k.row), c_mid, "*");
            }
            continue;
        }
        const std::vector<synckey_t>& keys = ts[col.track].keys;
        // Needs the track's keys sorted by row, as do the step back and the early end of the loop
        // below.
        auto it = std::lower_bound(keys.begin(), keys.end(), g.first_row,
                                   [](const synckey_t& k, int r) { return k.row < r; });
        if (it != keys.begin())
            --it;   // the key before the view: its span may reach in
        for (; it != keys.end() && it->row < last_row; ++it) {
            const synckey_t& k = *it;
            const uint32_t ink = interp_colour[k.interp % interp_count];
            if (it + 1 != keys.end() && k.interp != interp_step) {
                int y0 = std::max(row_y(k.row) + rh, g.rows_y), y1 = std::min(row_y((it + 1)->row), row_y(last_row));
                out->rect(x + g.track_w - cw / 2 - 1, y0, 2, y1 - y0, ink, 160);
            }
            // A key above the view was visited only for its strip. The key on the cursor's line is
            // hidden while a number is typed, because the entry is drawn in the same place.
            if (k.row < g.first_row || (k.row / step == ed.row / step && c == ed.col && !ed.entry.empty()))
                continue;
            // More keys on the line than this one: a + for them.
            bool more = it + 1 != keys.end() && (it + 1)->row / step == k.row / step;
            out->text(x + cw / 2, row_y(k.row), ink, "%7.3f%c", (double)k.value,
                      more ? '+' : interp_mark[k.interp % interp_count]);
            // Only the first key of a line is printed; the others are passed over here, or they
            // would be written on top of it.
            while (it + 1 != keys.end() && (it + 1)->row / step == k.row / step)
                ++it;
        }
    }

    // The cursor's cell, with the number being typed.
    if (ed.col >= g.first_col && ed.col < g.first_col + g.cols_shown && !ed.columns.empty()) {
        const int x = g.track_x + (ed.col - g.first_col) * g.track_w;
        frame(out, x, row_y(ed.row), g.track_w, rh, c_cursor);
        // Uses the same seven-character field as a key's value, with the underscore as a caret
        // where the interpolation mark would be.
        if (!ed.entry.empty())
            out->text(x + cw / 2, row_y(ed.row), c_cursor, "%7s_", ed.entry.c_str());
    }

    // Status line.
    out->rect(in.x, g.status_y - 1, in.w, in.y + in.h - g.status_y + 1, c_header);
    // Counted from 0 here and shown from 1. Row 37 with 8 rows a beat and 4 beats a bar is beat 4,
    // shown as bar 2.1.
    const int beat = ed.row / ed.rows_per_beat;
    const char* lane = ed.lanes && ed.lane < (int)ed.lanes->size() ? (*ed.lanes)[ed.lane].name.c_str() : "-";
    out->text(in.x + cw / 2, g.status_y, c_text, "%s row %d  bar %d.%d  lane %s  %s", in.playing ? ">" : "||", ed.row,
              beat / ed.beats_per_bar + 1, beat % ed.beats_per_bar + 1, lane, ed.message.c_str());
    if (in.status) {
        // Right-aligned by its length in bytes, with one cell left free at the edge.
        int n = (int)strlen(in.status);
        out->text(right - (n + 1) * cw, in.y, c_mid, "%s", in.status);
    }
}

// Plots the track under the cursor over the rows the panel shows, with rows running left to right.
// It samples the track once for each pixel column to find the range, then again to draw, since the
// vertical scale depends on the lowest and highest value.
void editview_curve(const editor_t& ed, const viewin_t& in, int x, int y, int w, int h, drawlist_t* out)
{
    out->rect(x, y, w, h, c_back);
    const int t = editor_track_at(ed, ed.col);
    const int cw = in.cell_w, rh = in.row_h;
    // The size limits leave a usable width for the divisions by pw below. A plot that is too small
    // gets the same text as a column without a track.
    if (t < 0 || w < 4 * cw || h < 3 * rh) {
        out->text(x + cw, y + rh / 2, c_dim, "no track under the cursor");
        return;
    }
    const track_t& tr = (*ed.tracks)[t];
    const viewgeom_t g = editview_geometry(ed, in);
    const int px0 = x + cw / 2, pw = w - cw, py0 = y + rh + 2, ph = h - 2 * rh - 4;
    const int span = g.shown_lines * ed.step;   // rows in view
    // Gives fractional rows, so the curve between two keys is smooth even when few rows are in
    // view.
    auto row_at = [&](int i) { return g.first_row + (double)i * span / pw; };
    double lo = tr.value(row_at(0)), hi = lo;
    for (int i = 1; i < pw; i++) {
        double v = tr.value(row_at(i));
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // A flat curve would divide by zero in the scaling; widening the range by 1 each way draws it
    // at mid height instead.
    if (hi - lo < 1e-6) {
        lo -= 1.0;
        hi += 1.0;
    }
    // Screen y grows downward, so hi maps to the top pixel and lo to the bottom one. With ph 101
    // and a range of 0 to 2, the value 0.5 lies 25 pixels above the bottom, at py0 + 75.
    auto vy = [&](double v) { return py0 + ph - 1 - (int)lround((v - lo) / (hi - lo) * (ph - 1)); };
    // Beat lines, the cursor's row, then the values.
    for (int r = std::max(0, g.first_row - g.first_row % ed.rows_per_beat); r < g.first_row + span;
         r += ed.rows_per_beat) {
        int xx = px0 + (int)((long)(r - g.first_row) * pw / span);
        // The loop starts on the beat at or before the first row, which may lie left of the plot.
        if (xx >= px0)
            out->rect(xx, py0, 1, ph, r % (ed.rows_per_beat * ed.beats_per_bar) ? c_beat : c_bar);
    }
    out->rect(px0 + (int)((long)(ed.row - g.first_row) * pw / span), py0, 1, ph, c_cursor);
    int prev = vy(tr.value(row_at(0)));
    for (int i = 1; i < pw; i++) {
        int yy = vy(tr.value(row_at(i)));
        out->line(px0 + i - 1, prev, px0 + i, yy, c_curve);
        prev = yy;
    }
    for (const synckey_t& k : tr.keys)
        if (k.row >= g.first_row && k.row < g.first_row + span) {
            int xx = px0 + (int)((long)(k.row - g.first_row) * pw / span);
            // Moved back by 2 each way so that the 5-pixel square is centred on the key's point.
            out->rect(xx - 2, vy(k.value) - 2, 5, 5, interp_colour[k.interp % interp_count]);
        }
    out->text(x + cw / 2, y, c_text, "%s  max %.3f  min %.3f  at row %d: %.3f", tr.name.c_str(), hi, lo, ed.row,
              tr.value(ed.row));
}

// Adding a line needs no count changed, as the box takes its height from the array. Lines have to
// fit the box's 64 cells less the one-cell indent, and the first is drawn as the title.
static const char* const help_lines[] = {
    "SYNC EDITOR                  (F1 or ? closes; = / ~ ^: step,",
    "                              linear, smooth, ramp)",
    "Up Down          a row (Ctrl: a beat)",
    "PgUp PgDn        a bar",
    "Home End         the first, the last row",
    "Left Right       a track",
    "Shift + moves    select a block",
    "0-9 . - Enter    type a value, set the key",
    "Backspace        take back a typed character",
    "i                next interpolation: step linear smooth ramp",
    "Delete           delete the keys of the block",
    "Ctrl+C X V       copy, cut, paste the block",
    "Ctrl+Z  Ctrl+Y   undo, redo (Ctrl+Shift+Z redo)",
    "Space            play, pause",
    "l                loop the block's rows (the bar without one)",
    "g                fold, open the track's group",
    "z                zoom: 4, 8, 16 lines a beat, or every row",
    "[ ]              the score lane before, after",
    "k                a key on every note of the lane in the block",
    "                 (the whole track without one): velocity/127,",
    "                 or the number typed before k",
    "Ctrl+S           save the tracks (also on quit)",
    "Mouse            click a cell; drag the rows to scrub; wheel",
    "F2               close the editor, open it again",
    "Esc, q           quit (saves first)",
};

void editview_help(const viewin_t& in, drawlist_t* out)
{
    const int n = (int)(sizeof help_lines / sizeof *help_lines);
    // The extra line of height is split into half a line of margin above and below the text.
    const int w = 64 * in.cell_w, h = (n + 1) * in.row_h;
    // Centred in the panel; when the panel is smaller than the box, max pins it to the top left,
    // so the first lines and their beginnings stay in view.
    const int x = in.x + std::max(0, (in.w - w) / 2), y = in.y + std::max(0, (in.h - h) / 2);
    out->rect(x, y, w, h, 0x080a0c, 236);
    frame(out, x, y, w, h, c_cursor);
    for (int i = 0; i < n; i++)
        out->text(x + in.cell_w, y + in.row_h / 2 + i * in.row_h, i ? c_text : c_cursor, "%s", help_lines[i]);
}
