// model.cpp -- the hand model: loading, the two rotations, projection and per-corner light
#include "handgrid.h"
#include "config.h"
#include "plugin.h"

#include <cstdio>
#include <smmintrin.h>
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

float guff_shift;

bool guff_setup(int t)
{
    // Every record is rewritten by guff_faces: polys is only emptied when
    // there is no model, and otherwise keeps its size.
    if (shapes.empty()) {
        polys.clear();
        return false;
    }
    const float time = m_effutime;
    halfw = (float)config::quality_reso[0] * 0.5f + guff_shift;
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
    // Four at a time, each lane in the grouping of the one-at-a-time tail.
    const __m128 m00 = _mm_set1_ps(m[0][0]), m10 = _mm_set1_ps(m[1][0]), m20 = _mm_set1_ps(m[2][0]),
                 m30 = _mm_set1_ps(m[3][0]), m01 = _mm_set1_ps(m[0][1]), m11 = _mm_set1_ps(m[1][1]),
                 m21 = _mm_set1_ps(m[2][1]), m31 = _mm_set1_ps(m[3][1]), m02 = _mm_set1_ps(m[0][2]),
                 m12 = _mm_set1_ps(m[1][2]), m22 = _mm_set1_ps(m[2][2]), m32 = _mm_set1_ps(m[3][2]);
    const __m128 vfocal = _mm_set1_ps(focal), vhalfw = _mm_set1_ps(halfw), vhalfh = _mm_set1_ps(halfh);
    size_t i = 0;
    for (; i + 4 <= nv; i += 4) {
        const float* pv = &attrib.vertices[3 * i];
        const __m128 x = _mm_setr_ps(pv[0], pv[3], pv[6], pv[9]), y = _mm_setr_ps(pv[1], pv[4], pv[7], pv[10]),
                     z = _mm_setr_ps(pv[2], pv[5], pv[8], pv[11]);
        const __m128 zv = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, m02), _mm_mul_ps(y, m12)),
                                     _mm_add_ps(_mm_mul_ps(z, m22), m32));
        const __m128 xv = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, m00), _mm_mul_ps(y, m10)),
                                     _mm_add_ps(_mm_mul_ps(z, m20), m30));
        const __m128 yv = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, m01), _mm_mul_ps(y, m11)),
                                     _mm_add_ps(_mm_mul_ps(z, m21), m31));
        const __m128 sx = _mm_add_ps(_mm_div_ps(_mm_mul_ps(xv, vfocal), zv), vhalfw);
        const __m128 sy = _mm_add_ps(_mm_div_ps(_mm_mul_ps(yv, vfocal), zv), vhalfh);
        float* out = &screen[i].x;
        _mm_storeu_ps(out, _mm_unpacklo_ps(sx, sy));
        _mm_storeu_ps(out + 4, _mm_unpackhi_ps(sx, sy));
    }
    for (; i < nv; i++) {
        const float* pv = &attrib.vertices[3 * i];
        const float x = pv[0], y = pv[1], z = pv[2];
        const float zv = (x * m[0][2] + y * m[1][2]) + (z * m[2][2] + m[3][2]);
        const float xv = (x * m[0][0] + y * m[1][0]) + (z * m[2][0] + m[3][0]);
        const float yv = (x * m[0][1] + y * m[1][1]) + (z * m[2][1] + m[3][1]);
        screen[i] = glm::tvec2<float>((xv * focal) / zv + halfw, (yv * focal) / zv + halfh);
    }
    // d > dim fails for NaN, which gets dim; min(d, 1) is d < 1 ? d : 1.
    const __m128 vlx = _mm_set1_ps(lx), vly = _mm_set1_ps(ly), vlz = _mm_set1_ps(lz), vdim = _mm_set1_ps(dim),
                 one = _mm_set1_ps(1.0f);
    for (i = 0; i + 4 <= nn; i += 4) {
        const float* pn = &attrib.normals[3 * i];
        const __m128 nx = _mm_setr_ps(pn[0], pn[3], pn[6], pn[9]), ny = _mm_setr_ps(pn[1], pn[4], pn[7], pn[10]),
                     nz = _mm_setr_ps(pn[2], pn[5], pn[8], pn[11]);
        const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vlx, nx), _mm_mul_ps(vly, ny)), _mm_mul_ps(vlz, nz));
        _mm_storeu_ps(&lights[i], _mm_blendv_ps(vdim, _mm_min_ps(d, one), _mm_cmpgt_ps(d, vdim)));
    }
    for (; i < nn; i++) {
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
