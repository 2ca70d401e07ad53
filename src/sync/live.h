// live.h -- the process's live track set and the frame's row
//
// The set lives in the host (src/sync is built into it), not in a plug-in:
// a rebuilt sequencer finds the tracks as the files and the editor left
// them, live edits included, and effects read them through the host.
#pragma once

#include "trackset.h"

// The live set: opened by the sequencer (sync_open), edited by the editors.
trackset_t& sync_live();
// Opens the live set from dir once per process (a later call, as from a
// reloaded sequencer, keeps the set as it is); returns the set.
trackset_t& sync_open(const char* dir);
// The row of the frame being drawn, set by the sequencer before its effects run.
void sync_setrow(double row);
double sync_row();
// A track's value at the frame's row, found by name (made empty if new, so
// an editor is asked for it); no allocation for a name seen before.
double sync_value(const char* name);
