// handgrid.cpp -- the handgrid effect frame: clear, band, hand in cells, typed-out greetings
#include "handgrid.h"
#include "config.h"
#include "plugin.h"
#include "softtex.h"
#include "store.h"

#include <SDL_surface.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

extern softtex_t pattern1;

namespace {

constexpr char header[] = "BRASSWING SENDS GREETINGS TO";

// Typed out below the header: one name per line, the names on the same
// tab stops as the closing line.
#define NAME(s) "\t\t\t" s "\n"
constexpr char greetings[] =
    "\n"
    NAME("QUILLMOTH")
    NAME("VORPELINE")
    NAME("GRAVOKKA")
    NAME("SNURLWEFT")
    NAME("KOBALTINE")
    NAME("FJORDWICK")
    NAME("TARNPIXIE")
    NAME("GLIMMERHOOF")
    NAME("OKRAPULSE")
    NAME("BRIMDRUM")
    NAME("SPOOLKIN")
    NAME("CRUXPELLET")
    NAME("DRIZZLEFORGE")
    "\n"
    "\t\t\tAND THE FORGOTTEN ONES...\n"
    "\t\t\t";
#undef NAME
const int greetings_len = (int)sizeof greetings - 1;

// One line of the text at a time, with its terminating zero.
const int line_max = 112;

constexpr int longest_line(const char* s, int run = 0, int best = 0)
{
    return !*s ? (run > best ? run : best)
               : *s == '\n' ? longest_line(s + 1, 0, run > best ? run : best) : longest_line(s + 1, run + 1, best);
}
static_assert(longest_line(greetings) < line_max, "a greetings line does not fit the line buffer");

// The text block, 19 rows of row_height pixels, is centred on the target.
const int block_w = 776;
const int block_h = 608;
const int row_height = 32;
const int first_row = 2;

// Zeroes n words from p with streaming stores: the target is written once
// here and read back only in the few places the frame draws over.
void zero_words(uint32_t* p, size_t n)
{
    size_t i = 0;
    for (; i < n && ((uintptr_t)(p + i) & 15); i++)
        p[i] = 0;
    const __m128i z = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4)
        _mm_stream_si128((__m128i*)(p + i), z);
    for (; i < n; i++)
        p[i] = 0;
}

// Clears thread k's block of the t blocks of target rows to 0, except
// columns 0 .. w-1 of rows skip .. skip_end-1, which the band overwrites.
void clear_block(int k, int t, int w, int skip, int skip_end)
{
    int b, e;
    static_block(image->h, t, k, &b, &e);
    uint8_t* pixels = (uint8_t*)image->pixels;
    for (int y = b; y < e;) {
        uint32_t* row = (uint32_t*)(pixels + (size_t)y * image->pitch);
        if (y >= skip && y < skip_end) {
            zero_words(row + w, (size_t)(image->w - w));
            y++;
            continue;
        }
        // Rows without padding between them are cleared as one run.
        int run = 1;
        if (image->pitch == 4 * image->w)
            while (y + run < e && !(y + run >= skip && y + run < skip_end))
                run++;
        zero_words(row, (size_t)run * image->w);
        y += run;
    }
    _mm_sfence();
}

// The first n - 1 characters of the greetings, one print per piece between
// newlines; the last piece may be unfinished. Each piece goes out as data,
// never as a format.
void typeout(int x0, int y0, int n)
{
    print(x0, y0, "%s", header);
    if (n > greetings_len)
        n = greetings_len;
    char line[line_max];
    int len = 0, row = first_row;
    for (int i = 0; i < n; i++) {
        const char c = greetings[i];
        if (c == '\n' || i == n - 1) {
            line[len] = 0;
            print(x0, y0 + row_height * row, "%s", line);
            row++;
            len = 0;
        } else {
            line[len++] = c;
        }
    }
}

}

void mod_first()
{
    pattern1.set("data/pattern1.png");
    guffinit();
}

void mod_run()
{
    const int w = config::quality_reso[0], h = config::quality_reso[1];
    const int band = h / 8, top = (h - band) / 2;
    pattern1.update();
    // The clear and the band in one pass over the threads: each clears its
    // block of the target, then draws its block of the band, whose rows no
    // other thread clears.
    const bool drawn = band_drawn();
    on_threads([&](int k, int t) {
        clear_block(k, t, drawn ? std::min(w, image->w) : 0, top, drawn ? top + band : top);
        if (drawn && band > 0)
            band_block(top, top + band, k, t);
    });
    guff();
    place();
    render();
    const int n = globals.get("handmode");
    if (n <= 0)
        return;
    typeout((w - block_w) / 2, (h - block_h) / 2, n);
}

void mod_last()
{
}
