// soakfx.cpp -- reload soak fixture: logs its variant, its run count and its texture every frame
//
// Built as two objects that differ in VARIANT. Each run appends
// "vV rN tex WxH PIXEL" to the file named by the store key "soak_log", where
// N counts this object's runs (1 after each fresh load) and PIXEL is the
// texture's first pixel word (0 when it holds no image).
#include "softtex.h"
#include "store.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

static softtex_t tex;
static FILE* logfile;
static int runs;

extern "C" {
void first(void*)
{
    tex.set("data/soak.png");
    const char* path = globals.getstr("soak_log");
    if (path && !logfile)
        logfile = fopen(path, "a");
}

void run(void*)
{
    tex.update();
    runs++;
    uint32_t pixel = 0;
    if (tex.pixels)
        memcpy(&pixel, tex.pixels, sizeof pixel);
    if (logfile) {
        fprintf(logfile, "v%d r%d tex %dx%d %08x\n", VARIANT, runs, tex.width, tex.height, pixel);
        fflush(logfile);
    }
}

void last(void*)
{
    if (logfile)
        fclose(logfile);
    logfile = nullptr;
}
}
