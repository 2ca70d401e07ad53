// test_handgrid.cpp -- the handgrid plug-in against the scalar references, and its worked examples
#include "config.h"
#include "handgrid_reference.h"
#include "softtex.h"
#include "store.h"
#include "testroot.h"

#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The built plug-in, opened afresh (all its globals empty) by each fixture.
struct handgrid_so {
    void* handle = nullptr;
    void (*first)(void*) = nullptr;
    void (*run)(void*) = nullptr;
    void (*guffinit)() = nullptr;
    void (*guff)() = nullptr;
    void (*place)() = nullptr;
    void (*render)() = nullptr;
    void (*boogie)(int, int) = nullptr;
    void (*static_block)(int, int, int, int*, int*) = nullptr;
    int (*cellkernel_lanes)(int) = nullptr;
    tinyobj::attrib_t* attrib = nullptr;
    std::vector<tinyobj::shape_t>* shapes = nullptr;
    std::vector<tinyobj::material_t>* materials = nullptr;
    std::vector<poly_t>* polys = nullptr;
    glm::tvec2<int>* gridreso = nullptr;
    glm::tvec2<int>* gridresoplusone = nullptr;
    std::vector<float>* gridi = nullptr;
    std::vector<polycell_t>* polycells = nullptr;
    softtex_t* pattern1 = nullptr;
    float* effutime = nullptr;
    SDL_Surface** image = nullptr;

    template <typename T> void sym(T& p, const char* name)
    {
        p = (T)dlsym(handle, name);
        ASSERT_NE(p, nullptr) << name;
    }

    void open()
    {
        handle = dlopen(BUILD_DIR "/dynamic/handgrid.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        sym(first, "first");
        sym(run, "run");
        sym(guffinit, "guffinit");
        sym(guff, "guff");
        sym(place, "place");
        sym(render, "render");
        sym(boogie, "boogie");
        sym(static_block, "static_block");
        sym(cellkernel_lanes, "cellkernel_lanes");
        sym(attrib, "attrib");
        sym(shapes, "shapes");
        sym(materials, "materials");
        sym(polys, "polys");
        sym(gridreso, "gridreso");
        sym(gridresoplusone, "gridresoplusone");
        sym(gridi, "gridi");
        sym(polycells, "polycells");
        sym(pattern1, "pattern1");
        sym(effutime, "m_effutime");
        sym(image, "image");
    }

    // Closing the object releases its model, vectors and texture.
    ~handgrid_so()
    {
        if (handle)
            dlclose(handle);
    }
};

// A target surface over our own memory: pitch 3 pixels wider than the width,
// one guard row below, everything filled with a sentinel first.
struct target_t {
    static constexpr uint32_t sentinel = 0x5A5A5A5A;
    int w, h, pitch;
    std::vector<uint32_t> mem;
    SDL_Surface* surf;

    target_t(int w_, int h_) : w(w_), h(h_), pitch((w_ + 3) * 4), mem((size_t)(w_ + 3) * (h_ + 1), sentinel)
    {
        surf = SDL_CreateRGBSurfaceWithFormatFrom(mem.data(), w, h, 32, pitch, SDL_PIXELFORMAT_ARGB8888);
    }
    ~target_t() { SDL_FreeSurface(surf); }
    uint8_t* bytes() { return (uint8_t*)mem.data(); }
    uint32_t& at(int x, int y) { return mem[(size_t)y * (w + 3) + x]; }
};

// Where two targets first differ, as "pixel (x, y): a vs b"; empty when equal.
std::string first_diff(const target_t& a, const target_t& b)
{
    for (size_t i = 0; i < a.mem.size(); i++)
        if (a.mem[i] != b.mem[i]) {
            char s[96];
            snprintf(s, sizeof s, "pixel (%d, %d): %08x vs %08x", (int)(i % (a.w + 3)), (int)(i / (a.w + 3)),
                     a.mem[i], b.mem[i]);
            return s;
        }
    return "";
}

void resolution(int w, int h)
{
    config::quality_reso[0] = w;
    config::quality_reso[1] = h;
}

// ---------------------------------------------------------------------------
// Fixture data: an OBJ mesh and a pattern image, written by the tests.

struct mesh_t {
    std::vector<glm::vec3> v, n;
    std::vector<int> f;   // corner triples: vertex and normal index (0-based)

