// uvtable.cpp -- the coordinate table, sized from the render size, and what grows with it
#include "rotosat.h"
#include "config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

uint32_t* uvpackets;
int uv_stride, uv_rows;
uvcols_t uv_cols;
uint8_t* uv_kept;
uint32_t uv_growths;

namespace {

// The largest table: 2^28 entries (1 GiB, 16384 x 16384). A larger render
// size is refused before anything is allocated.
const size_t uv_max_entries = (size_t)1 << 28;

// Rows start on 64-byte lines: the stride is a multiple of 16 entries.
const int stride_step = 16;
// The kernels read whole groups of eight past a row's last column.
const int row_slack = 16;

uint32_t* scratch;
int scratch_threads, scratch_stride;
// Whether the scratch rows suit the table and the team: without them no
// frame is drawn.
bool scratch_ok;

// The size refused last, so that it is reported once.
int refused_w, refused_h;

// A zeroed, 64-byte aligned block of n bytes, or null.
void* zeroed(size_t n)
{
    n = (n + 63) / 64 * 64;
    void* p = aligned_alloc(64, n ? n : 64);
    if (p)
        memset(p, 0, n);
    return p;
}

// The per-column terms for a stride, all or none.
bool make_cols(int stride, uvcols_t* c)
{
    const size_t n = (size_t)(stride + row_slack) * 4;
    c->u = (float*)zeroed(n);
    c->dus2 = (float*)zeroed(n);
    c->adu = (float*)zeroed(n);
    c->ix = (int32_t*)zeroed(n);
    if (c->u && c->dus2 && c->adu && c->ix)
        return true;
    free(c->u);
    free(c->dus2);
    free(c->adu);
    free(c->ix);
    return false;
}

void free_cols(uvcols_t* c)
{
    free(c->u);
    free(c->dus2);
    free(c->adu);
    free(c->ix);
}

// A new table of stride x rows holding the old one's entries at their rows
// and columns; false (nothing changed) when it cannot be allocated.
bool grow_table(int stride, int rows)
{
    if ((size_t)stride * (size_t)rows > uv_max_entries)
        return false;
    uint32_t* table = (uint32_t*)zeroed((size_t)stride * rows * 4);
    uint8_t* kept = (uint8_t*)zeroed((size_t)rows);
    uvcols_t cols;
    if (!table || !kept || !make_cols(stride, &cols)) {
        free(table);
        free(kept);
        return false;
    }
    for (int y = 0; y < uv_rows; y++)
        memcpy(table + (size_t)y * stride, uvpackets + (size_t)y * uv_stride, (size_t)uv_stride * 4);
    free(uvpackets);
    free(uv_kept);
    free_cols(&uv_cols);
    uvpackets = table;
    uv_kept = kept;
    uv_cols = cols;
    uv_stride = stride;
    uv_rows = rows;
    uv_growths++;
    return true;
}

// Two rows per thread, for every thread of the default team.
bool grow_scratch(int threads)
{
    const size_t row = (size_t)(uv_stride + row_slack);
    uint32_t* s = (uint32_t*)zeroed(row * 2 * threads * 4);
    if (!s)
        return false;
    free(scratch);
    scratch = s;
    scratch_threads = threads;
    scratch_stride = uv_stride;
    return true;
}

// The blocks go back when the object is unloaded (a reload starts afresh).
struct release_t {
    ~release_t()
    {
        free(uvpackets);
        free(uv_kept);
        free_cols(&uv_cols);
        free(scratch);
    }
} release_at_unload;

}

void uv_fit()
{
    const int w = config::quality_reso[0], h = config::quality_reso[1];
    if (w > 0 && h > 0 && (w > uv_stride || h > uv_rows)) {
        // Rounded up in 64-bit: a width near INT_MAX stays positive.
        const long long want_stride = ((long long)w + stride_step - 1) / stride_step * stride_step;
        const long long stride = want_stride > uv_stride ? want_stride : uv_stride;
        const int rows = h > uv_rows ? h : uv_rows;
        if (stride > (long long)uv_max_entries || !grow_table((int)stride, rows)) {
            if (w != refused_w || h != refused_h) {
                fprintf(stderr, "rotosat: no room for a %ix%i coordinate table; drawing its top-left %ix%i\n",
                        w, h, uv_stride < w ? uv_stride : w, uv_rows < h ? uv_rows : h);
                fflush(stderr);
            }
            refused_w = w;
            refused_h = h;
        } else {
            refused_w = refused_h = 0;
        }
    }
    const int threads = omp_get_max_threads();
    scratch_ok = threads <= scratch_threads && uv_stride == scratch_stride;
    if (uv_stride && !scratch_ok) {
        scratch_ok = grow_scratch(threads > scratch_threads ? threads : scratch_threads);
        if (!scratch_ok) {
            fprintf(stderr, "rotosat: no room for %i threads' rows of %i entries; frame skipped\n", threads,
                    uv_stride);
            fflush(stderr);
        }
    }
}

void uv_extent(int* w, int* h)
{
    *w = config::quality_reso[0] < uv_stride ? config::quality_reso[0] : uv_stride;
    *h = config::quality_reso[1] < uv_rows ? config::quality_reso[1] : uv_rows;
    if (*w <= 0 || *h <= 0 || !scratch_ok)
        *w = *h = 0;
}

uint32_t* uv_scratch(int thread)
{
    return scratch + (size_t)(uv_stride + row_slack) * 2 * thread;
}
