// rotosat_reference.cpp -- plain scalar rotosat stages, for the tests and the benchmark
#include "rotosat_reference.h"
#include "rowdraw.h"

#include <climits>
#include <cmath>

namespace rotoref {

// Fills the integer table with a recurrence from the entries above, to the left and diagonally
// between them, so rows and columns must be visited in increasing order.
void build_sat(const uint8_t* texels, sat_t& sat)
{
    sat.sums.assign(tex * tex * 4, 0);
    sat.fsums.assign(tex * tex * 4, 0.0f);
    for (int i = 0; i < tex; i++) {
        for (int j = 0; j < tex; j++) {
            for (int k = 0; k < 4; k++) {
                int32_t v = texels[(i * tex + j) * 4 + k];
                // Entries in row 0 or column 0 store the texel itself. Elsewhere the diagonal
                // entry is subtracted because both neighbours already include it.
                if (i >= 1 && j >= 1)
                    v += sat.sums[((i - 1) * tex + j) * 4 + k] + sat.sums[(i * tex + j - 1) * 4 + k]
                         - sat.sums[((i - 1) * tex + j - 1) * 4 + k];
                sat.sums[(i * tex + j) * 4 + k] = v;
                // Sums reach about 66 million, which fits an int32, but a float holds integers
                // exactly only up to 2^24, so large entries are rounded here.
                sat.fsums[(i * tex + j) * 4 + k] = (float)v;
            }
        }
    }
}

// Float to int32 truncating toward zero; out of range or NaN gives INT_MIN,
// as the processor's conversion does.
static int32_t trunc32(float f)
{
    // NaN fails both comparisons, so the negated form sends it to INT_MIN as well.
    if (!(f >= -2147483648.0f && f < 2147483648.0f))
        return INT_MIN;
    return (int32_t)f;
}

// The mask wraps positions around the texture: 0.25 becomes 128 and -0.25 becomes -128 & 511 =
// 384. An out-of-range value becomes INT_MIN and so entry 0.
uint32_t pack(float row, float col)
{
    uint32_t r = (uint32_t)trunc32(row * 512.0f) & 511u;
    uint32_t c = (uint32_t)trunc32(col * 512.0f) & 511u;
    return r << 16 | c;
}

// A row and column in texture units, not yet wrapped.
struct pos_t {
    float r, c;
};

static float lerp(float a, float b, float s)
{
    return (b - a) * s + a;
}

// Q for column x of row y, from corners top left, top right, bottom left,
// bottom right.
static pos_t mapping(const pos_t p[4], int x, int y, int w, int h, float* uo, float* vo)
{
    float fw = (float)w, fh = (float)h;
    float v = (float)y / fh;
    // Squeezes v around the middle by the aspect ratio. At 1600 x 800, 0 .. 1 becomes -1 .. 1,
    // then -0.5 .. 0.5, then 0.25 .. 0.75.
    v = 2.0f * v;
    v = v - 1.0f;
    v = v / (fw / fh);
    v = v + 1.0f;
    v = v * 0.5f;
    float u = (float)x / fw;
    pos_t l = {lerp(p[0].r, p[2].r, v), lerp(p[0].c, p[2].c, v)};
    pos_t r = {lerp(p[1].r, p[3].r, v), lerp(p[1].c, p[3].c, v)};
    *uo = u;
    *vo = v;
    return {lerp(l.r, r.r, u), lerp(l.c, r.c, u)};
}

// Swings between 0.5 and 4.5. The sine and the sum are in double and rounded to float once, at the
// end.
static float zoom(float t)
{
    return (float)(2.0 * sin((double)(0.3745f * t)) + 2.5);
}

// Moves the four corners independently, each on its own sine pair, and interpolates between them,
// so the picture shears and stretches as well as turning.
void rotozoom(float t, int w, int h, uint32_t* uv)
{
    float z = zoom(t);
    auto two = [t](float a) { return sinf(a * t) + sinf(a * t); };
    const pos_t p[4] = {
        {two(0.26612f) * z, two(0.1545f) * z},
        {two(0.96612f) * z, two(0.2545f) * z},
        {two(0.86612f) * z, two(0.3545f) * z},
        {two(0.76612f) * z, two(0.4545f) * z},
    };
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            float u, v;
            pos_t q = mapping(p, x, y, w, h, &u, &v);
            uv[y * w + x] = pack(q.r, q.c);
        }
    }
}