    std::string obj() const
    {
        std::string s = "# test mesh\n";
        char line[128];
        for (const glm::vec3& p : v) {
            snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", p.x, p.y, p.z);
            s += line;
        }
        for (const glm::vec3& p : n) {
            snprintf(line, sizeof line, "vn %.9g %.9g %.9g\n", p.x, p.y, p.z);
            s += line;
        }
        for (size_t i = 0; i < f.size(); i += 3) {
            snprintf(line, sizeof line, "f %d//%d %d//%d %d//%d\n", f[i] + 1, f[i] + 1, f[i + 1] + 1, f[i + 1] + 1,
                     f[i + 2] + 1, f[i + 2] + 1);
            s += line;
        }
        return s;
    }
};

// A closed lumpy ball of radius about 6, faces wound counter-clockwise seen
// from outside, smooth normals: dense enough that many cells fill up and
// overflow, with front and back faces at every turn.
mesh_t lumpy_ball(int rings = 36, int segments = 48)
{
    mesh_t m;
    for (int i = 0; i <= rings; i++) {
        float th = 3.14159265f * (float)i / (float)rings;
        for (int j = 0; j < segments; j++) {
            float ph = 6.2831853f * (float)j / (float)segments;
            glm::vec3 d(sinf(th) * cosf(ph), cosf(th), sinf(th) * sinf(ph));
            float r = 6.0f + 0.8f * sinf(3.0f * ph) * sinf(2.0f * th);
            m.v.push_back(d * r);
            m.n.push_back(d);
        }
    }
    auto id = [&](int i, int j) { return i * segments + (j % segments); };
    for (int i = 0; i < rings; i++)
        for (int j = 0; j < segments; j++) {
            int a = id(i, j), b = id(i, j + 1), c = id(i + 1, j), d = id(i + 1, j + 1);
            m.f.insert(m.f.end(), {a, b, d, a, d, c});
        }
    return m;
}

// One triangle facing +z, corners a, b, c with normals na, nb, nc.
mesh_t one_face(glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 na, glm::vec3 nb, glm::vec3 nc)
{
    mesh_t m;
    m.v = {a, b, c};
    m.n = {na, nb, nc};
    m.f = {0, 1, 2};
    return m;
}

// 16 x 16 texels of bytes blue, green, red, alpha: random, none all zero.
std::vector<uint32_t> random_pattern(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> t(256);
    for (uint32_t& p : t)
        p = rng() | 0x01000001u;
    return t;
}

// Writes texels as an RGBA PNG (the texture swaps red and blue back).
void write_png(const std::string& path, const std::vector<uint32_t>& texels, int w, int h)
{
    std::vector<uint8_t> rgba(texels.size() * 4);
    for (size_t i = 0; i < texels.size(); i++) {
        uint32_t p = texels[i];
        rgba[4 * i] = (uint8_t)(p >> 16);
        rgba[4 * i + 1] = (uint8_t)(p >> 8);
        rgba[4 * i + 2] = (uint8_t)p;
        rgba[4 * i + 3] = (uint8_t)(p >> 24);
    }
    stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4);
}

// A scratch project root with data/handu.obj and data/pattern1.png of the
// test's own, made the working directory while it lives.
struct dataroot_t : scratchdir_t {
    char cwd[4096];

    dataroot_t()
    {
        mkdir(file("data").c_str(), 0755);
        if (!getcwd(cwd, sizeof cwd))
            cwd[0] = 0;
        if (chdir(dir.c_str()) != 0)
            ADD_FAILURE() << "chdir " << dir;
    }
    ~dataroot_t()
    {
        if (chdir(cwd) != 0)
            ADD_FAILURE() << "chdir back";
    }
    void model(const std::string& obj) const { writefile(file("data/handu.obj"), obj); }
    void pattern(const std::vector<uint32_t>& t, int w = 16, int h = 16) const
    {
        write_png(file("data/pattern1.png"), t, w, h);
    }
};

const int all_threads = omp_get_num_procs();

class Handgrid : public testing::Test {
protected:
    handgrid_so so;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(so.open());
        globals.uniforms.clear();
        omp_set_num_threads(all_threads);
    }
    void TearDown() override { omp_set_num_threads(all_threads); }

    // The lane counts of the cell kernels this processor has.
    std::vector<int> kernels()
    {
        std::vector<int> k = {4};
        if (so.cellkernel_lanes(8) == 8)
            k.push_back(8);
        else
            printf("this processor has no 8-lane cell kernel\n");
        so.cellkernel_lanes(4);
        return k;
    }

    // Loads a model through the plug-in's first, quietly; returns the load line.
    std::string load(const dataroot_t&)
    {
        CaptureStderr();
        so.first(nullptr);
        return GetCapturedStderr();
    }

    // The plug-in's frame into a target, and the reference's into another.
    void frames(target_t& got, target_t& want, float t, int w, int h, const std::vector<uint32_t>& pattern)
    {
        resolution(w, h);
        globals.addptr("image", got.surf);
        globals.addf("effutime", t);
        CaptureStderr();
        so.run(nullptr);
        GetCapturedStderr();
        handref::frame_t f;
        handref::frame(f, *so.attrib, *so.shapes, pattern.empty() ? nullptr : pattern.data(), (long)pattern.size(),
                       t, w, h, want.bytes(), want.pitch, want.w, want.h);
    }
};

// ---------------------------------------------------------------------------
// Model and projection

