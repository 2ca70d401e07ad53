// test_rotosat.cpp -- the rotosat plug-in against the scalar references, every pixel
#include "asset.h"
#include "config.h"
#include "ringwave.h"
#include "rotosat_reference.h"
#include "softtex.h"
#include "store.h"
#include "testroot.h"

#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

const int tex = rotoref::tex;

// The built plug-in, opened afresh (all its tables zero) by each fixture.
struct rotosat_so {
    void* handle = nullptr;
    void (*inittex)(softtex_t*) = nullptr;
    void (*rotozoom)() = nullptr;
    void (*cooleff)() = nullptr;
    void (*sat_sse)() = nullptr;
    void (*first)(void*) = nullptr;
    void (*run)(void*) = nullptr;
    int32_t* sums = nullptr;
    float* fsums = nullptr;
    uint32_t** uvp = nullptr;   // the coordinate table, which grows with the render size
    int* stridep = nullptr;
    int* rowsp = nullptr;
    void (*fit)() = nullptr;
    uint32_t* warp_frame = nullptr;
    float* effutime = nullptr;
    SDL_Surface** image = nullptr;
    int* simd = nullptr;   // the kernel set in use: 0 SSE4.1, 1 AVX2, 2 AVX-512

    template <typename T> void sym(T& p, const char* name)
    {
        p = (T)dlsym(handle, name);
        ASSERT_NE(p, nullptr) << name;
    }

    void open()
    {
        handle = dlopen(BUILD_DIR "/dynamic/rotosat.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        sym(inittex, "inittex");
        sym(rotozoom, "rotozoom");
        sym(cooleff, "cooleff");
        sym(sat_sse, "sat_sse");
        sym(first, "first");
        sym(run, "run");
        sym(sums, "satteksi");
        sym(fsums, "satteksi_float");
        sym(uvp, "uvpackets");
        sym(stridep, "uv_stride");
        sym(rowsp, "uv_rows");
        sym(fit, "uv_fit");
        sym(warp_frame, "warp_frame");
        sym(effutime, "m_effutime");
        sym(image, "image");
        sym(simd, "rotosat_simd");
    }

    uint32_t* uv() const { return *uvp; }
    int stride() const { return *stridep; }
    int rows() const { return *rowsp; }

    // The kernel sets this processor runs, the best (the load-time choice) last.
    std::vector<int> simd_sets() const
    {
        std::vector<int> sets;
        for (int i = 0; i < *simd; i++)
            sets.push_back(i);
        sets.push_back(*simd);
        return sets;
    }

    // Closing the object releases its texture.
    ~rotosat_so()
    {
        if (handle)
            dlclose(handle);
    }
};

// A target surface over our own memory: pitch 3 pixels wider than the width,
// one guard row below, everything filled with a sentinel byte first.
struct target_t {
    static constexpr uint8_t sentinel = 0x5A;
    int w, h, pitch;
    std::vector<uint8_t> mem;
    SDL_Surface* surf;

    target_t(int w_, int h_)
        : w(w_), h(h_), pitch((w_ + 3) * 4), mem((size_t)pitch * (h_ + 1), sentinel)
    {
        surf = SDL_CreateRGBSurfaceWithFormatFrom(mem.data(), w, h, 32, pitch, SDL_PIXELFORMAT_ARGB8888);
    }
    ~target_t() { SDL_FreeSurface(surf); }
    const uint8_t* pixel(int x, int y) const { return &mem[(size_t)y * pitch + 4 * x]; }
};

std::vector<uint8_t> random_texels(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> t(tex * tex * 4);
    for (auto& b : t)
        b = (uint8_t)rng();
    return t;
}

// A texture record over test-owned texels, which it never releases.
struct texture_over : softtex_t {
    texture_over(std::vector<uint8_t>& texels, int w = tex, int h = tex) : softtex_t()
    {
        pixels = texels.data();
        width = w;
        height = h;
    }
    ~texture_over() { pixels = nullptr; }
};

// Where two byte blocks first differ, as "element N byte K: a vs b" for
// elements of stride bytes; empty when equal.
std::string first_diff(const uint8_t* a, const uint8_t* b, size_t n, size_t stride = 4)
{
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return "element " + std::to_string(i / stride) + " byte " + std::to_string(i % stride) + ": " +
                   std::to_string(a[i]) + " vs " + std::to_string(b[i]);
    return "";
}

// First row and column where the plug-in's coordinates differ from a w x h
// reference table; empty when equal.
std::string uv_diff(const rotosat_so& so, const std::vector<uint32_t>& ref, int w, int h)
{
    if (so.stride() < w || so.rows() < h)
        return "table " + std::to_string(so.stride()) + "x" + std::to_string(so.rows());
    const uint32_t* so_uv = so.uv();
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (so_uv[(size_t)y * so.stride() + x] != ref[(size_t)y * w + x])
                return "row " + std::to_string(y) + " column " + std::to_string(x) + ": " +
                       std::to_string(so_uv[(size_t)y * so.stride() + x]) + " vs " +
                       std::to_string(ref[(size_t)y * w + x]);
    return "";
}

// Writes a w x h table into the plug-in's coordinate rows.
void put_uv(const rotosat_so& so, const std::vector<uint32_t>& ref, int w, int h)
{
    for (int y = 0; y < h; y++)
        memcpy(so.uv() + (size_t)y * so.stride(), &ref[(size_t)y * w], (size_t)w * 4);
}

// A position in the packed uv 9.9 form: row in bits 16..24, column in 0..8.
uint32_t packed(uint32_t row, uint32_t col)
{
    return row << 16 | col;
}

struct extent_t {
    int w, h;
};
const extent_t screen_sizes[] = {{800, 600}, {1280, 720}, {1366, 768}};
const float times[] = {0.0f, 0.25f, 1.7f, 9.5f, 41.125f, 257.3f, 3001.7f};

class Rotosat : public testing::Test {
protected:
    rotosat_so so;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(so.open());
        globals.uniforms.clear();
    }

