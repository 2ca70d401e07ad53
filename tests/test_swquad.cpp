// test_swquad.cpp -- the swquad plug-in against the scalar references and SDL's scaled blit
#include "config.h"
#include "softtex.h"
#include "store.h"
#include "swquad_reference.h"
#include "testroot.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <omp.h>
#include <stb_image_write.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

typedef glm::tvec2<int> pt;
const int bufwords = 256 * 256;

// The built plug-in, opened afresh (buffer zero, size 64) by each fixture.
struct swquad_so {
    void* handle = nullptr;
    void (*drawpoly)(pt*, int, int) = nullptr;
    void (*draw3dquad)(glm::tvec3<float>*, glm::tmat4x4<float>&, int) = nullptr;
    void (*effy)() = nullptr;
    void (*boogie)(int, int) = nullptr;
    bool (*scalesquare)(const uint32_t*, int, SDL_Surface*, int, int) = nullptr;
    int (*lanes)(int) = nullptr;
    void (*first)(void*) = nullptr;
    void (*run)(void*) = nullptr;
    uint32_t* data2 = nullptr;
    int* swsize = nullptr;
    float* effutime = nullptr;
    SDL_Surface** image = nullptr;

    template <typename T> void sym(T& p, const char* name)
    {
        p = (T)dlsym(handle, name);
        ASSERT_NE(p, nullptr) << name;
    }

    void open()
    {
        handle = dlopen(BUILD_DIR "/dynamic/swquad.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        sym(drawpoly, "drawpoly");
        sym(draw3dquad, "draw3dquad");
        sym(effy, "effy");
        sym(boogie, "boogie");
        sym(scalesquare, "scalesquare");
        sym(lanes, "swquad_lanes");
        sym(first, "first");
        sym(run, "run");
        sym(data2, "data2");
        sym(swsize, "swsize");
        sym(effutime, "m_effutime");
        sym(image, "image");
    }

    ~swquad_so()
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

    target_t(int w_, int h_, uint32_t format = SDL_PIXELFORMAT_ARGB8888)
        : w(w_), h(h_), pitch((w_ + 3) * 4), mem((size_t)pitch * (h_ + 1), sentinel)
    {
        surf = SDL_CreateRGBSurfaceWithFormatFrom(mem.data(), w, h, 32, pitch, format);
    }
    ~target_t() { SDL_FreeSurface(surf); }
    uint32_t pixel(int x, int y) const
    {
        uint32_t v;
        memcpy(&v, &mem[(size_t)y * pitch + 4 * x], 4);
        return v;
    }
    // Every byte past the w x h pixels (padding, guard row) still the sentinel.
    bool untouched_outside() const
    {
        for (size_t i = 0; i < mem.size(); i++)
            if ((i / pitch >= (size_t)h || i % pitch >= (size_t)w * 4) && mem[i] != sentinel)
                return false;
        return true;
    }
};

// Where two targets first differ, as "(x, y): a vs b"; empty when equal.
std::string target_diff(const target_t& a, const target_t& b)
{
    for (int y = 0; y < a.h; y++)
        if (memcmp(&a.mem[(size_t)y * a.pitch], &b.mem[(size_t)y * b.pitch], (size_t)a.w * 4) != 0)
            for (int x = 0; x < a.w; x++)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                char s[96];
                snprintf(s, sizeof s, "(%d, %d): %08x vs %08x", x, y, a.pixel(x, y), b.pixel(x, y));
                return s;
            }
    return "";
}

// Where two buffers of n words first differ; empty when equal.
std::string words_diff(const uint32_t* a, const uint32_t* b, int n)
{
    for (int i = 0; i < n; i++)
        if (a[i] != b[i]) {
            char s[96];
            snprintf(s, sizeof s, "word %d: %08x vs %08x", i, a[i], b[i]);
            return s;
        }
    return "";
}

// A convex polygon: n corners of a circle, some far outside the buffer.
std::vector<pt> random_polygon(std::mt19937& rng, int s)
{
    std::uniform_real_distribution<double> u(0.0, 1.0);
    int n = 3 + (int)(rng() % 6);
    double cx = (u(rng) * 2 - 0.5) * s, cy = (u(rng) * 2 - 0.5) * s, r = u(rng) * s + 0.5;
    double a0 = u(rng) * 6.283;
    std::vector<pt> p;
    for (int k = 0; k < n; k++) {
        double a = a0 + 6.283185307 * k / n;
        p.push_back({(int)floor(cx + r * cos(a)), (int)floor(cy + r * sin(a))});
    }
    return p;
}

// The decoded data/pattern1.png, 256 words.
std::vector<uint32_t> project_tile()
{
    softtex_t t{};
    t.set("data/pattern1.png");
    CaptureStderr();
    t.update();
    GetCapturedStderr();
    std::vector<uint32_t> tile;
    if (t.pixels && t.width * t.height >= 256)
        tile.assign((const uint32_t*)t.pixels, (const uint32_t*)t.pixels + 256);
    return tile;
}

