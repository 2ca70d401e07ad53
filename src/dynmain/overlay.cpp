// overlay.cpp -- the --debug overlay: scene, its time, sequence time, frame rate
#include "overlay.h"
#include "textdraw.h"

#include <SDL.h>
#include <cstdio>

static const double rate_window = 0.5;   // seconds of real time per frame-rate figure

static Uint64 window_start;
static int window_frames;
static double rate;

// Frames per second of real time, over the last half second.
static double framerate()
{
    Uint64 now = SDL_GetPerformanceCounter();
    if (!window_start)
        window_start = now;
    window_frames++;
    double span = (double)(now - window_start) / (double)SDL_GetPerformanceFrequency();
    if (span >= rate_window) {
        rate = window_frames / span;
        window_start = now;
        window_frames = 0;
    }
    return rate;
}

void overlay_draw(SDL_Surface* window, const char* scene, float local, float length, float t)
{
    double fps = framerate();
    char line[160];
    snprintf(line, sizeof line, "%s %.2f/%.2f s  seq %.2f s  %.1f fps", scene, local, length, t, fps);
    text_draw(window, 8, 4, line);
}
