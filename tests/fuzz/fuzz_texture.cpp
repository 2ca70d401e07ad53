// fuzz_texture.cpp -- fuzz target: an image file decoded into a texture, then what the effects do with its pixels
//
// The decoded texture goes through rotosat's summed-area build (its
// callback), and as the pattern through swquad's strips and handgrid's band.
#include "config.h"
#include "fuzzfile.h"
#include "plugin.h"
#include "rotosat.h"
#include "softtex.h"
#include "swquad.h"

#include <SDL_surface.h>
#include <cstdio>
#include <cstring>
#include <omp.h>
#include <unistd.h>

// The effect frame's globals, which the effects' code reads. pattern1 is
// handgrid's (both effects name their pattern so).
float m_effutime;
void* m_instancedata;
SDL_Surface* image;

// handgrid's boogie, under the name the build gives it beside swquad's.
extern "C" void handgrid_boogie(int first, int end);

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A band target: two threads share its rows.
    const int w = 72, h = 24;
    image = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!image)
        abort();
    setresolution(w, h);
    omp_set_num_threads(2);
    return 0;
}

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

    // The same file as the pattern: swquad's margins and handgrid's band.
    pattern1.set(path);
    pattern1.update();
    m_effutime = size ? data[0] * 0.37f : 0.0f;
    boogie(24, 48);
    handgrid_boogie(4, image->h);
    return 0;
}