    // The render size, and the coordinate table grown to it.
    void resolution(int w, int h)
    {
        config::quality_reso[0] = w;
        config::quality_reso[1] = h;
        so.fit();
    }

    // Builds the plug-in's tables from test-owned texels, quietly.
    void build_tables(std::vector<uint8_t>& texels)
    {
        texture_over t(texels);
        CaptureStdout();
        so.inittex(&t);
        GetCapturedStdout();
    }
};

// ---------------------------------------------------------------------------
// Summed-area tables

TEST_F(Rotosat, TablesMatchReferenceOnRandomTexturesAndPrintLastEntry)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::vector<uint8_t> texels = random_texels(seed);
        texture_over t(texels);
        CaptureStdout();
        so.inittex(&t);
        std::string out = GetCapturedStdout();
        rotoref::sat_t ref;
        rotoref::build_sat(texels.data(), ref);
        size_t n = ref.sums.size() * 4;
        EXPECT_EQ(first_diff((const uint8_t*)so.sums, (const uint8_t*)ref.sums.data(), n, 16), "");
        EXPECT_EQ(first_diff((const uint8_t*)so.fsums, (const uint8_t*)ref.fsums.data(), n, 16), "");
        const float* last = &ref.fsums[ref.fsums.size() - 4];
        char line[200];
        snprintf(line, sizeof line, "satteks last: %f,%f,%f,%f\n", last[0], last[1], last[2], last[3]);
        EXPECT_EQ(out, line);
    }
}

TEST_F(Rotosat, AllOnesTextureGivesRowTimesColumnPlusOne)
{
    std::vector<uint8_t> texels(tex * tex * 4, 1);
    texture_over t(texels);
    CaptureStdout();
    so.inittex(&t);
    EXPECT_EQ(GetCapturedStdout(),
              "satteks last: 261122.000000,261122.000000,261122.000000,261122.000000\n");
    for (int i : {0, 1, 7, 511})
        for (int j : {0, 1, 300, 511})
            for (int k = 0; k < 4; k++)
                EXPECT_EQ(so.sums[(i * tex + j) * 4 + k], i * j + 1) << i << "," << j;
}

TEST_F(Rotosat, ImageOfWrongSizeKeepsTablesAndSaysSo)
{
    std::vector<uint8_t> texels = random_texels(7);
    build_tables(texels);
    std::vector<int32_t> before(so.sums, so.sums + tex * tex * 4);

    // Exactly 256 x 256 texels: reading past them would read past the block.
    for (extent_t s : {extent_t{256, 256}, extent_t{512, 256}, extent_t{1024, 512}}) {
        std::vector<uint8_t> small((size_t)s.w * s.h * 4, 200);
        texture_over odd(small, s.w, s.h);
        CaptureStdout();
        CaptureStderr();
        so.inittex(&odd);
        std::string err = GetCapturedStderr();
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(std::to_string(s.w) + "x" + std::to_string(s.h)), std::string::npos) << err;
        EXPECT_EQ(memcmp(so.sums, before.data(), before.size() * 4), 0);
    }
}

// ---------------------------------------------------------------------------
// Warp coordinates

TEST(RotosatPack, TruncatesTowardZeroAndWraps)
{
    const struct {
        float component;
        uint32_t texel;
    } cases[] = {
        {-1.5f, 256}, {-0.001f, 0}, {0.0f, 0}, {0.5f, 256}, {0.999f, 511}, {1.0f, 0}, {2.0f, 0},
        {-0.002f, 511},   // -1.024 truncates to -1
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rotoref::pack(c.component, 0.0f), c.texel << 16) << c.component;
        EXPECT_EQ(rotoref::pack(0.0f, c.component), c.texel) << c.component;
    }
}

