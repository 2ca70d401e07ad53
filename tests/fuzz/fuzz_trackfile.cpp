// fuzz_trackfile.cpp -- fuzz target: a sync track file read, then written and read again to the same keys
#include "trackset.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    syncfile_t f;
    syncfile_parse(std::string_view((const char*)data, size), "fuzz.sync", &f);
    // The good tracks in a set, written out and read back: the same keys.
    trackset_t set;
    std::vector<int> which;
    std::vector<std::string> notes;
    for (const auto& e : f.tracks) {
        if (e.bad)
            continue;
        int i = set.add(e.name);
        for (const synckey_t& k : e.keys)
            set.setkey(i, k);
        if (std::find(which.begin(), which.end(), i) == which.end()) {
            which.push_back(i);
            notes.push_back(e.notes);
        }
        // Values anywhere along the track, between its keys too.
        volatile double v = 0.0;
        for (double row = -1.5; row < 64; row += 0.75)
            v = v + set.value(i, row);
        if (!e.keys.empty())
            v = v + set.value(i, e.keys.back().row + 0.5);
    }
    if (f.gridset & grid_rows_per_beat)
        set.grid = f.grid;
    std::string text = syncfile_write(set, which, (f.gridset & grid_rows_per_beat) != 0, f.header, notes);
    syncfile_t again;
    syncfile_parse(text, "again.sync", &again);
    if (!again.errors.empty())
        abort();
    size_t n = 0;
    for (const auto& e : again.tracks) {
        int i = set.find(e.name);
        if (i < 0 || e.keys.size() != set.tracks[i].keys.size())
            abort();
        for (size_t k = 0; k < e.keys.size(); k++)
            if (e.keys[k].row != set.tracks[i].keys[k].row ||
                memcmp(&e.keys[k].value, &set.tracks[i].keys[k].value, 4) ||
                e.keys[k].interp != set.tracks[i].keys[k].interp)
                abort();
        n++;
    }
    if (n != which.size())
        abort();
    return 0;
}
