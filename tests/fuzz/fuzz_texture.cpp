// fuzz_texture.cpp -- fuzz target: an image file decoded into a texture, then what the effects do with its pixels
//
// The decoded texture goes through rotosat's summed-area build (its
// callback) and swquad's pattern reads.
#include "fuzzfile.h"
#include "plugin.h"
#include "rotosat.h"
#include "softtex.h"
#include "swquad.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

// The effect frame's globals, which the effects' code reads.
float m_effutime;
void* m_instancedata;
SDL_Surface* image;
softtex_t pattern1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = fuzzfile::write(data, size);
    softtex_t t;
    t.set(path);
    t.setcb(inittex);
    t.update();
    if (t.pixels) {
        // Every byte of the block the size promises.
        volatile unsigned sum = 0;
        for (size_t i = 0; i < (size_t)t.width * t.height * 4; i++)
            sum += t.pixels[i];
        (void)sum;
    }

    // The same file as swquad's pattern: the tile and a row of strips.
    pattern1.set(path);
    pattern1.update();
    if (const uint32_t* tile = pattern_tile()) {
        uint32_t row[64];
        m_effutime = size ? data[0] * 0.37f : 0.0f;
        for (int y = 0; y < 20; y++)
            strip_row(row, y, 24, 40, 64, tile);
    }
    return 0;
}
