// handgrid.cpp -- the handgrid effect frame: clear, band, hand in cells, typed-out greetings
#include "handgrid.h"
#include "config.h"
#include "plugin.h"
#include "softtex.h"
#include "store.h"

#include <SDL_surface.h>
#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdint>
#include <cstring>
#include <x86intrin.h>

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

// Rows of the target per strip: a strip of the grid is one cell row.
const int strip_rows = cell_size;

// The frame's pixels that no cell with triangles covers, strip s of them:
// the band's rows get the pattern over the render width (when it draws),
// everything else 0.
void clear_strip(int s, int t, int w, int band_top, int band_end)
{
    const int y0 = s * strip_rows, y1 = std::min(y0 + strip_rows, image->h);
    uint8_t* pixels = (uint8_t*)image->pixels;
    // Fills columns x0 .. x1-1 of the strip's rows.
    auto fill = [&](int x0, int x1) {
        if (x1 > x0)
            for (int y = y0; y < y1; y++) {
                uint32_t* row = (uint32_t*)(pixels + (size_t)y * image->pitch);
                int x = x0;
                if (y >= band_top && y < band_end && x0 < w) {
                    x = std::min(x1, w);
                    band_span(y, x0, x);
                }
                // The library's fill stores the widest the processor has,
                // and keeps the target in the caches for what reads it next.
                memset(row + x, 0, sizeof *row * (size_t)(x1 - x));
            }
    };
    // Runs of columns between the drawn cells, left to right; the cells
    // are found in the lists of the threads that binned them.
    const int gx = gridreso.x, stride = gridresoplusone.x;
    int x0 = 0;
    if (s < gridreso.y && gx > 0)
        for (int j = corner_owner(s * stride, t), last = corner_owner(s * stride + gx - 1, t); j <= last; j++) {
            const int* list = &binned.cells[cell_number(binned.split[j])];
            for (int i = 0; i < binned.n[j] && list[i] < (s + 1) * gx; i++) {
                if (list[i] < s * gx)
                    continue;
                const int x = cell_size * (list[i] - s * gx);
                fill(x0, x);
                x0 = x + cell_size;
            }
        }
    fill(x0, image->w);
}

// Drawn cell i, counting along the threads' lists in order.
int drawn_cell(int i, int t)
{
    int seg = 0;
    while (seg < t - 1 && i >= binned.n[seg])
        i -= binned.n[seg++];
    return binned.cells[cell_number(binned.split[seg]) + (size_t)i];
}

// The number of drawn cells in cell rows before row r.
int drawn_before(int r, int t)
{
    const int gx = gridreso.x;
    int n = 0;
    for (int j = 0; j < t; j++) {
        const int* list = &binned.cells[cell_number(binned.split[j])];
        int i = 0;
        while (i < binned.n[j] && list[i] < r * gx)
            i++;
        n += i;
        if (i < binned.n[j])
            break;
    }
    return n;
}

// Thread k draws strips split[k] .. split[k + 1] - 1, then their cells:
// split by the time they took in the last frames, so that each thread
// keeps drawing the same part of the target. Its items are queued as
// first (low half of range) .. end (high half); it takes them from the
// front, and a thread done with its own takes others' from the back.
struct alignas(64) queue_t {
    std::atomic<uint64_t> range;
    std::atomic<unsigned> frame;   // the frame the queue is set for
    int strip0, strips, cell0;
};
struct drawing_t {
    std::vector<long> work, took;   // per strip: estimate, this frame's time
    std::vector<int> split;
    std::unique_ptr<queue_t[]> queues;
    int strips = -1, threads = -1, nqueues = 0;
    unsigned frame = 0;
} drawing;

void drawing_setup(int t, int strips)
{
    if (drawing.nqueues < t) {
        drawing.queues.reset(new queue_t[(size_t)t]);
        for (int k = 0; k < t; k++)
            drawing.queues[k].frame.store(0, std::memory_order_relaxed);
        drawing.nqueues = t;
    }
    if (drawing.work.size() < (size_t)strips) {
        drawing.work.resize((size_t)strips);
        drawing.took.resize((size_t)strips);
    }
    if (drawing.split.size() < (size_t)t + 1)
        drawing.split.resize((size_t)t + 1);
    if (drawing.strips != strips || drawing.threads != t) {
        for (int s = 0; s < strips; s++)
            drawing.work[s] = drawing.took[s] = 1;
        drawing.strips = strips;
        drawing.threads = t;
    }
    // Half the estimate, half the last frame.
    for (int s = 0; s < strips; s++) {
        drawing.work[s] = (drawing.work[s] + drawing.took[s]) / 2 + 1;
        drawing.took[s] = 0;
    }
    split_work(drawing.work.data(), strips, t, drawing.split.data());
    // Frame 0 marks a queue never set.
    if (++drawing.frame == 0)
        drawing.frame = 1;
}

