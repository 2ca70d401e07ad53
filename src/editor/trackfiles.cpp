// trackfiles.cpp -- the editor's recovery copy
#include "trackfiles.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Names the recovery file and merges recovered tracks into the editor's, matched by name. Each
// difference is applied to the track and recorded in one edit, which goes on the undo stack at the
// end.
std::string recovery_path(const std::string& dir)
{
    return dir + "/.editor-recovery";
}

int editor_restore(editor_t& ed, const std::vector<track_t>& recovered)
{
    tracklist_t& ts = *ed.tracks;
    edit_t e;
    e.row = ed.row;
    e.col = ed.col;
    for (const track_t& r : recovered) {
        int t = -1;
        for (int i = 0; i < (int)ts.size() && t < 0; i++)
            if (ts[i].name == r.name)
                t = i;
        if (t < 0)
            continue;
        track_t& tr = ts[t];
        // Keys the copy lacks go, the copy's keys come.
        for (size_t i = tr.keys.size(); i-- > 0;) {
            // Copied because the change must hold the key after its removal; walking from the last
            // index down keeps the remaining indices valid.
            const synckey_t k = tr.keys[i];
            if (r.find(k.row) < 0) {
                tr.remove(k.row);
                e.changes.push_back({t, k.row, true, false, k, k});
            }
        }
        for (const synckey_t& k : r.keys) {
            int i = tr.find(k.row);
            if (i >= 0 && tr.keys[i].value == k.value && tr.keys[i].interp == k.interp)
                continue;
            // Built before set, which overwrites the old key.
            change_t c = {t, k.row, i >= 0, true, i >= 0 ? tr.keys[i] : k, k};
            tr.set(k);
            e.changes.push_back(c);
        }
    }
    int n = (int)e.changes.size();
    // With no difference, the undo and redo stacks and the generation stay as they were.
    if (n) {
        ed.undo.push_back(std::move(e));
        ed.redo.clear();
        ed.generation++;
    }
    editor_columns(ed);
    return n;
}