TEST_F(Handgrid, VertexAtTimeZeroAndLightValues)
{
    dataroot_t root;
    // Normals up, sideways, away; then half way up, past up, and (below) NaN.
    mesh_t m = one_face({1, 2, 0}, {-1, 2, 0}, {0, -3, 0}, {0, 1, 0}, {1, 0, 0}, {0, -1, 0});
    mesh_t m2 = one_face({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0.5f, 0}, {0, 2, 0}, {0, 0.3f, 0});
    m.v.insert(m.v.end(), m2.v.begin(), m2.v.end());
    m.n.insert(m.n.end(), m2.n.begin(), m2.n.end());
    m.f.insert(m.f.end(), {3, 4, 5});
    root.model(m.obj());
    std::string line = load(root);
    EXPECT_EQ(line, "data load: 1, err , verts 18\n");

    resolution(800, 800);
    *so.effutime = 0.0f;
    so.guff();
    ASSERT_EQ(so.polys->size(), 2u);
    const poly_t& p = (*so.polys)[0];
    EXPECT_EQ(p.pos[0].x, 375.0f);
    EXPECT_EQ(p.pos[0].y, 350.0f);
    EXPECT_EQ(p.light[0], 1.0f);
    EXPECT_EQ(p.light[1], 0.1f);
    EXPECT_EQ(p.light[2], 0.1f);
    const poly_t& q = (*so.polys)[1];
    EXPECT_EQ(q.light[0], 0.5f);
    EXPECT_EQ(q.light[1], 1.0f);
    EXPECT_EQ(q.light[2], 0.3f);

    (*so.attrib).normals[0] = NAN;
    so.guff();
    EXPECT_EQ((*so.polys)[0].light[0], 0.1f);
}

// One record per face, culled ones included; the same floats as the
// reference at every time and size.
TEST_F(Handgrid, GuffMatchesReference)
{
    dataroot_t root;
    mesh_t m = lumpy_ball();
    root.model(m.obj());
    load(root);
    for (int threads : {1, 3, all_threads})
        for (glm::ivec2 s : {glm::ivec2(1920, 1080), glm::ivec2(800, 800), glm::ivec2(333, 199)})
            for (float t : {0.0f, 0.37f, 2.5f, 17.25f, 88.8f, 1234.5f}) {
                omp_set_num_threads(threads);
                resolution(s.x, s.y);
                *so.effutime = t;
                so.guff();
                std::vector<poly_t> want;
                handref::guff(*so.attrib, *so.shapes, t, s.x, s.y, want);
                ASSERT_EQ(so.polys->size(), m.f.size() / 3);
                ASSERT_EQ(want.size(), so.polys->size());
                EXPECT_EQ(memcmp(so.polys->data(), want.data(), want.size() * sizeof(poly_t)), 0)
                    << s.x << "x" << s.y << " t=" << t << ", " << threads << " threads";
            }
}

// Corners without a normal get the floor light; a corner outside the
// position array, or a face of fewer than three corners, makes the face a
// point at (0, 0), which binning culls. Nothing is read out of bounds.
TEST_F(Handgrid, BrokenCornersAndShortFaces)
{
    dataroot_t root;
    root.model(one_face({1, 2, 0}, {-1, 2, 0}, {0, -3, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}).obj());
    load(root);
    resolution(800, 800);
    *so.effutime = 0.0f;
    tinyobj::mesh_t& mesh = (*so.shapes)[0].mesh;
    auto ix = [](int v, int n) {
        tinyobj::index_t i;
        i.vertex_index = v;
        i.normal_index = n;
        i.texcoord_index = -1;
        return i;
    };
    // Faces: normals missing or past the array; a vertex past the array; a
    // negative vertex; two corners; four corners; one corner cut off by the
    // end of the index list.
    mesh.indices = {ix(0, -1), ix(1, 3), ix(2, 1000000),  //
                    ix(0, 0), ix(1000000, 0), ix(2, 0),    //
                    ix(0, 0), ix(-7, 0), ix(2, 0),         //
                    ix(0, 0), ix(1, 0),                    //
                    ix(0, 0), ix(1, 0), ix(2, 0), ix(2000000, 5), ix(0, 0), ix(1, 0)};
    mesh.num_face_vertices = {3, 3, 3, 2, 4, 3};
    so.guff();
    ASSERT_EQ(so.polys->size(), 6u);
    const std::vector<poly_t>& p = *so.polys;
    EXPECT_EQ(p[0].pos[0].x, 375.0f);
    for (int j = 0; j < 3; j++)
        EXPECT_EQ(p[0].light[j], 0.1f) << j;
    for (int f : {1, 2, 3, 5}) {
        for (int j = 0; j < 3; j++) {
            EXPECT_EQ(p[f].pos[j].x, 0.0f) << f;
            EXPECT_EQ(p[f].pos[j].y, 0.0f) << f;
        }
    }
    EXPECT_EQ(p[4].pos[0].x, 375.0f);
    EXPECT_EQ(p[4].light[2], 1.0f);
    std::vector<poly_t> want;
    handref::guff(*so.attrib, *so.shapes, 0.0f, 800, 800, want);
    EXPECT_EQ(memcmp(p.data(), want.data(), want.size() * sizeof(poly_t)), 0);
    so.place();
    int cells = 0;
    for (const polycell_t& c : *so.polycells)
        cells += c.count;
    // Only faces 0 and 4 (the same triangle) can reach cells.
    std::vector<poly_t> two = {p[0], p[4]};
    handref::grid_t g;
    handref::place(two, 800, 800, g);
    int want_cells = 0;
    for (const polycell_t& c : g.cells)
        want_cells += c.count;
    EXPECT_EQ(cells, want_cells);
    EXPECT_GT(cells, 0);
}

