// test_textdraw.cpp -- the sequencer's text routine: clipping, tab stops, row layout, missing font
#include "testroot.h"
#include "textdraw.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

// Pixels owned by the test, viewed as a w x h surface that may sit inside a
// larger buffer (guard pixels around it).
struct canvas_t {
    int w, h, guard;
    std::vector<uint32_t> px;
    SDL_Surface* s;

    canvas_t(int w_, int h_, int guard_ = 0) : w(w_), h(h_), guard(guard_)
    {
        int stride = w + 2 * guard;
        px.assign((size_t)stride * (h + 2 * guard), 0xDEADBEEF);
        s = SDL_CreateRGBSurfaceFrom(&px[(size_t)guard * stride + guard], w, h, 32, stride * 4,
                                     0xFF0000, 0xFF00, 0xFF, 0);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                at(x, y) = background(x, y);
    }
    ~canvas_t() { SDL_FreeSurface(s); }

    // Greys and colours that vary by position, so misplaced blending shows.
    static uint32_t background(int x, int y) { return (uint32_t)((x * 7 & 255) << 16 | (y * 5 & 255) << 8 | ((x + y) & 255)); }

    uint32_t& at(int x, int y) { return px[(size_t)(y + guard) * (w + 2 * guard) + x + guard]; }

    bool guard_intact() const
    {
        int stride = w + 2 * guard;
        for (int y = 0; y < h + 2 * guard; y++)
            for (int x = 0; x < stride; x++) {
                bool inside = x >= guard && x < guard + w && y >= guard && y < guard + h;
                if (!inside && px[(size_t)y * stride + x] != 0xDEADBEEF)
                    return false;
            }
        return true;
    }

    // Bounding box of the pixels that differ from the background: x0, y0, x1, y1 (exclusive).
    std::vector<int> inked()
    {
        std::vector<int> box = {INT_MAX, INT_MAX, -1, -1};
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (at(x, y) != background(x, y)) {
                    box[0] = std::min(box[0], x);
                    box[1] = std::min(box[1], y);
                    box[2] = std::max(box[2], x + 1);
                    box[3] = std::max(box[3], y + 1);
                }
        return box;
    }
};

struct TextDraw : testing::Test {
    void SetUp() override { ASSERT_TRUE(text_load(text_default_font)) << "fonts-dejavu-core is installed"; }
};

TEST_F(TextDraw, ClipsAtEveryEdgeForAnyOrigin)
{
    const char* text = "Wg|\t\xC3\x84y\nMW_";
    const int vw = 60, vh = 40, rx = 200, ry = 100;
    struct {
        int x, y;
    } origins[] = {{10, 4},   {-7, -9},    {vw - 12, 5}, {5, vh - 11}, {-30, vh - 20}, {vw - 3, vh - 3},
                   {-45, 10}, {20, -50},   {vw, 0},      {0, vh},      {-500, -500},   {INT_MAX, INT_MAX},
                   {INT_MIN, INT_MIN},     {INT_MIN, 0}, {0, INT_MAX - 10}};
    int drawn = 0;
    for (const auto& o : origins) {
        // The view is the region (rx, ry) of a large reference canvas.
        canvas_t view(vw, vh, 48), ref(rx + vw + 200, ry + vh + 200);
        for (int y = 0; y < vh; y++)
            for (int x = 0; x < vw; x++)
                view.at(x, y) = ref.at(x + rx, y + ry);
        text_draw(view.s, o.x, o.y, text);
        bool onref = (long)o.x + rx > INT_MIN / 2 && (long)o.x + rx < INT_MAX / 2 &&
                     (long)o.y + ry > INT_MIN / 2 && (long)o.y + ry < INT_MAX / 2;
        if (onref)
            text_draw(ref.s, o.x + rx, o.y + ry, text);
        int same = 0, changed = 0;
        for (int y = 0; y < vh; y++)
            for (int x = 0; x < vw; x++) {
                same += view.at(x, y) == ref.at(x + rx, y + ry);
                changed += view.at(x, y) != ref.background(x + rx, y + ry);
            }
        EXPECT_EQ(same, vw * vh) << "origin " << o.x << "," << o.y;
        EXPECT_TRUE(view.guard_intact()) << "origin " << o.x << "," << o.y;
        drawn += changed > 0;
    }
    EXPECT_GE(drawn, 8);   // most origins put some of the text in view
}

