// trackset.h -- the demo's sync tracks and beat grid, read from and saved to text files
//
// A directory (data/sync/) holds the files, text with a line a key:
//   # a comment (lines just above a track line stay with the track)
//   rows_per_beat 8          the grid: rows a beat (keys sit on rows)
//   bpm 120                  beats a minute
//   beats_per_bar 4          the metre
//   section NAME BAR         a section of the music from its bar
//   end BAR                  the bar the demo ends on
//   track GROUP:NAME         the keys below are this track's
//   ROW VALUE INTERP         a key: row, value, step|linear|smooth|ramp
// A track is written to GROUP.sync (ungrouped ones to tracks.sync), the grid
// to grid.sync; a track read from another file is written back there.
#pragma once

#include "track.h"

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The music's beat grid and the rows keys sit on.
struct syncgrid_t {
    int rows_per_beat = 8;
    double bpm = 120.0;
    int beats_per_bar = 4;
    struct section_t {
        std::string name;
        int bar;
    };
    std::vector<section_t> sections;   // in the files' order (by bar)
    int end_bar = 0;                   // the demo's end; 0 when no file gives one

    // Rows a second.
    double rows_per_second() const { return bpm / 60.0 * rows_per_beat; }
    // The row (with its fraction) at a time in seconds, and back.
    double row_at(double seconds) const { return seconds * rows_per_second(); }
    double seconds_at(double row) const { return row / rows_per_second(); }
    // Rows a bar, and a bar's first row.
    int bar_rows() const { return rows_per_beat * beats_per_bar; }
    int bar_row(int bar) const { return bar * bar_rows(); }
    bool operator==(const syncgrid_t& o) const;
};

// One file's contents, as read.
struct syncfile_t {
    struct entry_t {
        std::string name;
        std::vector<synckey_t> keys;   // sorted by row
        std::string notes;             // comment lines just above its track line
        bool bad = false;              // a malformed key line: keep the track's last good keys
    };
    std::vector<entry_t> tracks;
    std::string header;                // the comment lines before anything else
    syncgrid_t grid;
    unsigned gridset = 0;              // which grid lines the file has (grid_* bits)
    std::vector<std::string> errors;   // "PATH:LINE: what", one a malformed line
};
enum : unsigned {
    grid_rows_per_beat = 1,
    grid_bpm = 2,
    grid_beats_per_bar = 4,
    grid_sections = 8,
    grid_end = 16,
};

// Reads a file's text; every malformed line gives one error naming path and
// line and is skipped (a bad key line marks its track bad). Never throws on
// input; keys past max_row or values that are not finite are malformed.
void syncfile_parse(std::string_view text, const char* path, syncfile_t* out);
constexpr int max_row = 1 << 24;
// The interpolation's name in the files, and back (false for none).
const char* interp_name(interp_t i);
bool interp_parse(std::string_view s, interp_t* out);

// The tracks of a demo: the live set the sequencer plays and the editors edit.
struct trackset_t {
    syncgrid_t grid;
    // Never shrinks: a track's index (its place for the editors) and its
    // address stay for the set's life.
    std::deque<track_t> tracks;
    std::string dir;        // where the files are; empty before open
    unsigned version = 0;   // goes up on every change of keys, tracks or grid

    // Reads every *.sync file of dir (the grid from any of them); prints one
    // line for each malformed line and for a missing directory. Returns the
    // number of files read.
    int open(const char* dir);
    // Reads the files changed on disk since the last look (at most every
    // 250 ms; a file written in the last 100 ms waits until it settles):
    // their tracks get the files' keys, except a track with a malformed line,
    // which keeps its last good keys. Returns the number of files read.
    int reload();
    // Writes every file that holds tracks or the grid, each whole (a new file
    // renamed over the old); a track that no file had and that has no keys
    // is left out. Returns false, with one line printed, when any
    // file could not be written; that file on disk is then as it was.
    bool save();

    // The track's index, or -1.
    int find(std::string_view name) const;
    // The track's index; an empty track of that name is made if there is none
    // (its file: its group's).
    int add(std::string_view name);
    // Sets or deletes a key of track i (version goes up).
    void setkey(int i, const synckey_t& k);
    void deletekey(int i, int row);
    // The track's value at a row; 0 for an index that is none.
    double value(int i, double row) const;

    // The file a track is saved in, relative to dir.
    const std::string& file_of(int i) const { return files[i]; }

private:
    struct filestate_t {
        long long mtime_ns = -1;
        long long size = -1;
        std::string header;
    };
    std::vector<std::string> files;             // each track's file
    std::vector<std::string> notes;             // each track's comment lines
    std::vector<bool> fromfile;                 // each track: read from a file (saved even without keys)
    std::unordered_map<std::string, filestate_t> seen;
    std::unordered_map<std::string_view, int> index;   // names point into tracks
    double nextlook = 0.0;
    int readfile(const std::string& name, bool first);
    int make(std::string_view name, const std::string& file);
};

// The file (in the set's directory) a new track of this name goes to.
std::string syncfile_for(std::string_view name);
// A file's text for the tracks given (by index), the grid lines when grid is
// set; values written so that they read back as the same float.
std::string syncfile_write(const trackset_t& set, const std::vector<int>& tracks, bool grid,
                           const std::string& header, const std::vector<std::string>& notes);
