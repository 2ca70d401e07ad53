// swquad.h -- the swquad effect's buffer and stages: fill, 3D quad, scene, strips, square
#pragma once

#include <climits>
#include <cstdint>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "team.h"

struct SDL_Surface;
struct softtex_t;

// Largest side of the square render buffer.
static const int swmax = 256;

// Largest square side the own scaler takes; a larger square goes to SDL.
static const int square_max = 16384;

// The frame's row loops run on the frame's team, the one every other
// effect and the sequencer's copies use (the host sizes it for the whole
// frame; a pass of its own size would find other threads' caches cold).
// Each thread takes one contiguous block of rows, the
// same rows every frame: rows cost alike, so even blocks balance to a row,
// a block's rows that repeat a source row copy the row above, and the 8 MB
// target stays in the caches of the cores that write it (a plain fill of it
// takes 0.15 ms on one thread, 0.08 on two, 0.05 on three; streaming
// stores, which pass the cache, take twice as long).

// Start of block k of team in [0, n): one contiguous block per thread.
inline int swquad_block(int n, int k, int team)
{
    return (int)((int64_t)n * k / team);
}

// Runs body(y0, y1) over [0, n) cut into one contiguous block of rows per
// thread of the team.
template <typename Body> void swquad_blocks(int n, const Body& body)
{
    if (n < 2) {
        body(0, n);
        return;
    }
    on_threads([&](int k, int team) { body(swquad_block(n, k, team), swquad_block(n, k + 1, team)); });
}

// Rounds toward zero into an int; past its range, and for a value that is
// not a number, the nearest end (or the low end), where a plain conversion
// would be undefined.
inline int trunc_int(double v)
{
    if (v >= 2147483648.0)
        return INT_MAX;
    if (!(v > -2147483649.0))
        return INT_MIN;
    return (int)v;
}

// The pattern tile: data/pattern1.png, read as 16 rows of 16 words.
extern softtex_t pattern1;

// Unmangled so that the tests and the benchmark can find them with dlsym.
extern "C" {
// The feedback image: swsize[0] x swsize[1] words, row stride swsize[0],
// kept from frame to frame. Zero when the plug-in is loaded.
extern uint32_t data2[swmax * swmax];
// Width and height of the image in data2, each 0 .. 256; 64, 64 at load.
extern int swsize[2];

// Records where the edge a-b crosses each row of data2 (20.12 fixed point)
// into the first free one of the two tables; rows outside are stepped over.
void scanedge(glm::tvec2<int> a, glm::tvec2<int> b, int* first, int* second);
// Fills the convex polygon points[0..count-1] in data2 with the colour byte
// in all four bytes of each pixel; fewer than three points draw nothing.
void drawpoly(glm::tvec2<int>* points, int count, int colour);
// Transforms a quad to clip space, clips it at w = 0.01, projects it onto
// data2 and fills it.
void draw3dquad(glm::tvec3<float>* corners, glm::tmat4x4<float>& matrix, int colour);
// One frame of the scene into data2 at m_effutime: the fade with its ramp,
// then the two turning polygons.
void effy();
// Fills the left strip (columns 0 .. left_end-1) and the right strip
// (right_start .. qw-1) of rows 0 .. qh-1 of image with the scrolling
// tile; rows and columns past the surface are left out. Draws nothing
// while the tile holds fewer than 256 pixels.
void boogie(int left_end, int right_start);
// Scales the s x s words at src, nearest neighbour, into the d x d square
// of dst at column x, row 0, with the pixels SDL_UpperBlitScaled gives from
// a zero-mask 32-bit wrapper. Returns false, drawing nothing, where that
// cannot be matched here (format, clipping, size); the caller then blits.
bool scalesquare(const uint32_t* src, int s, SDL_Surface* dst, int x, int d);
}

// drawpoly with only rows y0 .. y1-1 filled; the edges are walked in full.
void drawpoly_rows(const glm::tvec2<int>* points, int count, int colour, int y0, int y1);

// One scene frame, cut by rows of data2: scene_at fixes the fade factor and
// the polygons for the time, scene_rows fades rows y0 .. y1-1 and fills the
// polygons' spans in them. Rows are independent, so blocks of them may run
// on different threads; effy is scene_rows over all rows.
struct scene_t {
    float fade;
    int count;                      // corners drawn of each polygon, 3 .. 8
    glm::tvec2<int> first[10], second[10];   // zero past the corners computed
};
scene_t scene_at(float t);
void scene_rows(const scene_t& scene, int y0, int y1);

// The tile's 256 words, or null when the texture holds fewer.
const uint32_t* pattern_tile();
// Row y's strips, as boogie: columns [0, left_end) and [right_start, end).
void strip_row(uint32_t* row, int y, int left_end, int right_start, int end, const uint32_t* tile);

// One square as SDL's nearest-neighbour stretch maps it: square pixel k
// shows source pixel (step / 2 + k * step) >> 16, step = (s << 16) / d.
struct squaremap_t {
    const uint32_t* src;
    int s, d;
    uint32_t step;
    uint32_t set;   // OR-ed into every word: 0xFF000000 where the target has alpha
    // Where the square is at least as wide as the source and that is at
    // least 4 wide: square pixels 4g .. 4g+3 show four of the source words
    // first[g] .. first[g]+3, picked by the byte shuffle pick[g]. Else null.
    const uint16_t* first;
    const uint8_t (*pick)[16];   // 32-byte aligned at even groups
};
// The map for an s x s source into the d x d square of dst at column x, or
// false where SDL's result is not matched here. Not to be called while rows
// of an earlier map are being made: the shuffles are kept in one table.
bool squaremap(const uint32_t* src, int s, SDL_Surface* dst, int x, int d, squaremap_t* m);
// The source row that square row y (0 .. d-1) shows, and the first square
// row that shows source row r or a later one (d when none does).
uint32_t square_source_row(const squaremap_t& m, int y);
int square_first_row(const squaremap_t& m, int r);
// Whole groups of square pixels of one row from its source line, from pixel
// k (a multiple of 4; of 8 for AVX2) on while they fit in the row: four or
// eight pixels a step. Returns where they stop. Both give the same words.
int square_groups_sse41(const squaremap_t& m, const uint32_t* line, uint32_t* row, int k);
int square_groups_avx2(const squaremap_t& m, const uint32_t* line, uint32_t* row, int k);
// Whole periods of 16 words from column x of a row while they end at or
// before b; returns where they stop. Both give the same words.
int tile_periods_sse41(uint32_t* row, int x, int b, const uint32_t* period);
int tile_periods_avx2(uint32_t* row, int x, int b, const uint32_t* period);
// 8 where the rows are copied with the AVX2 kernels, else 4.
extern int swquad_width;
extern "C" {
// Chooses the row kernels: 4 the SSE4.1 ones, 8 the AVX2 ones where the
// processor has them. Returns the width in use.
int swquad_lanes(int lanes);
}
// Square rows y0 .. y1-1 of a target whose rows are pitch bytes apart; row
// 0 column 0 of the square at square.
void square_rows(const squaremap_t& m, uint8_t* square, int pitch, int y0, int y1);
