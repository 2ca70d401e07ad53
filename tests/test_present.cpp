// test_present.cpp -- the sequencer's target, scaling to the window, fades and the desktop dissolve
#include "config.h"
#include "present.h"
#include "sequence.h"
#include "store.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <cstdint>
#include <random>

// Checks the presenting functions pixel by pixel against results worked out a second way: SDL's
// own blit, or plain arithmetic written out here. Inputs are seeded noise, so drawing the same
// size and seed twice gives both the surface to be changed and a copy of how it was. The dissolve
// tests pass the desktop picture through the global store under "screenshotdata", and set that
// entry back to null before they free the picture. The last test compares scene sizes with a table
// and draws nothing.
static SDL_Surface* surface(int w, int h)
{
    return SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888);
}

// The pitch counts bytes, so the row is found on a byte pointer before the cast to 32-bit pixels.
// There is no bounds check. The result is a reference, which lets noise() write through it.
static uint32_t& px(SDL_Surface* s, int x, int y)
{
    return ((uint32_t*)((uint8_t*)s->pixels + y * s->pitch))[x];
}

static SDL_Surface* noise(int w, int h, uint32_t seed)
{
    // The caller frees the surface. A fixed seed gives the same sequence on every run, but it is
    // laid out row by row, so another width gives another picture. The unused top byte is random
    // too, which is why most comparisons mask with 0xFFFFFF.
    SDL_Surface* s = surface(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            px(s, x, y) = rng();
    return s;
}

TEST(Present, TargetIsTheWindowAtItsSizeElseItsOwnRemadeOnResize)
{
    SDL_Surface* window = surface(64, 48);
    EXPECT_EQ(present_target(window, 64, 48), window);
    SDL_Surface* own = present_target(window, 32, 24);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, window);
    EXPECT_EQ(own->w, 32);
    EXPECT_EQ(own->h, 24);
    EXPECT_EQ(own->format->format, (Uint32)SDL_PIXELFORMAT_RGB888);
    EXPECT_EQ(present_target(window, 32, 24), own);
    // The pointer is taken again because the surface for the old size need not outlive a change of
    // size.
    own = present_target(window, 40, 30);
    EXPECT_EQ(own->w, 40);
    EXPECT_EQ(own->h, 30);
    present_release();
    SDL_FreeSurface(window);
}