// The radial warp's vector ring factor against the library's sin, over
// floats spread through its whole reduced range and past it.
TEST(RotosatRing, MatchesLibrarySineBitForBit)
{
    auto want = [](float a) { return (float)(sin((double)a) * 0.4000000059604645 + 0.5); };
    std::vector<float> args;
    // Every 509th float up to 2^19, both signs.
    for (uint32_t b = 0; b <= 0x49000000u; b += 509) {
        float a;
        memcpy(&a, &b, 4);
        args.push_back(a);
        args.push_back(-a);
    }
    // Past the reduced range, and values that are not numbers.
    for (float a : {524288.0f, 524320.0f, 1e7f, -3e9f, 1e38f, INFINITY, -INFINITY, NAN})
        args.push_back(a);
    while (args.size() % 4)
        args.push_back(0.0f);
    for (size_t i = 0; i < args.size(); i += 4) {
        alignas(16) float k[4];
        _mm_store_ps(k, ringwave::ring4(_mm_loadu_ps(&args[i])));
        for (int j = 0; j < 4; j++) {
            float w = want(args[i + j]);
            ASSERT_EQ(memcmp(&k[j], &w, 4), 0) << "a = " << args[i + j] << ": " << k[j] << " vs " << w;
        }
    }
}

// Both generators at every size and time, with every kernel set; nothing
// written past column W-1 or row H-1 of the table. The tall sizes take the
// radial warp's ring factor off its table: partly (slots outside it) and
// wholly (a render size the table does not suit).
TEST_F(Rotosat, WarpsMatchReference)
{
    std::vector<extent_t> sizes(std::begin(screen_sizes), std::end(screen_sizes));
    sizes.insert(sizes.end(), {{17, 9}, {100, 640}, {30, 2048}});
    const std::vector<int> sets = so.simd_sets();
    for (int gen = 0; gen < 2; gen++) {
        for (extent_t s : sizes) {
            resolution(s.w, s.h);
            for (float t : times) {
                std::vector<uint32_t> ref((size_t)s.w * s.h);
                if (gen)
                    rotoref::cooleff(t, s.w, s.h, 0, 0, ref.data());
                else
                    rotoref::rotozoom(t, s.w, s.h, ref.data());
                for (int set : sets) {
                    *so.simd = set;
                    memset(so.uv(), 0xEE, (size_t)so.stride() * so.rows() * 4);
                    *so.effutime = t;
                    if (gen) {
                        globals.add("sattrans", 0);
                        so.cooleff();
                    } else {
                        so.rotozoom();
                    }
                    SCOPED_TRACE((gen ? "cooleff " : "rotozoom ") + std::to_string(s.w) + "x" +
                                 std::to_string(s.h) + " t=" + std::to_string(t) + " set " + std::to_string(set));
                    EXPECT_EQ(uv_diff(so, ref, s.w, s.h), "");
                    for (int y = 0; y < so.rows(); y++)
                        for (int x = y < s.h ? s.w : 0; x < so.stride(); x++)
                            ASSERT_EQ(so.uv()[(size_t)y * so.stride() + x], 0xEEEEEEEEu) << y << "," << x;
                }
            }
        }
    }
}

TEST_F(Rotosat, CooleffCentreAtTimeZero)
{
    resolution(800, 600);
    *so.effutime = 0.0f;
    globals.add("sattrans", -5);
    so.cooleff();
    // O = (0.5, 2.0): row 256, and 2.0 x 512 = 1024 wraps to column 0.
    EXPECT_EQ(so.uv()[300 * so.stride() + 400], packed(256, 0));
}

