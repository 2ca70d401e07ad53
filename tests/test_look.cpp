// test_look.cpp -- the shipped rotosat picture tiles and is its generator's output; the contact sheet shows the frames it should
#include "softtex.h"
#include "testroot.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// An image file decoded by the host's texture code (bytes blue, green, red, alpha).
struct decoded_t {
    softtex_t tex{};
    explicit decoded_t(const std::string& path)
    {
        tex.set(path.c_str());
        CaptureStderr();
        tex.update();
        GetCapturedStderr();
    }
    const uint8_t* at(int x, int y) const { return tex.pixels + ((size_t)y * tex.width + x) * 4; }
};

int absdiff(const uint8_t* a, const uint8_t* b)
{
    int d = 0;
    for (int k = 0; k < 3; k++)
        d += abs(a[k] - b[k]);
    return d;
}

// The effect tiles its picture, so the step from the last column to the first
// (and the last row to the first) must look like any step inside it. A picture
// that is not periodic jumps there by many times the usual step.
TEST(RotosatPicture, TilesWithoutSeam)
{
    decoded_t img("data/rotosat.jpg");
    ASSERT_NE(img.tex.pixels, nullptr);
    ASSERT_EQ(img.tex.width, 512);
    ASSERT_EQ(img.tex.height, 512);
    const int n = 512;
    double inner_x = 0, inner_y = 0, wrap_x = 0, wrap_y = 0;
    for (int a = 0; a < n; a++) {
        for (int b = 0; b + 1 < n; b++) {
            inner_x += absdiff(img.at(b, a), img.at(b + 1, a));
            inner_y += absdiff(img.at(a, b), img.at(a, b + 1));
        }
        wrap_x += absdiff(img.at(n - 1, a), img.at(0, a));
        wrap_y += absdiff(img.at(a, n - 1), img.at(a, 0));
    }
    inner_x /= n * (n - 1.0);
    inner_y /= n * (n - 1.0);
    wrap_x /= n;
    wrap_y /= n;
    EXPECT_LT(wrap_x, 2 * inner_x + 1) << "columns: wrap " << wrap_x << ", inside " << inner_x;
    EXPECT_LT(wrap_y, 2 * inner_y + 1) << "rows: wrap " << wrap_y << ", inside " << inner_y;
}

// The committed picture is what its generator makes: a change to the
// generator must come with the file it writes.
TEST(RotosatPicture, GeneratorRemakesTheShippedFile)
{
    scratchdir_t dir("rotosatart");
    std::string made = dir.file("rotosat.jpg");
    std::string cmd = BUILD_DIR "/mkrotosatart '" + made + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::string want = readfile("data/rotosat.jpg"), got = readfile(made);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(got == want) << "build/mkrotosatart data/rotosat.jpg remakes it (" << got.size() << " bytes, "
                             << want.size() << " committed)";
}

// ---------------------------------------------------------------------------
// tools/contactsheet.sh

struct ran_t {
    int rc;
    std::string out;
};

ran_t run(const std::string& cmd)
{
    ran_t r{-1, ""};
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[512];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, got);
    int st = pclose(p);
    r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

const std::string sheet_cmd = PROJECT_ROOT "/tools/contactsheet.sh";
const int fw = 64, fh = 36;   // frame size of the generated runs

// Frame i of a generated run: a solid colour that changes every `hold`
// frames, a different one each time.
uint32_t colour(int i, int hold)
{
    uint32_t j = i / hold + 1;
    return (40 + 37 * j % 200) << 16 | (40 + 91 * j % 200) << 8 | (40 + 151 * j % 200);
}

// Writes frames 0..count-1 into dir as the host's --fixedfps dumps (32-bit BMPs).
void write_frames(const std::string& dir, int count, int hold)
{
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, fw, fh, 32, SDL_PIXELFORMAT_RGB888);
    ASSERT_NE(s, nullptr) << SDL_GetError();
    for (int i = 0; i < count; i++) {
        SDL_FillRect(s, nullptr, colour(i, hold));
        char name[64];
        snprintf(name, sizeof name, "output%08X.bmp", i);
        ASSERT_EQ(SDL_SaveBMP(s, (dir + "/" + name).c_str()), 0) << SDL_GetError();
    }
    SDL_FreeSurface(s);
}

