// rowcache.cpp -- a radial frame's filtered rows, kept so that the next radial frame copies those it would draw again
#include "rotosat.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Output rows 0 .. h-2 of the last radial frame that filled them, w pixels
// each, for the coordinate rows and the summed-area table as they were then.
struct rowcache_t {
    uint32_t* rows = nullptr;
    int w = 0, h = 0;
    size_t room = 0;        // pixels allocated
    size_t refused = 0;     // the last size that could not be allocated
    bool filled = false;
    uint32_t builds = 0;    // sat_builds when filled
    uint32_t growths = 0;   // uv_growths when filled
    // Unloading the plug-in frees the rows.
    ~rowcache_t() { free(rows); }
} cache;

// Room for fw x (fh - 1) pixels, made only when the size grows past it.
bool fit(int fw, int fh)
{
    const size_t need = (size_t)fw * (size_t)(fh - 1);
    if (need <= cache.room)
        return true;
    free(cache.rows);
    cache.rows = (uint32_t*)aligned_alloc(64, (need * 4 + 63) / 64 * 64);
    cache.room = cache.rows ? need : 0;
    if (!cache.rows && need != cache.refused) {
        fprintf(stderr, "rotosat: no room to keep %ix%i filtered rows; every row filtered\n", fw, fh - 1);
        fflush(stderr);
    }
    cache.refused = cache.rows ? 0 : need;
    return cache.rows != nullptr;
}

}

void rowcache_forget()
{
    cache.filled = false;
}

void filter_radial_rows(int fw, int fh, const uint8_t* kept)
{
    if (fh < 2)
        return;
    // Filling the cache costs a copy of every row filtered; it pays when the
    // next frame is likely to copy a row back, both its coordinate rows kept
    // (the chance squared): fill while at least a third of the rows are kept.
    int keeps = 0;
    for (int y = 0; y < fh; y++)
        keeps += kept[y] != 0;
    rowreuse_t r;
    r.kept = kept;
    r.fill = 3 * keeps >= fh && fit(fw, fh);
    r.reuse = cache.filled && cache.rows && cache.w == fw && cache.h == fh && cache.builds == sat_builds &&
              cache.growths == uv_growths;
    r.held = cache.rows;
    cache.filled = false;
    filter_rows(fw, fh, r.fill || r.reuse ? &r : nullptr);
    cache.filled = r.fill;
    cache.w = fw;
    cache.h = fh;
    cache.builds = sat_builds;
    cache.growths = uv_growths;
}