// "sattrans" 256 keeps every row; in between, which rows are kept is the
// reference's for the warp's frame number, whatever the thread count, and
// about keep / 256 of them are; the next frame keeps other rows.
TEST_F(Rotosat, CooleffKeepsRowsByFrameAndRow)
{
    const int w = 1366, h = 768;
    resolution(w, h);
    *so.effutime = 5.5f;
    so.rotozoom();
    std::vector<uint32_t> before(so.uv(), so.uv() + (size_t)so.stride() * h);

    globals.add("sattrans", 256);
    *so.effutime = 17.0f;
    so.cooleff();
    EXPECT_EQ(memcmp(so.uv(), before.data(), before.size() * 4), 0);
    EXPECT_EQ(*so.warp_frame, 1u);

    // Each row is the rotozoom's or the reference's radial warp.
    std::vector<uint32_t> old((size_t)w * h), fresh((size_t)w * h);
    for (int y = 0; y < h; y++)
        memcpy(&old[(size_t)y * w], &before[(size_t)y * so.stride()], (size_t)w * 4);
    rotoref::cooleff(17.0f, w, h, 0, 0, fresh.data());
    globals.add("sattrans", 240);   // keeps 15 rows in 16
    std::vector<int> kept_rows[2];
    const int maxthreads = omp_get_max_threads();
    for (uint32_t frame : {41u, 42u}) {
        std::vector<uint32_t> ref = old;
        rotoref::cooleff(17.0f, w, h, 240, frame, ref.data());
        for (int threads : {1, 3, maxthreads}) {
            put_uv(so, old, w, h);
            *so.warp_frame = frame;
            omp_set_num_threads(threads);
            so.cooleff();
            EXPECT_EQ(uv_diff(so, ref, w, h), "") << "frame " << frame << ", " << threads << " threads";
        }
        std::vector<int>& kept = kept_rows[frame - 41];
        for (int y = 0; y < h; y++) {
            bool same_old = memcmp(&ref[(size_t)y * w], &old[(size_t)y * w], w * 4) == 0;
            bool same_new = memcmp(&ref[(size_t)y * w], &fresh[(size_t)y * w], w * 4) == 0;
            ASSERT_TRUE(same_old || same_new) << "row " << y;
            if (same_old)
                kept.push_back(y);
        }
        EXPECT_GT(kept.size(), 680u);   // 720 expected
        EXPECT_LT(kept.size(), 750u);
    }
    omp_set_num_threads(maxthreads);
    EXPECT_NE(kept_rows[0], kept_rows[1]);
}

// ---------------------------------------------------------------------------
// Box filter

TEST_F(Rotosat, FilterMatchesReferenceOnRandomPositions)
{
    std::vector<uint8_t> texels = random_texels(11);
    build_tables(texels);
    rotoref::sat_t sat;
    rotoref::build_sat(texels.data(), sat);

    const extent_t sizes[] = {{1, 4}, {3, 4}, {4, 4}, {5, 4}, {17, 9}, {800, 600}, {1280, 720}, {1366, 768}};
    std::mt19937 rng(5);
    for (extent_t s : sizes) {
        // Half the rows random anywhere (wide boxes, wrapped corners), half a
        // walk in small steps (small boxes), both across the 0/511 seam.
        std::vector<uint32_t> uv((size_t)s.w * s.h);
        uint32_t r = 0, c = 0;
        for (int y = 0; y < s.h; y++) {
            for (int x = 0; x < s.w; x++) {
                if (y & 1) {
                    r = rng() & 511;
                    c = rng() & 511;
                } else {
                    r = (r + (rng() % 5) - 2) & 511;
                    c = (c + (rng() % 5) - 2) & 511;
                }
                uv[(size_t)y * s.w + x] = packed(r, c);
            }
        }
        resolution(s.w, s.h);
        put_uv(so, uv, s.w, s.h);
        target_t want(s.w, s.h);
        rotoref::filter(sat, uv.data(), s.w, s.h, want.mem.data(), want.pitch);
        for (int set : so.simd_sets()) {
            *so.simd = set;
            target_t got(s.w, s.h);
            *so.image = got.surf;
            so.sat_sse();
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " set " + std::to_string(set));
            EXPECT_EQ(first_diff(got.mem.data(), want.mem.data(), got.mem.size()), "");
            // Row H-1, the pitch padding and the guard row are untouched.
            for (size_t i = (size_t)(s.h - 1) * got.pitch; i < got.mem.size(); i++)
                ASSERT_EQ(got.mem[i], target_t::sentinel) << i;
            for (int y = 0; y < s.h; y++)
                for (int b = s.w * 4; b < got.pitch; b++)
                    ASSERT_EQ(got.mem[(size_t)y * got.pitch + b], target_t::sentinel) << y;
        }
    }
}

