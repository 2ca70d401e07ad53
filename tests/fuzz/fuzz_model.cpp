// fuzz_model.cpp -- fuzz target: any file as handgrid's hand model, loaded, projected, binned and drawn
//
// The effect reads "data/handu.obj" from the working directory, so the
// target works in a scratch directory of its own, where each input is that
// file.
#include "config.h"
#include "handgrid.h"
#include "plugin.h"

#include <SDL_surface.h>
#include <cstdio>
#include <cstdlib>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

// The effect frame's globals, which the effect's code reads.
float m_effutime;
void* m_instancedata;
SDL_Surface* image;

static char dir[4096];

static void remove_dir()
{
    unlink("data/handu.obj");
    rmdir("data");
    if (chdir("/") == 0)
        rmdir(dir);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* tmp = getenv("TMPDIR");
    snprintf(dir, sizeof dir, "%s/demohost-fuzz-XXXXXX", tmp && tmp[0] ? tmp : "/tmp");
    if (!mkdtemp(dir) || chdir(dir) != 0 || mkdir("data", 0700) != 0)
        abort();
    atexit(remove_dir);
    // A small target, a few cells, drawn by two threads.
    const int w = 200, h = 136;
    image = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!image)
        abort();
    setresolution(w, h);
    omp_set_num_threads(2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = fopen("data/handu.obj", "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0)
        abort();
    fflush(stderr);
    guffinit();
    // A few moments of the turn, one of them from the input.
    const float times[] = {0.0f, 2.7f, size ? (float)data[size / 2] * 0.11f : 1.0f};
    for (float t : times) {
        m_effutime = t;
        guff();
        place();
        render();
    }
    return 0;
}
