// bench_rotosat.cpp -- rotosat's benchmark comparisons: the scalar reference frame, a pixman rotozoom
#include "benchvariant.h"
#include "rotosat_reference.h"
#include "softtex.h"
#include "store.h"

#include <SDL_surface.h>
#include <cmath>
#include <cstdio>
#include <pixman.h>

namespace {

// The effect's image, decoded by the host's texture code like the effect's.
softtex_t texture;

bool load_texture()
{
    if (texture.pixels)
        return true;
    texture.set("data/rotosat.jpg");
    texture.update();
    if (!texture.pixels || texture.width != rotoref::tex || texture.height != rotoref::tex) {
        fprintf(stderr, "demobench: data/rotosat.jpg is missing or not %ix%i\n", rotoref::tex, rotoref::tex);
        fflush(stderr);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The scalar reference frame, with the same store keys as the effect.

rotoref::frame_t reference;

bool reference_setup(SDL_Surface*)
{
    if (!load_texture())
        return false;
    rotoref::build_sat(texture.pixels, reference.sat);
    return true;
}

void reference_frame(SDL_Surface* target, float t)
{
    rotoref::frame(reference, t, globals.getf("antitime"), globals.get("rotosateff"), globals.get("sattrans"),
                   target->w, target->h, (uint8_t*)target->pixels, target->pitch);
}

// ---------------------------------------------------------------------------
// The peer: pixman's bilinear-filtered affine transform of the same 512x512
// texture, repeating, over the whole target. Its affine map takes the
// rotozoom's top-left, top-right and bottom-left corners at the same time,
// so the zoom and the spread of minification follow the effect's.

pixman_image_t* peer_src;
pixman_image_t* peer_dst;

bool peer_setup(SDL_Surface* target)
{
    if (!load_texture())
        return false;
    // Texture and target bytes are blue, green, red, alpha: a8r8g8b8 words.
    peer_src = pixman_image_create_bits(PIXMAN_a8r8g8b8, rotoref::tex, rotoref::tex,
                                        (uint32_t*)texture.pixels, rotoref::tex * 4);
    peer_dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, target->w, target->h, (uint32_t*)target->pixels,
                                        target->pitch);
    if (!peer_src || !peer_dst) {
        fprintf(stderr, "demobench: pixman images could not be made\n");
        fflush(stderr);
        return false;
    }
    pixman_image_set_filter(peer_src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(peer_src, PIXMAN_REPEAT_NORMAL);
    return true;
}

// 2 sinf(a t) z, as the rotozoom's corner components.
float corner(float a, float t, float z)
{
    return (sinf(a * t) + sinf(a * t)) * z;
}

void peer_frame(SDL_Surface* target, float t)
{
    t -= globals.getf("antitime");
    float z = (float)(2.0 * sin((double)(0.3745f * t)) + 2.5);
    // Texture units (1.0 = 512 texels): row and column of three corners.
    double r0 = corner(0.26612f, t, z), c0 = corner(0.1545f, t, z);
    double r1 = corner(0.96612f, t, z), c1 = corner(0.2545f, t, z);
    double r2 = corner(0.86612f, t, z), c2 = corner(0.3545f, t, z);
    const double s = rotoref::tex, w = target->w, h = target->h;
    // Destination pixel (x, y) to texel (column, row), in 16.16 fixed point.
    pixman_transform_t m = {{
        {pixman_double_to_fixed(s * (c1 - c0) / w), pixman_double_to_fixed(s * (c2 - c0) / h),
         pixman_double_to_fixed(s * c0)},
        {pixman_double_to_fixed(s * (r1 - r0) / w), pixman_double_to_fixed(s * (r2 - r0) / h),
         pixman_double_to_fixed(s * r0)},
        {0, 0, pixman_fixed_1},
    }};
    pixman_image_set_transform(peer_src, &m);
    pixman_image_composite32(PIXMAN_OP_SRC, peer_src, nullptr, peer_dst, 0, 0, 0, 0, 0, 0, target->w, target->h);
}

const benchvariant_reg reg_reference({"rotosat", "reference", reference_setup, reference_frame});
const benchvariant_reg reg_peer({"rotosat", "peer", peer_setup, peer_frame});

}
