// swquad_reference.h -- plain scalar swquad stages, for the tests and the benchmark
#pragma once

#include <cstdint>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <vector>

struct SDL_Surface;

// One pixel or row at a time, each step in the precision and order the
// effect's definition gives; no vector code, no threads. A buffer is w x h
// words with a row stride of w.
namespace swref {

// Fills a convex polygon in 20.12 fixed point, walking every edge row by row
// from its true top.
void drawpoly(uint32_t* buf, int w, int h, const glm::tvec2<int>* points, int count, int colour);

// The clipped, projected quad.
void draw3dquad(uint32_t* buf, int w, int h, const glm::tvec3<float>* corners,
                const glm::tmat4x4<float>& matrix, int colour);

// Corner counts at time t: na corners computed, m drawn.
struct corners_t {
    int na, nb, m;
};
corners_t corners(float t);
// The two polygons' points at time t for an s x s buffer (na of each).
void polygons(float t, int s, glm::tvec2<int>* first, glm::tvec2<int>* second);
// One scene frame into an s x s buffer.
void effy(uint32_t* buf, int s, float t);

// The strips of rows 0 .. qh-1, columns [0, left_end) and [right_start, qw),
// from a 16 x 16 tile; every write also inside the target.
void boogie(SDL_Surface* target, const uint32_t* tile, float t, int qw, int qh, int left_end, int right_start);

// One whole frame into the target, as the effect's definition states it:
// clear, strips (none without a tile), scene, and SDL's scaled blit.
// buf holds 65536 words and carries over between frames.
void frame(uint32_t* buf, const uint32_t* tile, int swrender_size, float t, int qw, int qh, SDL_Surface* target);

}
