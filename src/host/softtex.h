// softtex.h -- an image file decoded to 32-bit pixels, reloaded when the file changes
#pragma once

#include <cstdint>

struct asset_t;

// Pixels are width x height words, rows top to bottom with no padding, bytes
// blue, green, red, alpha in memory. Bind with set, call update every frame.
// A plug-in's static texture is released when its object is closed, so a
// reload leaves nothing behind.
struct softtex_t {
    asset_t* asset = nullptr;                  // watches the file; owned; null until set
    uint8_t* pixels = nullptr;                 // owned (malloc'd); null if no image
    int width = 0;
    int height = 0;
    void (*callback)(softtex_t*) = nullptr;    // after each successful decode; may be null

    // Binds to path; the next update decodes. Releases a previous binding
    // and its pixels.
    void set(const char* path);
    // Sets the callback; it is first called at the next decode.
    void setcb(void (*cb)(softtex_t*));
    // Decodes the file again when it changed; does nothing before set.
    void update();

    // Releases the watched file and the pixels.
    ~softtex_t();
    // A texture owns its blocks: it is not copied. Every texture, static,
    // local or new, starts all zero.
    softtex_t() = default;
    softtex_t(const softtex_t&) = delete;
    softtex_t& operator=(const softtex_t&) = delete;
};
