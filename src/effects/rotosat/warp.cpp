// warp.cpp -- per-pixel texture positions: the rotozoom and the radial warp
#include "rotosat.h"
#include "config.h"
#include "ringwave.h"
#include "rowdraw.h"
#include "rowkernels.h"
#include "plugin.h"
#include "store.h"

#include <cmath>
#include <cstdlib>
#include <smmintrin.h>

uint32_t warp_frame;

int row_block(int n)
{
    int threads = omp_get_max_threads();
    int rows = (n + 8 * threads - 1) / (8 * threads);
    return rows < 4 ? 4 : rows > 32 ? 32 : rows;
}

namespace {

// Per-column terms (uv_cols) for the render width they were made for, and
// the table growth they were made after (which replaces them); the kernels
// read whole groups of eight, so the terms run 16 past the stride.
float cols_for = -1.0f;
uint32_t cols_in;

void make_columns(float fw)
{
    if (!uv_cols.u || (fw == cols_for && cols_in == uv_growths))
        return;
    const int entries = uv_stride + 16;
    for (int x = 0; x < entries; x++) {
        float u = (float)x / fw;
        float du = u - 0.5f;
        float dus = du * 1.5f;
        uv_cols.u[x] = u;
        uv_cols.dus2[x] = dus * dus;
        uv_cols.adu[x] = fabsf(du);
        uv_cols.ix[x] = abs(2 * x - (int)fw);
    }
    cols_for = fw;
    cols_in = uv_growths;
}

// The radial warp's ring factor by slot and bucket (rowkernels.h).
alignas(32) float ring_table[ring_slots * ring_buckets];

// Fills ring_table for this frame's phase; false when the render size does
// not suit the table (then every ring factor is computed directly).
bool make_ring_table(int rw, int rh, float phase, float base_scale)
{
    // Buckets run to (W + H) / 2; s stays below 32, so s * 2^25 and the base
    // fit 32 bits.
    const int buckets = (rw + rh) / 2 + 1;
    if (buckets > ring_buckets || rh >= 60 * rw)
        return false;
    const int parity = (rw + rh) & 1;   // of every ix + jy
    // Groups of four buckets, shared out among the threads: on many cores
    // the table would otherwise be a large serial part of the frame.
    parallel_blocks((buckets + 3) / 4, [&](int g0, int g1) {
        for (int slot = 0; slot < ring_slots; slot++) {
            float* k = ring_table + slot * ring_buckets;
            for (int b = 4 * g0; b < 4 * g1; b += 4) {
                alignas(16) float arg[4];
                for (int j = 0; j < 4; j++) {
                    int base = (int)nearbyintf((float)(2 * (b + j) + parity) * base_scale);
                    int key = base + slot - ring_slot_bias;
                    float s = key < 0 ? 0.0f : (float)key * (1.0f / ring_key_scale);
                    arg[j] = 9.0f * s + phase;
                }
                _mm_store_ps(k + b, ringwave::ring4(_mm_load_ps(arg)));
            }
        }
    });
    return true;
}

radial_t radial;

// The shared mapping's row term: ((2 (y / H) - 1) / (W / H) + 1) / 2, in
// exactly this order.
float mapv(int y, float fw, float fh)
{
    float v = (float)y / fh;
    v = 2.0f * v;
    v = v - 1.0f;
    v = v / (fw / fh);
    v = v + 1.0f;
    return v * 0.5f;
}

float lerp(float a, float b, float s)
{
    return (b - a) * s + a;
}

// (float)(2 sin(0.3745 t) + 2.5): the zoom both warps pulse with.
float pulse_zoom(float t)
{
    return (float)(2.0 * sin((double)(0.3745f * t)) + 2.5);
}

// 2 sinf(a t), formed as a sum.
float twosin(float a, float t)
{
    return sinf(a * t) + sinf(a * t);
}

void set_corners(warpjob_t* job, const float c[4][2])
{
    for (int i = 0; i < 4; i++) {
        job->corner[i][0] = c[i][0];
        job->corner[i][1] = c[i][1];
    }
}

void start_job(warpjob_t* job, bool radial_warp)
{
    uv_fit();
    uv_extent(&job->w, &job->h);
    job->radial = radial_warp;
    job->fw = (float)config::quality_reso[0];
    job->fh = (float)config::quality_reso[1];
    job->consts = nullptr;
    job->kept = nullptr;
    make_columns(job->fw);
}

}

