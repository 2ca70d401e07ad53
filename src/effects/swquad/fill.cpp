// fill.cpp -- the scanline polygon fill into the feedback buffer, 20.12 fixed point
#include "swquad.h"

#include <cstring>

alignas(64) uint32_t data2[swmax * swmax];
int swsize[2] = {64, 64};

namespace {

const int fixbits = 12;           // 20.12: value * 4096
const int unset = -1;

}

// Positions and steps are 20.12. Beyond the format's range (vertex x or an
// edge's x difference past +-524287) they wrap as 32-bit words instead of
// overflowing; the rows written stay inside the buffer all the same.
void scanedge(glm::tvec2<int> a, glm::tvec2<int> b, int* first, int* second)
{
    if (a.y == b.y)
        return;
    glm::tvec2<int> top = a.y < b.y ? a : b, bottom = a.y < b.y ? b : a;
    int height = swsize[1];
    // 20.12 start and step, the step's division rounding toward zero.
    int64_t dy = (int64_t)bottom.y - top.y;
    uint32_t x = (uint32_t)top.x << fixbits;
    uint32_t step = (uint32_t)(int32_t)(((int64_t)bottom.x - top.x) * (1 << fixbits) / dy);
    // Rows above the buffer are stepped over in one go: k steps of a wrapping
    // add are one wrapping multiply-add.
    int64_t y = top.y;
    if (y < 0) {
        x += step * (uint32_t)(-y);
        y = 0;
    }
    int64_t end = bottom.y < height ? bottom.y : height;
    for (; y < end; y++, x += step) {
        if (first[y] == unset)
            first[y] = (int32_t)x;
        else if (second[y] == unset)
            second[y] = (int32_t)x;
    }
}

void drawpoly_rows(const glm::tvec2<int>* points, int count, int colour, int y0, int y1)
{
    int width = swsize[0], height = swsize[1];
    // The crossing tables: one entry per row, the height never past swmax.
    int first[swmax], second[swmax];
    if (count <= 2)
        return;
    if (height > 0) {
        memset(first, 0xFF, sizeof(int) * height);
        memset(second, 0xFF, sizeof(int) * height);
    }
    for (int i = 0; i < count - 1; i++)
        scanedge(points[i], points[i + 1], first, second);
    scanedge(points[count - 1], points[0], first, second);

    if (width <= 0)
        return;
    const uint8_t byte = (uint8_t)colour;
    y0 = y0 < 0 ? 0 : y0;
    y1 = y1 < height ? y1 : height;
    for (int y = y0; y < y1; y++) {
        if (first[y] == unset || second[y] == unset)
            continue;
        // 20.12 to whole columns, rounding toward zero.
        int a = first[y] / (1 << fixbits), b = second[y] / (1 << fixbits);
        int lo = a < b ? a : b, hi = a < b ? b : a;
        lo = lo < 0 ? 0 : lo >= width ? width - 1 : lo;
        hi = hi < 0 ? 0 : hi >= width ? width - 1 : hi;
        memset(&data2[y * width + lo], byte, (size_t)(hi - lo + 1) * 4);
    }
}

void drawpoly(glm::tvec2<int>* points, int count, int colour)
{
    drawpoly_rows(points, count, colour, 0, swsize[1]);
}