class Swquad : public testing::Test {
protected:
    swquad_so so;
    std::vector<uint32_t> ref = std::vector<uint32_t>(bufwords);

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(so.open());
        globals.uniforms.clear();
    }

    void size(int w, int h)
    {
        so.swsize[0] = w;
        so.swsize[1] = h;
    }

    // The same fill into the plug-in's buffer and the reference buffer.
    void both(std::vector<pt> p, int colour)
    {
        swref::drawpoly(ref.data(), so.swsize[0], so.swsize[1], p.data(), (int)p.size(), colour);
        so.drawpoly(p.data(), (int)p.size(), colour);
    }

    void expect_same_as_ref() { EXPECT_EQ(words_diff(so.data2, ref.data(), bufwords), ""); }

    // The row kernels' widths this processor runs: 4, and 8 where it has
    // AVX2. Leaves 4 chosen.
    std::vector<int> widths()
    {
        std::vector<int> w = {4};
        if (so.lanes(8) == 8)
            w.push_back(8);
        so.lanes(4);
        return w;
    }
};

// ---------------------------------------------------------------------------
// Scanline fill

// The generator remakes the committed file byte for byte.
TEST(SwquadTile, GeneratorRemakesTheCommittedPattern)
{
    scratchdir_t dir("swquad-pattern");
    std::string out = dir.file("pattern1.png");
    ASSERT_EQ(system((std::string(BUILD_DIR "/mkpattern '") + out + "'").c_str()), 0);
    std::string made = readfile(out), kept = readfile(PROJECT_ROOT "/data/pattern1.png");
    EXPECT_FALSE(made.empty());
    EXPECT_TRUE(made == kept) << "run build/mkpattern data/pattern1.png and commit the result";
}

TEST(SwquadTile, PatternIsSixteenBySixteenAndNotFlat)
{
    softtex_t t{};
    t.set("data/pattern1.png");
    CaptureStderr();
    t.update();
    GetCapturedStderr();
    EXPECT_EQ(t.width, 16);
    EXPECT_EQ(t.height, 16);
    std::vector<uint32_t> tile = project_tile();
    ASSERT_EQ(tile.size(), 256u);
    std::sort(tile.begin(), tile.end());
    EXPECT_GT(std::unique(tile.begin(), tile.end()) - tile.begin(), 8);
}

TEST_F(Swquad, FillTriangleInEightByEight)
{
    size(8, 8);
    so.drawpoly(std::vector<pt>{{0, 0}, {4, 0}, {0, 4}}.data(), 3, 0x10);
    const int last[8] = {4, 3, 2, 1, -1, -1, -1, -1};   // last filled column per row
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(so.data2[y * 8 + x], x <= last[y] ? 0x10101010u : 0u) << x << "," << y;
}

// Nothing drawn: fewer than three points, all points on one row, no rows.
TEST_F(Swquad, FillDrawsNothing)
{
    std::mt19937 rng(4);
    for (int i = 0; i < bufwords; i++)
        so.data2[i] = ref[i] = (uint32_t)rng();
    const struct {
        int w, h;
        std::vector<pt> p;
    } cases[] = {
        {64, 64, {}},
        {64, 64, {{3, 3}}},
        {64, 64, {{3, 3}, {40, 50}}},
        {64, 64, {{-5, 10}, {30, 10}, {80, 10}, {7, 10}}},
        {64, 0, {{0, 0}, {60, 0}, {0, 60}}},
        {0, 0, {{0, 0}, {60, 0}, {0, 60}}},
        {0, 64, {{0, 0}, {60, 0}, {0, 60}}},
    };
    for (const auto& c : cases) {
        size(c.w, c.h);
        std::vector<pt> p = c.p;
        so.drawpoly(p.data(), (int)p.size(), 0x77);
        EXPECT_EQ(words_diff(so.data2, ref.data(), bufwords), "") << c.w << "x" << c.h << " " << p.size();
    }
}

