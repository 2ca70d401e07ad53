// test_rawframes.cpp -- raw frames on a descriptor: every frame whole and as it was, however slowly it is read
#include "rawframes.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <stdio.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

uint32_t pixel(uint32_t frame, uint32_t i)
{
    return frame * 2654435761u ^ i * 40503u;
}

// The frames as a reader gets them: each header and its pixels, in order.
struct received_t {
    std::vector<rawframe_header_t> headers;
    std::vector<std::vector<uint32_t>> pixels;
};

// Reads frames from fd until its end, in small reads with pauses between
// them, so that the writer runs ahead as far as the pipe lets it.
received_t read_slowly(int fd)
{
    received_t r;
    for (;;) {
        rawframe_header_t h;
        size_t got = 0;
        while (got < sizeof h) {
            ssize_t n = read(fd, (char*)&h + got, sizeof h - got);
            if (n <= 0)
                return r;
            got += (size_t)n;
        }
        std::vector<uint32_t> px(h.bytes / 4);
        got = 0;
        while (got < h.bytes) {
            ssize_t n = read(fd, (char*)px.data() + got, std::min<size_t>(h.bytes - got, 48 * 1024));
            if (n <= 0)
                return r;
            got += (size_t)n;
            usleep(50);
        }
        r.headers.push_back(h);
        r.pixels.push_back(std::move(px));
    }
}

}   // namespace

// Frames bigger than the pipe go by reference from two copies, smaller ones
// and those to a file are written; rows with padding are packed. Each frame
// is drawn over the last as soon as it is written, so a copy reused too early
// would show a later frame's pixels.
TEST(RawFrames, EveryFrameArrivesWholeAsItWasDrawn)
{
    struct case_t {
        const char* what;
        int w, h, pitch_pad;   // pad: extra bytes a row
        bool to_file;
    };
    const case_t cases[] = {
        {"bigger than the pipe", 640, 480, 0, false},
        {"bigger, rows padded", 600, 500, 64, false},
        {"smaller than the pipe", 64, 48, 0, false},
        {"to a file", 320, 240, 0, true},
    };
    omp_set_num_threads(3);
    const uint32_t frames = 9;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        const int pitch = c.w * 4 + c.pitch_pad;
        std::vector<uint8_t> store((size_t)pitch * c.h);
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(store.data(), c.w, c.h, 32, pitch, SDL_PIXELFORMAT_RGB888);
        ASSERT_NE(s, nullptr);
        auto draw = [&](uint32_t n) {
            for (int y = 0; y < c.h; y++)
                for (int x = 0; x < c.w; x++)
                    ((uint32_t*)(store.data() + (size_t)y * pitch))[x] = pixel(n, (uint32_t)(y * c.w + x));
        };
        received_t got;
        if (c.to_file) {
            FILE* f = tmpfile();
            ASSERT_NE(f, nullptr);
            for (uint32_t n = 0; n < frames; n++) {
                draw(n);
                write_rawframe(fileno(f), s, n);
            }
            fflush(f);
            lseek(fileno(f), 0, SEEK_SET);
            got = read_slowly(fileno(f));
            fclose(f);
        } else {
            int p[2];
            ASSERT_EQ(pipe(p), 0);
            ASSERT_GT(fcntl(p[1], F_SETPIPE_SZ, 1 << 20), 0);
            std::thread reader([&] { got = read_slowly(p[0]); });
            for (uint32_t n = 0; n < frames; n++) {
                draw(n);
                write_rawframe(p[1], s, n);
            }
            close(p[1]);
            reader.join();
            close(p[0]);
        }
        SDL_FreeSurface(s);
        ASSERT_EQ(got.headers.size(), frames);
        for (uint32_t n = 0; n < frames; n++) {
            const rawframe_header_t& h = got.headers[n];
            EXPECT_EQ(memcmp(h.magic, "DHFR", 4), 0);
            EXPECT_EQ(h.number, n);
            EXPECT_EQ(h.width, (uint32_t)c.w);
            EXPECT_EQ(h.height, (uint32_t)c.h);
            EXPECT_EQ(h.bytes, (uint32_t)(c.w * c.h * 4));
            size_t wrong = 0;
            for (uint32_t i = 0; i < got.pixels[n].size(); i++)
                wrong += got.pixels[n][i] != pixel(n, i);
            EXPECT_EQ(wrong, 0u) << "frame " << n;
        }
    }
}