// A missing file: the line shows 0, no faces, the frame is the band alone.
// A second load replaces the first model whole.
TEST_F(Handgrid, MissingAndReloadedModel)
{
    dataroot_t root;
    std::vector<uint32_t> pattern = random_pattern(4);
    root.pattern(pattern);
    std::string line = load(root);
    EXPECT_EQ(line, "data load: 0, err Cannot open file [data/handu.obj]\n, verts 0\n");
    target_t got(320, 240), want(320, 240);
    frames(got, want, 3.0f, 320, 240, pattern);
    EXPECT_TRUE(so.polys->empty());
    EXPECT_EQ(first_diff(got, want), "");
    for (int y = 0; y < 240; y++)
        EXPECT_EQ(got.at(5, y) != 0, y >= 105 && y < 135) << y;

    root.model(lumpy_ball().obj());
    load(root);
    EXPECT_EQ(so.attrib->vertices.size(), 37u * 48 * 3);
    root.model(lumpy_ball(6, 8).obj());
    load(root);
    EXPECT_EQ(so.attrib->vertices.size(), 7u * 8 * 3);
    EXPECT_EQ(so.polys->size(), 0u);
    frames(got, want, 5.0f, 320, 240, pattern);
    EXPECT_EQ(so.polys->size(), 6u * 8 * 2);
    EXPECT_EQ(first_diff(got, want), "");
}

// ---------------------------------------------------------------------------
// Binning

class HandgridBins : public Handgrid {
protected:
    void bin(std::vector<poly_t> p, int w, int h)
    {
        resolution(w, h);
        *so.polys = std::move(p);
        so.place();
    }
    const polycell_t& cell(int cx, int cy) { return (*so.polycells)[(size_t)cy * so.gridresoplusone->x + cx]; }
    float mask(int c, int r) { return (*so.gridi)[(size_t)r * so.gridresoplusone->x + c]; }
};

poly_t face(glm::vec2 a, glm::vec2 b, glm::vec2 c, float l0 = 1.0f, float l1 = 1.0f, float l2 = 1.0f)
{
    poly_t p;
    p.pos[0] = a;
    p.pos[1] = b;
    p.pos[2] = c;
    p.light[0] = l0;
    p.light[1] = l1;
    p.light[2] = l2;
    return p;
}

TEST_F(HandgridBins, WorkedExample)
{
    for (int side : {96, 100, 200}) {
        bin({face({0, 0}, {64, 0}, {0, 64}, 0.2f, 0.3f, 0.4f)}, side, side);
        const int masks[3][3] = {{2, 6, 4}, {3, 5, 5}, {1, 5, 5}};   // [row][column]
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                EXPECT_EQ(mask(c, r), (float)masks[r][c]) << c << "," << r;
        EXPECT_EQ(cell(0, 0).count, 1);
        EXPECT_EQ(cell(1, 0).count, 1);
        EXPECT_EQ(cell(0, 1).count, 1);
        EXPECT_EQ(cell(1, 1).count, 0);
        const celltri_t& t = cell(1, 0).tris[0];
        const float want[12] = {0, 64, -64, -64, 64, 0, 0, 4096, 0, 0.2f, 0.3f, 0.4f};
        for (int i = 0; i < 12; i++)
            EXPECT_EQ(((const float*)&t)[i], want[i]) << i;
    }
}

TEST_F(HandgridBins, CullsAndOverflow)
{
    // Reversed order, zero area on one row, a point, a NaN corner.
    bin({face({0, 0}, {0, 64}, {64, 0}), face({3, 10}, {50, 10}, {90, 10}), face({40, 40}, {40, 40}, {40, 40}),
         face({0, 0}, {64, 0}, {NAN, 64})},
        200, 200);
    for (const polycell_t& c : *so.polycells)
        EXPECT_EQ(c.count, 0);

    // Seventeen faces over cell (1, 1): it keeps the first sixteen.
    std::vector<poly_t> many;
    for (int i = 0; i < 17; i++)
        many.push_back(face({32, 32}, {63, 32}, {32, 63}, (float)i));
    bin(many, 200, 200);
    ASSERT_EQ(cell(1, 1).count, 16);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(cell(1, 1).tris[i].light[0], (float)i);
}

