// test_softtex.cpp -- textures decoded from files ImageMagick writes, and their reload on change
#include "asset.h"
#include "softtex.h"
#include "testroot.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>


namespace {

// A texture as a plug-in holds it (every field zero).
struct tex_t : softtex_t {
    tex_t() : softtex_t() {}
};


// convert ARGS FORMAT:OUT
void convert(const std::string& args, const std::string& format, const std::string& out)
{
    std::string cmd = std::string(MAGICK_CONVERT) + " " + args + " '" + format + ":" + out + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

// An image whose top rows, left half, are colour a and the rest colour b.
std::string two_colours(int w, int h, int top, const char* a, const char* b)
{
    char buf[256];
    int n = snprintf(buf, sizeof buf, "-size %dx%d xc:'%s' -size %dx%d xc:'%s' +append", w / 2, top,
        a, w - w / 2, top, b);
    if (h > top)
        snprintf(buf + n, sizeof buf - n, " -size %dx%d xc:'%s' -append", w, h - top, b);
    return buf;
}

// What kind of file convert wrote: "png DEPTH/TYPE/INTERLACE" from the
// header, "jpeg SOF/COMPONENTS" from the first frame marker.
std::string kind(const std::string& path)
{
    std::string d = readfile(path);
    char buf[64] = "unknown";
    const uint8_t* u = (const uint8_t*)d.data();
    if (d.size() > 28 && d.compare(1, 3, "PNG") == 0)
        snprintf(buf, sizeof buf, "png %d/%d/%d", u[24], u[25], u[28]);
    for (size_t i = 2; i + 9 < d.size() && buf[0] == 'u'; i++)
        if (u[i] == 0xff && (u[i + 1] == 0xc0 || u[i + 1] == 0xc2))
            snprintf(buf, sizeof buf, "jpeg %x/%d", u[i + 1], u[i + 9]);
    return buf;
}

// Moves a file's modification time to now + ahead seconds.
void touch(const std::string& path, long ahead)
{
    struct timespec ts[2];
    clock_gettime(CLOCK_REALTIME, &ts[0]);
    ts[0].tv_sec += ahead;
    ts[1] = ts[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

// update, returning what it printed.
std::string update(softtex_t& t)
{
    testing::internal::CaptureStderr();
    t.update();
    return testing::internal::GetCapturedStderr();
}

// A pixel's four bytes in memory order, first byte highest.
uint32_t bgra(const uint8_t* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Callback log: the calls, and the first pixel as the callback saw it.
int calls;
softtex_t* called_with;
uint32_t first_pixel;

void count_calls(softtex_t* t)
{
    calls++;
    called_with = t;
    ASSERT_NE(t->pixels, nullptr);
    first_pixel = bgra(t->pixels);
}

class Softtex : public testing::Test {
protected:
    scratchdir_t s{"softtex-test"};
    void SetUp() override
    {
        calls = 0;
        called_with = nullptr;
    }
    // An 8x3 RGB PNG (first pixel 30 20 10 ff in memory) or a 4x5 RGBA one.
    std::string rgb(const char* name)
    {
        std::string p = s.file(name);
        convert(two_colours(8, 3, 1, "#102030", "#c0a080"), "PNG24", p);
        return p;
    }
    std::string rgba(const char* name)
    {
        std::string p = s.file(name);
        convert(two_colours(4, 5, 1, "#40506070", "#c0a080ff"), "PNG32", p);
        return p;
    }
};

// One decode: how convert writes the file, what it must be, and the pixels
// in memory (bytes blue, green, red, alpha) of the top-left area and of the
// rest, each within tol.
struct decode_t {
    const char* name;
    int w, h, top;
    const char* a;
    const char* b;
    const char* options;
    const char* format;
    const char* kind;
    int comp;
    uint32_t a_bgra, b_bgra;
    int tol;
};

void PrintTo(const decode_t& c, std::ostream* os)
{
    *os << c.name;
}

// A JPEG's pixels are exactly what the JPEG library gives with its default
// (integer) transform, here as ImageMagick decodes through it into out.
void expect_library_decode(const std::string& path, const softtex_t& t, const std::string& out)
{
    std::string cmd = std::string(MAGICK_CONVERT) + " -define jpeg:dct-method=islow '" + path
        + "' -colorspace sRGB 'rgba:" + out + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::string rgba = readfile(out);
    ASSERT_EQ(rgba.size(), (size_t)t.width * t.height * 4);
    size_t bad = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        const uint8_t* p = t.pixels + i;
        const uint8_t* q = (const uint8_t*)rgba.data() + i;
        if ((p[0] != q[2] || p[1] != q[1] || p[2] != q[0] || p[3] != q[3]) && bad++ < 4)
            ADD_FAILURE() << path << ": pixel " << i / 4 << " is " << bgra(p) << " in memory";
    }
    EXPECT_EQ(bad, 0u) << path;
}

class SofttexDecode : public Softtex, public testing::WithParamInterface<decode_t> {};

TEST_P(SofttexDecode, SizeComponentsAndByteOrder)
{
    const decode_t& c = GetParam();
    std::string path = s.file(c.name);
    convert(two_colours(c.w, c.h, c.top, c.a, c.b) + " " + c.options, c.format, path);
    ASSERT_EQ(kind(path), c.kind);

    tex_t t;
    t.set(path.c_str());
    t.setcb(count_calls);
    EXPECT_EQ(update(t), "teksture loaded: " + std::to_string(c.w) + "," + std::to_string(c.h)
            + "," + std::to_string(c.comp) + "\n");
    ASSERT_NE(t.pixels, nullptr);
    EXPECT_EQ(t.width, c.w);
    EXPECT_EQ(t.height, c.h);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(called_with, &t);
    EXPECT_EQ(first_pixel, bgra(t.pixels));  // exchanged before the call

    int bad = 0;
    for (int y = 0; y < c.h; y++)
        for (int x = 0; x < c.w; x++) {
            uint32_t want = (y < c.top && x < c.w / 2) ? c.a_bgra : c.b_bgra;
            uint32_t got = bgra(t.pixels + 4 * ((size_t)y * c.w + x));
            for (int k = 0; k < 32; k += 8)
                if (abs((int)(got >> k & 255) - (int)(want >> k & 255)) > c.tol && bad++ < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << std::hex << ": " << got << " want " << want;
        }
    EXPECT_EQ(bad, 0);
    if (strncmp(c.kind, "jpeg", 4) == 0)
        expect_library_decode(path, t, path + ".rgba");
}

const decode_t decodes[] = {
    {"red.png", 2, 1, 1, "red", "red", "", "PNG24", "png 8/2/0", 3, 0x0000ffff, 0x0000ffff, 0},
    {"rgb.png", 8, 3, 1, "#102030", "#c0a080", "", "PNG24", "png 8/2/0", 3, 0x302010ff, 0x80a0c0ff, 0},
    {"rgba.png", 8, 3, 1, "#10203040", "#c0a080ff", "", "PNG32", "png 8/6/0", 4, 0x30201040, 0x80a0c0ff, 0},
    {"grey.png", 8, 3, 1, "#404040", "#c8c8c8",
        "-colorspace Gray -define png:color-type=0 -define png:bit-depth=8", "PNG", "png 8/0/0", 1,
        0x404040ff, 0xc8c8c8ff, 0},
    {"palette.png", 8, 3, 1, "#102030", "#c0a080", "", "PNG8", "png 8/3/0", 3, 0x302010ff, 0x80a0c0ff, 0},
    {"deep.png", 8, 3, 1, "#1234abcd5678", "#c0c0a0a08080", "", "PNG48", "png 16/2/0", 3, 0x56ab12ff,
        0x80a0c0ff, 0},
    {"interlaced.png", 16, 9, 5, "#102030", "#c0a080", "-interlace PNG", "PNG24", "png 8/2/1", 3,
        0x302010ff, 0x80a0c0ff, 0},
    {"baseline.jpg", 16, 16, 8, "#c04020", "#2040c0", "-quality 95 -sampling-factor 1x1", "JPEG",
        "jpeg c0/3", 3, 0x2040c0ff, 0xc04020ff, 6},
    {"progressive.jpg", 16, 16, 8, "#c04020", "#2040c0", "-quality 95 -sampling-factor 1x1 -interlace JPEG",
        "JPEG", "jpeg c2/3", 3, 0x2040c0ff, 0xc04020ff, 6},
    {"grey.jpg", 16, 16, 8, "#404040", "#c8c8c8", "-quality 95 -colorspace Gray", "JPEG", "jpeg c0/1", 1,
        0x404040ff, 0xc8c8c8ff, 6},
    {"cmyk.jpg", 16, 16, 8, "#c04020", "#2040c0", "-quality 95 -colorspace CMYK", "JPEG", "jpeg c0/4", 3,
        0x2040c0ff, 0xc04020ff, 6},
    // The kind of file is told by its first bytes, not by its name.
    {"png-named.jpg", 8, 3, 1, "#102030", "#c0a080", "", "PNG24", "png 8/2/0", 3, 0x302010ff, 0x80a0c0ff, 0},
    {"jpeg-named.png", 16, 16, 8, "#c04020", "#2040c0", "-quality 95 -sampling-factor 1x1", "JPEG",
        "jpeg c0/3", 3, 0x2040c0ff, 0xc04020ff, 6},
};

INSTANTIATE_TEST_SUITE_P(Files, SofttexDecode, testing::ValuesIn(decodes),
    [](const testing::TestParamInfo<decode_t>& i) {
        std::string n = i.param.name;
        for (char& ch : n)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return n;
    });

// Files that do not decode: null pixels, zero size, the line with zeros and
// no callback.
TEST_F(Softtex, UndecodableFilesGiveNoPixels)
{
    std::string png = readfile(rgb("good.png"));
    std::string garbage;
    for (unsigned x = 12345, i = 0; i < 300; i++)
        garbage += (char)((x = x * 1103515245u + 12345u) >> 16);
    const std::pair<const char*, std::string> files[] = {
        {"empty", ""},
        {"signature", png.substr(0, 8)},
        {"half", png.substr(0, png.size() / 2)},
        {"noend", png.substr(0, png.size() - 12)},
        {"garbage", garbage},
        {"text", "not an image\n"},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        std::string path = s.file(name);
        writefile(path, bytes);
        tex_t t;
        t.set(path.c_str());
        t.setcb(count_calls);
        EXPECT_EQ(update(t), "teksture loaded: 0,0,0\n");
        EXPECT_EQ(t.pixels, nullptr);
        EXPECT_EQ(t.width, 0);
        EXPECT_EQ(t.height, 0);
        EXPECT_EQ(calls, 0);
    }
}

TEST_F(Softtex, ProjectImageIsTheLibraryDecode)
{
    tex_t t;
    t.set("data/rotosat.jpg");
    EXPECT_EQ(update(t), "teksture loaded: 512,512,3\n");
    ASSERT_NE(t.pixels, nullptr);
    expect_library_decode("data/rotosat.jpg", t, s.file("rotosat.rgba"));
}

// Bytes 5..8 of a JPEG's first frame marker (height, width) set to h, w.
std::string jpeg_sized(std::string jpeg, int w, int h)
{
    for (size_t i = 2; i + 9 < jpeg.size(); i++)
        if ((uint8_t)jpeg[i] == 0xff && ((uint8_t)jpeg[i + 1] == 0xc0 || (uint8_t)jpeg[i + 1] == 0xc2)) {
            const int v[4] = {h >> 8, h, w >> 8, w};
            for (int k = 0; k < 4; k++)
                jpeg[i + 5 + k] = (char)v[k];
            return jpeg;
        }
    ADD_FAILURE() << "no frame marker";
    return jpeg;
}

// A PNG's header (IHDR) width and height set to w, h, its checksum to match.
std::string png_sized(std::string png, uint32_t w, uint32_t h)
{
    for (int k = 0; k < 4; k++) {
        png[16 + k] = (char)(w >> (24 - 8 * k));
        png[20 + k] = (char)(h >> (24 - 8 * k));
    }
    uint32_t crc = (uint32_t)crc32(0, (const Bytef*)png.data() + 12, 17);
    for (int k = 0; k < 4; k++)
        png[29 + k] = (char)(crc >> (24 - 8 * k));
    return png;
}

// Files that must not be decoded, or not even allocated for: nothing but the
// line (and for an image over the limit, one line before it naming the file,
// its size and the limit), null pixels and no callback.
TEST_F(Softtex, HostileFilesAreRefused)
{
    std::string jpeg_file = s.file("small.jpg"), progressive = s.file("progressive.jpg"), ppm = s.file("ppm"), bmp = s.file("bmp"), gif = s.file("gif");
    convert(two_colours(16, 16, 8, "#c04020", "#2040c0") + " -quality 90", "JPEG", jpeg_file);
    convert(two_colours(16, 16, 8, "#c04020", "#2040c0") + " -interlace JPEG", "JPEG", progressive);
    convert(two_colours(8, 3, 1, "#123456789abc", "#fedcba987654") + " -depth 16", "PPM", ppm);
    convert(two_colours(8, 3, 1, "#102030", "#c0a080"), "BMP3", bmp);
    convert(two_colours(8, 3, 1, "#102030", "#c0a080"), "GIF", gif);
    std::string jpeg = readfile(jpeg_file), png = readfile(rgb("small.png"));
    // A 23-byte true-colour TGA header claiming 65535 x 65535.
    std::string tga("\0\0\2\0\0\0\0\0\0\0\0\0\xff\xff\xff\xff\x18\0\1\2\3\4\5", 23);
    const char* over = "over the limit of 16777216 pixels";
    const struct {
        const char* name;
        std::string bytes;
        const char* refusal;   // the size named in the refusal line, or null
    } files[] = {
        {"deep.jpg", readfile(ppm), nullptr},   // a 16-bit PPM under an image's name
        {"huge.jpg", jpeg_sized(jpeg, 65000, 65000), "65000x65000"},
        {"huge-progressive.jpg", jpeg_sized(readfile(progressive), 30000, 20000), "30000x20000"},
        {"huge.tga", tga, nullptr},
        {"huge.png", png_sized(png, 100000, 100000), "100000x100000"},
        {"long.png", png_sized(png, 16777217, 1), "16777217x1"},
        {"limit.jpg", jpeg_sized(jpeg, 4097, 4096), "4097x4096"},
        {"at-limit.jpg", jpeg_sized(jpeg, 4096, 4096), nullptr},   // allowed; its data ends early
        {"half.jpg", jpeg.substr(0, jpeg.size() / 2), nullptr},
        {"zero-width.png", png_sized(png, 0, 3), nullptr},
        {"zero-height.jpg", jpeg_sized(jpeg, 16, 0), nullptr},
        {"image.bmp", readfile(bmp), nullptr},
        {"image.gif", readfile(gif), nullptr},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        calls = 0;
        std::string path = s.file(f.name);
        writefile(path, f.bytes);
        tex_t t;
        t.set(path.c_str());
        t.setcb(count_calls);
        std::string want = "teksture loaded: 0,0,0\n";
        if (f.refusal)
            want = "teksture '" + path + "' is " + f.refusal + ", " + over + "\n" + want;
        EXPECT_EQ(update(t), want);
        EXPECT_EQ(t.pixels, nullptr);
        EXPECT_EQ(t.width, 0);
        EXPECT_EQ(t.height, 0);
        EXPECT_EQ(calls, 0);
    }
}

// A texture made as a local or with new starts empty, so its first set has
// nothing to release.
TEST_F(Softtex, EveryTextureStartsEmpty)
{
    alignas(softtex_t) unsigned char mem[sizeof(softtex_t)];
    memset(mem, 0xa5, sizeof mem);
    softtex_t* t = new (mem) softtex_t;
    EXPECT_EQ(t->asset, nullptr);
    EXPECT_EQ(t->pixels, nullptr);
    EXPECT_EQ(t->width, 0);
    EXPECT_EQ(t->height, 0);
    EXPECT_EQ(t->callback, nullptr);
    t->set(rgb("tex.png").c_str());
    EXPECT_EQ(update(*t), "teksture loaded: 8,3,3\n");
    t->~softtex_t();
}

// Each change of the file's time decodes again, replacing the pixels; a
// broken file in between leaves the texture empty until the next change.
TEST_F(Softtex, ChangedFileDecodesAgain)
{
    std::string path = rgb("tex.png");
    tex_t t;
    t.set(path.c_str());
    t.setcb(count_calls);
    EXPECT_EQ(update(t), "teksture loaded: 8,3,3\n");
    EXPECT_EQ(update(t), "");
    EXPECT_EQ(calls, 1);

    rename(rgba("other.png").c_str(), path.c_str());
    touch(path, 2);
    EXPECT_EQ(update(t), "teksture loaded: 4,5,4\n");
    EXPECT_EQ(calls, 2);
    ASSERT_NE(t.pixels, nullptr);
    EXPECT_EQ(t.width, 4);
    EXPECT_EQ(t.height, 5);
    EXPECT_EQ(bgra(t.pixels), 0x60504070u);
    EXPECT_EQ(bgra(t.pixels + 4 * 19), 0x80a0c0ffu);
    EXPECT_EQ(update(t), "");

    std::string png = readfile(path);
    writefile(path, png.substr(0, png.size() / 2));
    touch(path, 4);
    EXPECT_EQ(update(t), "teksture loaded: 0,0,0\n");
    EXPECT_EQ(t.pixels, nullptr);
    EXPECT_EQ(t.width, 0);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(update(t), "");

    writefile(path, png);
    touch(path, 6);
    EXPECT_EQ(update(t), "teksture loaded: 4,5,4\n");
    EXPECT_EQ(calls, 3);
}

TEST_F(Softtex, CallbackSetAfterFirstUpdateWaitsForChange)
{
    std::string path = rgb("tex.png");
    tex_t t;
    t.set(path.c_str());
    update(t);
    t.setcb(count_calls);
    EXPECT_EQ(update(t), "");
    EXPECT_EQ(calls, 0);
    touch(path, 2);
    EXPECT_EQ(update(t), "teksture loaded: 8,3,3\n");
    EXPECT_EQ(calls, 1);
}

// A missing file is tried once, then again only when it appears with a
// newer time.
TEST_F(Softtex, MissingFileIsNotRetriedWhileAbsent)
{
    std::string path = s.file("later.png");
    tex_t t;
    t.set(path.c_str());
    t.setcb(count_calls);
    EXPECT_EQ(update(t), "teksture loaded: 0,0,0\n");
    EXPECT_EQ(t.pixels, nullptr);
    EXPECT_EQ(update(t), "");
    EXPECT_EQ(update(t), "");
    EXPECT_EQ(calls, 0);

    rename(rgb("made.png").c_str(), path.c_str());
    touch(path, 2);
    EXPECT_EQ(update(t), "teksture loaded: 8,3,3\n");
    EXPECT_EQ(calls, 1);
}

TEST_F(Softtex, UpdateBeforeSetDoesNothing)
{
    tex_t t;
    t.setcb(count_calls);
    EXPECT_EQ(update(t), "");
    EXPECT_EQ(t.pixels, nullptr);
    EXPECT_EQ(calls, 0);
}

// set again binds the new file at once; the old watcher and pixels are
// released (the sanitizer build reports a leak otherwise).
TEST_F(Softtex, SetAgainRebinds)
{
    tex_t t;
    t.set(rgb("a.png").c_str());
    update(t);
    ASSERT_NE(t.pixels, nullptr);
    std::string b = rgba("b.png");
    t.set(b.c_str());
    EXPECT_EQ(t.pixels, nullptr);
    EXPECT_STREQ(t.asset->path, b.c_str());
    EXPECT_EQ(update(t), "teksture loaded: 4,5,4\n");
    EXPECT_EQ(t.width, 4);
}

} // namespace
