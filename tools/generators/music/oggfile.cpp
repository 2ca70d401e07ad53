// oggfile.cpp -- Ogg Vorbis in memory through libsndfile, with a fixed stream serial
#include "oggfile.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace music {
namespace {

// A file in a string, for libsndfile's virtual I/O.
struct memfile_t {
    std::string bytes;
    sf_count_t at = 0;
};

sf_count_t vlen(void* u) { return (sf_count_t)((memfile_t*)u)->bytes.size(); }
sf_count_t vseek(sf_count_t offset, int whence, void* u)
{
    memfile_t* f = (memfile_t*)u;
    sf_count_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? vlen(u) : 0;
    // A seek before the start fails and leaves the position alone. One past the end is accepted:
    // vread then returns 0, and vwrite fills the gap with zero bytes when it resizes.
    if (base + offset < 0)
        return -1;
    f->at = base + offset;
    return f->at;
}
sf_count_t vread(void* ptr, sf_count_t count, void* u)
{
    memfile_t* f = (memfile_t*)u;
    sf_count_t left = vlen(u) - f->at;
    if (count > left)
        count = left > 0 ? left : 0;
    memcpy(ptr, f->bytes.data() + f->at, (size_t)count);
    f->at += count;
    return count;
}
sf_count_t vwrite(const void* ptr, sf_count_t count, void* u)
{
    memfile_t* f = (memfile_t*)u;
    if (f->at + count > vlen(u))
        f->bytes.resize((size_t)(f->at + count));
    memcpy(&f->bytes[(size_t)f->at], ptr, (size_t)count);
    f->at += count;
    return count;
}
sf_count_t vtell(void* u) { return ((memfile_t*)u)->at; }
// The order is fixed by libsndfile's struct: length, seek, read, write, tell. Each callback casts
// its user pointer to memfile_t, so that is what sf_open_virtual must be given, and it must
// outlive the handle.
SF_VIRTUAL_IO vio = {vlen, vseek, vread, vwrite, vtell};

// Ogg's page checksum: CRC-32 with polynomial 0x04C11DB7, no reflection,
// starting from zero.
uint32_t oggcrc(const unsigned char* p, size_t n)
{
    static uint32_t table[256];
    // Entry 1 works out to the polynomial itself, never zero, so it tells whether the table has
    // been filled; entry 0 is zero either way.
    if (!table[1])
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; k++)
                r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
            table[i] = r;
        }
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++)
        crc = (crc << 8) ^ table[((crc >> 24) ^ p[i]) & 0xFF];
    return crc;
}

void put32le(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

// Sets every page's stream serial and checksum; false if the bytes are not
// a sequence of whole Ogg pages.
bool fixserial(std::string& ogg, uint32_t serial)
{
    unsigned char* b = (unsigned char*)&ogg[0];
    size_t at = 0, n = ogg.size();
    while (at < n) {
        if (n - at < 27 || memcmp(b + at, "OggS", 4) != 0)
            return false;
        // A page is a 27-byte header, whose last byte counts the segments, then one length byte
        // per segment, then the data. Two segments of 255 and 10 bytes make 27 + 2 + 265 = 294.
        // Each size is checked against the bytes left before anything beyond it is read.
        size_t segments = b[at + 26], length = 27 + segments;
        if (n - at < length)
            return false;
        for (size_t i = 0; i < segments; i++)
            length += b[at + 27 + i];
        if (n - at < length)
            return false;
        put32le(b + at + 14, serial);
        // The checksum covers the whole page with its own field taken as zero, so the field is
        // cleared first, and the new serial has to be in place before the sum is made.
        put32le(b + at + 22, 0);
        put32le(b + at + 22, oggcrc(b + at, length));
        at += length;
    }
    return true;
}

constexpr uint32_t stream_serial = 0x646C6F66;  // "fold"

}  // namespace

// If the file cannot be opened, out keeps its old value; after any later failure it holds whatever
// bytes were written, so go by the result and not by out.
bool encodeogg(const stereo_t& s, double quality, const std::string& title, std::string& out,
               std::string& err)
{
    memfile_t f;
    SF_INFO info = {};
    info.samplerate = s.rate;
    info.channels = 2;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE* sf = sf_open_virtual(&vio, SFM_WRITE, &info, &f);
    if (!sf) {
        err = std::string("libsndfile cannot write Ogg Vorbis: ") + sf_strerror(nullptr);
        return false;
    }
    // The quality has to be set before the first frames are written, since the encoder is set up
    // by then.
    sf_command(sf, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    sf_set_string(sf, SF_STR_TITLE, title.c_str());
    // in chunks: libvorbis takes at most a few thousand frames at a time
    const int chunk = 4096;
    float frames[2 * chunk];
    bool ok = true;
    for (int at = 0; at < s.frames() && ok; at += chunk) {
        int n = std::min(chunk, s.frames() - at);
        for (int i = 0; i < n; i++) {
            frames[2 * i] = s.l[at + i];
            frames[2 * i + 1] = s.r[at + i];
        }
        ok = sf_writef_float(sf, frames, n) == n;
    }
    if (!ok)
        err = std::string("libsndfile: ") + sf_strerror(sf);
    // Closing flushes the encoder's last pages through vwrite, so the bytes are complete, and fit
    // for fixserial, only after this. The error text above is fetched first because it needs the
    // open handle.
    sf_close(sf);
    if (ok && !fixserial(f.bytes, stream_serial)) {
        err = "libsndfile wrote something other than Ogg pages";
        ok = false;
    }
    out = f.bytes;
    return ok;
}

// s is changed only on success; each failure returns before the first assignment to it.
bool decodesound(const std::string& bytes, stereo_t& s, std::string& err)
{
    memfile_t f;
    f.bytes = bytes;
    SF_INFO info = {};
    SNDFILE* sf = sf_open_virtual(&vio, SFM_READ, &info, &f);
    if (!sf) {
        err = std::string("libsndfile cannot read it: ") + sf_strerror(nullptr);
        return false;
    }
    // The upper bound, 268435456 frames, limits the allocation below and keeps the length within
    // the int that stereo_t::frames returns.
    bool ok = info.channels >= 1 && info.frames > 0 && info.frames < (1 << 28);
    std::vector<float> frames;
    if (ok) {
        frames.resize((size_t)info.frames * info.channels);
        ok = sf_readf_float(sf, frames.data(), info.frames) == info.frames;
    }
    sf_close(sf);
    if (!ok) {
        err = "libsndfile cannot decode it";
        return false;
    }
    s.rate = info.samplerate;
    s.l.resize((size_t)info.frames);
    s.r.resize((size_t)info.frames);
    for (sf_count_t i = 0; i < info.frames; i++) {
        s.l[i] = frames[i * info.channels];
        // Mono goes to both sides. With more than two channels only the first two are used: for
        // six, frame i takes samples 6i and 6i + 1.
        s.r[i] = frames[i * info.channels + (info.channels > 1 ? 1 : 0)];
    }
    return true;
}

}  // namespace music
