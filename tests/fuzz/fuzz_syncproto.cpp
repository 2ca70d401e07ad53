// fuzz_syncproto.cpp -- fuzz target: an editor's bytes read as the demo reads them, the edits applied to tracks
#include "syncproto.h"
#include "trackset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    trackset_t set;
    for (const char* name : {"demo:scene", "fade:bright", "a:b"})
        set.add(name);
    size_t at = 0;
    volatile double v = 0.0;
    while (at < size) {
        syncmsg_t m;
        size_t used = 0;
        std::string why;
        syncread_t r = sync_readmsg(data + at, size - at, set.tracks.size(), (uint32_t)max_row, &m, &used, &why);
        if (r != sync_read_msg)
            break;
        if (used == 0 || used > size - at)
            __builtin_trap();
        at += used;
        if (m.cmd == sync_set_key)
            set.setkey((int)m.track, {(int)m.row, m.value, (interp_t)m.interp});
        else if (m.cmd == sync_delete_key)
            set.deletekey((int)m.track, (int)m.row);
        else if (m.cmd == sync_set_row)
            for (size_t i = 0; i < set.tracks.size(); i++)
                v = v + set.value((int)i, m.row + 0.5);
    }
    // The keys stay sorted, one a row.
    for (const track_t& t : set.tracks)
        for (size_t k = 1; k < t.keys.size(); k++)
            if (t.keys[k - 1].row >= t.keys[k].row)
                __builtin_trap();
    return 0;
}
