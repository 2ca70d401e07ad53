// bench_swquad.cpp -- swquad's benchmark comparisons: the scalar reference frame, SDL's scaled blit
#include "benchvariant.h"
#include "config.h"
#include "softtex.h"
#include "store.h"
#include "swquad_reference.h"

#include <SDL_surface.h>
#include <cstdio>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The scalar reference frame: the scene and strips in plain code, then SDL's
// clear and scaled blit, with the effect's store key "swrender_size".

softtex_t pattern;
std::vector<uint32_t> buffer(256 * 256);

bool reference_setup(SDL_Surface*)
{
    pattern.set("data/pattern1.png");
    pattern.update();
    if (!pattern.pixels || pattern.width * pattern.height < 256) {
        fprintf(stderr, "demobench: data/pattern1.png is missing or smaller than 16x16\n");
        fflush(stderr);
        return false;
    }
    return true;
}

void reference_frame(SDL_Surface* target, float t)
{
    swref::frame(buffer.data(), (const uint32_t*)pattern.pixels, globals.get("swrender_size"), t,
                 config::quality_reso[0], config::quality_reso[1], target);
}

// ---------------------------------------------------------------------------
// The peer: the effect's final step alone, SDL_UpperBlitScaled from a
// 256x256 surface of the target's format into the centred square: SDL's
// own one-thread stretch.

SDL_Surface* peer_src;

bool peer_setup(SDL_Surface* target)
{
    peer_src = SDL_CreateRGBSurfaceWithFormat(0, 256, 256, 32, target->format->format);
    if (!peer_src) {
        fprintf(stderr, "demobench: no 256x256 source surface: %s\n", SDL_GetError());
        fflush(stderr);
        return false;
    }
    // A surface with alpha blends by default: this one copies, as the
    // effect's wrapper does.
    SDL_SetSurfaceBlendMode(peer_src, SDL_BLENDMODE_NONE);
    uint32_t* p = (uint32_t*)peer_src->pixels;
    for (int i = 0; i < 256 * 256; i++)
        p[i] = 277u * (uint32_t)i;
    return true;
}

void peer_frame(SDL_Surface* target, float)
{
    int qw = config::quality_reso[0], qh = config::quality_reso[1];
    SDL_Rect square = {(qw - qh) / 2, 0, qh, qh};
    SDL_UpperBlitScaled(peer_src, nullptr, target, &square);
}

const benchvariant_reg reg_reference({"swquad", "reference", reference_setup, reference_frame});
const benchvariant_reg reg_peer({"swquad", "peer", peer_setup, peer_frame});

}
