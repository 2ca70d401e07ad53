// benchbound.cpp -- the plain parallel fill the benchmark times beside an effect
#include "benchbound.h"

#include <SDL_surface.h>
#include <cstdint>
#include <cstring>
#include <omp.h>

namespace {

int fill_threads = 1;

void set_threads(int n)
{
    fill_threads = n;
}

bool setup(SDL_Surface*)
{
    return true;
}

void frame(SDL_Surface* target, float t)
{
    const int h = target->h, n = fill_threads;
    const size_t row = (size_t)target->w * 4;
    uint8_t* pixels = (uint8_t*)target->pixels;
    const int value = (int)(t * 60.0f) & 255;   // a new value each frame
    auto block = [&](int k, int t_n) {
        const int y0 = (int)((int64_t)h * k / t_n), y1 = (int)((int64_t)h * (k + 1) / t_n);
        for (int y = y0; y < y1; y++)
            memset(pixels + (size_t)y * target->pitch, value, row);
    };
    // One thread runs here: a parallel region would allocate its team.
    if (n == 1) {
        block(0, 1);
        return;
    }
    // The same split as the effects' static blocks: thread k of n writes
    // rows k*h/n .. (k+1)*h/n - 1.
#pragma omp parallel num_threads(n)
    block(omp_get_thread_num(), omp_get_num_threads());
}

const benchvariant_t fill = {"", "fill", setup, frame, set_threads, nullptr};

}

const benchvariant_t& fill_bound()
{
    return fill;
}