TEST_F(TextDraw, TabsMoveToTheNextStopOfFourCells)
{
    struct {
        const char* tabbed;
        const char* spaced;
    } cases[] = {
        {"\tX", "    X"},
        {"ab\tX", "ab  X"},
        {"abcd\tX", "abcd    X"},
        {"\t\t\tX", "            X"},
        {"A\nb\tX", "A\nb   X"},
    };
    for (const auto& c : cases) {
        canvas_t a(400, 80), b(400, 80);
        text_draw(a.s, 3, 2, c.tabbed);
        text_draw(b.s, 3, 2, c.spaced);
        EXPECT_TRUE(a.px == b.px) << c.tabbed;
        EXPECT_EQ(text_width(c.tabbed), text_width(c.spaced)) << c.tabbed;
    }
}

// The greetings block: 776 x 608 pixels, 19 rows of 32, names indented by three tabs.
TEST_F(TextDraw, GreetingsLinesFitTheirBlock)
{
    canvas_t c(1000, 700);
    // Header on row 0, an empty piece on row 2, names on rows 3 to 15.
    std::string block = "BRASSWING SENDS GREETINGS TO\n\n\n";
    for (int i = 0; i < 13; i++)
        block += "\t\t\tWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW\n";   // 38 wide letters
    block += "\n\t\t\tAND THE FORGOTTEN ONES...\n\t\t\xC3\x89jg|";
    text_draw(c.s, 0, 0, block.c_str());
    std::vector<int> box = c.inked();
    EXPECT_EQ(box[0], 0);
    EXPECT_LE(box[2], 776);
    EXPECT_GE(box[3], 18 * 32 + 20) << "the last row is drawn";
    EXPECT_LE(box[3], 608);
    EXPECT_EQ(text_width(block.c_str()), text_width("\t\t\tWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"));

    // Each row keeps to its own 32 pixels, outline included.
    canvas_t row(200, 96);
    text_draw(row.s, 0, 32, "\xC3\x89jg|_");
    box = row.inked();
    EXPECT_GE(box[1], 32);
    EXPECT_LE(box[3], 64);
}

TEST_F(TextDraw, ShowsOnWhiteAndOnBlack)
{
    for (uint32_t bg : {0x000000u, 0xFFFFFFu}) {
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 64, 40, 32, SDL_PIXELFORMAT_RGB888);
        SDL_FillRect(s, nullptr, bg);
        text_draw(s, 4, 4, "MO");
        int white = 0, dark = 0;
        for (int i = 0; i < 64 * 40; i++) {
            uint32_t p = ((uint32_t*)s->pixels)[i] & 0xFFFFFF;
            white += p == 0xFFFFFF;
            dark += p == 0;
        }
        EXPECT_GT(white, 40) << std::hex << bg;   // the glyphs' ink
        EXPECT_GT(dark, 40) << std::hex << bg;    // their outline
        SDL_FreeSurface(s);
    }
}