// The sheet has `cells` frames of width w in rows of `columns`, each with a
// 4-pixel border and a label strip below it; cell k shows colour want[k],
// within tol per channel, and carries light label text; the rest is empty.
void check_sheet(const std::string& path, int columns, int w, const std::vector<uint32_t>& want, int tol)
{
    decoded_t img(path);
    ASSERT_NE(img.tex.pixels, nullptr) << path;
    int cells = (int)want.size(), rows = (cells + columns - 1) / columns;
    int cw = w + 8, h = w * fh / fw;
    ASSERT_EQ(img.tex.width, columns * cw);
    ASSERT_EQ(img.tex.height % rows, 0);
    int ch = img.tex.height / rows;
    ASSERT_GT(ch, h + 8 + 8) << "room for the labels";
    for (int k = 0; k < rows * columns; k++) {
        int x0 = (k % columns) * cw, y0 = (k / columns) * ch;
        const uint8_t* mid = img.at(x0 + 4 + w / 2, y0 + 4 + h / 2);
        int light = 0;
        for (int y = y0 + 4 + h + 1; y < y0 + ch; y++)
            for (int x = x0; x < x0 + cw; x++)
                light += img.at(x, y)[1] > 0x80;
        if (k < cells) {
            uint32_t c = want[k];
            int r = c >> 16, g = (c >> 8) & 255, b = c & 255;
            EXPECT_NEAR(mid[2], r, tol) << "cell " << k;
            EXPECT_NEAR(mid[1], g, tol) << "cell " << k;
            EXPECT_NEAR(mid[0], b, tol) << "cell " << k;
            EXPECT_GT(light, 10) << "cell " << k << " has a label";
        } else {
            EXPECT_EQ(absdiff(mid, img.at(0, 0)), 0) << "cell " << k << " is empty";
            EXPECT_EQ(light, 0) << "cell " << k;
        }
    }
}

// 50 frames at 1/60 s, every 0.1 s: frames 0, 6, ..., 48, nine of them, in
// rows of four.
TEST(ContactSheet, PicksEveryNthFixedFpsFrameIntoAGrid)
{
    scratchdir_t dir("contactsheet");
    ASSERT_EQ(mkdir(dir.file("run").c_str(), 0755), 0);
    write_frames(dir.file("run"), 50, 1);
    std::string out = dir.file("sheet.png");
    ran_t r = run(sheet_cmd + " " + dir.file("run") + " " + out + " --every 0.1 --width 48 --columns 4");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("9 frames"), std::string::npos) << r.out;
    std::vector<uint32_t> want;
    for (int i = 0; i < 50; i += 6)
        want.push_back(colour(i, 1));
    check_sheet(out, 4, 48, want, 2);
}

// A run that deleted frames as it went, keeping every fourth: each cell takes
// the first kept frame at or after its time (frame numbers, not positions).
TEST(ContactSheet, PrunedRunTakesFramesByTheirNumbers)
{
    scratchdir_t dir("contactsheet");
    ASSERT_EQ(mkdir(dir.file("run").c_str(), 0755), 0);
    write_frames(dir.file("run"), 50, 1);
    for (int i = 0; i < 50; i++) {
        char name[64];
        snprintf(name, sizeof name, "/output%08X.bmp", i);
        if (i % 4) {
            ASSERT_EQ(unlink((dir.file("run") + name).c_str()), 0);
        }
    }
    std::string out = dir.file("sheet.png");
    ran_t r = run(sheet_cmd + " " + dir.file("run") + " " + out + " --every 0.1 --width 48 --columns 4");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("9 frames"), std::string::npos) << r.out;
    std::vector<uint32_t> want;
    for (int i : {0, 8, 12, 20, 24, 32, 36, 44, 48})
        want.push_back(colour(i, 1));
    check_sheet(out, 4, 48, want, 2);
}

// A 3-second MP4 whose colour changes each second, one frame per second.
TEST(ContactSheet, TakesFramesOfAVideoAtTheirTimes)
{
    scratchdir_t dir("contactsheet");
    // A new colour every 20 frames: a frame a few frames off its time shows.
    write_frames(dir.dir, 180, 20);
    std::string video = dir.file("run.mp4");
    ran_t enc = run("ffmpeg -v error -nostdin -framerate 60 -pattern_type glob -i '" + dir.file("output*.bmp") +
                    "' -c:v libx264 -pix_fmt yuv420p -crf 10 " + video);
    ASSERT_EQ(enc.rc, 0) << enc.out;
    std::string out = dir.file("sheet.png");
    ran_t r = run(sheet_cmd + " " + video + " " + out + " --every 1 --width 64 --columns 2");
    ASSERT_EQ(r.rc, 0) << r.out;
    check_sheet(out, 2, 64, {colour(0, 20), colour(60, 20), colour(120, 20)}, 12);
}

TEST(ContactSheet, BadInputSaysWhyAndFails)
{
    scratchdir_t dir("contactsheet");
    write_frames(dir.dir, 2, 1);
    ASSERT_EQ(mkdir(dir.file("empty").c_str(), 0755), 0);
    std::string garbage = dir.write("run.mp4", {'n', 'o', 't', ' ', 'a', ' ', 'v', 'i', 'd', 'e', 'o'});
    std::string out = dir.file("sheet.png");
    const struct {
        std::string args, says;
    } cases[] = {
        {dir.file("missing") + " " + out, "no such file"},
        {dir.file("empty") + " " + out, "no output*.bmp frames"},
        {dir.dir + " " + out + " --every 0", "--every needs a number above zero"},
        {dir.dir + " " + out + " --width -3", "--width needs a whole number"},
        {dir.dir + " " + out + " --columns", "usage:"},
        {garbage + " " + out, "ffmpeg cannot read"},
    };
    for (const auto& c : cases) {
        ran_t r = run(sheet_cmd + " " + c.args);
        EXPECT_EQ(r.rc, 1) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << c.args;
    }
}

}
