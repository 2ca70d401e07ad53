// mkpattern.cpp -- generates data/pattern1.png, the 16x16 tile of the scrolling pattern margins
//
// usage: mkpattern OUTPUT.png
// Deterministic: the same program writes the same file. One bevelled stud per
// tile on a dark groove, with a small diamond where four tiles meet; every
// shape is measured on the torus, so the tile repeats without a seam.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <stb_image_write.h>

static const int side = 16;
// Samples per pixel along each axis: edges are anti-aliased, not stair-stepped.
static const int supersample = 4;

struct rgb_t {
    double r, g, b;
};

static rgb_t mix(rgb_t a, rgb_t b, double s)
{
    return {a.r + (b.r - a.r) * s, a.g + (b.g - a.g) * s, a.b + (b.b - a.b) * s};
}

// Offset from the nearest copy of c, on the tile's torus.
static double wrap(double d)
{
    return d - side * floor(d / side + 0.5);
}

// Signed distance to a square of half side h with corners rounded by r.
static double rounded_square(double dx, double dy, double h, double r)
{
    double qx = fabs(dx) - (h - r), qy = fabs(dy) - (h - r);
    double ox = qx > 0 ? qx : 0, oy = qy > 0 ? qy : 0;
    double in = qx > qy ? qx : qy;
    return sqrt(ox * ox + oy * oy) + (in < 0 ? in : 0) - r;
}

// Colour at a point of the tile (pixel units, 0 <= x, y < 16).
static rgb_t sample(double x, double y)
{
    const rgb_t groove = {0.06, 0.04, 0.16};
    const rgb_t face = {0.22, 0.34, 0.78};
    const rgb_t light = {0.62, 0.86, 1.00};
    const rgb_t shade = {0.08, 0.12, 0.38};
    const rgb_t gem = {1.00, 0.72, 0.16};

    // The stud: a rounded square centred in the tile, 12 pixels across.
    double dx = wrap(x - 8.0), dy = wrap(y - 8.0);
    double d = rounded_square(dx, dy, 6.0, 2.5);
    // The diamond on the tile corner, shared by four tiles.
    double cx = wrap(x), cy = wrap(y);
    double diamond = fabs(cx) + fabs(cy) - 2.5;

    if (diamond < 0)
        return mix(gem, {1, 1, 1}, diamond < -1.5 ? 0.6 : 0.0);
    if (d >= 0)
        return groove;
    // Bevel 2 pixels wide: lit where the rim faces up and left.
    double rim = -d;
    if (rim < 2.0) {
        double facing = (-dx - dy) / (fabs(dx) + fabs(dy) + 1e-9);
        return facing > 0 ? mix(face, light, facing) : mix(face, shade, -facing);
    }
    // Flat top with a soft highlight towards the upper left.
    double glow = 1.0 - sqrt((dx + 2) * (dx + 2) + (dy + 2) * (dy + 2)) / 6.0;
    return mix(face, light, glow > 0 ? glow * 0.35 : 0.0);
}

static uint8_t byte(double v)
{
    v = v < 0 ? 0 : v > 1 ? 1 : v;
    return (uint8_t)lround(v * 255.0);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 1;
    }
    std::vector<uint8_t> rgb(side * side * 3);
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            rgb_t sum = {0, 0, 0};
            for (int sy = 0; sy < supersample; sy++) {
                for (int sx = 0; sx < supersample; sx++) {
                    rgb_t c = sample(x + (sx + 0.5) / supersample, y + (sy + 0.5) / supersample);
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                }
            }
            const double n = supersample * supersample;
            uint8_t* p = &rgb[(y * side + x) * 3];
            p[0] = byte(sum.r / n);
            p[1] = byte(sum.g / n);
            p[2] = byte(sum.b / n);
        }
    }
    if (!stbi_write_png(argv[1], side, side, 3, rgb.data(), side * 3)) {
        fprintf(stderr, "mkpattern: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