// Spans clamped at both sides; vertices above and below; only the low byte
// of the colour; the full buffer reaching its last pixel.
TEST_F(Swquad, FillClampsAndKeepsTrueEdgePositions)
{
    size(16, 16);
    // Wholly left of column 0 on rows 2..5, wholly right on rows 8..11.
    both({{-30, 2}, {-10, 2}, {-10, 6}, {-30, 6}}, 0x21);
    both({{40, 8}, {60, 8}, {60, 12}, {40, 12}}, 0x130);
    for (int y = 0; y < 16; y++) {
        EXPECT_EQ(so.data2[y * 16], y >= 2 && y < 6 ? 0x21212121u : 0u) << y;
        EXPECT_EQ(so.data2[y * 16 + 15], y >= 8 && y < 12 ? 0x30303030u : 0u) << y;
        EXPECT_EQ(so.data2[y * 16 + 1], 0u) << y;
        EXPECT_EQ(so.data2[y * 16 + 14], 0u) << y;
    }
    expect_same_as_ref();

    // A sliver from row -100 to row 20, half a column per row: the rows
    // inside have the x of the edges walked from their true top.
    both({{-50, -100}, {-46, -100}, {14, 20}, {10, 20}}, 0x45);
    for (int y = 0; y < 16; y++) {
        int lo = (-50 * 4096 + (y + 100) * 2048) / 4096, hi = (-46 * 4096 + (y + 100) * 2048) / 4096;
        for (int x = 0; x < 16; x++) {
            bool in = x >= lo && x <= hi;
            EXPECT_EQ(so.data2[y * 16 + x] == 0x45454545u, in) << x << "," << y;
        }
    }
    expect_same_as_ref();

    size(256, 256);
    both({{-10, -10}, {300, -10}, {300, 300}, {-10, 300}}, 0x66);
    EXPECT_EQ(so.data2[bufwords - 1], 0x66666666u);
    EXPECT_EQ(so.data2[0], 0x66666666u);
    expect_same_as_ref();
}

TEST_F(Swquad, FillMatchesReferenceOnRandomPolygons)
{
    std::mt19937 rng(9);
    for (int s : {1, 2, 3, 17, 64, 129, 256}) {
        size(s, s);
        for (int i = 0; i < 300; i++)
            both(random_polygon(rng, s), (int)(rng() & 0x1FF));
        SCOPED_TRACE(s);
        expect_same_as_ref();
    }
}

// ---------------------------------------------------------------------------
// 3D quad

glm::tvec3<float> unit_quad[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};

TEST_F(Swquad, QuadIdentityFillsTheBuffer)
{
    glm::tmat4x4<float> id(1.0f);
    so.draw3dquad(unit_quad, id, 0x42);
    for (int i = 0; i < 64 * 64; i++)
        ASSERT_EQ(so.data2[i], 0x42424242u) << i;
    for (int i = 64 * 64; i < bufwords; i++)
        ASSERT_EQ(so.data2[i], 0u) << i;
}

// Corners are w = z + 1 under this matrix: w below 0.01 is behind the plane.
glm::tmat4x4<float> w_from_z()
{
    glm::tmat4x4<float> m(1.0f);
    m[2][3] = 1.0f;   // w = z + 1
    m[3][3] = 1.0f;
    return m;
}

TEST_F(Swquad, QuadClipsAtTheNearPlane)
{
    glm::tmat4x4<float> m = w_from_z();
    // All four behind: nothing.
    glm::tvec3<float> behind[4] = {{-1, -1, -0.995f}, {1, -1, -2}, {1, 1, -1}, {-1, 1, -5}};
    so.draw3dquad(behind, m, 0x11);
    expect_same_as_ref();

    // One corner behind: the pentagon of the two crossings and three
    // corners; a corner at w = 0.005 (between 0 and 0.01) the same way.
    for (float z : {-3.0f, -0.995f}) {
        std::fill(so.data2, so.data2 + bufwords, 0u);
        glm::tvec3<float> quad[4] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, z}, {-0.5f, 0.5f, 0}};
        so.draw3dquad(quad, m, 0x22);
        std::vector<uint32_t> want(bufwords);
        // Clip space: corner 2 is (0.5, 0.5, z, z + 1); crossings on its edges.
        glm::tvec4<float> c1(0.5f, -0.5f, 0, 1), c2(0.5f, 0.5f, z, z + 1.0f), c3(-0.5f, 0.5f, 0, 1);
        auto cross = [](glm::tvec4<float> in, glm::tvec4<float> out) {
            float s = (0.01f - out.w) / (in.w - out.w);
            return out + s * (in - out);
        };
        glm::tvec4<float> clip[5] = {{-0.5f, -0.5f, 0, 1}, c1, cross(c1, c2), cross(c3, c2), c3};
        pt p[5];
        for (int i = 0; i < 5; i++)
            p[i] = {(int)(clip[i].x * (32.0f / clip[i].w) + 32.0f), (int)(clip[i].y * (32.0f / clip[i].w) + 32.0f)};
        swref::drawpoly(want.data(), 64, 64, p, 5, 0x22);
        EXPECT_EQ(words_diff(so.data2, want.data(), bufwords), "") << "z = " << z;
        swref::draw3dquad(ref.data(), 64, 64, quad, m, 0x22);
        EXPECT_EQ(words_diff(so.data2, ref.data(), bufwords), "") << "z = " << z;
        std::fill(ref.begin(), ref.end(), 0u);
    }
}