TEST_F(HandgridBins, GridSizes)
{
    const struct {
        int w, h, gx, gy;
    } cases[] = {{1280, 720, 40, 22}, {800, 800, 25, 25}, {1920, 1080, 60, 33}, {31, 500, 0, 15}, {64, 31, 2, 0}};
    for (const auto& c : cases) {
        bin({face({0, 0}, {5000, 0}, {0, 5000})}, c.w, c.h);
        EXPECT_EQ(*so.gridreso, glm::ivec2(c.gx, c.gy)) << c.w << "x" << c.h;
        EXPECT_EQ(*so.gridresoplusone, glm::ivec2(c.gx + 1, c.gy + 1));
        size_t n = (size_t)(c.gx + 1) * (c.gy + 1);
        EXPECT_EQ(so.polycells->size(), n);
        EXPECT_EQ(so.gridi->size(), n);
        int filled = 0;
        for (const polycell_t& p : *so.polycells)
            filled += p.count;
        EXPECT_EQ(filled, c.gx * c.gy);
    }
}

// Random faces of every size, on and off the target, far out and not a
// number: the same cells and corner masks as the reference.
std::vector<poly_t> random_faces(uint32_t seed, int n, int w, int h)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.3f, 1.3f), small(-40, 40), l(0.1f, 1.0f);
    const float odd[] = {NAN, INFINITY, -INFINITY, 3e9f, -3e9f, 1e30f, 0.0f, 32.0f, 31.999998f};
    std::vector<poly_t> p;
    for (int i = 0; i < n; i++) {
        glm::vec2 a(u(rng) * w, u(rng) * h);
        glm::vec2 b = a + glm::vec2(small(rng), small(rng)), c = a + glm::vec2(small(rng), small(rng));
        if (i % 7 == 0)
            b = glm::vec2(u(rng) * w, u(rng) * h);
        if (i % 97 == 0)
            c.x = odd[rng() % 9];
        if (i % 89 == 0)
            a.y = odd[rng() % 9];
        // Corners on the cell grid.
        if (i % 11 == 0)
            a = glm::vec2(32.0f * (float)(rng() % 8), 32.0f * (float)(rng() % 8));
        p.push_back(face(a, b, c, l(rng), l(rng), l(rng)));
    }
    return p;
}

// The plug-in's cells and corner masks for faces p against the reference's.
void expect_reference_bins(const handgrid_so& so, const std::vector<poly_t>& p, int w, int h)
{
    handref::grid_t g;
    handref::place(p, w, h, g);
    ASSERT_EQ(g.cells.size(), so.polycells->size());
    for (size_t i = 0; i < g.cells.size(); i++) {
        ASSERT_EQ(g.cells[i].count, (*so.polycells)[i].count) << i;
        EXPECT_EQ(memcmp(g.cells[i].tris, (*so.polycells)[i].tris, g.cells[i].count * sizeof(celltri_t)), 0) << i;
    }
    EXPECT_EQ(memcmp(g.gridi.data(), so.gridi->data(), g.gridi.size() * sizeof(float)), 0);
}

TEST_F(HandgridBins, MatchesReferenceOnRandomFaces)
{
    for (int threads : {1, 3, all_threads})
        for (glm::ivec2 s : {glm::ivec2(1280, 720), glm::ivec2(800, 800), glm::ivec2(333, 199)}) {
            SCOPED_TRACE(std::to_string(s.x) + "x" + std::to_string(s.y) + ", " + std::to_string(threads) + " threads");
            omp_set_num_threads(threads);
            std::vector<poly_t> p = random_faces((uint32_t)s.x, 4000, s.x, s.y);
            bin(p, s.x, s.y);
            expect_reference_bins(so, p, s.x, s.y);
        }
}

// The threads share out the cell rows by the work of the frames before, so
// the rows each bins move from frame to frame. A dense crowd of faces that
// moves down the target, most cells overflowing, with faces across many
// threads' rows: the reference's cells, in face order, in every frame; also
// with more threads than cell rows.
TEST_F(HandgridBins, DenseCrowdFrameAfterFrame)
{
    for (int threads : {1, 3, all_threads, 40})
        for (glm::ivec2 s : {glm::ivec2(640, 480), glm::ivec2(100, 70)})
            for (int frame = 0; frame < 5; frame++) {
                SCOPED_TRACE(std::to_string(s.x) + "x" + std::to_string(s.y) + ", " + std::to_string(threads) +
                             " threads, frame " + std::to_string(frame));
                omp_set_num_threads(threads);
                std::mt19937 rng((uint32_t)(frame * 7 + s.x));
                std::uniform_real_distribution<float> u(0.0f, 1.0f), small(-24, 24);
                const float top = (float)s.y * 0.2f * (float)frame;
                std::vector<poly_t> p = random_faces((uint32_t)frame, 300, s.x, s.y);
                for (int i = 0; i < 3000; i++) {
                    glm::vec2 a(u(rng) * (float)s.x, top + u(rng) * (float)s.y * 0.25f);
                    glm::vec2 b = a + glm::vec2(small(rng), small(rng)), c = a + glm::vec2(small(rng), small(rng));
                    if (i % 50 == 0)
                        c = glm::vec2(u(rng) * (float)s.x, u(rng) * (float)s.y);
                    p.push_back(face(a, b, c, u(rng), u(rng), u(rng)));
                }
                bin(p, s.x, s.y);
                int full = 0;
                for (const polycell_t& c : *so.polycells)
                    full += c.count == cell_tris;
                EXPECT_GT(full, 1);
                expect_reference_bins(so, p, s.x, s.y);
            }
}

