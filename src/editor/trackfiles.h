// trackfiles.h -- the editor's recovery copy
#pragma once

#include "editor.h"
#include "wholefile.h"

#include <string>
#include <vector>

// The editor's copy of the tracks while they hold unsaved edits, in the
// track directory.
std::string recovery_path(const std::string& dir);
// The recovered tracks' keys, put into the editor's tracks of the same
// names as one undoable edit (a name it has no track of is left out: add
// the track first). Returns the keys that differed.
int editor_restore(editor_t& ed, const std::vector<track_t>& recovered);
