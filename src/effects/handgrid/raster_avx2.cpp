// raster_avx2.cpp -- the cell rasteriser's kernel eight lanes wide, for processors with AVX2
// (compiled with -mavx2; called only where the processor has it)
#include "cellkernel.h"

#include <immintrin.h>

namespace {

// Offers the same operation names as sse41_t in raster.cpp, because celltris is instantiated with
// either; a change of meaning here has to be matched there or the two kernels draw differently.
struct avx2_t {
    typedef __m256 f;
    typedef __m256i i;
    static const int n = 8;
    static f zero() { return _mm256_setzero_ps(); }
    static f set1(float v) { return _mm256_set1_ps(v); }
    // (float)(x0 + lane)
    static f ramp(int x0)
    {
        return _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x0), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    }
    // (float)(x0 + offsets[lane])
    static f ramp_at(int x0, const int* offsets)
    {
        // An aligned load: offsets must hold eight ints on a 32-byte boundary, or the load faults.
        return _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x0), _mm256_load_si256((const __m256i*)offsets)));
    }
    static f add(f a, f b) { return _mm256_add_ps(a, b); }
    static f mul(f a, f b) { return _mm256_mul_ps(a, b); }
    static f div(f a, f b) { return _mm256_div_ps(a, b); }
    // Ordered compares are false in a lane where either operand is NaN, as with the SSE forms.
    static f cmpgt(f a, f b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static f cmple(f a, f b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    static f cmpord(f a, f b) { return _mm256_cmp_ps(a, b, _CMP_ORD_Q); }
    static f band(f a, f b) { return _mm256_and_ps(a, b); }
    static int movemask(f a) { return _mm256_movemask_ps(a); }
    static i asint(f a) { return _mm256_castps_si256(a); }
    // Truncates toward zero; NaN and values outside the int range become 0x80000000.
    static i cvtt(f a) { return _mm256_cvttps_epi32(a); }
    static i iadd(i a, i b) { return _mm256_add_epi32(a, b); }
    static i iand(i a, i b) { return _mm256_and_si256(a, b); }
    static i shl16(i a) { return _mm256_slli_epi32(a, 16); }
    static i shl8(i a) { return _mm256_slli_epi32(a, 8); }
    // Needs 32-byte alignment, which rendercell's tile has: a row of 32 pixels is 128 bytes, four
    // whole vectors.
    static i iload(const uint32_t* p) { return _mm256_load_si256((const __m256i*)p); }
    static void istore(uint32_t* p, i v) { _mm256_store_si256((__m256i*)p, v); }
};

}

void celltris_avx2(uint32_t* tile, int px, int py, const polycell_t& cell)
{
    // avx2_t has internal linkage, so this instantiation stays in this unit and no baseline code
    // can link to its AVX2 instructions.
    celltris<avx2_t>(tile, px, py, cell);
}