// ---------------------------------------------------------------------------
// Cell rasterisation

class HandgridCells : public HandgridBins {
protected:
    // Empty cells for a w x h target.
    void grid(int w, int h) { bin({}, w, h); }
    polycell_t& at(int cx, int cy) { return (*so.polycells)[(size_t)cy * so.gridresoplusone->x + cx]; }
    handref::grid_t reference()
    {
        return {*so.gridreso, *so.gridresoplusone, *so.gridi, *so.polycells};
    }
};

// A record whose three edges are 1 everywhere: w0 = w1 = w2 at every pixel.
celltri_t flat(float l0, float l1, float l2)
{
    celltri_t t;
    for (int k = 0; k < 3; k++) {
        t.edge[k] = glm::vec2(0, 0);
        t.offset[k] = 1.0f;
    }
    t.light[0] = l0;
    t.light[1] = l1;
    t.light[2] = l2;
    return t;
}

TEST_F(HandgridCells, ColourExamplesBackgroundsAndEmptyCells)
{
    grid(128, 64);
    const struct {
        std::vector<celltri_t> tris;
        uint32_t want;
    } cases[] = {
        {{flat(1, 1, 1)}, 0x00C02040u},                      // red 192, green 32, blue 64
        {{flat(0.1f, 0.1f, 0.1f)}, 0x00130306u},             // 19, 3, 6
        {{flat(0.5f, 0.5f, 0.5f)}, 0x00601020u},             // 96, 16, 32
        {{flat(1, 1, 1), flat(1, 1, 1)}, 0x01804080u},       // red 384 carries into the fourth byte
    };
    for (const auto& c : cases) {
        target_t got(128, 64);
        *so.image = got.surf;
        polycell_t& cell = at(1, 1);
        cell.count = (int)c.tris.size();
        for (size_t i = 0; i < c.tris.size(); i++)
            cell.tris[i] = c.tris[i];
        so.render();
        EXPECT_EQ(got.at(32, 32), c.want);
        EXPECT_EQ(got.at(63, 63), c.want);
        EXPECT_EQ(got.at(31, 32), target_t::sentinel);   // cells without records keep their pixels
        EXPECT_EQ(got.at(64, 63), target_t::sentinel);
    }

    // Full: grey wherever no record covers; admitted but covering nothing: black.
    celltri_t corner = flat(1, 1, 1);
    corner.edge[0] = glm::vec2(-1, 0);
    corner.offset[0] = 40.5f;   // x < 40.5
    celltri_t none = flat(1, 1, 1);
    none.offset[2] = -1.0f;
    for (int i = 0; i < 16; i++)
        at(1, 1).tris[i] = i == 3 ? corner : none;
    at(1, 1).count = 16;
    at(2, 0).count = 1;
    at(2, 0).tris[0] = none;
    target_t got(128, 64);
    *so.image = got.surf;
    so.render();
    EXPECT_EQ(got.at(40, 40), 0x909090u + 0x00C02040u);
    EXPECT_EQ(got.at(41, 40), 0x909090u);
    EXPECT_EQ(got.at(70, 10), 0u);
    EXPECT_EQ(got.at(95, 31), 0u);
    EXPECT_EQ(got.at(96, 0), target_t::sentinel);
}

// Random records in random cells, with every kind of float in the edges and
// lights, at 1, 3 and all threads: the reference's pixels, and nothing
// outside the grid's cells (rows 704..719 of 1280 x 720, the pitch padding,
// the guard row).
TEST_F(HandgridCells, MatchesReferenceOnRandomCells)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1, 1);
    const float odd[] = {NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1e-30f, 1e30f, 3e38f, 0.5f, 1.0f};
    for (glm::ivec2 s : {glm::ivec2(1280, 720), glm::ivec2(800, 800), glm::ivec2(333, 199)}) {
        grid(s.x, s.y);
        for (int cy = 0; cy < so.gridreso->y; cy++)
            for (int cx = 0; cx < so.gridreso->x; cx++) {
                polycell_t& c = at(cx, cy);
                c.count = (int)(rng() % 18) - 1;
                for (int i = 0; i < 16; i++) {
                    // A triangle around the cell, its edges through it.
                    celltri_t& t = c.tris[i];
                    glm::vec2 p[3];
                    for (int j = 0; j < 3; j++)
                        p[j] = glm::vec2(32.0f * cx + 16 + 40 * u(rng), 32.0f * cy + 16 + 40 * u(rng));
                    if (u(rng) < 0)
                        std::swap(p[1], p[2]);
                    for (int k = 0; k < 3; k++) {
                        glm::vec2 a = p[k], b = p[(k + 1) % 3];
                        t.edge[k] = glm::vec2(a.y - b.y, b.x - a.x);
                        t.offset[k] = -(t.edge[k].y * a.y + t.edge[k].x * a.x);
                        t.light[k] = 0.1f + 0.9f * std::fabs(u(rng));
                    }
                    if (rng() % 50 == 0)
                        ((float*)&t)[rng() % 12] = odd[rng() % 10];
                }
            }
        handref::grid_t g = reference();
        target_t want(s.x, s.y);
        handref::render(g, want.bytes(), want.pitch);
        for (int lanes : kernels())
            for (int threads : {1, 3, all_threads}) {
                so.cellkernel_lanes(lanes);
                omp_set_num_threads(threads);
                target_t got(s.x, s.y);
                *so.image = got.surf;
                so.render();
                EXPECT_EQ(first_diff(got, want), "")
                    << s.x << "x" << s.y << ", " << lanes << " lanes, " << threads << " threads";
            }
        int gh = so.gridreso->y * 32, gw = so.gridreso->x * 32;
        for (int y = 0; y <= s.y; y++)
            for (int x = 0; x < s.x + 3; x++)
                if (y >= gh || x >= gw) {
                    ASSERT_EQ(want.at(x, y), target_t::sentinel) << x << "," << y;
                }
    }
}