TEST_F(Swquad, QuadMatchesReferenceUnderPerspective)
{
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    glm::tmat4x4<float> proj = glm::perspective(1.1f, 1.0f, 0.05f, 100.0f);
    for (int s : {5, 64, 256}) {
        size(s, s);
        for (int i = 0; i < 200; i++) {
            glm::tmat4x4<float> view = glm::translate(glm::tmat4x4<float>(1.0f), glm::vec3(u(rng), u(rng), -1.5f + u(rng)));
            view = glm::rotate(view, u(rng) * 3.0f, glm::vec3(u(rng), u(rng), 1.0f));
            glm::tmat4x4<float> m = proj * view;
            glm::tvec3<float> q[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
            int colour = (int)(rng() & 0xFF);
            swref::draw3dquad(ref.data(), s, s, q, m, colour);
            so.draw3dquad(q, m, colour);
        }
        SCOPED_TRACE(s);
        expect_same_as_ref();
    }
}

// ---------------------------------------------------------------------------
// Scene

TEST(SwquadScene, CornerCountsForTheFirstNineSeconds)
{
    const swref::corners_t want[9] = {{3, 3, 3}, {4, 6, 4}, {5, 3, 3}, {7, 7, 7}, {8, 4, 4},
                                      {3, 7, 3}, {5, 5, 5}, {6, 8, 6}, {7, 5, 5}};
    for (int ft = 0; ft < 9; ft++) {
        for (float frac : {0.0f, 0.5f, 0.99f}) {
            swref::corners_t c = swref::corners((float)ft + frac);
            EXPECT_EQ(c.na, want[ft].na) << ft;
            EXPECT_EQ(c.nb, want[ft].nb) << ft;
            EXPECT_EQ(c.m, want[ft].m) << ft;
        }
    }
}

TEST(SwquadScene, PolygonPointsAtKnownTimes)
{
    const struct {
        float t;
        int s;
        std::vector<pt> first, second;   // second empty: not checked
    } cases[] = {
        {0.0f, 64, {{57, 32}, {19, 53}, {19, 10}}, {{44, 32}, {25, 42}, {25, 21}}},
        {0.0f, 128, {{114, 64}, {39, 107}, {38, 20}}, {{89, 64}, {51, 85}, {51, 42}}},
        {2.0f, 64, {{33, 76}, {-10, 47}, {4, -3}}, {}},
    };
    for (const auto& c : cases) {
        pt a[10] = {}, b[10] = {};
        swref::polygons(c.t, c.s, a, b);
        for (size_t k = 0; k < c.first.size(); k++)
            EXPECT_EQ(a[k], c.first[k]) << "t " << c.t << " s " << c.s << " corner " << k;
        for (size_t k = 0; k < c.second.size(); k++)
            EXPECT_EQ(b[k], c.second[k]) << "t " << c.t << " s " << c.s << " corner " << k;
    }
}

// Huge times, where the corner count's remainder leaves 0 .. 6 (67 and -1
// corners before they are kept to 3 .. 8), and a time that is not a number:
// the point list is not overrun and every write stays in the buffer.
TEST_F(Swquad, SceneSurvivesHugeAndInvalidTimes)
{
    EXPECT_EQ(swref::corners(116550320.0f).na, 8);
    EXPECT_EQ(swref::corners(6855330.0f).na, 3);
    for (int s : {64, 255}) {
        size(s, s);
        for (float t : {116550320.0f, 6855330.0f, 3e9f}) {
            *so.effutime = t;
            so.effy();
            swref::effy(ref.data(), s, t);
            EXPECT_EQ(words_diff(so.data2, ref.data(), s * s), "") << t;
        }
    }
    *so.effutime = NAN;
    so.effy();
}

// Vertices far past the 20.12 range and quads whose projection leaves the
// int range: the fill stays inside the buffer and writes only the colour.
TEST_F(Swquad, FarCoordinatesStayInsideTheBuffer)
{
    size(64, 64);
    const std::vector<pt> polys[] = {
        {{-2000000, 10}, {2000000, 12}, {0, 40}},
        {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}},
        {{30, INT_MIN}, {31, INT_MAX}, {-600000, 5}},
    };
    for (std::vector<pt> p : polys)
        so.drawpoly(p.data(), (int)p.size(), 0x21);
    glm::tmat4x4<float> m = w_from_z();
    glm::tvec3<float> near[4] = {{-1e6f, -1, -0.99f}, {1e6f, -1, -0.99f}, {1e6f, 1e6f, -0.99f}, {-1, 1, 1}};
    so.draw3dquad(near, m, 0x21);
    glm::tmat4x4<float> bad(NAN);
    so.draw3dquad(unit_quad, bad, 0x21);
    for (int i = 0; i < bufwords; i++)
        ASSERT_TRUE(so.data2[i] == 0 || so.data2[i] == 0x21212121u) << i;
    for (int i = 64 * 64; i < bufwords; i++)
        ASSERT_EQ(so.data2[i], 0u) << i;
}

