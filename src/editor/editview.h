// editview.h -- the editor's panel, curve view and help as draw commands
#pragma once

#include "drawlist.h"
#include "editor.h"

// A scene's cut: the row it starts on and its name.
struct cut_t {
    int row;
    const char* name;
};

// What the panel shows beside the editor's own state.
struct viewin_t {
    int x, y, w, h;            // the panel's rectangle in the window
    int cell_w, row_h;         // the text face's character cell
    bool playing;
    const float* peaks;        // the music's loudest |sample| (0..1) in each 1/peaks_per_row of a row
    int peak_count, peaks_per_row;
    const cut_t* cuts;         // by row
    int cut_count;
    const char* status;        // the right end of the status line
};

// Where the panel's parts are, for drawing and for the mouse.
struct viewgeom_t {
    int first_row, shown_lines;   // the top line's row; lines in view (ed.step rows each)
    int rows_y;                   // top of the first row shown
    int rownum_x, scene_x, wave_x, wave_w, lane_x, track_x, track_w;
    int lane_w[64];               // each lane's width; lanes_shown of them
    int lanes_shown;
    int first_col, cols_shown;    // track columns in view
    int status_y;
};

viewgeom_t editview_geometry(const editor_t& ed, const viewin_t& in);
// The tracker panel: header, rows with their lines and numbers, scenes,
// waveform, score lanes, keys, cursor, selection, loop, status line.
void editview_panel(const editor_t& ed, const viewin_t& in, drawlist_t* out);
// The track under the cursor drawn over the rows in view, in the rectangle.
void editview_curve(const editor_t& ed, const viewin_t& in, int x, int y, int w, int h, drawlist_t* out);
// Every binding, in a box over the panel.
void editview_help(const viewin_t& in, drawlist_t* out);
// The cell under window pixel (mx, my): its row, and its column (-1 left of
// the tracks). False outside the rows.
bool editview_hit(const editor_t& ed, const viewin_t& in, int mx, int my, int* row, int* col);