void rotozoom_job(warpjob_t* job)
{
    start_job(job, false);
    const float t = m_effutime;
    const float z = pulse_zoom(t);
    // Each corner component swings at its own rate (radians per second of
    // effect time), so the quadrilateral turns, shears and folds freely.
    const float c[4][2] = {
        {twosin(0.26612f, t) * z, twosin(0.1545f, t) * z},
        {twosin(0.96612f, t) * z, twosin(0.2545f, t) * z},
        {twosin(0.86612f, t) * z, twosin(0.3545f, t) * z},
        {twosin(0.76612f, t) * z, twosin(0.4545f, t) * z},
    };
    set_corners(job, c);
}

void cooleff_job(warpjob_t* job)
{
    start_job(job, true);
    const float t = m_effutime;
    const float fw = job->fw, fh = job->fh;
    const float rho = fh / fw;
    double sd, cd;
    sincos((double)(0.123f * t), &sd, &cd);
    const float s = (float)sd, c = (float)cd;
    const float m = pulse_zoom(t);
    // A square turned by 0.123 t, its rows squeezed to the render aspect.
    const float q[4][2] = {
        {m * (-rho * c - s), m * (rho * s - c)},
        {m * (s - rho * c), m * (rho * s + c)},
        {m * (rho * c - s), m * (-rho * s - c)},
        {m * (rho * c + s), m * (c - rho * s)},
    };
    set_corners(job, q);
    radial.cols = {uv_cols.u, uv_cols.dus2, uv_cols.adu, uv_cols.ix};
    radial.orow = (float)(sin((double)(0.1123f * t)) * 1.5 + 0.5);
    radial.ocol = (float)(cos((double)(0.12994f * t)) * 1.5 + 0.5 + (double)(0.3f * t));
    radial.phase = 2.535f * t;
    radial.base_scale = (float)(16777216.0 / (double)fw);   // 2^24 / W
    const int rw = config::quality_reso[0], rh = config::quality_reso[1];
    radial.ktab = make_ring_table(rw, rh, radial.phase, radial.base_scale) ? ring_table : nullptr;
    job->consts = &radial;

    // Which rows keep an earlier frame's positions, drawn once for the frame
    // so that the block that writes a row and the one that filters above it
    // agree.
    const int keep = globals.get("sattrans");
    const uint32_t frame = warp_frame++;
    for (int y = 0; y < job->h; y++)
        uv_kept[y] = rowdraw::keeps(frame, (uint32_t)y, keep);
    job->kept = uv_kept;
}

void warp_columns(const warpjob_t& job)
{
    make_columns(job.fw);
}

void warp_row(const warpjob_t& job, int y, uint32_t* out)
{
    if (warp_keeps(job, y))
        return;
    const float v = mapv(y, job.fw, job.fh);
    const float(*p)[2] = job.corner;
    warprow_t r;
    r.lr = lerp(p[0][0], p[2][0], v);
    r.lc = lerp(p[0][1], p[2][1], v);
    r.dr = lerp(p[1][0], p[3][0], v) - r.lr;
    r.dc = lerp(p[1][1], p[3][1], v) - r.lc;
    if (!job.radial) {
        rotokernels().rotozoom_row(r, uv_cols.u, job.w, out);
        return;
    }
    const float dv = v - 0.5f;
    r.dv2 = dv * dv;
    r.adv = fabsf(dv);
    r.jy = abs(2 * y - (int)job.fh);
    rotokernels().cooleff_row(r, *job.consts, job.w, out);
}

namespace {

// A warp on its own: every row the job writes, straight into the table.
void run_warp(void (*setup)(warpjob_t*))
{
    settle_table();
    rowcache_forget();
    warpjob_t job;
    setup(&job);
    parallel_blocks(job.h, [&](int y0, int y1) {
        for (int y = y0; y < y1; y++)
            warp_row(job, y, uvpackets + (size_t)y * uv_stride);
    });
}

}

void rotozoom()
{
    run_warp(rotozoom_job);
}

void cooleff()
{
    run_warp(cooleff_job);
}
