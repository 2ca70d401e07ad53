// drawlist.h -- what the editor draws: a flat list of rectangles, lines and text, walked by its renderer
#pragma once

#include <cstdint>
#include <vector>

enum drawkind_t { draw_rect, draw_line, draw_text };

struct drawcmd_t {
    drawkind_t kind;
    int x, y, w, h;     // a rectangle; a line from (x, y) to (w, h); text's top-left at (x, y)
    uint32_t rgb;       // 0xRRGGBB
    int alpha;          // rectangles: 0 (none) .. 256 (opaque)
    uint32_t text;      // text: offset of its characters in drawlist_t::chars
};

// Commands in drawing order. clear() keeps the buffers, so a list refilled
// every frame allocates only while it grows.
struct drawlist_t {
    std::vector<drawcmd_t> cmds;
    std::vector<char> chars;

    void clear()
    {
        cmds.clear();
        chars.clear();
    }
    void rect(int x, int y, int w, int h, uint32_t rgb, int alpha = 256)
    {
        if (w > 0 && h > 0 && alpha > 0)
            cmds.push_back({draw_rect, x, y, w, h, rgb, alpha, 0});
    }
    void line(int x0, int y0, int x1, int y1, uint32_t rgb) { cmds.push_back({draw_line, x0, y0, x1, y1, rgb, 256, 0}); }
    // Text formatted as printf does, cut at 255 bytes.
    void text(int x, int y, uint32_t rgb, const char* fmt, ...) __attribute__((format(printf, 5, 6)));
    const char* str(const drawcmd_t& c) const { return chars.data() + c.text; }
};
