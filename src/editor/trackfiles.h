// trackfiles.h -- tracks as text (a line a key), whole-file writes, the editor's recovery copy
#pragma once

#include "editor.h"

#include <string>
#include <vector>

// The text of the tracks, a "track NAME" line and then "ROW VALUE INTERP"
// lines, values written to read back as the same float.
std::string tracks_text(const tracklist_t& tracks, const std::vector<int>& which);
// Reads such text (comments, blank lines and lines of other kinds skipped):
// false, with the line and what is wrong, for a malformed key line.
bool tracks_parse(const std::string& text, std::vector<track_t>* out, std::string* why);
// Writes path whole: a new file beside it, flushed to disk, renamed over it.
// On failure the old file is as it was and why says what went wrong.
bool write_whole(const std::string& path, const std::string& text, std::string* why);
// The file's bytes; false when it cannot be read.
bool read_whole(const std::string& path, std::string* text);

// The editor's copy of the tracks while they hold unsaved edits, in the
// track directory.
std::string recovery_path(const std::string& dir);
// The recovered tracks, put into the set as one undoable edit (a track it
// does not have is added). Returns the keys that differed.
int editor_restore(editor_t& ed, const std::vector<track_t>& recovered);
