// mkrotosatimage.cpp -- generates the rotosat effect's 512x512 test card, for the frame tests
//
// usage: mkrotosatimage OUTPUT.jpg
// Deterministic: the same program writes the same file. Strong colours and
// single-pixel detail, so the box filter's blur where the warp minifies and
// its sharp texels where it magnifies are both plain to see.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <stb_image_write.h>

static const int side = 512;
// Above 90 stb's encoder keeps full-resolution chroma, so the one-pixel
// colour detail survives the encoding.
static const int jpeg_quality = 95;

struct rgb_t {
    double r, g, b;
};

// Fully saturated hue, h in turns.
static rgb_t hue(double h)
{
    h = (h - floor(h)) * 6.0;
    double f = h - floor(h);
    switch ((int)h) {
    case 0: return {1, f, 0};
    case 1: return {1 - f, 1, 0};
    case 2: return {0, 1, f};
    case 3: return {0, 1 - f, 1};
    case 4: return {f, 0, 1};
    default: return {1, 0, 1 - f};
    }
}

static rgb_t mix(rgb_t a, rgb_t b, double s)
{
    return {a.r + (b.r - a.r) * s, a.g + (b.g - a.g) * s, a.b + (b.b - a.b) * s};
}

static rgb_t texel(int x, int y)
{
    const double pi = 3.14159265358979323846;
    double cx = x - side / 2 + 0.5, cy = y - side / 2 + 0.5;
    double radius = sqrt(cx * cx + cy * cy);
    // Colour wheel around the centre.
    rgb_t c = hue(atan2(cy, cx) / (2 * pi) + radius / 700.0);

    // 64-pixel cells: every other cell carries one-pixel stripes, vertical,
    // horizontal or diagonal by cell, which average to a flat tone when minified.
    int cell = (x / 64) + (y / 64) * 8;
    if (((x / 64) + (y / 64)) & 1) {
        bool on;
        switch (cell % 3) {
        case 0: on = x & 1; break;
        case 1: on = y & 1; break;
        default: on = ((x + y) & 3) < 2; break;
        }
        c = on ? mix(c, {1, 1, 1}, 0.8) : mix(c, {0, 0, 0}, 0.8);
    }

    // A zone plate in the middle: rings that get finer outwards.
    if (radius < 120) {
        double ring = 0.5 + 0.5 * cos(pi * radius * radius / 240.0);
        c = mix({0.05, 0.0, 0.3}, {1.0, 0.9, 0.1}, ring);
    }

    // Four solid discs with white rims, one per quadrant.
    static const struct {
        double x, y;
        rgb_t c;
    } discs[] = {
        {112, 112, {1, 0, 0}}, {400, 112, {0, 0.9, 0}},
        {112, 400, {0, 0.2, 1}}, {400, 400, {1, 0.85, 0}},
    };
    for (const auto& d : discs) {
        double dr = sqrt((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y));
        if (dr < 36)
            c = d.c;
        else if (dr < 40)
            c = {1, 1, 1};
    }

    // A black grid every 32 pixels, two pixels wide, and a one-pixel white
    // frame at the texture's edges to show the wrap seam.
    if ((x & 31) < 2 || (y & 31) < 2)
        c = {0, 0, 0};
    if (x == 0 || y == 0 || x == side - 1 || y == side - 1)
        c = {1, 1, 1};
    return c;
}

static uint8_t byte(double v)
{
    v = v < 0 ? 0 : v > 1 ? 1 : v;
    return (uint8_t)lround(v * 255.0);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT.jpg\n", argv[0]);
        return 1;
    }
    std::vector<uint8_t> rgb(side * side * 3);
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            rgb_t c = texel(x, y);
            uint8_t* p = &rgb[(y * side + x) * 3];
            p[0] = byte(c.r);
            p[1] = byte(c.g);
            p[2] = byte(c.b);
        }
    }
    if (!stbi_write_jpg(argv[1], side, side, 3, rgb.data(), jpeg_quality)) {
        fprintf(stderr, "mkrotosatimage: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
