// syncproto.cpp -- the sync-tracker protocol's messages: the editor's read, the demo's written
#include "syncproto.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Translates between raw bytes and messages without keeping any state. The caller collects bytes
// and passes them to sync_readmsg(), which checks one message and reports its size so the caller
// can step to the next. The writers append to a buffer that the caller sends.
static uint32_t be32(const uint8_t* p)
{
    // Widened before shifting, since a byte of 128 or more shifted by 24 would overflow an int.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Highest byte first: 300 becomes 0, 0, 1, 44.
static void put32(std::string* out, uint32_t v)
{
    char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    out->append(b, 4);
}

syncread_t sync_readmsg(const uint8_t* buf, size_t n, size_t tracks, uint32_t max_row, syncmsg_t* m, size_t* used,
                        std::string* why)
{
    if (n < 1)
        return sync_read_more;
    char line[128];
    auto bad = [&](const char* fmt, unsigned a, unsigned b = 0) {
        snprintf(line, sizeof line, fmt, a, b);
        *why = line;
        return sync_read_bad;
    };
    *m = syncmsg_t();
    m->cmd = (synccmd_t)buf[0];
    // Size of the whole message with its command byte: a set key is 1 + 4 + 4 + 4 + 1 = 14.
    size_t need;
    switch (buf[0]) {
    case sync_set_key: need = 14; break;
    case sync_delete_key: need = 9; break;
    case sync_set_row: need = 5; break;
    case sync_pause: need = 2; break;
    case sync_save: need = 1; break;
    case sync_get_track: return bad("command %u, a track request, which only the demo sends", buf[0]);
    // Refused on the first byte, because an unknown command has no known length to skip.
    default: return bad("unknown command %u", buf[0]);
    }
    // *used is left alone, so the caller must not advance.
    if (n < need)
        return sync_read_more;
    *used = need;
    if (buf[0] == sync_set_key || buf[0] == sync_delete_key) {
        m->track = be32(buf + 1);
        m->row = be32(buf + 5);
        // With no tracks asked for, every index is refused.
        if (m->track >= tracks)
            return bad("track %u out of range (the demo has %u)", m->track, (unsigned)tracks);
        if (m->row > max_row)
            return bad("row %u out of range (at most %u)", m->row, max_row);
        if (buf[0] == sync_set_key) {
            uint32_t bits = be32(buf + 9);
            // Copies the bit pattern; a conversion would turn the bits into a number of their own.
            memcpy(&m->value, &bits, 4);
            m->interp = buf[13];
            // A NaN or infinite key would spread into the values interpolated from it.
            if (!std::isfinite(m->value))
                return bad("a value that is not a number on track %u row %u", m->track, m->row);
            if (m->interp > 3)
                return bad("interpolation %u out of range", m->interp);
        }
    } else if (buf[0] == sync_set_row) {
        m->row = be32(buf + 1);
        if (m->row > max_row)
            return bad("row %u out of range (at most %u)", m->row, max_row);
    } else if (buf[0] == sync_pause) {
        if (buf[1] > 1)
            return bad("pause byte %u (0 or 1)", buf[1]);
        m->paused = buf[1] == 1;
    }
    return sync_read_msg;
}

// The length counts bytes: "cam" is sent as 2, 0, 0, 0, 3, then the three letters.
void sync_put_get_track(std::string* out, const std::string& name)
{
    out->push_back((char)sync_get_track);
    put32(out, (uint32_t)name.size());
    out->append(name);
}

void sync_put_set_row(std::string* out, uint32_t row)
{
    out->push_back((char)sync_set_row);
    put32(out, row);
}