// The next item of q, from the front or the back; -1 when it is empty.
int take(queue_t& q, bool back)
{
    uint64_t r = q.range.load(std::memory_order_relaxed);
    for (;;) {
        const uint32_t first = (uint32_t)r, end = (uint32_t)(r >> 32);
        if (first >= end)
            return -1;
        const uint64_t next = back ? (uint64_t)(end - 1) << 32 | first : (uint64_t)end << 32 | (first + 1);
        if (q.range.compare_exchange_weak(r, next, std::memory_order_relaxed))
            return (int)(back ? end - 1 : first);
    }
}

void draw_item(const queue_t& q, int i, int t, int w, int band_top, int band_end)
{
    const uint64_t start = __rdtsc();
    int s;
    if (i < q.strips) {
        s = q.strip0 + i;
        clear_strip(s, t, w, band_top, band_end);
    } else {
        const int gx = gridreso.x;
        const int c = drawn_cell(q.cell0 + i - q.strips, t);
        const int cy = c / gx, cx = c % gx;
        rendercell(glm::tvec2<int>(cell_size * cx, cell_size * cy), polycells[(size_t)cy * gridresoplusone.x + cx]);
        s = cy;
    }
    __atomic_fetch_add(&drawing.took[s], (long)(__rdtsc() - start), __ATOMIC_RELAXED);
}

void draw(int k, int t, int w, int band_top, int band_end)
{
    const int sb = drawing.split[k], se = drawing.split[k + 1];
    const int gx = gridreso.x, gy = gridreso.y;
    queue_t& own = drawing.queues[k];
    own.strip0 = sb;
    own.strips = se - sb;
    own.cell0 = gx > 0 ? drawn_before(std::min(sb, gy), t) : 0;
    const int cells = gx > 0 ? drawn_before(std::min(se, gy), t) - own.cell0 : 0;
    own.range.store((uint64_t)(uint32_t)(own.strips + cells) << 32, std::memory_order_relaxed);
    own.frame.store(drawing.frame, std::memory_order_release);
    for (int i; (i = take(own, false)) >= 0;)
        draw_item(own, i, t, w, band_top, band_end);
    for (int v = 1; v < t; v++) {
        queue_t& q = drawing.queues[(k + v) % t];
        if (q.frame.load(std::memory_order_acquire) != drawing.frame)
            continue;
        for (int i; (i = take(q, true)) >= 0;)
            draw_item(q, i, t, w, band_top, band_end);
    }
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
    // The whole frame in one pass over the threads. The cells with
    // triangles overwrite their squares whole, so the clear and the band
    // leave those squares alone, and every pixel is written once.
    const bool drawn = band_drawn() && band > 0;
    const int band_top = drawn ? top : 0, band_end = drawn ? top + band : 0;
    const int draw_w = std::min(w, image->w);
    const int threads = omp_get_max_threads();
    // Where the hand and the greetings stand, from the sync tracks: each a
    // share of the frame (hand_x: -1 the hand's centre at the left edge, 1 at
    // the right; text_x: -1 the text at the left edge, 1 at the right; 0 for
    // both is centred; kept within two frames' widths of it).
    auto share = [](const char* track) { return std::min(2.0f, std::max(-2.0f, sync_track(track))); };
    guff_shift = share("handgrid:hand_x") * (float)w * 0.5f;
    const float text_x = share("handgrid:text_x");
    const bool model = guff_setup(threads);
    place_setup(threads);
    drawing_setup(threads, (image->h + strip_rows - 1) / strip_rows);
    on_threads([&](int k, int t) {
        if (model)
            guff_faces(k, t);
        place_faces(k, t);
        team_sync();
        place_rows(k, t);
        team_sync();
        draw(k, t, draw_w, band_top, band_end);
    });
    const int n = globals.get("handmode");
    if (n <= 0)
        return;
    typeout((w - block_w) / 2 + (int)((float)(w - block_w) * 0.5f * text_x), (h - block_h) / 2, n);
}

void mod_last()
{
}