// The first frame from a zero buffer: the 277 i ramp under the triangles.
TEST_F(Swquad, FirstFrameIsRampUnderTwoTriangles)
{
    size(64, 64);
    *so.effutime = 0.0f;
    so.effy();
    std::vector<uint32_t> want(64 * 64);
    for (int i = 0; i < 64 * 64; i++)
        want[i] = 277u * (uint32_t)i;
    std::vector<pt> a = {{57, 32}, {19, 53}, {19, 10}}, b = {{44, 32}, {25, 42}, {25, 21}};
    swref::drawpoly(want.data(), 64, 64, a.data(), 3, 0x10);
    swref::drawpoly(want.data(), 64, 64, b.data(), 3, 0x30);
    EXPECT_EQ(words_diff(so.data2, want.data(), 64 * 64), "");
    EXPECT_EQ(so.data2[32 * 64 + 32], 0x30303030u);
    EXPECT_EQ(so.data2[32 * 64 + 50], 0x10101010u);
    EXPECT_EQ(so.data2[0], 0u);
    EXPECT_EQ(so.data2[63], 277u * 63);

    // The frame at t = 2 has corners above, left of and below the buffer.
    std::copy(so.data2, so.data2 + 64 * 64, ref.begin());
    *so.effutime = 2.0f;
    so.effy();
    swref::effy(ref.data(), 64, 2.0f);
    expect_same_as_ref();
}

// Consecutive frames of the feedback buffer at every kind of size (odd
// pixel counts leave a tail after the groups of four), with random words to
// start so that the fade's carries and top byte show.
TEST_F(Swquad, SceneMatchesReferenceOverConsecutiveFrames)
{
    std::mt19937 rng(2);
    for (int i = 0; i < bufwords; i++)
        so.data2[i] = ref[i] = (uint32_t)rng();
    for (int s : {1, 3, 7, 64, 255, 256}) {
        size(s, s);
        for (int f = 0; f < 12; f++) {
            float t = 0.37f * (float)f + (float)s * 0.11f - 1.5f;
            *so.effutime = t;
            so.effy();
            swref::effy(ref.data(), s, t);
        }
        SCOPED_TRACE(s);
        expect_same_as_ref();
    }
}

// ---------------------------------------------------------------------------
// Scaled square against SDL

// SDL's blit from a zero-mask wrapper over src into a d x d square.
void sdl_square(const uint32_t* src, int s, SDL_Surface* dst, int x, int d)
{
    SDL_Surface* wrapper = SDL_CreateRGBSurfaceFrom((void*)src, s, s, 32, 4 * s, 0, 0, 0, 0);
    ASSERT_NE(wrapper, nullptr);
    SDL_Rect r = {x, 0, d, d};
    SDL_UpperBlitScaled(wrapper, nullptr, dst, &r);
    SDL_FreeSurface(wrapper);
}

// Two threads: thousands of small parallel loops on a loaded machine would
// mostly wait on each other (other thread counts: SameFramesOnAnyThreadCount).
TEST_F(Swquad, SquareMatchesSdlForEverySourceSize)
{
    int saved = omp_get_max_threads();
    omp_set_num_threads(2);
    std::mt19937 rng(8);
    std::vector<uint32_t> src(bufwords);
    for (auto& w : src)
        w = (uint32_t)rng();
    // Every source size into small squares; the render sizes that matter
    // (odd, powers of two and their neighbours) into large ones.
    std::vector<int> every;
    for (int s = 1; s <= 256; s++)
        every.push_back(s);
    const struct {
        std::vector<int> sources, squares;
    } plan[] = {
        {every, {1, 2, 3, 5, 17, 31, 97}},
        {{1, 2, 3, 5, 64, 127, 128, 129, 200, 255, 256}, {255, 256, 257, 481}},
        {{1, 3, 128, 255, 256}, {1080, 1081}},
    };
    for (int lanes : widths()) {
        so.lanes(lanes);
        for (uint32_t format : {SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB888}) {
            for (const auto& p : plan) {
                for (int d : p.squares) {
                    target_t got(d + 5, d, format), want(d + 5, d, format);
                    for (int s : p.sources) {
                        ASSERT_TRUE(so.scalesquare(src.data(), s, got.surf, 3, d));
                        sdl_square(src.data(), s, want.surf, 3, d);
                        ASSERT_EQ(target_diff(got, want), "")
                            << lanes << " lanes, format " << format << " " << s << " -> " << d;
                    }
                    EXPECT_TRUE(got.untouched_outside());
                }
            }
        }
    }
    omp_set_num_threads(saved);
}

