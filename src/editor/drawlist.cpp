// drawlist.cpp -- what the editor draws: a flat list of rectangles, lines and text
#include "drawlist.h"

#include <cstdarg>
#include <cstdio>

void drawlist_t::text(int x, int y, uint32_t rgb, const char* fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n <= 0)
        return;
    n = n < (int)sizeof buf ? n : (int)sizeof buf - 1;
    cmds.push_back({draw_text, x, y, 0, 0, rgb, 256, (uint32_t)chars.size()});
    chars.insert(chars.end(), buf, buf + n);
    chars.push_back(0);
}