// The ink a scene sets, a caption's own colour and opacity, and the title face.
TEST_F(TextDraw, InkOpacityAndTitleFace)
{
    auto count = [](SDL_Surface* s, uint32_t colour) {
        int n = 0;
        for (int i = 0; i < s->w * s->h; i++)
            n += (((uint32_t*)s->pixels)[i] & 0xFFFFFF) == colour;
        return n;
    };
    canvas_t white(64, 40), inked(64, 40), again(64, 40);
    text_draw(white.s, 4, 4, "MO");
    text_ink(0xFFC65A);
    text_draw(inked.s, 4, 4, "MO");
    text_ink(0xFFFFFF);
    text_draw(again.s, 4, 4, "MO");
    EXPECT_GT(count(inked.s, 0xFFC65A), 40);
    EXPECT_EQ(count(inked.s, 0xFFFFFF), 0);
    EXPECT_EQ(white.px, again.px) << "white again draws as before";

    // Opacity 0 draws nothing, 256 as opaque as text_draw, half in between.
    canvas_t none(64, 40), half(64, 40), full(64, 40);
    std::vector<uint32_t> before = none.px;
    text_draw_in(none.s, 4, 4, "MO", text_body, 0xFFFFFF, 0);
    EXPECT_EQ(none.px, before);
    text_draw_in(full.s, 4, 4, "MO", text_body, 0xFFFFFF, 256);
    EXPECT_EQ(full.px, white.px);
    text_draw_in(half.s, 4, 4, "MO", text_body, 0xFFFFFF, 128);
    EXPECT_EQ(count(half.s, 0xFFFFFF), 0);
    EXPECT_EQ(half.inked(), full.inked());

    // The title faces: rows of their own height, wider glyphs, clipped like the body.
    struct {
        text_face_t face;
        int row;
    } titles[] = {{text_title, text_title_row}, {text_subtitle, text_subtitle_row}};
    for (const auto& t : titles) {
        canvas_t title(400, 2 * t.row, 8);
        text_draw_in(title.s, -20, 0, "NIGHTFOLD\nBY", t.face, 0xFFC65A, 256);
        std::vector<int> box = title.inked();
        EXPECT_EQ(box[0], 0) << t.row;
        EXPECT_GT(box[3], t.row + t.row / 4) << t.row;
        EXPECT_LE(box[3], 2 * t.row) << t.row;
        EXPECT_GT(text_width_in("NIGHTFOLD", t.face), text_width("NIGHTFOLD") * t.row / text_row * 3 / 4) << t.row;
        EXPECT_TRUE(title.guard_intact()) << t.row;
    }

    // Scaled, the title faces and the overlay's take rows and widths in
    // proportion (baked again); the body keeps its 32-pixel rows; back at
    // scale 1 they are as before.
    const int title_width = text_width_in("NIGHTFOLD", text_title);
    text_scale(0.5f, 1.5f);
    EXPECT_EQ(text_row_of(text_title), text_title_row / 2);
    EXPECT_EQ(text_row_of(text_subtitle), text_subtitle_row / 2);
    EXPECT_EQ(text_row_of(text_overlay), 48);
    EXPECT_EQ(text_row_of(text_body), text_row);
    EXPECT_NEAR(text_width_in("NIGHTFOLD", text_title), title_width / 2, title_width / 20);
    EXPECT_NEAR(text_width_in("fps 60", text_overlay), text_width("fps 60") * 3 / 2, 8);
    canvas_t small(400, text_title_row, 8);
    text_draw_in(small.s, 0, 0, "NIGHTFOLD", text_title, 0xFFC65A, 256);
    EXPECT_LE(small.inked()[3], text_title_row / 2);
    EXPECT_GT(small.inked()[3], text_title_row / 4);
    EXPECT_TRUE(small.guard_intact());
    text_scale(1.0f, 1.0f);
    EXPECT_EQ(text_width_in("NIGHTFOLD", text_title), title_width);
}

TEST(TextDrawFont, MissingOrEmptyFontGivesOneLineAndNoText)
{
    scratchdir_t dir;
    std::string empty = dir.write("empty.ttf", {});
    for (const std::string& path : {dir.file("none.ttf"), empty}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(text_load(path.c_str()));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "dynmain: no font at '" + path + "': text is not drawn\n");
        canvas_t c(100, 40);
        std::vector<uint32_t> before = c.px;
        text_draw(c.s, 2, 2, "text");
        EXPECT_EQ(c.px, before);
        EXPECT_EQ(text_width("text"), 0);
    }
    EXPECT_TRUE(text_load(text_default_font));
    text_unload();
}