// ---------------------------------------------------------------------------
// Pattern band

TEST_F(Handgrid, StaticSplit)
{
    int b, e, next = 0;
    const int want[4] = {23, 23, 22, 22};
    for (int k = 0; k < 4; k++) {
        so.static_block(90, 4, k, &b, &e);
        EXPECT_EQ(b, next);
        EXPECT_EQ(e - b, want[k]);
        next = e;
    }
    so.static_block(3, 5, 4, &b, &e);
    EXPECT_EQ(e, b);
}

TEST_F(Handgrid, BandOffsetsRowsAndShortPatterns)
{
    std::vector<uint32_t> tex = random_pattern(2);
    softtex_t& p = *so.pattern1;
    p.pixels = (uint8_t*)tex.data();
    p.width = p.height = 16;
    resolution(300, 100);
    for (int threads : {1, 3, all_threads}) {
        omp_set_num_threads(threads);
        for (float t : {0.0f, 1.0f, -3.7f, 61.9f, 5e9f}) {
            target_t got(300, 100), want(300, 100);
            *so.image = got.surf;
            *so.effutime = t;
            so.boogie(10, 97);
            so.boogie(50, 50);
            handref::boogie(tex.data(), 256, t, 10, 97, 300, want.bytes(), want.pitch);
            EXPECT_EQ(first_diff(got, want), "") << t << ", " << threads << " threads";
            if (t == 0.0f) {
                EXPECT_EQ(got.at(37, 10), tex[(10 & 15) * 16 + (37 & 15)]);
            }
            if (t == 1.0f) {
                for (int y : {10, 11, 50, 96})
                    EXPECT_EQ(got.at(0, y), tex[((y - 8) & 15) * 16 + 12]) << y;
            }
        }
    }
    // No pixels, or fewer than a tile's: the rows are left as they were.
    std::vector<uint32_t> few(255, 0x123456);
    for (uint8_t* pixels : {(uint8_t*)nullptr, (uint8_t*)few.data()}) {
        p.pixels = pixels;
        p.width = 255;
        p.height = 1;
        target_t got(300, 100);
        *so.image = got.surf;
        so.boogie(0, 100);
        for (uint32_t px : got.mem)
            ASSERT_EQ(px, target_t::sentinel);
    }
    p.pixels = nullptr;
}

// ---------------------------------------------------------------------------
// The frame and the greetings

struct printed_t {
    int x, y;
    std::string text;
};
std::vector<printed_t> printed;
SDL_Surface* printed_on;

void record_print(SDL_Surface* s, int x, int y, const char* text)
{
    printed_on = s;
    printed.push_back({x, y, text});
}

TEST_F(Handgrid, FramesMatchReference)
{
    dataroot_t root;
    std::vector<uint32_t> pattern = random_pattern(8);
    root.pattern(pattern);
    root.model(lumpy_ball().obj());
    EXPECT_EQ(load(root).substr(0, 22), "data load: 1, err , ve");
    const glm::ivec2 sizes[] = {{1280, 720}, {800, 800}, {1920, 1080}, {401, 250}, {31, 64}};
    for (int lanes : kernels())
        for (int threads : {1, 3, all_threads}) {
            so.cellkernel_lanes(lanes);
            omp_set_num_threads(threads);
            for (glm::ivec2 s : sizes)
                for (float t : {0.0f, 1.0f, 6.3f, 40.75f}) {
                    target_t got(s.x, s.y), want(s.x, s.y);
                    frames(got, want, t, s.x, s.y, pattern);
                    EXPECT_EQ(first_diff(got, want), "") << s.x << "x" << s.y << " t=" << t << ", " << lanes
                                                         << " lanes, " << threads << " threads";
                }
        }
    // The band's rows on the two screen sizes.
    for (glm::ivec3 c : {glm::ivec3(1280, 720, 315), glm::ivec3(800, 800, 350)}) {
        target_t got(c.x, c.y), want(c.x, c.y);
        frames(got, want, 0.0f, c.x, c.y, pattern);
        EXPECT_EQ(got.at(0, c.z - 1), 0u);
        EXPECT_EQ(got.at(0, c.z), pattern[(c.z & 15) * 16]);
        int end = c.z + c.y / 8;
        EXPECT_EQ(got.at(0, end - 1), pattern[((end - 1) & 15) * 16]);
        EXPECT_EQ(got.at(0, end), 0u);
    }
}