// Where SDL would clip, or the format is another, the own scaler declines.
TEST_F(Swquad, SquareDeclinesWhatItCannotMatch)
{
    std::vector<uint32_t> src(bufwords, 0x12345678u);
    target_t t(100, 50);
    EXPECT_FALSE(so.scalesquare(src.data(), 16, t.surf, -1, 50));
    EXPECT_FALSE(so.scalesquare(src.data(), 16, t.surf, 51, 50));
    EXPECT_FALSE(so.scalesquare(src.data(), 16, t.surf, 0, 51));
    EXPECT_FALSE(so.scalesquare(src.data(), 16, t.surf, 0, 0));
    SDL_Rect clip = {0, 0, 20, 20};
    SDL_SetClipRect(t.surf, &clip);
    EXPECT_FALSE(so.scalesquare(src.data(), 16, t.surf, 0, 40));
    target_t bgr(100, 50, SDL_PIXELFORMAT_ABGR8888);
    EXPECT_FALSE(so.scalesquare(src.data(), 16, bgr.surf, 0, 40));
    EXPECT_TRUE(t.untouched_outside());
    for (int y = 0; y < 50; y++)
        for (int x = 0; x < 100; x++)
            ASSERT_EQ(t.pixel(x, y), 0x5A5A5A5Au);
}

// ---------------------------------------------------------------------------
// The frame, through the plug-in's entry points

class SwquadFrame : public Swquad {
protected:
    std::vector<uint32_t> tile;

    void SetUp() override
    {
        Swquad::SetUp();
        tile = project_tile();
        ASSERT_EQ(tile.size(), 256u);
        so.first(nullptr);
    }

    // One frame of the plug-in into got, the reference's into want.
    void frame(target_t& got, target_t& want, int qw, int qh, int v, float t, const uint32_t* reftile)
    {
        config::quality_reso[0] = qw;
        config::quality_reso[1] = qh;
        globals.addptr("image", got.surf);
        globals.addf("effutime", t);
        globals.add("swrender_size", v);
        CaptureStderr();
        so.run(nullptr);
        GetCapturedStderr();
        swref::frame(ref.data(), reftile, v, t, qw, qh, want.surf);
    }

    // Several consecutive frames, whole targets compared after each.
    void run_frames(int w, int h, int qw, int qh, int v, uint32_t format, int frames = 4)
    {
        target_t got(w, h, format), want(w, h, format);
        for (int f = 0; f < frames; f++) {
            float t = 3.1f + (float)f / 60.0f * 7.0f;
            frame(got, want, qw, qh, v, t, tile.data());
            ASSERT_EQ(target_diff(got, want), "") << qw << "x" << qh << " in " << w << "x" << h
                                                  << " size " << v << " format " << format << " frame " << f;
            ASSERT_TRUE(got.untouched_outside());
        }
        EXPECT_EQ(words_diff(so.data2, ref.data(), bufwords), "");
    }
};

TEST_F(SwquadFrame, LayoutOf640x480)
{
    target_t got(640, 480), want(640, 480);
    frame(got, want, 640, 480, 64, 1.0f, tile.data());
    EXPECT_EQ(target_diff(got, want), "");
    for (int y : {0, 1, 200, 479}) {
        for (int x = 0; x < 640; x++) {
            uint32_t p = got.pixel(x, y);
            if (x <= 75)   // left strip, t = 1: tile row (y + 7), column (x + 12)
                ASSERT_EQ(p, tile[((y + 7) & 15) * 16 + ((x + 12) & 15)]) << x << "," << y;
            else if (x <= 79 || (x >= 560 && x <= 563))
                ASSERT_EQ(p, 0u) << x << "," << y;
            else if (x >= 564)
                ASSERT_EQ(p, tile[((y + 7) & 15) * 16 + ((x + 12) & 15)]) << x << "," << y;
            else   // the square: 64 buffer pixels over 480, 7.5 each
                ASSERT_EQ(p, so.data2[(y * 64 / 480) * 64 + (x - 80) * 64 / 480] | 0xFF000000u) << x << "," << y;
        }
    }
}

// Both target formats; the layouts with and without strips, a portrait
// target whose square SDL clips, and a target larger than the render size.
TEST_F(SwquadFrame, WholeTargetsMatchReferenceOverConsecutiveFrames)
{
    const struct {
        int w, h, qw, qh, v;
    } cases[] = {
        {640, 480, 640, 480, 64},
        {480, 480, 480, 480, 256},
        {489, 480, 489, 480, 1000},      // qw = qh + 9: the right strip is one column
        {480, 640, 480, 640, 128},       // portrait: c = -80
        {1367, 769, 1366, 768, 201},     // one column and row past the render size
        {333, 101, 333, 101, 7},
        {1000, 480, 1200, 480, 64},      // narrower than the render size: right strip cut
    };
    for (int lanes : widths()) {
        so.lanes(lanes);
        for (uint32_t format : {SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB888})
            for (const auto& c : cases)
                ASSERT_NO_FATAL_FAILURE(run_frames(c.w, c.h, c.qw, c.qh, c.v, format)) << lanes << " lanes";
    }
}