// The outline plane against the disc taken pixel by pixel, on random covers
// of glyph-like sizes (and planes thinner than the disc) for every radius.
TEST(TextDrawFont, OutlineIsTheLargestCoverWithinTheDisc)
{
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const int sizes[][2] = {{1, 1}, {3, 17}, {17, 3}, {24, 31}, {70, 90}};
    for (int r = 0; r <= 5; r++)
        for (const auto& sz : sizes) {
            const int w = sz[0], h = sz[1];
            std::vector<uint8_t> src((size_t)w * h), got(src.size()), want(src.size());
            for (uint8_t& v : src)
                v = next() >> 28 ? 0 : (uint8_t)(next() >> 24);   // mostly empty, as glyph boxes are
            text_dilate(src.data(), got.data(), w, h, r);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    int m = 0;
                    for (int dy = -r; dy <= r; dy++)
                        for (int dx = -r; dx <= r; dx++) {
                            int sx = x + dx, sy = y + dy;
                            if (dx * dx + dy * dy <= r * r + 1 && sx >= 0 && sy >= 0 && sx < w && sy < h)
                                m = std::max<int>(m, src[(size_t)sy * w + sx]);
                        }
                    want[(size_t)y * w + x] = (uint8_t)m;
                }
            EXPECT_EQ(got, want) << "r " << r << ", " << w << "x" << h;
        }
}

// The glyph row blend against the blend written out per pixel, on random
// planes and pictures, every width to past two vector steps, at the
// opacities and inks the demo uses and their ends.
TEST(TextDrawBlend, RowMatchesPlainCode)
{
    auto plain = [](uint32_t p, uint32_t o, uint32_t c, uint32_t rgb, uint32_t opacity) {
        if (!o)
            return p;
        o = (o * opacity) >> 8;
        c = (c * opacity) >> 8;
        uint32_t keep = 256 - o - (o >> 7);
        int ink = (int)(c + (c >> 7));
        uint32_t out = p & 0xFF000000u;
        for (int k = 0; k < 3; k++) {
            int ch = (int)(((p >> (8 * k) & 255) * keep) >> 8);
            ch += (((int)(rgb >> (8 * k) & 255) - ch) * ink) >> 8;
            out |= (uint32_t)ch << (8 * k);
        }
        return out;
    };
    std::mt19937 rng(7);
    for (uint32_t rgb : {0x000000u, 0xFFFFFFu, 0xFFC65Au, 0x3080E0u})
        for (uint32_t opacity : {0u, 1u, 128u, 255u, 256u})
            for (int n = 0; n <= 19; n++) {
                std::vector<uint8_t> outline(n), cover(n);
                std::vector<uint32_t> row(n + 1), want(n + 1);
                for (int x = 0; x < n; x++) {
                    // Zero outlines, full ones and everything between; the
                    // cover within the outline as the baked planes have it,
                    // any cover under a zero outline (which keeps its pixel).
                    outline[x] = (uint8_t)(rng() % 3 == 0 ? 0 : rng() % 2 ? 255 : rng());
                    cover[x] = (uint8_t)(outline[x] ? rng() % (outline[x] + 1) : rng());
                }
                for (auto& p : row)
                    p = rng();
                for (int x = 0; x <= n; x++)
                    want[x] = x < n ? plain(row[x], outline[x], cover[x], rgb, opacity) : row[x];
                text_blend_row(row.data(), outline.data(), cover.data(), n, rgb, opacity);
                EXPECT_EQ(row, want) << std::hex << rgb << std::dec << " opacity " << opacity << " width " << n;
            }
}