// Equal positions give one texel, moved one down and right; column 0 reaches
// back to texel (1, 1); a neighbourhood across the seam gives zero bytes.
TEST_F(Rotosat, FilterBoxesAtEqualPositionsColumnZeroAndSeam)
{
    std::vector<uint8_t> texels = random_texels(13);
    build_tables(texels);
    auto texel = [&](int r, int c) { return &texels[(r * tex + c) * 4]; };

    const int w = 9, h = 3;
    resolution(w, h);
    for (uint32_t rc : {packed(0, 0), packed(2, 3), packed(100, 200), packed(254, 254)}) {
        std::vector<uint32_t> uv(w * h, rc);
        put_uv(so, uv, w, h);
        target_t got(w, h);
        *so.image = got.surf;
        so.sat_sse();
        int r = rc >> 16, c = rc & 511;
        for (int y = 0; y < h - 1; y++)
            for (int x = 1; x < w; x++)
                EXPECT_EQ(memcmp(got.pixel(x, y), texel(r + 1, c + 1), 4), 0) << r << "," << c;
        // Column 0: the mean of texels (1..r+1, 1..c+1), rounded to nearest even.
        float area = (float)(r + 1) * (float)(c + 1);
        for (int k = 0; k < 4; k++) {
            int32_t sum = 0;
            for (int i = 1; i <= r + 1; i++)
                for (int j = 1; j <= c + 1; j++)
                    sum += texel(i, j)[k];
            EXPECT_EQ(got.pixel(0, 0)[k], (uint8_t)nearbyintf((float)sum / area)) << r << "," << c;
        }
    }

    // Rows 0 and 511 one above the other; columns 0 and 511 side by side.
    std::vector<uint32_t> seam(w * h);
    for (int x = 0; x < w; x++) {
        seam[x] = packed(0, 5);
        seam[w + x] = packed(511, 5);
        seam[2 * w + x] = packed(40, x & 1 ? 511 : 0);
    }
    put_uv(so, seam, w, h);
    target_t got(w, h);
    *so.image = got.surf;
    so.sat_sse();
    const uint8_t zero[4] = {};
    for (int x = 0; x < w; x++)
        EXPECT_EQ(memcmp(got.pixel(x, 0), zero, 4), 0) << x;
    for (int x = 1; x < w; x++)
        EXPECT_EQ(memcmp(got.pixel(x, 1), zero, 4), 0) << x;
}

// Rounding to nearest even and the two saturating steps, on sums written
// straight into the float table: with every position (0, 0) each box is
// entry (1, 1) alone, area 1.
TEST_F(Rotosat, FilterRoundsAndSaturatesLikeThePackSteps)
{
    const struct {
        float sum[4];
        uint8_t want[4];
    } cases[] = {
        {{2.5f, 3.5f, 254.5f, 255.5f}, {2, 4, 254, 255}},    // ties to even; 256 saturates
        {{300.0f, 32767.0f, 32768.0f, 65535.0f}, {255, 255, 0, 0}},  // read back as signed 16
        {{70000.0f, -0.5f, -3.0f, 3e9f}, {0, 0, 0, 0}},       // above 65535; negative; too big for 32 bits
    };
    const int w = 6, h = 2;
    resolution(w, h);
    std::vector<uint32_t> uv(w * h, 0);
    put_uv(so, uv, w, h);
    for (const auto& c : cases) {
        memcpy(&so.fsums[(1 * tex + 1) * 4], c.sum, sizeof c.sum);
        target_t got(w, h);
        *so.image = got.surf;
        so.sat_sse();
        for (int x = 0; x < w; x++)
            for (int k = 0; k < 4; k++)
                EXPECT_EQ(got.pixel(x, 0)[k], c.want[k]) << "sum " << c.sum[k];
    }
}

TEST_F(Rotosat, TablesZeroBeforeAnyImageAndPixelsZero)
{
    for (size_t i = 0; i < (size_t)tex * tex * 4; i++)
        ASSERT_EQ(so.sums[i] | (int32_t)so.fsums[i], 0) << i;
    const int w = 64, h = 8;
    resolution(w, h);
    std::mt19937 rng(3);
    std::vector<uint32_t> uv(w * h);
    for (auto& e : uv)
        e = packed(rng() & 511, rng() & 511);
    put_uv(so, uv, w, h);
    target_t got(w, h);
    *so.image = got.surf;
    so.sat_sse();
    for (int y = 0; y < h - 1; y++)
        for (int x = 0; x < w; x++)
            ASSERT_EQ(*(const uint32_t*)got.pixel(x, y), 0u) << x << "," << y;
}

// ---------------------------------------------------------------------------
// The frame, through the plug-in's entry points

// The frames run in a scratch root whose data/rotosat.jpg is the test card,
// whatever picture the project ships: its one-texel stripes and hard edges
// turn any box corner that is one texel off into a large difference.
class RotosatFrame : public Rotosat {
protected:
    rotoref::frame_t ref;
    std::vector<uint8_t> texels;   // the decoded test card
    scratchdir_t root{"rotosat-frame"};
    std::string cwd;

    void SetUp() override
    {
        Rotosat::SetUp();
        char here[4096];
        ASSERT_TRUE(getcwd(here, sizeof here));
        cwd = here;
        ASSERT_EQ(mkdir(root.file("data").c_str(), 0755), 0);
        std::string make = BUILD_DIR "/mkrotosatimage '" + root.file("data/rotosat.jpg") + "'";
        ASSERT_EQ(system(make.c_str()), 0) << make;
        ASSERT_EQ(chdir(root.dir.c_str()), 0);
        softtex_t img{};
        img.set("data/rotosat.jpg");
        CaptureStderr();
        img.update();
        GetCapturedStderr();
        ASSERT_NE(img.pixels, nullptr);
        ASSERT_EQ(img.width, tex);
        ASSERT_EQ(img.height, tex);
        texels.assign(img.pixels, img.pixels + tex * tex * 4);
        rotoref::build_sat(texels.data(), ref.sat);
        so.first(nullptr);
    }

