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
#include <map>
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

// Box of half extents b with edges rounded by r, centred on the origin.
static double roundbox(vec3 p, vec3 b, double r)
{
    vec3 q = {fabs(p.x) - b.x, fabs(p.y) - b.y, fabs(p.z) - b.z};
    vec3 o = {q.x > 0 ? q.x : 0, q.y > 0 ? q.y : 0, q.z > 0 ? q.z : 0};
    double in = q.x > q.y ? (q.x > q.z ? q.x : q.z) : (q.y > q.z ? q.y : q.z);
    return length(o) + (in < 0 ? in : 0) - r;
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
    {{2.65, -0.35, 0.0}, 29.0, {4.2, 2.5, 2.0}, {0.92, 0.82, 0.75, 0.68}, {8, 16, 10}},
    {{0.88, 0.05, 0.0}, 4.0, {4.7, 2.9, 2.1}, {0.95, 0.85, 0.77, 0.70}, {9, 18, 11}},
    {{-0.88, -0.2, 0.0}, -22.0, {4.4, 2.7, 2.0}, {0.9, 0.8, 0.73, 0.67}, {11, 20, 12}},
    {{-2.55, -0.85, 0.0}, -46.0, {3.5, 2.0, 1.8}, {0.8, 0.71, 0.65, 0.6}, {14, 22, 14}},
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

static const double thumb_len[3] = {3.9, 3.1, 2.5};
static const double thumb_rad[4] = {1.35, 1.08, 0.98, 0.86};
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
    h.thumb = walkfinger({2.2, -6.6, -0.35}, d, n, thumb_len, thumb_bend, thumb_rad);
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

// The palm: a rounded slab, wider at the knuckles than at the heel, its
// back slightly domed and its inside slightly cupped.
static double palmfield(vec3 p)
{
    const double cy = -4.6;                     // centre of the slab
    double t = clampd((p.y - cy) / 4.4, -1, 1); // -1 at the heel, 1 at the knuckles
    double widen = 1.0 + 0.07 * t;
    vec3 q = {p.x / widen - 0.05, p.y - cy, p.z + 0.045 * p.x * p.x - 0.1};
    double d = roundbox(q, {3.25, 4.05, 0.62}, 0.75);
    return d * widen;
}

static double handfield(vec3 p)
{
    double d = palmfield(p);
    // Ball of the thumb along the heel on the thumb side.
    d = smin(d, roundcone(p, {1.6, -8.0, -0.55}, {2.9, -5.0, -0.75}, 1.45, 1.25), 1.2);
    // Heel pad on the little-finger side.
    d = smin(d, roundcone(p, {-2.4, -7.9, -0.45}, {-2.6, -3.8, -0.4}, 1.1, 0.95), 0.9);
    for (int i = 0; i < 4; i++)
        d = smin(d, fingerfield(p, bones.finger[i], fingers[i].rad, 1.12), 0.75);
    d = smin(d, fingerfield(p, bones.thumb, thumb_rad, 1.0), 1.0);
    // Wrist: a short, flattened stub below the heel.
    vec3 w = {p.x, p.y, p.z * 1.3 + 0.2};
    d = smin(d, roundcone(w, {0.0, -8.6, 0.0}, {0.0, -10.2, 0.0}, 2.5, 2.3) / 1.3, 1.4);
    return d;
}

// ---------------------------------------------------------------------------
// Placement in model units: the hand centred on the origin, scaled so that
// it stays well inside a radius of 8.

static const vec3 design_lo = {-8, -14, -5};   // box around the design
static const vec3 design_hi = {10, 13, 5};
static const double design_step = 0.4;          // coarse pass that finds the hand's extent
static const double model_radius = 7.6;         // largest vertex distance wanted
static const double grid_step = 0.46;           // model units; sets the triangle count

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
                vec3 p = sum * (1.0 / crossings);
                vec3 c0 = point(i, j, k), c1 = point(i + 1, j + 1, k + 1);
                for (int it = 0; it < 4; it++) {
                    vec3 g = gradient(p, pl) * (1.0 / 2e-4);
                    double g2 = dot(g, g);
                    if (g2 < 1e-12)
                        break;
                    p = p - g * (field(p, pl) / g2);
                    p = {clampd(p.x, c0.x, c1.x), clampd(p.y, c0.y, c1.y), clampd(p.z, c0.z, c1.z)};
                }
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
                    // Inside at the low end: the surface faces +axis.
                    if (v1 < 0)
                        std::swap(q[1], q[3]);
                    // Split along the shorter diagonal.
                    double d02 = length(m.pos[q[0]] - m.pos[q[2]]);
                    double d13 = length(m.pos[q[1]] - m.pos[q[3]]);
                    if (d02 <= d13) {
                        m.tri.insert(m.tri.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
                    } else {
                        m.tri.insert(m.tri.end(), {q[0], q[1], q[3], q[1], q[2], q[3]});
                    }
                }
            }
    return m;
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

// Every directed edge once, and its reverse once: a closed, consistently
// wound surface.
static bool closed(const mesh_t& m)
{
    std::map<std::pair<int, int>, int> edges;
    for (size_t t = 0; t < m.tri.size(); t += 3)
        for (int e = 0; e < 3; e++)
            if (++edges[{m.tri[t + e], m.tri[t + (e + 1) % 3]}] > 1)
                return false;
    for (const auto& e : edges)
        if (!edges.count({e.first.second, e.first.first}))
            return false;
    return true;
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
    std::string s = "# handu.obj -- hand model written by tools/mkhand.cpp\n";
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
    vec3 margin = {2 * grid_step, 2 * grid_step, 2 * grid_step};
    mesh_t m = surfacenets(pl, (blo - pl.centre) * pl.scale - margin,
                           (bhi - pl.centre) * pl.scale + margin, grid_step);

    double radius = 0;
    for (const vec3& p : m.pos)
        radius = length(p) > radius ? length(p) : radius;
    if (!closed(m) || signedvolume6(m) <= 0 || radius >= 8) {
        fprintf(stderr, "mkhand: bad mesh (closed %d, volume %.3f, radius %.3f)\n", closed(m),
                signedvolume6(m) / 6, radius);
        return 1;
    }
    std::string text = objtext(m);
    FILE* out = fopen(argv[1], "wb");
    bool written = out && fwrite(text.data(), 1, text.size(), out) == text.size();
    if (out && fclose(out) != 0)
        written = false;
    if (!written) {
        fprintf(stderr, "mkhand: cannot write %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    fprintf(stderr, "mkhand: %s: %zu vertices, %zu triangles, radius %.3f\n", argv[1],
            m.pos.size(), m.tri.size() / 3, radius);
    return 0;
}