// A band of a target's rows is a surface over those rows (the same one
// frame after frame), the other rows black; the whole target is itself.
TEST(Present, BandIsTheTargetsRowsWithTheRestBlack)
{
    SDL_Surface* target = noise(12, 20, 3);
    EXPECT_EQ(present_band(target, 0, 20), target);
    // Rows 15 to 20 would end one past the last row, 19, so no band may be given.
    EXPECT_EQ(present_band(target, 15, 6), nullptr);
    SDL_Surface* band = present_band(target, 4, 12);
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->w, 12);
    EXPECT_EQ(band->h, 12);
    EXPECT_EQ(band->pitch, target->pitch);
    // The band shares the target's memory: its first pixel is the target's row 4, found by bytes,
    // and nothing is copied.
    EXPECT_EQ(band->pixels, (uint8_t*)target->pixels + 4 * target->pitch);
    for (int y = 0; y < 20; y++) {
        for (int x = 0; x < 12; x++) {
            if (y < 4 || y >= 16) {
                ASSERT_EQ(px(target, x, y) & 0xFFFFFF, 0u) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(present_band(target, 4, 12), band);
    // The band points into the target's pixels, so it is released before the target is freed.
    present_release();
    SDL_FreeSurface(target);
}

// The parallel scaler gives SDL's own scaled blit, pixel for pixel.
TEST(Present, ScaleMatchesSDLsBlit)
{
    // Exact doublings, odd sizes among them, stand beside uneven ratios, a shrink, a single source
    // pixel and cases where width and height scale differently: 300x2 to 299x7 loses a column
    // while it gains rows.
    struct {
        int sw, sh, dw, dh;
    } sizes[] = {{960, 540, 1920, 1080}, {1280, 720, 1920, 1080}, {1366, 768, 1920, 1080}, {7, 5, 33, 17},
                 {1, 1, 3, 2},           {100, 100, 37, 50},     {64, 48, 64, 96},      {300, 2, 299, 7},
                 {1920, 1080, 3840, 2160}, {1081, 1921, 2162, 3842}, {5, 3, 10, 6},  {3, 2, 6, 9}};
    for (const auto& c : sizes) {
        SDL_Surface* src = noise(c.sw, c.sh, (uint32_t)(c.sw * 31 + c.dh));
        SDL_Surface* ours = surface(c.dw, c.dh);
        SDL_Surface* sdl = surface(c.dw, c.dh);
        present_scale(src, ours);
        SDL_BlitScaled(src, nullptr, sdl, nullptr);
        // Mismatches are counted, so a bad scale gives one message with its extent instead of one
        // for each pixel.
        int wrong = 0;
        for (int y = 0; y < c.dh; y++)
            for (int x = 0; x < c.dw; x++)
                wrong += (px(ours, x, y) & 0xFFFFFF) != (px(sdl, x, y) & 0xFFFFFF);
        EXPECT_EQ(wrong, 0) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
        SDL_FreeSurface(src);
        SDL_FreeSurface(ours);
        SDL_FreeSurface(sdl);
    }
    present_release();
}

static uint32_t channel(uint32_t p, int k)
{
    // The shift binds tighter than the mask: channel 1 of 0x4080C0 is 0x80. Channel 0 is blue and
    // 2 is red.
    return p >> (8 * k) & 255;
}

TEST(Present, FadeMixesEveryChannelAloneTowardsItsColour)
{
    for (uint32_t to : {0x000000u, 0xFFFFFFu, 0x4080C0u})
        for (float bright : {0.0f, 0.25f, 0.5f, 0.999f}) {
            SDL_Surface* s = noise(61, 9, 7);
            SDL_Surface* before = noise(61, 9, 7);
            present_fade(s, bright, to);
            // The weight is cut to a whole number of 256ths: 0.25 gives 64 and 0.999 gives 255,
            // just short of the unchanged picture. At 0.5 towards white, a channel of 100 becomes
            // (255 * 128 + 100 * 128) / 256 = 177.
            uint32_t a = (uint32_t)(bright * 256.0f);
            int wrong = 0;
            for (int y = 0; y < 9; y++)
                for (int x = 0; x < 61; x++)
                    for (int k = 0; k < 3; k++)
                        wrong += channel(px(s, x, y), k) !=
                                 (channel(to, k) * (256 - a) + channel(px(before, x, y), k) * a) / 256;
            EXPECT_EQ(wrong, 0) << std::hex << to << " " << bright;
            SDL_FreeSurface(s);
            SDL_FreeSurface(before);
        }
}

// Weight 0..256 that mixes desktop pixel d and frame pixel f into p on all
// three channels alike, or -1.
static int mixweight(uint32_t d, uint32_t f, uint32_t p)
{
    // The lowest fitting weight wins. Rounding down lets several fit, and where both pixels are
    // equal the answer is 0.
    for (int w = 0; w <= 256; w++) {
        bool all = true;
        for (int k = 0; k < 3 && all; k++)
            all = channel(p, k) == (channel(d, k) * (256 - w) + channel(f, k) * w) / 256;
        if (all)
            return w;
    }
    return -1;
}

// The dissolve as plain code: grain noise per pixel, a weight from the
// level, and the two pixels mixed channel by channel.
static uint32_t dissolved(uint32_t d, uint32_t f, int x, int y, float progress)
{
    // Unsigned products wrap, so the hash depends on the position alone; its low byte is the
    // pixel's grain, 0 to 255.
    uint32_t h = (uint32_t)x * 0x9E3779B1u ^ (uint32_t)y * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    // The factor 288 is 256 grains plus 32 for the ramp, as 32 * 8 is a full weight. At progress 0
    // no k is above 0; at 1 even grain 255 gives 33 * 8 = 264, cut to 256. At 0.5 the level is
    // 144: grains up to 112 show the frame, those from 144 the desktop, and the rest a mix.
    int k = ((int)(progress * 288.0f) - (int)(h & 255)) * 8;
    uint32_t w = k < 0 ? 0 : k > 256 ? 256 : (uint32_t)k, v = 256 - w;
    // Red and blue share one multiplication: the weights add up to 256, so blue reaches at most
    // 0xFF00 and cannot carry into red.
    uint32_t rb = ((d & 0xFF00FF) * v + (f & 0xFF00FF) * w) >> 8 & 0xFF00FF;
    uint32_t g = ((d & 0xFF00) * v + (f & 0xFF00) * w) >> 8 & 0xFF00;
    return rb | g;
}

TEST(Present, DissolveMatchesPlainCodeAtEveryWidth)
{
    SDL_Surface* shot = noise(37, 23, 5);
    globals.addptr("screenshotdata", shot);
    // Widths both on and off multiples of four and eight, down to a single pixel, exercise
    // whatever is left at a row's end.
    for (int w : {1, 3, 4, 5, 7, 8, 13, 200})
        for (float progress : {0.0f, 0.1f, 0.5f, 0.93f}) {
            const int h = 5;
            SDL_Surface* desk = surface(w, h);
            SDL_BlitScaled(shot, nullptr, desk, nullptr);
            SDL_Surface* frame = noise(w, h, 17);
            SDL_Surface* s = noise(w, h, 17);
            present_dissolve(s, progress);
            // This comparison has no mask: dissolved() returns a zero top byte, so the real
            // dissolve must clear it as well.
            int wrong = 0;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    wrong += px(s, x, y) != dissolved(px(desk, x, y), px(frame, x, y), x, y, progress);
            EXPECT_EQ(wrong, 0) << w << " wide, progress " << progress;
            SDL_FreeSurface(desk);
            SDL_FreeSurface(frame);
            SDL_FreeSurface(s);
        }
    // The store holds a bare pointer, so it is reset before the surface behind it goes.
    globals.addptr("screenshotdata", nullptr);
    SDL_FreeSurface(shot);
}

TEST(Present, DissolveGoesGrainByGrainFromTheDesktopToTheFrame)
{
    const int w = 80, h = 45;
    SDL_Surface* shot = noise(50, 40, 3);
    SDL_Surface* desk = surface(w, h);
    SDL_BlitScaled(shot, nullptr, desk, nullptr);
    globals.addptr("screenshotdata", shot);
    for (float progress : {0.0f, 0.5f, 1.0f}) {
        SDL_Surface* frame = noise(w, h, 11);
        SDL_Surface* s = noise(w, h, 11);
        present_dissolve(s, progress);
        int unmixed = 0, desktop = 0, shown = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int k = mixweight(px(desk, x, y), px(frame, x, y), px(s, x, y));
                unmixed += k < 0;
                desktop += k == 0 && (px(s, x, y) & 0xFFFFFF) == (px(desk, x, y) & 0xFFFFFF);
                // Compared with the frame directly, because mixweight() may return less than 256
                // for a finished pixel: desktop 200 and frame 100 already give 100 at weight 255.
                shown += (px(s, x, y) & 0xFFFFFF) == (px(frame, x, y) & 0xFFFFFF);
            }
        EXPECT_EQ(unmixed, 0) << progress;
        if (progress == 0.0f) {
            EXPECT_EQ(desktop, w * h);
        } else if (progress == 1.0f) {
            EXPECT_EQ(shown, w * h);
        } else {
            // By the plain formula about 44 percent of the grains are still desktop at half way
            // and about as many are done, so 30 percent leaves room for chance.
            EXPECT_GT(desktop, w * h * 3 / 10);
            EXPECT_GT(shown, w * h * 3 / 10);
        }
        SDL_FreeSurface(frame);
        SDL_FreeSurface(s);
    }
    // Without a capture the frame comes out of black.
    globals.addptr("screenshotdata", nullptr);
    SDL_Surface* s = noise(w, h, 11);
    // At progress 0 the frame has no weight, so none of the noise may show through.
    present_dissolve(s, 0.0f);
    int black = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            black += (px(s, x, y) & 0xFFFFFF) == 0;
    EXPECT_EQ(black, w * h);
    SDL_FreeSurface(s);
    SDL_FreeSurface(desk);
    SDL_FreeSurface(shot);
    present_release();
}

// Each scene's frame for the host's render size: rotosat's at that size;
// the pixel-fixed scenes with the short side brought down to 1080 lines
// (never up), and swquad's square in a band as high as a portrait frame is
// wide.
TEST(SceneSize, PixelFixedScenesAtTheirDesignSizeRotosatAtFullSize)
{
    const int opening = findscene("opening"), rotozoom = findscene("rotozoom"), greetings = findscene("greetings");
    // The indexes are used on scenes[] below, so a negative one has to stop the test here.
    ASSERT_GE(opening, 0);
    ASSERT_GE(rotozoom, 0);
    ASSERT_GE(greetings, 0);
    // The wanted fields are width, height, band top and band height. For greetings, 2560x1600
    // shrinks by 1080/1600 to 1728x1080, while 2560x1080 stays, its short side being 1080 already.
    // For opening, 1080x1920 puts a 1080-row band at (1920 - 1080) / 2 = 420.
    struct {
        int scene, qw, qh;
        rendersize_t want;
    } cases[] = {
        {rotozoom, 3840, 2160, {3840, 2160, 0, 2160}},
        {rotozoom, 1080, 1920, {1080, 1920, 0, 1920}},
        {greetings, 3840, 2160, {1920, 1080, 0, 1080}},
        {greetings, 2560, 1440, {1920, 1080, 0, 1080}},
        {greetings, 2560, 1600, {1728, 1080, 0, 1080}},
        {greetings, 1920, 1080, {1920, 1080, 0, 1080}},
        {greetings, 1280, 720, {1280, 720, 0, 720}},
        {greetings, 1366, 768, {1366, 768, 0, 768}},
        {greetings, 2560, 1080, {2560, 1080, 0, 1080}},
        {greetings, 1080, 1920, {1080, 1920, 0, 1920}},
        {greetings, 2160, 3840, {1080, 1920, 0, 1920}},
        {opening, 3840, 2160, {1920, 1080, 0, 1080}},
        {opening, 1080, 1920, {1080, 1920, 420, 1080}},
        {opening, 2160, 3840, {1080, 1920, 420, 1080}},
        {opening, 600, 800, {600, 800, 100, 600}},
        {opening, 2560, 1080, {2560, 1080, 0, 1080}},
    };
    for (const auto& c : cases) {
        rendersize_t r = scene_size(c.scene, c.qw, c.qh);
        EXPECT_EQ(r.w, c.want.w) << scenes[c.scene].name << " " << c.qw << "x" << c.qh;
        EXPECT_EQ(r.h, c.want.h) << scenes[c.scene].name << " " << c.qw << "x" << c.qh;
        EXPECT_EQ(r.band_y, c.want.band_y) << scenes[c.scene].name << " " << c.qw << "x" << c.qh;
        EXPECT_EQ(r.band_h, c.want.band_h) << scenes[c.scene].name << " " << c.qw << "x" << c.qh;
    }
}
