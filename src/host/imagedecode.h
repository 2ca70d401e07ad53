// imagedecode.h -- PNG and JPEG files decoded to 8-bit RGBA, their size checked before anything is allocated
#pragma once

#include <cstdint>

// Largest image decoded: 4096 x 4096 pixels (64 MiB of pixels), in any shape.
constexpr uint64_t image_max_pixels = 4096ull * 4096ull;

// Decodes the file at path, a PNG (libpng) or a JPEG (libjpeg-turbo) told
// apart by its first bytes
// (the name does not matter; every other kind of file fails), to *w x *h
// pixels of 4 bytes, red, green, blue, alpha, rows top to bottom. *comp gets
// the file's component count (a JPEG: 1 grey, 3 colour). Returns a block to
// release with free, or null with *w, *h and *comp zero: an unreadable or
// malformed file, an empty image, or one over image_max_pixels (which prints
// one line naming the file, its size and the limit, before decoding).
uint8_t* image_decode(const char* path, int* w, int* h, int* comp);
