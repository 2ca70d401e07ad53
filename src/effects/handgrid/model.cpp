// model.cpp -- the hand model: loading, the two rotations, projection and per-corner light
#include "handgrid.h"
#include "config.h"
#include "plugin.h"

#include <cstdio>
#include <glm/mat4x4.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <string>
#include <tiny_obj_loader.h>

tinyobj::attrib_t attrib;
std::vector<tinyobj::shape_t> shapes;
std::vector<tinyobj::material_t> materials;
std::vector<poly_t> polys;

namespace {

// Focal length in pixels of the render target; the model sits this far
// down the view axis.
const float focal = 400.0f;
const float distance = 16.0f;
// Turn about x per radian turned about y.
const float xturn = 0.6423f;
// Light of a corner that faces away from the light, or has no usable normal.
const float dim = 0.1f;

// Per thread, per frame: every vertex on the target, every normal's light.
// Each thread works them all out for itself, which costs less than
// gathering them from the threads that would share the work.
struct points_t {
    std::vector<glm::tvec2<float>> screen;
    std::vector<float> lights;
};
std::vector<points_t> points;

}

void guffinit()
{
    // A repeated load starts from empty arrays, so the corner indices always
    // refer to the arrays loaded with them.
    attrib = tinyobj::attrib_t();
    shapes.clear();
    materials.clear();
    std::string warn, err;
    bool ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, "data/handu.obj", nullptr, true);
    // The loader's warnings (an unreadable material library, say) are part
    // of what it has to report.
    err += warn;
    fprintf(stderr, "data load: %i, err %s, verts %i\n", ok ? 1 : 0, err.c_str(), (int)attrib.vertices.size());
    fflush(stderr);
}

namespace {

// This frame's matrices and target centre, set by guff_setup.
glm::tmat4x4<float> m;
float lx, ly, lz, halfw, halfh;

}

bool guff_setup(int t)
{
    // Every record is rewritten by guff_faces: polys is only emptied when
    // there is no model, and otherwise keeps its size.
    if (shapes.empty()) {
        polys.clear();
        return false;
    }
    const float time = m_effutime;
    halfw = (float)config::quality_reso[0] * 0.5f;
    halfh = (float)config::quality_reso[1] * 0.5f;

    m = glm::tmat4x4<float>(1.0f);
    m[3] = glm::tvec4<float>(0.0f, 0.0f, -distance, 1.0f);
    m = glm::rotate(m, time, glm::tvec3<float>(0.0f, 1.0f, 0.0f));
    m = glm::rotate(m, xturn * time, glm::tvec3<float>(1.0f, 0.0f, 0.0f));
    glm::tmat4x4<float> n(1.0f);
    n = glm::rotate(n, xturn * time, glm::tvec3<float>(-1.0f, 0.0f, 0.0f));
    n = glm::rotate(n, time, glm::tvec3<float>(0.0f, -1.0f, 0.0f));
    lx = n[1][0];
    ly = n[1][1];
    lz = n[1][2];

    polys.resize(shapes[0].mesh.num_face_vertices.size());
    if (points.size() < (size_t)t)
        points.resize((size_t)t);
    for (int k = 0; k < t; k++) {
        points[k].screen.resize(attrib.vertices.size() / 3);
        points[k].lights.resize(attrib.normals.size() / 3);
    }
    return true;
}

void guff_faces(int k, int t)
{
    // Every vertex projected and every normal lit, once in each thread;
    // corners look them up.
    std::vector<glm::tvec2<float>>& screen = points[k].screen;
    std::vector<float>& lights = points[k].lights;
    const size_t nv = screen.size(), nn = lights.size();
    for (size_t i = 0; i < nv; i++) {
        const float* pv = &attrib.vertices[3 * i];
        const float x = pv[0], y = pv[1], z = pv[2];
        const float zv = (x * m[0][2] + y * m[1][2]) + (z * m[2][2] + m[3][2]);
        const float xv = (x * m[0][0] + y * m[1][0]) + (z * m[2][0] + m[3][0]);
        const float yv = (x * m[0][1] + y * m[1][1]) + (z * m[2][1] + m[3][1]);
        screen[i] = glm::tvec2<float>((xv * focal) / zv + halfw, (yv * focal) / zv + halfh);
    }
    for (size_t i = 0; i < nn; i++) {
        const float* pn = &attrib.normals[3 * i];
        const float d = (lx * pn[0] + ly * pn[1]) + lz * pn[2];
        lights[i] = d > dim ? (d < 1.0f ? d : 1.0f) : dim;
    }

    const tinyobj::mesh_t& mesh = shapes[0].mesh;
    int b, e;
    static_block((int)polys.size(), t, k, &b, &e);
    size_t base = 0;
    for (int f = 0; f < b; f++)
        base += mesh.num_face_vertices[f];
    for (int f = b; f < e; f++) {
        const int n = mesh.num_face_vertices[f];
        poly_t p = {};
        p.light[0] = p.light[1] = p.light[2] = dim;
        bool whole = n >= 3;
        for (int j = 0; j < n && j < 3; j++) {
            // Indices past the corner list, or outside the arrays, are never
            // read: such a corner makes the face a point at (0, 0).
            if (base + j >= mesh.indices.size()) {
                whole = false;
                break;
            }
            const tinyobj::index_t ix = mesh.indices[base + j];
            if (ix.vertex_index < 0 || (size_t)ix.vertex_index >= nv) {
                whole = false;
                continue;
            }
            p.pos[j] = screen[(size_t)ix.vertex_index];
            if (ix.normal_index >= 0 && (size_t)ix.normal_index < nn)
                p.light[j] = lights[(size_t)ix.normal_index];
        }
        // A face with fewer than three usable corners is kept as a point,
        // which binning culls: no sliver out to the target's corner.
        if (!whole)
            p.pos[0] = p.pos[1] = p.pos[2] = glm::tvec2<float>(0.0f, 0.0f);
        polys[f] = p;
        base += (size_t)n;
    }
}

void guff()
{
    if (!guff_setup(omp_get_max_threads()))
        return;
    on_threads([](int k, int t) { guff_faces(k, t); });
}
