// raster.cpp -- cell rasterisation: the parallel loop over cells, backgrounds, additive shaded triangles
#include "handgrid.h"
#include "cellkernel.h"
#include "plugin.h"

#include <SDL_surface.h>
#include <cstring>
#include <smmintrin.h>

// The same kernel four lanes wide (the baseline), from raster_avx2.cpp eight.
void celltris_avx2(uint32_t* tile, int px, int py, const polycell_t& cell);

namespace {

// Background of a cell with triangles: black, or grey once it is full.
const uint32_t background = 0x000000;
const uint32_t full_background = 0x909090;

struct sse41_t {
    typedef __m128 f;
    typedef __m128i i;
    static const int n = 4;
    static f zero() { return _mm_setzero_ps(); }
    static f set1(float v) { return _mm_set1_ps(v); }
    // (float)(x0 + lane)
    static f ramp(int x0) { return _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x0), _mm_setr_epi32(0, 1, 2, 3))); }
    // (float)(x0 + offsets[lane])
    static f ramp_at(int x0, const int* offsets)
    {
        return _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x0), _mm_load_si128((const __m128i*)offsets)));
    }
    static f add(f a, f b) { return _mm_add_ps(a, b); }
    static f mul(f a, f b) { return _mm_mul_ps(a, b); }
    static f div(f a, f b) { return _mm_div_ps(a, b); }
    static f cmpgt(f a, f b) { return _mm_cmpgt_ps(a, b); }
    static f cmple(f a, f b) { return _mm_cmple_ps(a, b); }
    static f cmpord(f a, f b) { return _mm_cmpord_ps(a, b); }
    static f band(f a, f b) { return _mm_and_ps(a, b); }
    static int movemask(f a) { return _mm_movemask_ps(a); }
    static i asint(f a) { return _mm_castps_si128(a); }
    static i cvtt(f a) { return _mm_cvttps_epi32(a); }
    static i iadd(i a, i b) { return _mm_add_epi32(a, b); }
    static i iand(i a, i b) { return _mm_and_si128(a, b); }
    static i shl16(i a) { return _mm_slli_epi32(a, 16); }
    static i shl8(i a) { return _mm_slli_epi32(a, 8); }
    static i iload(const uint32_t* p) { return _mm_load_si128((const __m128i*)p); }
    static void istore(uint32_t* p, i v) { _mm_store_si128((__m128i*)p, v); }
};

typedef void (*kernel_t)(uint32_t* tile, int px, int py, const polycell_t& cell);

bool has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Chosen once, when the plug-in is loaded: the widest the processor has.
kernel_t kernel = has_avx2() ? celltris_avx2 : celltris<sse41_t>;

}

int cellkernel_lanes(int lanes)
{
    if (lanes == 4)
        kernel = celltris<sse41_t>;
    else if (lanes == 8 && has_avx2())
        kernel = celltris_avx2;
    return kernel == celltris_avx2 ? 8 : 4;
}

void rendercell(glm::tvec2<int> at, const polycell_t& cell)
{
    if (cell.count <= 0)
        return;
    // The cell is drawn in a local tile and written out once.
    alignas(32) uint32_t tile[cell_size * cell_size];
    const uint32_t bg = cell.count >= cell_tris ? full_background : background;
    for (uint32_t& p : tile)
        p = bg;
    kernel(tile, at.x, at.y, cell);
    uint8_t* out = (uint8_t*)image->pixels + (size_t)at.y * image->pitch + 4 * (size_t)at.x;
    for (int r = 0; r < cell_size; r++)
        memcpy(out + (size_t)r * image->pitch, tile + r * cell_size, sizeof tile[0] * cell_size);
}

namespace {

// The cells that hold triangles, row by row: only they are handed out, so
// the threads do not queue for the empty ones.
std::vector<int> drawn;

}

void render()
{
    const int gx = gridreso.x, gy = gridreso.y, stride = gridresoplusone.x;
    if (gx <= 0 || gy <= 0)
        return;
    drawn.clear();
    drawn.reserve(polycells.size());
    for (int cy = 0; cy < gy; cy++)
        for (int cx = 0; cx < gx; cx++)
            if (polycells[(size_t)cy * stride + cx].count > 0)
                drawn.push_back(cy * gx + cx);
    const int n = (int)drawn.size();
    auto cell = [&](int i) {
        const int cy = drawn[i] / gx, cx = drawn[i] % gx;
        rendercell(glm::tvec2<int>(cell_size * cx, cell_size * cy), polycells[(size_t)cy * stride + cx]);
    };
    on_items(n, cell);
}