    void TearDown() override { EXPECT_EQ(chdir(cwd.c_str()), 0); }

    // One frame of the plug-in into got.
    void run_frame(target_t& got, float effutime, float antitime, int gen, int keep)
    {
        resolution(got.w, got.h);
        globals.addptr("image", got.surf);
        globals.addf("effutime", effutime);
        globals.addf("antitime", antitime);
        globals.add("rotosateff", gen);
        globals.add("sattrans", keep);
        so.run(nullptr);
    }

    // One frame of the plug-in into got; the reference's into want.
    void frame(target_t& got, target_t& want, float effutime, float antitime, int gen, int keep)
    {
        run_frame(got, effutime, antitime, gen, keep);
        rotoref::frame(ref, effutime, antitime, gen, keep, want.w, want.h, want.mem.data(), want.pitch);
    }
};

// Every kernel set on 1, 3 and all threads (blocks of rows of every size):
// the pixels, and the coordinate table the next frame builds on, seen by a
// radial frame that keeps every row (it then draws the same picture again).
TEST_F(RotosatFrame, MatchesReferenceForBothWarps)
{
    const int maxthreads = omp_get_max_threads();
    for (extent_t s : screen_sizes) {
        for (int gen = 0; gen < 2; gen++) {
            for (float t : {3.0f, 77.7f}) {
                target_t want(s.w, s.h);
                rotoref::frame(ref, t + 100.0f, 100.0f, gen, 0, want.w, want.h, want.mem.data(), want.pitch);
                for (int set : so.simd_sets()) {
                    for (int threads : {1, 3, maxthreads}) {
                        *so.simd = set;
                        omp_set_num_threads(threads);
                        target_t got(s.w, s.h), again(s.w, s.h);
                        run_frame(got, t + 100.0f, 100.0f, gen, 0);
                        run_frame(again, t + 200.0f, 100.0f, 1, 256);
                        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " warp " + std::to_string(gen) +
                                     " t=" + std::to_string(t) + " set " + std::to_string(set) + ", " +
                                     std::to_string(threads) + " threads");
                        EXPECT_EQ(first_diff(got.mem.data(), want.mem.data(), got.mem.size()), "");
                        EXPECT_EQ(uv_diff(so, ref.uv, s.w, s.h), "");
                        EXPECT_EQ(first_diff(again.mem.data(), want.mem.data(), again.mem.size()), "");
                    }
                }
            }
        }
    }
    omp_set_num_threads(maxthreads);
}

// Frame after frame with rows kept: the kept rows, from zero tables on, and
// the rotozoom's rows under the radial warp, are the reference's.
TEST_F(RotosatFrame, KeptRowsFollowTheReferenceFrameAfterFrame)
{
    const int w = 640, h = 360;
    const int warps[] = {1, 1, 0, 1, 1, 1};
    for (int i = 0; i < 6; i++) {
        target_t got(w, h), want(w, h);
        frame(got, want, 8.0f + i / 60.0f, 0.0f, warps[i], 200);
        ASSERT_EQ(first_diff(got.mem.data(), want.mem.data(), got.mem.size()), "") << "frame " << i;
    }
}

// A radial frame copies the output rows whose two coordinate rows it keeps
// from the last radial frame's own rows, not from its target (each frame
// here draws into a new one). Whatever changed the tables in between (a new
// texture, a warp called directly, a rotozoom frame, another size), every
// frame is the filter of the tables as they are.
TEST_F(RotosatFrame, KeptRowsCopiedOnlyWhileTheTablesHold)
{
    std::vector<uint8_t> other = random_texels(21);
    rotoref::sat_t other_sat;
    rotoref::build_sat(other.data(), other_sat);
    const rotoref::sat_t* sat = &ref.sat;
    enum { none, new_texture, direct_warp };
    const struct {
        int before;   // what happens to the tables first
        int w, h, gen, keep;
    } steps[] = {
        {none, 480, 270, 1, 255},        {none, 480, 270, 1, 255},        {none, 480, 270, 1, 200},
        {new_texture, 480, 270, 1, 255}, {none, 480, 270, 1, 255},        {direct_warp, 480, 270, 1, 255},
        {none, 480, 270, 0, 0},          {none, 480, 270, 1, 255},        {none, 400, 200, 1, 255},
        {none, 480, 270, 1, 255},        {none, 480, 270, 1, 40},         {none, 480, 270, 1, 255},
    };
    int i = 0;
    for (const auto& s : steps) {
        if (s.before == new_texture) {
            build_tables(other);
            sat = &other_sat;
        } else if (s.before == direct_warp) {
            *so.effutime = 33.0f;
            so.rotozoom();
        }
        target_t got(s.w, s.h), want(s.w, s.h);
        run_frame(got, 5.0f + i / 60.0f, 0.0f, s.gen, s.keep);
        // A rotozoom frame writes its positions to the table only later.
        std::vector<uint32_t> uv((size_t)s.w * s.h);
        if (s.gen == 0)
            rotoref::rotozoom(5.0f + i / 60.0f, s.w, s.h, uv.data());
        else
            for (int y = 0; y < s.h; y++)
                memcpy(&uv[(size_t)y * s.w], so.uv() + (size_t)y * so.stride(), (size_t)s.w * 4);
        rotoref::filter(*sat, uv.data(), s.w, s.h, want.mem.data(), want.pitch);
        ASSERT_EQ(first_diff(got.mem.data(), want.mem.data(), got.mem.size()), "") << "step " << i;
        i++;
    }
}

