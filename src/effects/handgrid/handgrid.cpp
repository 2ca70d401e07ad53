// handgrid.cpp -- the handgrid effect frame: clear, band, hand in cells, typed-out greetings
#include "handgrid.h"
#include "config.h"
#include "plugin.h"
#include "softtex.h"
#include "store.h"

#include <SDL_surface.h>
#include <algorithm>
#include <atomic>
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
        _mm_store_si128((__m128i*)(p + i), z);
    for (; i < n; i++)
        p[i] = 0;
}

// Rows of the target per strip: a strip of the grid is one cell row.
const int strip_rows = cell_size;

// The frame's pixels that no cell with triangles covers, strip s of them:
// the band's rows get the pattern over the render width (when it draws),
// everything else 0.
void clear_strip(int s, int w, int band_top, int band_end)
{
    const int y0 = s * strip_rows, y1 = std::min(y0 + strip_rows, image->h);
    // The strip's drawn cells, from the list of the thread that binned the
    // row (the cells themselves stay in that thread's caches).
    const int gx = gridreso.x;
    const int* drawn = nullptr;
    int ndrawn = 0;
    if (s < gridreso.y && gx > 0) {
        const int j = binned.owner[s];
        const int* list = &binned.cells[(size_t)binned.split[j] * gx];
        const int n = binned.n[j];
        int i = 0;
        while (i < n && list[i] < s * gx)
            i++;
        drawn = list + i;
        while (i < n && list[i] < (s + 1) * gx)
            i++;
        ndrawn = (int)(list + i - drawn);
    }
    uint8_t* pixels = (uint8_t*)image->pixels;
    // Runs of columns between the drawn cells, left to right.
    for (int d = 0, x0 = 0; d <= ndrawn; d++) {
        const int x1 = d < ndrawn ? cell_size * (drawn[d] - s * gx) : image->w;
        if (x1 > x0)
            for (int y = y0; y < y1; y++) {
                uint32_t* row = (uint32_t*)(pixels + (size_t)y * image->pitch);
                int x = x0;
                if (y >= band_top && y < band_end && x0 < w) {
                    x = std::min(x1, w);
                    band_span(y, x0, x);
                }
                zero_words(row + x, (size_t)(x1 - x));
            }
        x0 = x1 + cell_size;
    }
}

// The cell that item i of the drawn cells is, walking the threads' lists
// in order; at and seg carry on from the caller's previous, smaller i.
int drawn_cell(int i, int t, int* at, int* seg)
{
    while (*seg < t && i >= *at + binned.n[*seg]) {
        *at += binned.n[*seg];
        (*seg)++;
    }
    return binned.cells[(size_t)binned.split[*seg] * gridreso.x + (i - *at)];
}

// The next drawn cell to hand out.
std::atomic<int> next_item;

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
    // The whole frame in one pass over the threads. The cells with
    // triangles overwrite their squares whole, so the clear and the band
    // leave those squares alone, and every pixel is written once.
    const bool drawn = band_drawn() && band > 0;
    const int band_top = drawn ? top : 0, band_end = drawn ? top + band : 0;
    const int draw_w = std::min(w, image->w);
    const int threads = omp_get_max_threads();
    const bool model = guff_setup(threads);
    place_setup(threads);
    next_item.store(0, std::memory_order_relaxed);
    on_threads([&](int k, int t) {
        if (model)
            guff_faces(k, t);
        place_faces(k, t);
#pragma omp barrier
        place_rows(k, t);
#pragma omp barrier
        // Each thread clears the same block of strips every frame, which
        // keeps the block in its own caches; the drawn cells are then
        // handed out one at a time.
        const int strips = (image->h + strip_rows - 1) / strip_rows;
        int sb, se;
        static_block(strips, t, k, &sb, &se);
        for (int s = sb; s < se; s++)
            clear_strip(s, draw_w, band_top, band_end);
        int cells = 0;
        for (int i = 0; i < t; i++)
            cells += binned.n[i];
        const int gx = gridreso.x, stride = gridresoplusone.x;
        int at = 0, seg = 0;
        for (int i; (i = next_item.fetch_add(1, std::memory_order_relaxed)) < cells;) {
            const int c = drawn_cell(i, t, &at, &seg);
            const int cy = c / gx, cx = c % gx;
            rendercell(glm::tvec2<int>(cell_size * cx, cell_size * cy), polycells[(size_t)cy * stride + cx]);
        }
        _mm_sfence();
    });
    const int n = globals.get("handmode");
    if (n <= 0)
        return;
    typeout((w - block_w) / 2, (h - block_h) / 2, n);
}

void mod_last()
{
}