TEST_F(SwquadFrame, OneColumnRightStripWhenWidthIsHeightPlusNine)
{
    target_t got(489, 480), want(489, 480);
    frame(got, want, 489, 480, 64, 1.0f, tile.data());
    for (int y = 0; y < 480; y++) {
        for (int x : {0, 1, 2, 3, 484, 485, 486, 487})
            ASSERT_EQ(got.pixel(x, y), 0u) << x << "," << y;
        ASSERT_EQ(got.pixel(488, y), tile[((y + 7) & 15) * 16 + ((488 + 12) & 15)]) << y;
    }
}

// "swrender_size" past 256 is 256; 0 and below draw a black square and
// leave the buffer alone.
TEST_F(SwquadFrame, RenderSizeCappedAndNeverNegative)
{
    const int w = 400, h = 300;
    for (int v : {1000, 64}) {
        target_t got(w, h), want(w, h);
        frame(got, want, w, h, v, 5.0f, tile.data());
        EXPECT_EQ(so.swsize[0], v > 256 ? 256 : v);
        EXPECT_EQ(so.swsize[1], so.swsize[0]);
        EXPECT_EQ(target_diff(got, want), "") << v;
    }
    std::vector<uint32_t> kept(so.data2, so.data2 + bufwords);
    for (int v : {0, -1, -100000}) {
        target_t got(w, h), want(w, h);
        frame(got, want, w, h, v, 6.0f, tile.data());
        EXPECT_EQ(so.swsize[0], 0);
        EXPECT_EQ(target_diff(got, want), "") << v;
        for (int y = 0; y < h; y++)
            for (int x = 50; x < 350; x++)
                ASSERT_EQ(got.pixel(x, y), 0u) << v << ": " << x << "," << y;
        EXPECT_EQ(words_diff(so.data2, kept.data(), bufwords), "") << v;
    }
}

// A target smaller than the render size: nothing written outside it.
TEST_F(SwquadFrame, SmallTargetIsNotWrittenPast)
{
    for (uint32_t format : {SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB888}) {
        target_t got(300, 200, format), want(300, 200, format);
        for (int f = 0; f < 3; f++) {
            frame(got, want, 640, 480, 100, 2.0f + (float)f, tile.data());
            EXPECT_TRUE(got.untouched_outside());
            EXPECT_EQ(target_diff(got, want), "");
        }
    }
}

// The same frames on 1, 2 and 3 threads, each the reference's. Each thread
// fades and fills a block of buffer rows: the rows that its share of the
// square shows, starting at any pixel index (odd sizes), with buffer rows
// that no square row shows (a square smaller than the buffer); or, below four
// rows a thread, an even block before the others wait, a block that may hold
// no row (a size below the team).
TEST_F(SwquadFrame, SameFramesOnAnyThreadCount)
{
    const struct {
        int w, h, v;
    } cases[] = {{1000, 563, 150}, {1000, 563, 201}, {1000, 563, 11}, {1000, 563, 2}, {300, 97, 256}};
    int saved = omp_get_max_threads();
    for (const auto& c : cases) {
        std::vector<std::vector<uint8_t>> frames;
        for (int threads : {1, 2, 3}) {
            omp_set_num_threads(threads);
            std::fill(so.data2, so.data2 + bufwords, 0u);
            std::fill(ref.begin(), ref.end(), 0u);
            target_t got(c.w, c.h), want(c.w, c.h);
            for (int f = 0; f < 3; f++) {
                frame(got, want, c.w, c.h, c.v, 8.0f + f * 0.016f, tile.data());
                ASSERT_EQ(target_diff(got, want), "") << "size " << c.v << " threads " << threads << " frame " << f;
            }
            EXPECT_EQ(words_diff(so.data2, ref.data(), bufwords), "") << c.v << " threads " << threads;
            frames.push_back(got.mem);
        }
        EXPECT_TRUE(frames[0] == frames[1]) << c.v;
        EXPECT_TRUE(frames[0] == frames[2]) << c.v;
    }
    omp_set_num_threads(saved);
}