TEST_F(RotosatFrame, AntitimeEqualToEffutimeShowsTimeZero)
{
    target_t got(800, 600), want(800, 600);
    frame(got, want, 12.5f, 12.5f, 0, 0);
    EXPECT_EQ(first_diff(got.mem.data(), want.mem.data(), got.mem.size()), "");
    // Every position (0, 0): every pixel is texel (1, 1).
    const uint8_t* t11 = &texels[(1 * tex + 1) * 4];
    for (int y = 0; y < 599; y++)
        for (int x = 0; x < 800; x++)
            ASSERT_EQ(memcmp(got.pixel(x, y), t11, 4), 0) << x << "," << y;
}

// The table grows to a render size past the old fixed 2560 x 2048; a target
// smaller than quality_reso is not written past. The smaller radial frame
// leaves the large rotozoom's positions in the rows and columns it does not
// cover.
TEST_F(RotosatFrame, GrowsPastTheOldTableAndStaysInsideTheTarget)
{
    const int bw = 2600, bh = 2060;
    std::vector<uint32_t> uv((size_t)bw * bh);
    {
        target_t got(bw, bh);
        run_frame(got, 21.0f, 0.0f, 0, 0);
        rotoref::rotozoom(21.0f, bw, bh, uv.data());
        target_t want(bw, bh);
        rotoref::filter(ref.sat, uv.data(), bw, bh, want.mem.data(), want.pitch);
        EXPECT_EQ(first_diff(got.mem.data(), want.mem.data(), got.mem.size()), "");
    }
    {
        target_t got(640, 480);
        resolution(800, 600);
        globals.addptr("image", got.surf);
        globals.add("rotosateff", 1);
        so.run(nullptr);
        for (size_t i = (size_t)479 * got.pitch; i < got.mem.size(); i++)
            ASSERT_EQ(got.mem[i], target_t::sentinel) << i;
        for (int y = 0; y < 479; y++)
            for (int b = 640 * 4; b < got.pitch; b++)
                ASSERT_EQ(got.mem[(size_t)y * got.pitch + b], target_t::sentinel) << y;
        ASSERT_GE(so.stride(), bw);
        ASSERT_GE(so.rows(), bh);
        for (int y = 0; y < bh; y++)
            for (int x = y < 600 ? 800 : 0; x < bw; x++)
                ASSERT_EQ(so.uv()[(size_t)y * so.stride() + x], uv[(size_t)y * bw + x]) << y << "," << x;
    }
}

// Sizes past the old fixed table (one past it each way, and 4K) and at or
// inside it (the same pixels as before it grew): every kernel set on 1, 3
// and all threads gives the reference's frame for both warps.
TEST_F(RotosatFrame, LargeRenderSizesMatchReference)
{
    const int maxthreads = omp_get_max_threads();
    const extent_t sizes[] = {{1920, 1080}, {2560, 2048}, {2561, 2049}, {3840, 2160}};
    for (extent_t s : sizes) {
        for (int gen = 0; gen < 2; gen++) {
            target_t want(s.w, s.h);
            rotoref::frame(ref, 63.3f, 0.0f, gen, 0, want.w, want.h, want.mem.data(), want.pitch);
            for (int set : so.simd_sets()) {
                for (int threads : {1, 3, maxthreads}) {
                    *so.simd = set;
                    omp_set_num_threads(threads);
                    target_t got(s.w, s.h);
                    run_frame(got, 63.3f, 0.0f, gen, 0);
                    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " warp " + std::to_string(gen) +
                                 " set " + std::to_string(set) + ", " + std::to_string(threads) + " threads");
                    EXPECT_EQ(first_diff(got.mem.data(), want.mem.data(), got.mem.size()), "");
                }
            }
        }
    }
    omp_set_num_threads(maxthreads);
}