void cooleff(float t, int w, int h, int keep, uint32_t frame, uint32_t* uv)
{
    float rho = (float)h / (float)w;
    double sd, cd;
    sincos((double)(0.123f * t), &sd, &cd);
    float S = (float)sd, C = (float)cd;
    float m = zoom(t);
    pos_t o = {(float)(sin((double)(0.1123f * t)) * 1.5 + 0.5),
               (float)(cos((double)(0.12994f * t)) * 1.5 + 0.5 + (double)(0.3f * t))};
    // The corners (-rho, -1), (-rho, 1), (rho, -1) and (rho, 1), rotated by the angle behind S and
    // C and scaled by m.
    const pos_t p[4] = {
        {m * (-rho * C - S), m * (rho * S - C)},
        {m * (S - rho * C), m * (rho * S + C)},
        {m * (rho * C - S), m * (-rho * S - C)},
        {m * (rho * C + S), m * (C - rho * S)},
    };
    const double depth = (double)0.4f;   // 0.4000000059604645
    for (int y = 0; y < h; y++) {
        // A kept row is not written, so its entries from the previous call stay in use. The caller
        // must pass the same table each time.
        if (rowdraw::keeps(frame, (uint32_t)y, keep))
            continue;
        for (int x = 0; x < w; x++) {
            float u, v;
            pos_t q = mapping(p, x, y, w, h, &u, &v);
            float a = (u - 0.5f) * 1.5f;
            float b = v - 0.5f;
            float d = sqrtf(a * a + b * b);
            // At the centre d is 0 and f is 1, so n equals q; further out n shrinks toward the
            // origin.
            float f = 3.0f * d + 1.0f;
            pos_t n = {q.r / f, q.c / f};
            float arg = 9.0f * (fabsf(u - 0.5f) + fabsf(v - 0.5f)) + 2.535f * t;
            // k runs from about 0.1 to 0.9 in diamond-shaped waves around the centre. It blends
            // from n at 0 to q scaled by 3d at 1.
            float k = (float)(sin((double)arg) * depth + 0.5);
            float r = ((d * q.r) * 3.0f - n.r) * k + n.r + o.r;
            float c = ((d * q.c) * 3.0f - n.c) * k + n.c + o.c;
            uv[y * w + x] = pack(r, c);
        }
    }
}

// Rounds to nearest, ties to even; out of range or NaN gives INT_MIN.
static int32_t round32(float f)
{
    if (!(f >= -2147483648.0f && f < 2147483648.0f))
        return INT_MIN;
    // nearbyintf follows the current rounding mode; ties go to even in the default one, so 2.5
    // gives 2.
    return (int32_t)nearbyintf(f);
}

// The two steps are not a plain clamp: 300 gives 255, but 40000 reads back as a negative 16-bit
// value and gives 0.
static uint8_t narrow(int32_t v)
{
    int32_t u16 = v < 0 ? 0 : v > 65535 ? 65535 : v;   // unsigned saturation to 16 bits
    int16_t s16 = (int16_t)(uint16_t)u16;               // read back as signed
    return (uint8_t)(s16 < 0 ? 0 : s16 > 255 ? 255 : s16);
}

void filter(const sat_t& sat, const uint32_t* uv, int w, int h, uint8_t* pixels, int pitch)
{
    const float* F = sat.fsums.data();
    // Each row also needs the row below it, so the last image row is not written.
    for (int y = 0; y + 1 < h; y++) {
        for (int x = 0; x < w; x++) {
            // The pixel's box spans its own position and those to the left, below and below left.
            // Column 0 has no left neighbour and uses packed position 0 instead.
            uint32_t e[4] = {uv[y * w + x], uv[(y + 1) * w + x],
                             x > 0 ? uv[y * w + x - 1] : 0, x > 0 ? uv[(y + 1) * w + x - 1] : 0};
            uint32_t rmin = e[0] >> 16, rmax = rmin, cmin = e[0] & 0xFFFF, cmax = cmin;
            for (int i = 1; i < 4; i++) {
                uint32_t r = e[i] >> 16, c = e[i] & 0xFFFF;
                rmin = r < rmin ? r : rmin;
                rmax = r > rmax ? r : rmax;
                cmin = c < cmin ? c : cmin;
                cmax = c > cmax ? c : cmax;
            }
            // With all four positions at row 10, column 20, r1 is 11 and c1 is 21: the area is 1
            // and the sum is texel (11, 21). The mask keeps the index inside the table when the
            // maximum is 511.
            uint32_t r1 = (rmax + 1) & 511, c1 = (cmax + 1) & 511;
            // Subtracted as signed ints, since a wrapped r1 or c1 can be below the minimum. If the
            // area becomes 0, the infinite or NaN quotient passes through round32() as INT_MIN and
            // narrow() makes it 0.
            float area = (float)((int)r1 - (int)rmin) * (float)((int)c1 - (int)cmin);
            uint8_t* px = pixels + (size_t)y * pitch + 4 * x;
            for (int k = 0; k < 4; k++) {
                float sum = ((F[(rmin * tex + cmin) * 4 + k] - F[(rmin * tex + c1) * 4 + k])
                             - F[(r1 * tex + cmin) * 4 + k]) + F[(r1 * tex + c1) * 4 + k];
                px[k] = narrow(round32(sum / area));
            }
        }
    }
}

// The summed-area tables in f must already be built with build_sat(); only the coordinate table is
// managed here.
void frame(frame_t& f, float effutime, float antitime, int rotosateff, int sattrans,
           int w, int h, uint8_t* pixels, int pitch)
{
    float t = effutime - antitime;
    // At an unchanged size this preserves the old entries, which cooleff() needs for the rows it
    // keeps.
    f.uv.resize((size_t)w * h);
    // The counter advances only on warp frames, so rotozoom frames do not disturb the sequence of
    // row draws.
    if (rotosateff)
        cooleff(t, w, h, sattrans, f.warpframe++, f.uv.data());
    else
        rotozoom(t, w, h, f.uv.data());
    filter(f.sat, f.uv.data(), w, h, pixels, pitch);
}

}
