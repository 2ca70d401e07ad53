// test_handmodel.cpp -- the hand model file: closed, outward, normals, size; its generator
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <sys/wait.h>
#include <utility>

#include "testroot.h"

namespace {

struct mesh_t {
    bool loaded = false;
    std::string err;
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
};

// Reads an OBJ file the way the effect does: with triangulation.
mesh_t load(const std::string& path)
{
    mesh_t m;
    std::vector<tinyobj::material_t> materials;
    std::string warn;
    m.loaded = tinyobj::LoadObj(&m.attrib, &m.shapes, &materials, &warn, &m.err, path.c_str(),
                                nullptr, true);
    return m;
}

struct v3 {
    double x, y, z;
};
v3 sub(v3 a, v3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(v3 a, v3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
v3 cross(v3 a, v3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

v3 position(const mesh_t& m, int i)
{
    const std::vector<float>& v = m.attrib.vertices;
    return {v[3 * i], v[3 * i + 1], v[3 * i + 2]};
}
v3 normal(const mesh_t& m, int i)
{
    const std::vector<float>& n = m.attrib.normals;
    return {n[3 * i], n[3 * i + 1], n[3 * i + 2]};
}

// Every directed edge of the first shape appears once and its reverse once:
// closed, with neighbouring faces wound the same way.
bool closed(const mesh_t& m)
{
    const std::vector<tinyobj::index_t>& ix = m.shapes[0].mesh.indices;
    std::map<std::pair<int, int>, int> edges;
    for (size_t t = 0; t + 2 < ix.size(); t += 3)
        for (int e = 0; e < 3; e++)
            edges[{ix[t + e].vertex_index, ix[t + (e + 1) % 3].vertex_index}]++;
    for (const auto& e : edges) {
        auto back = edges.find({e.first.second, e.first.first});
        if (e.second != 1 || back == edges.end() || back->second != 1)
            return false;
    }
    return !edges.empty();
}

// Enclosed volume: positive when the faces run counter-clockwise seen from outside.
double signedvolume(const mesh_t& m)
{
    const std::vector<tinyobj::index_t>& ix = m.shapes[0].mesh.indices;
    double v = 0;
    for (size_t t = 0; t + 2 < ix.size(); t += 3)
        v += dot(position(m, ix[t].vertex_index),
                 cross(position(m, ix[t + 1].vertex_index), position(m, ix[t + 2].vertex_index)));
    return v / 6;
}

const char* model = "data/handu.obj";

int run(const std::string& cmd)
{
    int status = system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// The checks themselves, on a unit tetrahedron and broken copies of it.
TEST(HandModel, ChecksCatchOpenAndInsideOutMeshes)
{
    const std::string verts = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n";
    struct {
        const char* faces;
        bool closed;
        double volume;
    } cases[] = {
        {"f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n", true, 1.0 / 6},
        {"f 1 2 3\nf 1 4 2\nf 1 3 4\nf 2 4 3\n", true, -1.0 / 6},  // inside out
        {"f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 4 3\n", false, 0},        // one face flipped
        {"f 1 3 2\nf 1 2 4\nf 1 4 3\n", false, 0},                 // one face missing
    };
    scratchdir_t dir;
    for (const auto& c : cases) {
        std::string path = dir.file("t.obj");
        writefile(path, verts + c.faces);
        mesh_t m = load(path);
        ASSERT_TRUE(m.loaded) << m.err;
        EXPECT_EQ(closed(m), c.closed) << c.faces;
        if (c.closed) {
            EXPECT_NEAR(signedvolume(m), c.volume, 1e-9) << c.faces;
        }
    }
}

// What the effect reads: one shape of triangles, every corner with a valid
// position and normal, a closed surface wound outward, within 12 units (so
// that, 16 units from the camera, no point comes nearer it than 4).
TEST(HandModel, ClosedOutwardWithValidNormals)
{
    mesh_t m = load(model);
    ASSERT_TRUE(m.loaded) << m.err;
    ASSERT_EQ(m.shapes.size(), 1u);
    const tinyobj::mesh_t& mesh = m.shapes[0].mesh;
    size_t faces = mesh.num_face_vertices.size();
    EXPECT_GE(faces, 2000u);
    EXPECT_LE(faces, 6000u);
    ASSERT_EQ(mesh.indices.size(), 3 * faces);
    for (unsigned char k : mesh.num_face_vertices)
        ASSERT_EQ(k, 3);

    int nverts = (int)m.attrib.vertices.size() / 3, nnormals = (int)m.attrib.normals.size() / 3;
    for (const tinyobj::index_t& c : mesh.indices) {
        ASSERT_TRUE(c.vertex_index >= 0 && c.vertex_index < nverts);
        ASSERT_TRUE(c.normal_index >= 0 && c.normal_index < nnormals);
    }
    for (int i = 0; i < nnormals; i++)
        ASSERT_NEAR(sqrt(dot(normal(m, i), normal(m, i))), 1.0, 1e-3) << "normal " << i;
    double radius = 0;
    v3 lo = position(m, 0), hi = lo;
    for (int i = 0; i < nverts; i++) {
        v3 p = position(m, i);
        radius = fmax(radius, sqrt(dot(p, p)));
        lo = {fmin(lo.x, p.x), fmin(lo.y, p.y), fmin(lo.z, p.z)};
        hi = {fmax(hi.x, p.x), fmax(hi.y, p.y), fmax(hi.z, p.z)};
    }
    EXPECT_LT(radius, 12.0);
    // It tumbles about its middle.
    v3 centre = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    EXPECT_LT(sqrt(dot(centre, centre)), 0.5);

    EXPECT_TRUE(closed(m));
    EXPECT_GT(signedvolume(m), 0.0);

    // Each face's corner normals lean the way its winding faces.
    int against = 0;
    for (size_t t = 0; t < mesh.indices.size(); t += 3) {
        const tinyobj::index_t* c = &mesh.indices[t];
        v3 p0 = position(m, c[0].vertex_index);
        v3 facing = cross(sub(position(m, c[1].vertex_index), p0), sub(position(m, c[2].vertex_index), p0));
        for (int j = 0; j < 3; j++)
            against += dot(facing, normal(m, c[j].normal_index)) <= 0;
    }
    EXPECT_EQ(against, 0);
}

// The generator writes the committed file byte for byte.
TEST(HandModel, GeneratorRemakesTheCommittedFile)
{
    scratchdir_t dir;
    std::string out = dir.file("hand.obj");
    ASSERT_EQ(run(std::string(MKHAND " ") + out + " 2>/dev/null"), 0);
    std::string made = readfile(out), committed = readfile(model);
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(made == committed) << "data/handu.obj is stale: remake it with build/mkhand";
}

TEST(HandModel, GeneratorReportsBadUse)
{
    scratchdir_t dir;
    struct {
        std::string args;
        int code;
        const char* message;
    } cases[] = {
        {"", 2, "usage: mkhand"},
        {dir.file("no/such/dir/hand.obj"), 1, "cannot write"},
    };
    for (const auto& c : cases) {
        std::string err = dir.file("err.txt");
        EXPECT_EQ(run(std::string(MKHAND " ") + c.args + " 2>" + err), c.code) << c.args;
        EXPECT_NE(readfile(err).find(c.message), std::string::npos) << readfile(err);
    }
}

// The hand over its tumble as the effect shows it at 1920x1080 (focal
// length 400, the model 16 units in front of the camera, turned by t about y
// and 0.6423 t about x, in the effect's single-precision steps), for the
// effect times the greetings and end scenes run (2 to 32 s): it reaches about
// half the screen's height (median 46 %, at most 61 % when this was written),
// and no point comes nearer the camera than 4 units.
TEST(HandModel, FillsAboutHalfTheScreenHeightAndStaysFourUnitsFromTheCamera)
{
    mesh_t m = load(model);
    ASSERT_TRUE(m.loaded) << m.err;
    const std::vector<float>& v = m.attrib.vertices;
    ASSERT_FALSE(v.empty());
    const float H = 1080.0f;
    std::vector<float> extent;
    float nearest = -16.0f;
    for (int k = 0; k <= 30 * 20; k++) {
        const float t = 2.0f + (float)k / 20.0f;
        glm::mat4 M(1.0f);
        M[3][2] = -16.0f;
        M = glm::rotate(M, t, glm::vec3(0, 1, 0));
        M = glm::rotate(M, 0.6423f * t, glm::vec3(1, 0, 0));
        float top = 1e30f, bottom = -1e30f;
        for (size_t i = 0; i < v.size(); i += 3) {
            const float x = v[i], y = v[i + 1], z = v[i + 2];
            const float zv = (x * M[0][2] + y * M[1][2]) + (z * M[2][2] + M[3][2]);
            const float yv = (x * M[0][1] + y * M[1][1]) + (z * M[2][1] + M[3][1]);
            const float sy = (yv * 400.0f) / zv + H * 0.5f;
            top = std::min(top, sy);
            bottom = std::max(bottom, sy);
            nearest = std::max(nearest, zv);
        }
        extent.push_back((bottom - top) / H);
    }
    std::sort(extent.begin(), extent.end());
    const float median = extent[extent.size() / 2];
    EXPECT_GT(median, 0.42f);
    EXPECT_LT(median, 0.52f);
    EXPECT_GT(extent.back(), 0.5f);
    EXPECT_LT(extent.back(), 0.7f);
    EXPECT_LT(nearest, -4.0f);
}
