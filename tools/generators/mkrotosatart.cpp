// mkrotosatart.cpp -- generates data/rotosat.jpg, the 512x512 picture the rotosat effect rotates, zooms and bends
//
// usage: mkrotosatart OUTPUT.jpg
// Deterministic: integer hashing, no library random numbers, so the same
// program writes the same file. Everything is periodic over the 512-texel
// square, so the picture tiles without a seam: the noise lives on a lattice
// that wraps, and the shapes measure their distances around the torus.
//
// The picture: a gold rosette in the middle and a jade ring on the corners
// (which meet into a second emblem when tiled), embossed and lit from the top
// left, over a warm-to-cool nebula with a few soft stars. Edges are soft
// ramps a few texels wide, so nothing aliases where the effect magnifies.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <stb_image_write.h>

static const int side = 512;
// Above 90 the encoder keeps full-resolution chroma.
static const int jpeg_quality = 95;
// Samples per texel along each axis for the albedo and height.
static const int supersample = 3;
static const double pi = 3.14159265358979323846;

struct rgb_t {
    double r, g, b;
};

static rgb_t operator+(rgb_t a, rgb_t b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
static rgb_t operator*(rgb_t a, double s) { return {a.r * s, a.g * s, a.b * s}; }

static rgb_t mix(rgb_t a, rgb_t b, double s) { return a + (b + a * -1.0) * s; }

static rgb_t hex(uint32_t c)
{
    return {((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0};
}

static double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

static double smoothstep(double a, double b, double v)
{
    double s = clamp01((v - a) / (b - a));
    return s * s * (3 - 2 * s);
}

// A colour ramp through evenly spaced stops, s in [0, 1].
static rgb_t ramp(const rgb_t* stops, int n, double s)
{
    s = clamp01(s) * (n - 1);
    int i = (int)s;
    if (i >= n - 1)
        return stops[n - 1];
    return mix(stops[i], stops[i + 1], smoothstep(0, 1, s - i));
}

// ---------------------------------------------------------------------------
// Periodic noise

static uint32_t hash(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}

// Unit gradients, one per low byte of a lattice hash.
struct gradients_t {
    double x[256], y[256];
    gradients_t()
    {
        for (int k = 0; k < 256; k++) {
            x[k] = cos(k * 2 * pi / 256);
            y[k] = sin(k * 2 * pi / 256);
        }
    }
};
static const gradients_t gradients;

// Gradient noise on a lattice of period x period cells spanning the square;
// x and y in texels. About -1..1.
static double noise(double x, double y, int period, uint32_t seed)
{
    double fx = x / side * period, fy = y / side * period;
    double ix = floor(fx), iy = floor(fy);
    double tx = fx - ix, ty = fy - iy;
    auto grad = [&](int cx, int cy, double dx, double dy) {
        uint32_t cxw = (uint32_t)(((cx % period) + period) % period);
        uint32_t cyw = (uint32_t)(((cy % period) + period) % period);
        uint32_t k = hash(cxw, cyw, seed) & 255;
        return gradients.x[k] * dx + gradients.y[k] * dy;
    };
    auto fade = [](double t) { return t * t * t * (t * (t * 6 - 15) + 10); };
    int cx = (int)ix, cy = (int)iy;
    double n00 = grad(cx, cy, tx, ty), n10 = grad(cx + 1, cy, tx - 1, ty);
    double n01 = grad(cx, cy + 1, tx, ty - 1), n11 = grad(cx + 1, cy + 1, tx - 1, ty - 1);
    double u = fade(tx), v = fade(ty);
    double top = n00 + (n10 - n00) * u, bottom = n01 + (n11 - n01) * u;
    return 1.4 * (top + (bottom - top) * v);
}

// Octaves from period base upwards, each twice as fine and half as strong.
static double fbm(double x, double y, int base, int octaves, uint32_t seed)
{
    double sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves; o++, base *= 2, amp *= 0.5) {
        sum += amp * noise(x, y, base, seed + o);
        norm += amp;
    }
    return sum / norm;
}

// Offset from c to p around the torus, each component in [-side/2, side/2).
static void wrapdelta(double px, double py, double cx, double cy, double& dx, double& dy)
{
    dx = px - cx;
    dy = py - cy;
    dx -= side * floor(dx / side + 0.5);
    dy -= side * floor(dy / side + 0.5);
}

// ---------------------------------------------------------------------------
// The picture: albedo, height (for the relief) and shine (specular share)

struct sample_t {
    rgb_t albedo;
    double height;
    double shine;
};

static const rgb_t corona[] = {hex(0x1b1f55), hex(0x4a2266), hex(0x8e2f6e), hex(0xd2565e),
                               hex(0xf39a5c), hex(0xffd58a)};
static const rgb_t deepsea[] = {hex(0x0b1a33), hex(0x12385a), hex(0x1d6478), hex(0x4fa3a0)};
static const rgb_t gold[] = {hex(0x5a2f0e), hex(0xa86a1c), hex(0xe3a83a), hex(0xffe08a)};
static const rgb_t jade[] = {hex(0x0c3b3a), hex(0x1f7a6a), hex(0x5cc2a0), hex(0xc8f0d0)};
static const rgb_t ruby = hex(0xb01e3c);

static sample_t background(double x, double y)
{
    // Domain-warped clouds: the warp is periodic, so the result is too.
    double wx = 60 * fbm(x, y, 3, 3, 11), wy = 60 * fbm(x, y, 3, 3, 23);
    double n = fbm(x + wx, y + wy, 2, 6, 37);
    double m = fbm(x - wy, y + wx, 4, 4, 53);
    // A warm corona around the rosette, with soft streamers; deep space
    // towards the edges, where the tiles meet.
    double dx, dy;
    wrapdelta(x, y, side / 2, side / 2, dx, dy);
    double r = sqrt(dx * dx + dy * dy), a = atan2(dy, dx);
    double glow = exp(-(r / 200) * (r / 200));
    double rays = 0.5 + 0.5 * cos(12 * a + 3 * m);
    double heat = 0.5 * n + 2.0 * glow * (0.6 + 0.5 * rays) - 0.35;
    double cloud = smoothstep(0.0, 0.3, heat);
    rgb_t space = ramp(deepsea, 4, 0.25 + 0.7 * m + 0.25 * n);
    rgb_t c = mix(space, ramp(corona, 6, heat), cloud);
    // Soft stars: one candidate in every fourth 32-texel cell, a Gaussian glow
    // a texel or two wide; only the cells next to this one reach it.
    const int cell = 32, cells = side / cell;
    double star = 0;
    for (int j = -1; j <= 1; j++) {
        for (int i = -1; i <= 1; i++) {
            int cx = ((int)floor(x / cell) + i + cells) % cells, cy = ((int)floor(y / cell) + j + cells) % cells;
            uint32_t h = hash(cx, cy, 97);
            if ((h & 3) != 0)
                continue;
            double sx, sy;
            wrapdelta(x, y, cx * cell + (h >> 8 & 31), cy * cell + (h >> 16 & 31), sx, sy);
            double size = 1.0 + (h >> 24 & 3) * 0.5;
            star += exp(-(sx * sx + sy * sy) / (2 * size * size)) * (0.5 + (h >> 26 & 3) * 0.15);
        }
    }
    c = mix(c, hex(0xfff4dc), clamp01(star) * (1 - 0.7 * cloud));
    return {c, 0.08 * n, 0.05};
}

// The gold rosette in the middle: eight petals with a ridge each, a bead
// ring, a groove, a domed ruby core.
static void rosette(double x, double y, sample_t& s)
{
    double dx, dy;
    wrapdelta(x, y, side / 2, side / 2, dx, dy);
    double r = sqrt(dx * dx + dy * dy), a = atan2(dy, dx);
    double edge = 150 + 34 * cos(8 * a) + 6 * cos(16 * a);
    double inside = smoothstep(-1.5, 1.5, edge - r);
    if (inside <= 0)
        return;
    double bevel = smoothstep(0, 16, edge - r);
    double h = 0.6 * bevel + 0.35 * (1 - (r / edge) * (r / edge));
    h -= 0.35 * exp(-(r - 92) * (r - 92) / 18.0);                  // groove
    double beads = 0;
    for (int k = 0; k < 16; k++) {
        double ba = k * 2 * pi / 16 + pi / 16;
        double bx = dx - 118 * cos(ba), by = dy - 118 * sin(ba);
        beads += exp(-(bx * bx + by * by) / 50.0);
    }
    h += 0.45 * beads;
    // A ridge down the middle of each petal, from outside the beads to the tip.
    double across = r * sin(remainder(a, pi / 4));
    double ridge = exp(-across * across / 12.0) * smoothstep(128, 145, r) * smoothstep(0, 12, edge - r);
    h += 0.3 * ridge;
    double grain = fbm(x, y, 16, 3, 71);
    rgb_t c = ramp(gold, 4, 0.55 + 0.25 * grain + 0.3 * beads + 0.15 * ridge - 0.2 * (r / edge));
    double core = smoothstep(-1.5, 1.5, 44 - r);
    h += (0.4 * smoothstep(0, 10, 44 - r) + 1.6 * (1 - (r / 44) * (r / 44))) * core;
    c = mix(c, mix(ruby, hex(0xff7a6a), 0.4 * (1 - r / 44)), core);
    s.albedo = mix(s.albedo, c, inside);
    s.height = s.height + (h + 0.2 - s.height) * inside;
    s.shine = s.shine + (0.9 - s.shine) * inside;
}

// The jade ring on the corners, whole when the picture is tiled, with a gold
// stud on each of its six lobes.
static void ring(double x, double y, sample_t& s)
{
    double dx, dy;
    wrapdelta(x, y, 0, 0, dx, dy);
    double r = sqrt(dx * dx + dy * dy), a = atan2(dy, dx);
    double outer = 96 + 8 * cos(6 * a), inner = 58;
    double inside = smoothstep(-1.5, 1.5, outer - r) * smoothstep(-1.5, 1.5, r - inner);
    if (inside <= 0)
        return;
    double mid = (outer + inner) / 2, half = (outer - inner) / 2;
    double h = 0.6 * (1 - pow((r - mid) / half, 2)) + 0.2;
    rgb_t c = ramp(jade, 4, 0.45 + 0.35 * fbm(x, y, 12, 3, 83) + 0.2 * (1 - fabs(r - mid) / half));
    double stud = 0;
    for (int k = 0; k < 6; k++) {
        double sx = dx - 82 * cos(k * pi / 3), sy = dy - 82 * sin(k * pi / 3);
        stud += smoothstep(-1.2, 1.2, 7 - sqrt(sx * sx + sy * sy));
        h += 0.35 * exp(-(sx * sx + sy * sy) / 30.0);
    }
    c = mix(c, ramp(gold, 4, 0.75), clamp01(stud));
    s.albedo = mix(s.albedo, c, inside);
    s.height = s.height + (h - s.height) * inside;
    s.shine = s.shine + (0.7 + 0.2 * clamp01(stud) - s.shine) * inside;
}

static sample_t picture(double x, double y)
{
    sample_t s = background(x, y);
    rosette(x, y, s);
    ring(x, y, s);
    return s;
}

// ---------------------------------------------------------------------------
// Lighting: the height field's slope, wrapped, lit from the top left

static rgb_t lit(const std::vector<sample_t>& img, int x, int y)
{
    auto at = [&](int i, int j) -> const sample_t& { return img[((j & (side - 1)) * side) + (i & (side - 1))]; };
    const sample_t& s = at(x, y);
    const double relief = 9.0;
    double gx = (at(x + 1, y).height - at(x - 1, y).height) * 0.5 * relief;
    double gy = (at(x, y + 1).height - at(x, y - 1).height) * 0.5 * relief;
    double nx = -gx, ny = -gy, nz = 1, nl = sqrt(nx * nx + ny * ny + nz * nz);
    nx /= nl, ny /= nl, nz /= nl;
    const double lx = -0.5, ly = -0.6, lz = 0.62;
    double ll = sqrt(lx * lx + ly * ly + lz * lz);
    double diffuse = (nx * lx + ny * ly + nz * lz) / ll;
    diffuse = diffuse < 0 ? 0 : diffuse;
    // Half vector between the light and a viewer straight above.
    double hx = lx / ll, hy = ly / ll, hz = lz / ll + 1, hl = sqrt(hx * hx + hy * hy + hz * hz);
    double specular = (nx * hx + ny * hy + nz * hz) / hl;
    specular = specular < 0 ? 0 : pow(specular, 30);
    double flat = lz / ll;   // diffuse of a level surface: keep its brightness
    rgb_t c = s.albedo * (0.3 + 0.7 * diffuse / flat);
    return c + mix(hex(0xffffff), s.albedo, 0.3) * (specular * s.shine * 0.8);
}

static uint8_t byte(double v) { return (uint8_t)lround(clamp01(v) * 255.0); }

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT.jpg\n", argv[0]);
        return 1;
    }
    std::vector<sample_t> img(side * side);
    // Rows in parallel: every texel depends only on its own position.
#pragma omp parallel for schedule(dynamic, 8)
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            sample_t sum = {{0, 0, 0}, 0, 0};
            for (int j = 0; j < supersample; j++)
                for (int i = 0; i < supersample; i++) {
                    sample_t s = picture(x + (i + 0.5) / supersample, y + (j + 0.5) / supersample);
                    sum.albedo = sum.albedo + s.albedo;
                    sum.height += s.height;
                    sum.shine += s.shine;
                }
            double w = 1.0 / (supersample * supersample);
            img[y * side + x] = {sum.albedo * w, sum.height * w, sum.shine * w};
        }
    }
    std::vector<uint8_t> rgb(side * side * 3);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            rgb_t c = lit(img, x, y);
            uint8_t* p = &rgb[(y * side + x) * 3];
            p[0] = byte(c.r);
            p[1] = byte(c.g);
            p[2] = byte(c.b);
        }
    if (!stbi_write_jpg(argv[1], side, side, 3, rgb.data(), jpeg_quality)) {
        fprintf(stderr, "mkrotosatart: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