// A render size smaller than the target: the whole target is cleared, and
// nothing is drawn past the render size.
TEST_F(Handgrid, TargetLargerThanRenderSize)
{
    dataroot_t root;
    std::vector<uint32_t> pattern = random_pattern(3);
    root.pattern(pattern);
    root.model(lumpy_ball().obj());
    load(root);
    target_t got(700, 500), want(700, 500);
    frames(got, want, 2.0f, 640, 480, pattern);
    EXPECT_EQ(first_diff(got, want), "");
    for (int y = 0; y <= 500; y++)
        for (int x = 0; x < 703; x++) {
            if (x >= 700 || y == 500) {
                ASSERT_EQ(got.at(x, y), target_t::sentinel) << x << "," << y;
            } else if (x >= 640 || y >= 480) {
                ASSERT_EQ(got.at(x, y), 0u) << x << "," << y;
            }
        }
}

// Without a pattern the band's rows are cleared like the rest.
TEST_F(Handgrid, NoPatternLeavesBandBlack)
{
    dataroot_t root;
    root.model(lumpy_ball().obj());
    load(root);
    target_t got(800, 600), want(800, 600);
    frames(got, want, 1.5f, 800, 600, {});
    EXPECT_EQ(first_diff(got, want), "");
    EXPECT_EQ(got.at(0, 262), 0u);
}

TEST_F(Handgrid, GreetingsTypeOut)
{
    dataroot_t root;
    load(root);
    globals.addptr("print", (void*)record_print);
    target_t got(1280, 720);
    auto frame = [&](int w, int h, int n) {
        resolution(w, h);
        globals.addptr("image", got.surf);
        globals.add("handmode", n);
        printed.clear();
        CaptureStderr();
        so.run(nullptr);
        GetCapturedStderr();
        return printed;
    };
    const std::string header = "BRASSWING SENDS GREETINGS TO";

    for (int n : {0, -3})
        EXPECT_TRUE(frame(1280, 720, n).empty()) << n;

    std::vector<printed_t> p = frame(1280, 720, 1);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(printed_on, got.surf);
    EXPECT_EQ(p[0].x, 252);
    EXPECT_EQ(p[0].y, 56);
    EXPECT_EQ(p[0].text, header);
    EXPECT_EQ(p[1].y, 56 + 64);
    EXPECT_EQ(p[1].text, "");

    p = frame(800, 800, 6);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].x, 12);
    EXPECT_EQ(p[0].y, 96);
    EXPECT_EQ(p[2].y, 96 + 3 * 32);
    ASSERT_EQ(p[2].text.size(), 4u);
    EXPECT_EQ(p[2].text.substr(0, 3), "\t\t\t");
    EXPECT_TRUE(isupper((unsigned char)p[2].text[3]));

    // The whole text: the names, an empty row, the closing line, two tabs.
    p = frame(800, 800, 100000);
    ASSERT_EQ(p.size(), 18u);
    std::string text;
    for (size_t i = 1; i < p.size(); i++) {
        EXPECT_EQ(p[i].x, 12);
        EXPECT_EQ(p[i].y, 96 + 32 * (int)(i + 1));
        text += p[i].text + (i + 1 < p.size() ? "\n" : "");
    }
    EXPECT_EQ(p[1].text, "");
    std::vector<std::string> names;
    for (int i = 2; i <= 14; i++) {
        const std::string& s = p[i].text;
        ASSERT_GT(s.size(), 3u);
        EXPECT_EQ(s.substr(0, 3), "\t\t\t");
        for (char c : s.substr(3))
            EXPECT_TRUE(isupper((unsigned char)c) || c == ' ') << s;
        EXPECT_LT(s.size(), 112u);
        names.push_back(s);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(p[15].text, "");
    EXPECT_EQ(p[16].text, "\t\t\tAND THE FORGOTTEN ONES...");
    EXPECT_EQ(p[17].text, "\t\t");

    // The text's length L: L and past it show everything but the final
    // tab; L - 1 one tab less.
    const int L = (int)text.size() + 1;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, 17);
    for (int n : {L, L + 1}) {
        p = frame(800, 800, n);
        ASSERT_EQ(p.size(), 18u) << n;
        EXPECT_EQ(p[17].text, "\t\t") << n;
    }
    p = frame(800, 800, L - 1);
    ASSERT_EQ(p.size(), 18u);
    EXPECT_EQ(p[17].text, "\t");

    // No routine: nothing, and no harm.
    globals.addptr("print", nullptr);
    EXPECT_TRUE(frame(800, 800, 50).empty());
}

}
