// mkhand.cpp -- generates data/handu.obj, the handgrid effect's hand model
//
// usage: mkhand OUTPUT.obj
// A right hand as a signed distance field: tapered capsules for the finger
// bones, a rounded box for the palm, a smooth minimum where they join. Surface
// nets turn the field into a closed mesh: one vertex per grid cell that the
// surface crosses, pulled onto the surface, one quad (two triangles) per grid
// edge that crosses it, wound counter-clockwise seen from outside. Normals
// are the field's gradient at each vertex.
// Deterministic: the program uses only correctly rounded operations (no
// library trigonometry) and fixed formatting, so every run on every machine
// writes the same bytes.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <map>
#include <queue>
#include <string>
#include <utility>
#include <vector>

struct vec3 {
    double x, y, z;
};

static vec3 operator+(vec3 a, vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
static vec3 operator-(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
static vec3 operator*(vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
static double dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static double length(vec3 a) { return sqrt(dot(a, a)); }
static vec3 normalize(vec3 a) { return a * (1.0 / length(a)); }
static vec3 cross(vec3 a, vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
static double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// Sine and cosine of an angle in degrees, |deg| <= 90, by their Taylor
// series: the same bits everywhere, unlike the C library's.
static double sindeg(double deg)
{
    double x = deg * (3.14159265358979323846 / 180.0), term = x, sum = x;
    for (int n = 1; n < 12; n++) {
        term = -term * x * x / ((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}
static double cosdeg(double deg)
{
    double x = deg * (3.14159265358979323846 / 180.0), term = 1, sum = 1;
    for (int n = 1; n < 12; n++) {
        term = -term * x * x / ((2 * n - 1) * (2 * n));
        sum += term;
    }
    return sum;
}

// ---------------------------------------------------------------------------
// Field primitives (negative inside)

// Polynomial smooth minimum: blends a and b over a band of width k.
static double smin(double a, double b, double k)
{
    double h = k - fabs(a - b);
    if (h <= 0)
        return a < b ? a : b;
    h /= k;
    return (a < b ? a : b) - h * h * k * 0.25;
}

static double sphere(vec3 p, vec3 c, double r) { return length(p - c) - r; }

// Capsule from a (radius ra) to b (radius rb), the hull of the two spheres.
static double roundcone(vec3 p, vec3 a, vec3 b, double ra, double rb)
{
    vec3 ba = b - a;
    double l2 = dot(ba, ba);
    double rr = ra - rb;
    double a2 = l2 - rr * rr;
    double il2 = 1.0 / l2;
    vec3 pa = p - a;
    double y = dot(pa, ba);
    double z = y - l2;
    vec3 q = pa * l2 - ba * y;
    double x2 = dot(q, q);
    double y2 = y * y * l2;
    double z2 = z * z * l2;
    double k = (rr > 0 ? 1 : rr < 0 ? -1 : 0) * rr * rr * x2;
    if ((z > 0 ? 1 : z < 0 ? -1 : 0) * a2 * z2 > k)
        return sqrt(x2 + z2) * il2 - rb;
    if ((y > 0 ? 1 : y < 0 ? -1 : 0) * a2 * y2 < k)
        return sqrt(x2 + y2) * il2 - ra;
    return (sqrt(x2 * a2 * il2) + y * rr) * il2 - ra;
}

// ---------------------------------------------------------------------------
// The hand, in centimetres: fingers along +y, the back of the hand facing +z,
// the palm -z, the thumb on the +x side, the wrist at the bottom.

struct finger_t {
    vec3 base;          // knuckle at the top of the palm
    double spread;      // degrees from +y, towards the thumb side
    double len[3];      // the three bones, knuckle to tip
    double rad[4];      // radius at the knuckle, the two joints and the tip
    double bend[3];     // flexion at the three joints, degrees towards the palm
};

// Index, middle, ring, little.
static const finger_t fingers[4] = {
    {{2.75, -0.4, 0.05}, 29.0, {4.2, 2.5, 2.0}, {0.98, 0.88, 0.80, 0.72}, {8, 16, 10}},
    {{0.9, 0.0, 0.05}, 4.0, {4.7, 2.9, 2.1}, {1.0, 0.9, 0.82, 0.74}, {9, 18, 11}},
    {{-0.9, -0.3, 0.05}, -22.0, {4.4, 2.7, 2.0}, {0.95, 0.85, 0.78, 0.71}, {11, 20, 12}},
    {{-2.6, -1.0, 0.05}, -46.0, {3.5, 2.0, 1.8}, {0.85, 0.76, 0.70, 0.64}, {14, 22, 14}},
};

struct bones_t {
    vec3 joint[4];      // knuckle, two joints, tip centre
    vec3 dorsal[4];     // unit vector towards the back of the finger at each joint
};

// Walks a finger from its base: each joint turns the bone direction d and the
// palm-side normal n about their common side axis.
static bones_t walkfinger(vec3 base, vec3 d, vec3 n, const double len[3], const double bend[3],
                          const double rad[4])
{
    bones_t b;
    b.joint[0] = base;
    b.dorsal[0] = n * -1.0;
    vec3 p = base;
    for (int j = 0; j < 3; j++) {
        double c = cosdeg(bend[j]), s = sindeg(bend[j]);
        vec3 d2 = d * c + n * s;
        vec3 n2 = n * c - d * s;
        d = d2;
        n = n2;
        // The tip's centre sits one radius short of the finger's length.
        double l = j == 2 ? len[j] - rad[3] : len[j];
        p = p + d * l;
        b.joint[j + 1] = p;
        b.dorsal[j + 1] = n * -1.0;
    }
    return b;
}

struct handbones_t {
    bones_t finger[4];
    bones_t thumb;
};

static const double thumb_len[3] = {4.2, 3.0, 2.5};
static const double thumb_rad[4] = {1.5, 1.15, 1.05, 0.92};
static const double thumb_bend[3] = {6, 12, 16};

static handbones_t makebones()
{
    handbones_t h;
    for (int i = 0; i < 4; i++) {
        const finger_t& f = fingers[i];
        vec3 d = {sindeg(f.spread), cosdeg(f.spread), 0};
        vec3 n = {0, 0, -1};
        h.finger[i] = walkfinger(f.base, d, n, f.len, f.bend, f.rad);
    }
    // The thumb leaves the heel of the palm outwards and up, turned a
    // little towards the palm, and curls across it.
    vec3 d = normalize({0.86, 0.42, -0.3});
    // n points from the thumb towards the palm side and the index finger.
    vec3 towards = {-0.6, 0.1, -0.8};
    vec3 n = normalize(towards - d * dot(towards, d));
    h.thumb = walkfinger({1.9, -6.9, -0.45}, d, n, thumb_len, thumb_bend, thumb_rad);
    return h;
}

static const handbones_t bones = makebones();

// One finger: three tapered bones, a small bump at each joint's back.
static double fingerfield(vec3 p, const bones_t& b, const double rad[4], double knuckle)
{
    double d = 1e9;
    for (int j = 0; j < 3; j++)
        d = smin(d, roundcone(p, b.joint[j], b.joint[j + 1], rad[j], rad[j + 1]), 0.2);
    for (int j = 0; j < 3; j++) {
        double r = rad[j] * (j == 0 ? knuckle : 0.86);
        vec3 c = b.joint[j] + b.dorsal[j] * (rad[j] - r + 0.08);
        d = smin(d, sphere(p, c, r), 0.35);
    }
    return d;
}

struct vec2 {
    double x, y;
};

// Distance in the plane to a convex polygon given counter-clockwise,
// negative inside.
static double polygon(double x, double y, const vec2* v, int n)
{
    double d2 = 1e18;
    bool inside = true;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        double ex = v[i].x - v[j].x, ey = v[i].y - v[j].y;
        double wx = x - v[j].x, wy = y - v[j].y;
        double t = clampd((wx * ex + wy * ey) / (ex * ex + ey * ey), 0, 1);
        double dx = wx - ex * t, dy = wy - ey * t;
        d2 = fmin(d2, dx * dx + dy * dy);
        if (ex * wy - ey * wx < 0)
            inside = false;
    }
    return inside ? -sqrt(d2) : sqrt(d2);
}

// A solid from an outline distance a and a depth distance b (both negative
// inside), its edges rounded by r.
static double extrude(double a, double b, double r)
{
    double qa = a + r, qb = b + r;
    double out = sqrt(fmax(qa, 0) * fmax(qa, 0) + fmax(qb, 0) * fmax(qb, 0));
    return out + fmin(fmax(qa, qb), 0) - r;
}

// The palm: a rounded slab on an outline that widens towards the knuckles,
// its back domed, thicker at the heel.
static const vec2 palm_outline[5] = {
    {-2.3, -7.3}, {1.8, -7.4}, {2.9, -4.0}, {2.7, -0.9}, {-2.5, -1.8},
};
static double palmfield(vec3 p)
{
    double a = polygon(p.x, p.y, palm_outline, 5) - 1.0;
    double heel = clampd(-(p.y + 1.0) / 7.0, 0, 1);
    double centre = 0.15 - 0.035 * p.x * p.x;
    double b = fabs(p.z - centre) - (1.1 + 0.2 * heel);
    return extrude(a, b, 0.85);
}

// Wrist: a short oval stub below the heel, cut square.
static double wristfield(vec3 p)
{
    double ox = p.x, oz = (p.z - 0.05) * 1.5;
    double a = (sqrt(ox * ox + oz * oz) - 2.55) / 1.25;
    double b = fabs(p.y + 9.5) - 1.3;
    return extrude(a, b, 0.8);
}

static double handfield(vec3 p)
{
    double d = palmfield(p);
    // Heel pad on the little-finger side of the palm.
    d = smin(d, roundcone(p, {-2.4, -7.4, -0.5}, {-2.8, -3.6, -0.45}, 1.1, 0.95), 1.0);
    for (int i = 0; i < 4; i++)
        d = smin(d, fingerfield(p, bones.finger[i], fingers[i].rad, 1.12), 1.0);
    // The thumb's first bone lies in the palm and makes its ball.
    d = smin(d, fingerfield(p, bones.thumb, thumb_rad, 1.0), 1.6);
    d = smin(d, wristfield(p), 1.4);
    return d;
}

// ---------------------------------------------------------------------------
// Placement in model units: the hand centred on the origin, scaled so that
// it reaches about half the screen's height at the effect's focal length (400
// pixels at 16 units: 25 pixels a unit at 1080 lines) while staying inside
// a radius of 12, four units short of the camera 16 units away.

static const vec3 design_lo = {-12, -16, -9};  // box around the design
static const vec3 design_hi = {12, 14, 9};
static const double design_step = 0.4;          // coarse pass that finds the hand's extent
static const double model_radius = 11.4;        // largest vertex distance wanted
static const double radius_limit = 12.0;        // never reached: the camera's margin
// The mesh's detail, in model units, grows with the radius: the grid of the
// surface nets and the longest edge decimation may make.
static const double grid_step = 0.3 * model_radius / 7.6;
static const size_t triangles = 2800;           // fewest after decimation
static const double max_edge = 0.6 * model_radius / 7.6;

struct placement_t {
    vec3 centre;    // design point at the model's origin
    double scale;   // model units per centimetre
};

// Model-space field.
static double field(vec3 m, const placement_t& pl)
{
    return handfield(m * (1.0 / pl.scale) + pl.centre) * pl.scale;
}

static vec3 gradient(vec3 m, const placement_t& pl)
{
    const double e = 1e-4;
    return {field({m.x + e, m.y, m.z}, pl) - field({m.x - e, m.y, m.z}, pl),
            field({m.x, m.y + e, m.z}, pl) - field({m.x, m.y - e, m.z}, pl),
            field({m.x, m.y, m.z + e}, pl) - field({m.x, m.y, m.z - e}, pl)};
}

// Moves p onto the surface along the gradient, a few Newton steps, each
// kept inside the box lo..hi.
static vec3 ontosurface(vec3 p, const placement_t& pl, vec3 lo, vec3 hi)
{
    for (int it = 0; it < 4; it++) {
        vec3 g = gradient(p, pl) * (1.0 / 2e-4);
        double g2 = dot(g, g);
        if (g2 < 1e-12)
            break;
        p = p - g * (field(p, pl) / g2);
        p = {clampd(p.x, lo.x, hi.x), clampd(p.y, lo.y, hi.y), clampd(p.z, lo.z, hi.z)};
    }
    return p;
}

struct mesh_t {
    std::vector<vec3> pos, normal;
    std::vector<int> tri;   // three vertex indices per face
};

// Surface nets over a grid of the given step covering the box lo..hi.
static mesh_t surfacenets(const placement_t& pl, vec3 lo, vec3 hi, double step)
{
    int n[3] = {(int)((hi.x - lo.x) / step) + 2, (int)((hi.y - lo.y) / step) + 2,
                (int)((hi.z - lo.z) / step) + 2};
    auto at = [&](int i, int j, int k) { return (size_t)(k * n[1] + j) * n[0] + i; };
    auto point = [&](int i, int j, int k) {
        return vec3{lo.x + i * step, lo.y + j * step, lo.z + k * step};
    };
    std::vector<double> f((size_t)n[0] * n[1] * n[2]);
    for (int k = 0; k < n[2]; k++)
        for (int j = 0; j < n[1]; j++)
            for (int i = 0; i < n[0]; i++)
                f[at(i, j, k)] = field(point(i, j, k), pl);

    mesh_t m;
    std::vector<int> cellvert(f.size(), -1);
    static const int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                     {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    static const int edge[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                    {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (int k = 0; k + 1 < n[2]; k++)
        for (int j = 0; j + 1 < n[1]; j++)
            for (int i = 0; i + 1 < n[0]; i++) {
                double v[8];
                int inside = 0;
                for (int c = 0; c < 8; c++) {
                    v[c] = f[at(i + corner[c][0], j + corner[c][1], k + corner[c][2])];
                    inside += v[c] < 0;
                }
                if (inside == 0 || inside == 8)
                    continue;
                // Mean of the edge crossings, then a few steps onto the
                // surface along the gradient, kept inside the cell.
                vec3 sum = {0, 0, 0};
                int crossings = 0;
                for (const auto& e : edge) {
                    double a = v[e[0]], b = v[e[1]];
                    if ((a < 0) == (b < 0))
                        continue;
                    double s = a / (a - b);
                    vec3 pa = point(i + corner[e[0]][0], j + corner[e[0]][1], k + corner[e[0]][2]);
                    vec3 pb = point(i + corner[e[1]][0], j + corner[e[1]][1], k + corner[e[1]][2]);
                    sum = sum + pa + (pb - pa) * s;
                    crossings++;
                }
                vec3 p = ontosurface(sum * (1.0 / crossings), pl, point(i, j, k),
                                     point(i + 1, j + 1, k + 1));
                cellvert[at(i, j, k)] = (int)m.pos.size();
                m.pos.push_back(p);
                m.normal.push_back(normalize(gradient(p, pl)));
            }

    // One quad per crossing grid edge, from the four cells around it. Seen
    // from the +axis side with the next two axes as right and up, the cells
    // (0,0), (-1,0), (-1,-1), (0,-1) run counter-clockwise.
    for (int k = 1; k + 1 < n[2]; k++)
        for (int j = 1; j + 1 < n[1]; j++)
            for (int i = 1; i + 1 < n[0]; i++) {
                double v0 = f[at(i, j, k)];
                for (int axis = 0; axis < 3; axis++) {
                    int s[3] = {i, j, k};
                    s[axis]++;
                    double v1 = f[at(s[0], s[1], s[2])];
                    if ((v0 < 0) == (v1 < 0))
                        continue;
                    int b = (axis + 1) % 3, c = (axis + 2) % 3;
                    int q[4];
                    static const int around[4][2] = {{0, 0}, {-1, 0}, {-1, -1}, {0, -1}};
                    for (int r = 0; r < 4; r++) {
                        int g[3] = {i, j, k};
                        g[b] += around[r][0];
                        g[c] += around[r][1];
                        q[r] = cellvert[at(g[0], g[1], g[2])];
                    }
                    // That order faces +axis, the outward side when the
                    // inside is at the low end; otherwise reverse it.
                    if (v1 < 0)
                        std::swap(q[1], q[3]);
                    // Split along the diagonal whose two triangles best
                    // face the way their corner normals do; in a tie, the
                    // shorter one.
                    auto facing = [&](int t0, int t1, int t2) {
                        vec3 fn = cross(m.pos[t1] - m.pos[t0], m.pos[t2] - m.pos[t0]);
                        double l = length(fn);
                        if (l <= 0)
                            return -1.0;
                        fn = fn * (1.0 / l);
                        return fmin(dot(fn, m.normal[t0]),
                                    fmin(dot(fn, m.normal[t1]), dot(fn, m.normal[t2])));
                    };
                    double f02 = fmin(facing(q[0], q[1], q[2]), facing(q[0], q[2], q[3]));
                    double f13 = fmin(facing(q[0], q[1], q[3]), facing(q[1], q[2], q[3]));
                    double d02 = length(m.pos[q[0]] - m.pos[q[2]]);
                    double d13 = length(m.pos[q[1]] - m.pos[q[3]]);
                    bool split02 = fabs(f02 - f13) > 0.05 ? f02 > f13 : d02 <= d13;
                    if (split02) {
                        m.tri.insert(m.tri.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
                    } else {
                        m.tri.insert(m.tri.end(), {q[0], q[1], q[3], q[1], q[2], q[3]});
                    }
                }
            }
    return m;
}

// ---------------------------------------------------------------------------
// Decimation: edge collapses in order of the quadric error they add, slivers
// first, until the target count is reached or no collapse is left. A collapse
// that would pinch the surface, fold a face, make a sliver or an edge longer
// than max_edge is skipped, so the mesh stays closed and smooth and its faces
// stay of much the same size: the effect's cells then fill evenly, and the
// hand shows as one blocky shape rather than with holes where the faces are
// large.

// Sum of squared distances to a set of planes, as the upper triangle of a
// symmetric 4x4 matrix.
struct quadric_t {
    double q[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

    void addplane(vec3 n, double d, double w)
    {
        const double v[10] = {n.x * n.x, n.x * n.y, n.x * n.z, n.x * d, n.y * n.y,
                              n.y * n.z, n.y * d,   n.z * n.z, n.z * d, d * d};
        for (int i = 0; i < 10; i++)
            q[i] += v[i] * w;
    }
    void add(const quadric_t& o)
    {
        for (int i = 0; i < 10; i++)
            q[i] += o.q[i];
    }
    double error(vec3 p) const
    {
        return q[0] * p.x * p.x + 2 * q[1] * p.x * p.y + 2 * q[2] * p.x * p.z + 2 * q[3] * p.x +
               q[4] * p.y * p.y + 2 * q[5] * p.y * p.z + 2 * q[6] * p.y + q[7] * p.z * p.z +
               2 * q[8] * p.z + q[9];
    }
};

static vec3 facenormal(vec3 a, vec3 b, vec3 c) { return cross(b - a, c - a); }

// 1 for an equilateral triangle, towards 0 for a sliver.
static double facequality(vec3 a, vec3 b, vec3 c)
{
    double l2 = dot(b - a, b - a) + dot(c - b, c - b) + dot(a - c, a - c);
    return l2 > 0 ? 4 * sqrt(3.0) * 0.5 * length(facenormal(a, b, c)) / l2 : 0;
}

struct collapse_t {
    double cost;
    int a, b;
    unsigned stamp_a, stamp_b;
    bool operator<(const collapse_t& o) const
    {
        // Cheapest first; ties by vertex numbers, so the order is fixed.
        if (cost != o.cost)
            return cost > o.cost;
        if (a != o.a)
            return a > o.a;
        return b > o.b;
    }
};

static const double min_quality = 0.3;      // sliver limit for new faces
static const double min_facing = 0.4;       // cosine between a new face and its corner normals

static mesh_t decimate(const mesh_t& in, const placement_t& pl, size_t target, double max_edge)
{
    mesh_t m = in;
    size_t nv = m.pos.size(), nf = m.tri.size() / 3, alive = nf;
    std::vector<bool> deadface(nf, false), deadvert(nv, false);
    std::vector<std::vector<int>> faces(nv);    // faces around each vertex
    std::vector<quadric_t> q(nv);
    std::vector<unsigned> stamp(nv, 0);
    for (size_t f = 0; f < nf; f++) {
        const int* t = &m.tri[3 * f];
        vec3 n = facenormal(m.pos[t[0]], m.pos[t[1]], m.pos[t[2]]);
        double area = length(n);
        if (area > 0)
            n = n * (1.0 / area);
        for (int j = 0; j < 3; j++) {
            faces[t[j]].push_back((int)f);
            q[t[j]].addplane(n, -dot(n, m.pos[t[0]]), area);
        }
    }
    auto neighbours = [&](int v) {
        std::vector<int> out;
        for (int f : faces[v])
            for (int j = 0; j < 3; j++)
                if (m.tri[3 * f + j] != v)
                    out.push_back(m.tri[3 * f + j]);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    };
    // Where a collapse of a and b would put the merged vertex (the end or
    // midpoint with the least error) and its cost: that error, plus a little
    // of the edge's length so that on flat stretches the short edges go first.
    auto place = [&](int a, int b, double* cost) {
        quadric_t sum = q[a];
        sum.add(q[b]);
        vec3 cand[3] = {m.pos[a], m.pos[b], (m.pos[a] + m.pos[b]) * 0.5};
        int best = 0;
        for (int c = 1; c < 3; c++)
            if (sum.error(cand[c]) < sum.error(cand[best]))
                best = c;
        *cost = sum.error(cand[best]) + 1e-4 * dot(m.pos[a] - m.pos[b], m.pos[a] - m.pos[b]);
        return cand[best];
    };
    std::priority_queue<collapse_t> heap;
    // Edges of slivers go first.
    auto push = [&](int a, int b) {
        if (a > b)
            std::swap(a, b);
        double cost;
        place(a, b, &cost);
        for (int f : faces[a]) {
            const int* t = &m.tri[3 * f];
            if ((t[0] == b || t[1] == b || t[2] == b) &&
                facequality(m.pos[t[0]], m.pos[t[1]], m.pos[t[2]]) < min_quality)
                cost -= 1;
        }
        heap.push({cost, a, b, stamp[a], stamp[b]});
    };
    for (size_t v = 0; v < nv; v++)
        for (int u : neighbours((int)v))
            if ((int)v < u)
                push((int)v, u);

    while (alive > target && !heap.empty()) {
        collapse_t c = heap.top();
        heap.pop();
        int a = c.a, b = c.b;
        if (deadvert[a] || deadvert[b] || stamp[a] != c.stamp_a || stamp[b] != c.stamp_b)
            continue;
        // The edge's two faces, and the link condition: a and b share
        // exactly the two vertices opposite the edge.
        std::vector<int> shared;
        for (int f : faces[a])
            for (int j = 0; j < 3; j++)
                if (m.tri[3 * f + j] == b)
                    shared.push_back(f);
        std::vector<int> na = neighbours(a), nb = neighbours(b), common;
        std::set_intersection(na.begin(), na.end(), nb.begin(), nb.end(), std::back_inserter(common));
        if (shared.size() != 2 || common.size() != 2)
            continue;
        double cost;
        vec3 reach = {max_edge, max_edge, max_edge};
        vec3 lo = {fmin(m.pos[a].x, m.pos[b].x), fmin(m.pos[a].y, m.pos[b].y), fmin(m.pos[a].z, m.pos[b].z)};
        vec3 hi = {fmax(m.pos[a].x, m.pos[b].x), fmax(m.pos[a].y, m.pos[b].y), fmax(m.pos[a].z, m.pos[b].z)};
        vec3 p = ontosurface(place(a, b, &cost), pl, lo - reach, hi + reach);
        vec3 pn = normalize(gradient(p, pl));
        // Every face that stays must keep its facing and shape.
        bool ok = true;
        for (int v : {a, b})
            for (int f : faces[v]) {
                if (!ok)
                    break;
                if (f == shared[0] || f == shared[1])
                    continue;
                vec3 old[3], now[3], vn[3];
                for (int j = 0; j < 3; j++) {
                    int w = m.tri[3 * f + j];
                    old[j] = m.pos[w];
                    now[j] = w == a || w == b ? p : m.pos[w];
                    vn[j] = w == a || w == b ? pn : m.normal[w];
                }
                vec3 n0 = facenormal(old[0], old[1], old[2]);
                vec3 n1 = facenormal(now[0], now[1], now[2]);
                if (length(n1) <= 0) {
                    ok = false;
                    break;
                }
                n1 = normalize(n1);
                // A sliver's old facing means little: only its new shape counts.
                if (length(n0) > 1e-6)
                    ok = dot(normalize(n0), n1) > 0.5;
                ok = ok && facequality(now[0], now[1], now[2]) > min_quality;
                for (int j = 0; j < 3 && ok; j++)
                    ok = dot(n1, vn[j]) > min_facing && length(now[j] - now[(j + 1) % 3]) <= max_edge;
            }
        if (!ok)
            continue;

        // Collapse b into a.
        for (int f : shared) {
            deadface[f] = true;
            alive--;
        }
        for (int f : faces[b])
            for (int j = 0; j < 3; j++)
                if (m.tri[3 * f + j] == b)
                    m.tri[3 * f + j] = a;
        std::vector<int> merged;
        for (int v : {a, b})
            for (int f : faces[v])
                if (!deadface[f])
                    merged.push_back(f);
        std::sort(merged.begin(), merged.end());
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        for (int w : common)
            faces[w].erase(std::remove_if(faces[w].begin(), faces[w].end(),
                                          [&](int f) { return deadface[f]; }),
                           faces[w].end());
        faces[a] = merged;
        faces[b].clear();
        deadvert[b] = true;
        m.pos[a] = p;
        m.normal[a] = pn;
        q[a].add(q[b]);
        stamp[a]++;
        for (int u : neighbours(a))
            push(a, u);
    }

    // Keep the living vertices in their old order, and the living faces
    // from the largest down: a cell of the effect draws only the first
    // faces that reach it, and large ones cover the most of it.
    mesh_t out;
    std::vector<int> renumber(nv, -1);
    for (size_t v = 0; v < nv; v++)
        if (!deadvert[v]) {
            renumber[v] = (int)out.pos.size();
            out.pos.push_back(m.pos[v]);
            out.normal.push_back(m.normal[v]);
        }
    std::vector<std::pair<double, int>> order;
    for (size_t f = 0; f < nf; f++)
        if (!deadface[f]) {
            const int* t = &m.tri[3 * f];
            order.push_back({-length(facenormal(m.pos[t[0]], m.pos[t[1]], m.pos[t[2]])), (int)f});
        }
    std::sort(order.begin(), order.end());
    for (const auto& o : order)
        for (int j = 0; j < 3; j++)
            out.tri.push_back(renumber[m.tri[3 * o.second + j]]);
    return out;
}

// ---------------------------------------------------------------------------
// Checks and output

// Six times the enclosed volume: positive for outward counter-clockwise faces.
static double signedvolume6(const mesh_t& m)
{
    double v = 0;
    for (size_t t = 0; t < m.tri.size(); t += 3)
        v += dot(m.pos[m.tri[t]], cross(m.pos[m.tri[t + 1]], m.pos[m.tri[t + 2]]));
    return v;
}

// Directed edges that are not matched by exactly one reverse edge: zero for
// a closed, consistently wound surface.
static int openedges(const mesh_t& m)
{
    std::map<std::pair<int, int>, int> edges;
    for (size_t t = 0; t < m.tri.size(); t += 3)
        for (int e = 0; e < 3; e++)
            ++edges[{m.tri[t + e], m.tri[t + (e + 1) % 3]}];
    int open = 0;
    for (const auto& e : edges) {
        auto back = edges.find({e.first.second, e.first.first});
        open += e.second != 1 || back == edges.end() || back->second != 1;
    }
    return open;
}

// Faces of no real area, or whose corner normals lean away from them.
static int badfaces(const mesh_t& m)
{
    int bad = 0;
    for (size_t t = 0; t < m.tri.size(); t += 3) {
        vec3 a = m.pos[m.tri[t]], b = m.pos[m.tri[t + 1]], c = m.pos[m.tri[t + 2]];
        vec3 n = facenormal(a, b, c);
        bool ok = facequality(a, b, c) > 0.01;
        for (int j = 0; j < 3; j++)
            ok = ok && dot(n, m.normal[m.tri[t + j]]) > 0;
        bad += !ok;
    }
    return bad;
}

// " x y z\n" with four decimals and no negative zero.
static void fmt(std::string& out, vec3 v)
{
    for (double c : {v.x, v.y, v.z}) {
        char buf[32];
        snprintf(buf, sizeof buf, " %.4f", c);
        out += strcmp(buf, " -0.0000") == 0 ? " 0.0000" : buf;
    }
    out += '\n';
}

static std::string objtext(const mesh_t& m)
{
    std::string s = "# handu.obj -- hand model written by tools/generators/mkhand.cpp\n";
    s += "o hand\n";
    for (const vec3& p : m.pos) {
        s += "v";
        fmt(s, p);
    }
    for (const vec3& n : m.normal) {
        s += "vn";
        fmt(s, n);
    }
    char buf[80];
    for (size_t t = 0; t < m.tri.size(); t += 3) {
        int a = m.tri[t] + 1, b = m.tri[t + 1] + 1, c = m.tri[t + 2] + 1;
        snprintf(buf, sizeof buf, "f %d//%d %d//%d %d//%d\n", a, a, b, b, c, c);
        s += buf;
    }
    return s;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: mkhand OUTPUT.obj\n");
        return 2;
    }
    // A coarse pass in centimetres finds the hand's box; its centre goes to
    // the origin and its farthest point to the wanted radius.
    mesh_t coarse = surfacenets({{0, 0, 0}, 1.0}, design_lo, design_hi, design_step);
    vec3 blo = coarse.pos[0], bhi = coarse.pos[0];
    for (const vec3& p : coarse.pos) {
        blo = {fmin(blo.x, p.x), fmin(blo.y, p.y), fmin(blo.z, p.z)};
        bhi = {fmax(bhi.x, p.x), fmax(bhi.y, p.y), fmax(bhi.z, p.z)};
    }
    placement_t pl;
    pl.centre = (blo + bhi) * 0.5;
    double far = 0;
    for (const vec3& p : coarse.pos)
        far = fmax(far, length(p - pl.centre));
    pl.scale = model_radius / far;
    // Where the surface passes a cell twice (a saddle in a crease) the
    // nets pinch it; shifting the grid by a fraction of a step moves the
    // cells off such places.
    mesh_t fine;
    for (int shift = 0; shift < 16; shift++) {
        vec3 margin = vec3{2, 2, 2} * grid_step + vec3{0.37, 0.61, 0.23} * (grid_step * shift / 16.0);
        fine = surfacenets(pl, (blo - pl.centre) * pl.scale - margin,
                           (bhi - pl.centre) * pl.scale + margin, grid_step);
        if (openedges(fine) == 0)
            break;
    }
    mesh_t m = decimate(fine, pl, triangles, max_edge);

    double radius = 0;
    for (const vec3& p : m.pos)
        radius = length(p) > radius ? length(p) : radius;
    if (openedges(m) > 0 || signedvolume6(m) <= 0 || radius >= radius_limit || badfaces(m) > 0) {
        fprintf(stderr, "mkhand: bad mesh (open edges %d, volume %.3f, radius %.3f, bad faces %d)\n",
                openedges(m), signedvolume6(m) / 6, radius, badfaces(m));
        return 1;
    }
    std::string text = objtext(m);
    // Written beside the target and renamed over it, so a failed write
    // leaves the old file as it was.
    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* out = fopen(tmp.c_str(), "wb");
    bool written = out && fwrite(text.data(), 1, text.size(), out) == text.size();
    if (out && fclose(out) != 0)
        written = false;
    if (!written || rename(tmp.c_str(), argv[1]) != 0) {
        fprintf(stderr, "mkhand: cannot write %s: %s\n", argv[1], strerror(errno));
        remove(tmp.c_str());
        return 1;
    }
    fprintf(stderr, "mkhand: %s: %zu vertices, %zu triangles, radius %.3f\n", argv[1],
            m.pos.size(), m.tri.size() / 3, radius);
    return 0;
}