// A pattern that is missing, or holds fewer than 256 pixels: the strips stay
// black; a good file written later shows at its next change.
TEST_F(Swquad, StripsBlackWithoutAUsablePattern)
{
    scratchdir_t root("swquad-test");
    mkdir(root.file("data").c_str(), 0755);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string project = cwd;
    ASSERT_EQ(chdir(root.dir.c_str()), 0);
    so.first(nullptr);

    auto strips_black = [&](float t, const uint32_t* reftile) {
        target_t got(640, 480), want(640, 480);
        config::quality_reso[0] = 640;
        config::quality_reso[1] = 480;
        globals.addptr("image", got.surf);
        globals.addf("effutime", t);
        globals.add("swrender_size", 32);
        CaptureStderr();
        so.run(nullptr);
        GetCapturedStderr();
        swref::frame(ref.data(), reftile, 32, t, 640, 480, want.surf);
        EXPECT_EQ(target_diff(got, want), "");
        for (int y = 0; y < 480; y += 7)
            for (int x : {0, 40, 75, 564, 639})
                if (got.pixel(x, y) != 0)
                    return false;
        return true;
    };
    EXPECT_TRUE(strips_black(1.0f, nullptr));   // no file

    // A 4 x 4 image: 16 pixels.
    std::vector<uint8_t> small(4 * 4 * 4, 0xC8);
    ASSERT_NE(stbi_write_png(root.file("data/pattern1.png").c_str(), 4, 4, 4, small.data(), 16), 0);
    testroot_t::settime(root.file("data/pattern1.png"), 5);
    EXPECT_TRUE(strips_black(2.0f, nullptr));

    writefile(root.file("data/pattern1.png"), readfile(PROJECT_ROOT "/data/pattern1.png"));
    testroot_t::settime(root.file("data/pattern1.png"), 10);
    std::vector<uint32_t> tile = project_tile();
    EXPECT_FALSE(strips_black(3.0f, tile.data()));
    ASSERT_EQ(chdir(project.c_str()), 0);
}

// ---------------------------------------------------------------------------
// In the window, through the test sequencer

// Runs build/demohost in root with args; its exit code, or -1 when it had to
// be killed after timeout seconds.
int runhost(const testroot_t& root, std::vector<std::string> args, int timeout = 60)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(root.dir.c_str()) != 0)
            _exit(127);
        int out = open((root.dir + "/host.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> argv = {(char*)BUILD_DIR "/demohost"};
        for (std::string& a : args)
            argv.push_back((char*)a.c_str());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    for (int waited = 0; waited < timeout * 100; waited++) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// Full screen at full render size: the window shows the strips, the black
// columns and the square as the effect drew them.
TEST(SwquadWindow, SequencerShowsTheEffectInTheWindow)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display (the test command starts Xvfb)";
    testroot_t root;
    symlink(fixture("seqtest").c_str(), root.plugin("dynmain").c_str());
    symlink(BUILD_DIR "/dynamic/swquad.so", root.plugin("swquad").c_str());
    std::string tmp = root.dir + "/tmp";
    mkdir(tmp.c_str(), 0700);
    setenv("TMPDIR", tmp.c_str(), 1);
    int rc = runhost(root, {"--fullscreen", "--hires", "--fixedfps", "--global", "seq_log", "seq.log",
                            "--global", "seq_script", "4:esc", "--global", "seq_effect", "swquad",
                            "--global", "seq_ints", "swrender_size=64"});
    unsetenv("TMPDIR");
    ASSERT_EQ(rc, 0) << readfile(root.dir + "/host.log");
    std::string log = readfile(root.dir + "/seq.log");
    int w = 0, h = 0;
    size_t q = log.rfind(" q=");
    ASSERT_NE(q, std::string::npos) << log;
    ASSERT_EQ(sscanf(log.c_str() + q, " q=%dx%d", &w, &h), 2);

    SDL_Surface* bmp = SDL_LoadBMP((root.dir + "/output00000004.bmp").c_str());
    ASSERT_NE(bmp, nullptr) << SDL_GetError();
    SDL_Surface* s = SDL_ConvertSurfaceFormat(bmp, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(bmp);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->w, w);
    ASSERT_EQ(s->h, h);
    ASSERT_GT(w, h + 40) << "a landscape screen, with strips";
    auto at = [&](int x, int y) { return ((const uint32_t*)((const uint8_t*)s->pixels + y * s->pitch))[x] & 0xFFFFFF; };

    std::vector<uint32_t> tile = project_tile();
    ASSERT_EQ(tile.size(), 256u);
    std::vector<uint32_t> colours;
    for (uint32_t t : tile)
        colours.push_back(t & 0xFFFFFF);
    const int c = (w - h) / 2;
    int square_colours = 0;
    for (int y = 0; y < h; y += 5) {
        for (int x = 0; x < w; x++) {
            uint32_t p = at(x, y);
            if (x < c - 4 || x >= c + h + 4) {
                ASSERT_NE(std::find(colours.begin(), colours.end(), p), colours.end()) << x << "," << y;
                int x16 = x < c - 4 ? x + 16 : x - 16;
                if (x16 < c - 4 || x16 >= c + h + 4) {
                    ASSERT_EQ(p, at(x16, y)) << "16-pixel period at " << x << "," << y;
                }
            } else if (x < c || x >= c + h) {
                ASSERT_EQ(p, 0u) << x << "," << y;
            } else {
                square_colours += p != at(c + h / 2, h / 2);
            }
        }
    }
    EXPECT_GT(square_colours, h * h / 20 / 5) << "the square shows the feedback image";
    SDL_FreeSurface(s);
}

}
