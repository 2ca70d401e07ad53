// rawframes.h -- the fixed-frame-rate dump as raw pixels on a descriptor, for the recorder
#pragma once

#include <cstdint>

struct SDL_Surface;

// Each frame on the descriptor: this header, then height rows of
// width * 4 bytes, top row first, no padding (bytes blue, green, red and an
// unused fourth byte when format is SDL's RGB888 or ARGB8888).
struct rawframe_header_t {
    char magic[4];        // "DHFR"
    uint32_t number;      // the dump counter: 0, 1, 2, ...
    uint32_t width, height;
    uint32_t format;      // the surface's SDL pixel format
    uint32_t bytes;       // pixel bytes that follow: width * height * 4
    uint32_t reserved[2]; // zero
};
static_assert(sizeof(rawframe_header_t) == 32, "the header is 32 bytes");

// Writes the surface as frame number to fd, whole (retrying short writes and
// interruptions). A surface that is not 4 bytes a pixel, or a write that
// fails, prints one line; after a failed write nothing more is written.
void write_rawframe(int fd, SDL_Surface* surface, uint32_t number);
