// trackfiles.h -- whole-file writes and the editor's recovery copy
#pragma once

#include "editor.h"

#include <string>
#include <vector>

// Writes path whole: a new file beside it, flushed to disk, renamed over it.
// On failure the old file is as it was and why says what went wrong.
bool write_whole(const std::string& path, const std::string& text, std::string* why);
// The file's bytes; false when it cannot be read.
bool read_whole(const std::string& path, std::string* text);

// The editor's copy of the tracks while they hold unsaved edits, in the
// track directory.
std::string recovery_path(const std::string& dir);
// The recovered tracks' keys, put into the editor's tracks of the same
// names as one undoable edit (a name it has no track of is left out: add
// the track first). Returns the keys that differed.
int editor_restore(editor_t& ed, const std::vector<track_t>& recovered);