// The render size growing and shrinking while the effect runs, with rows
// kept from frame to frame: every kept position stays at its row and column
// whatever size wrote it, as in a table of the largest size kept by (row,
// column) and run through the reference's stages.
TEST_F(RotosatFrame, RenderSizeGrowsAndShrinksWhileItRuns)
{
    struct step_t {
        int w, h, gen, keep;
    };
    const step_t steps[] = {{1280, 720, 1, 0},    {2561, 2049, 1, 200}, {1920, 1080, 0, 0},
                            {3000, 1000, 1, 200}, {640, 2200, 1, 128},  {1280, 720, 1, 250}};
    const int big_w = 3000, big_h = 2200;
    std::vector<uint32_t> big((size_t)big_w * big_h, 0);
    uint32_t warpframe = 0;
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
        const step_t& s = steps[i];
        const float t = 30.0f + (float)i / 60.0f;
        std::vector<uint32_t> uv((size_t)s.w * s.h);
        for (int y = 0; y < s.h; y++)
            memcpy(&uv[(size_t)y * s.w], &big[(size_t)y * big_w], (size_t)s.w * 4);
        if (s.gen)
            rotoref::cooleff(t, s.w, s.h, s.keep, warpframe++, uv.data());
        else
            rotoref::rotozoom(t, s.w, s.h, uv.data());
        for (int y = 0; y < s.h; y++)
            memcpy(&big[(size_t)y * big_w], &uv[(size_t)y * s.w], (size_t)s.w * 4);
        target_t got(s.w, s.h), want(s.w, s.h);
        rotoref::filter(ref.sat, uv.data(), s.w, s.h, want.mem.data(), want.pitch);
        run_frame(got, t, 0.0f, s.gen, s.keep);
        SCOPED_TRACE("step " + std::to_string(i) + ": " + std::to_string(s.w) + "x" + std::to_string(s.h));
        ASSERT_EQ(first_diff(got.mem.data(), want.mem.data(), got.mem.size()), "");
    }
    // The table holds what the reference's largest table holds, at every
    // row and column (the rotozoom's rows written when the next radial frame
    // needed them).
    EXPECT_EQ(uv_diff(so, big, big_w, big_h), "");
}

// A render size whose table cannot be allocated is refused with one line,
// once; the frame is drawn cropped to the table there is, never past the
// target, and the next size that fits is drawn whole.
TEST_F(RotosatFrame, SizeTooLargeToAllocateIsRefusedOnceAndDrawnCropped)
{
    target_t first(800, 600), want(800, 600);
    frame(first, want, 5.0f, 0.0f, 0, 0);
    ASSERT_EQ(first_diff(first.mem.data(), want.mem.data(), first.mem.size()), "");
    const int stride = so.stride(), rows = so.rows();
    std::string err;
    for (int i = 0; i < 2; i++) {
        target_t got(800, 600);
        config::quality_reso[0] = 20000;
        config::quality_reso[1] = 20000;
        globals.addptr("image", got.surf);
        globals.add("rotosateff", i);
        CaptureStderr();
        so.run(nullptr);
        err += GetCapturedStderr();
        for (size_t b = (size_t)599 * got.pitch; b < got.mem.size(); b++)
            ASSERT_EQ(got.mem[b], target_t::sentinel) << b;
    }
    EXPECT_EQ(err, "rotosat: no room for a 20000x20000 coordinate table; drawing its top-left " +
                       std::to_string(stride) + "x" + std::to_string(rows) + "\n");
    EXPECT_EQ(so.stride(), stride);
    EXPECT_EQ(so.rows(), rows);
    target_t got(1024, 768), again(1024, 768);
    frame(got, again, 6.0f, 0.0f, 1, 0);
    EXPECT_EQ(first_diff(got.mem.data(), again.mem.data(), got.mem.size()), "");
}

// Without its image the effect draws from zero tables: zero pixels.
TEST_F(Rotosat, MissingImageGivesZeroPixels)
{
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    char dir[] = "/tmp/rotosat-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    ASSERT_EQ(chdir(dir), 0);
    target_t got(320, 200);
    resolution(320, 200);
    globals.addptr("image", got.surf);
    globals.addf("effutime", 4.0f);
    CaptureStderr();
    so.first(nullptr);
    so.run(nullptr);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(chdir(cwd), 0);
    rmdir(dir);
    EXPECT_NE(err.find("teksture loaded: 0,0,0"), std::string::npos) << err;
    for (int y = 0; y < 199; y++)
        for (int x = 0; x < 320; x++)
            ASSERT_EQ(*(const uint32_t*)got.pixel(x, y), 0u) << x << "," << y;
}

}
