// overlay.cpp -- the --debug overlay: scene, its time, frame rate and where the frame's time goes
#include "overlay.h"
#include "frametimes.h"
#include "textdraw.h"

#include <SDL.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const double shown_span = 0.5;    // seconds of real time per figure shown
static const double printed_span = 3.0;  // seconds per line on standard error

// Frames and summed stage times since a moment.
struct tally_t {
    Uint64 since = 0;
    int frames = 0;
    stagetimes_t sum;

    void add(const stagetimes_t& t)
    {
        frames++;
        sum.effect += t.effect;
        sum.mix += t.mix;
        sum.present += t.present;
    }
    // Seconds since the tally began.
    double span(Uint64 now) const { return (double)(now - since) / (double)SDL_GetPerformanceFrequency(); }
    void restart(Uint64 now) { *this = tally_t(); since = now; }
};

static tally_t shown_tally, printed_tally;
static double rate;
static stagetimes_t avg;
// Real time between frames: in the current printed window, and over the
// run from the end of the first window (which holds the start-up).
static frametimes_t window_times, run_times;
static Uint64 last_frame;
static bool run_started;

void overlay_count(const char* scene, const stagetimes_t& times)
{
    Uint64 now = SDL_GetPerformanceCounter();
    if (!shown_tally.since) {
        shown_tally.restart(now);
        printed_tally.restart(now);
        last_frame = now;
        return;
    }
    double frame_ms = (double)(now - last_frame) * 1000.0 / (double)SDL_GetPerformanceFrequency();
    last_frame = now;
    window_times.add(frame_ms);
    if (run_started)
        run_times.add(frame_ms);
    shown_tally.add(times);
    printed_tally.add(times);
    double span = shown_tally.span(now);
    if (span >= shown_span) {
        int n = shown_tally.frames;
        rate = n / span;
        avg.effect = shown_tally.sum.effect / n;
        avg.mix = shown_tally.sum.mix / n;
        avg.present = shown_tally.sum.present / n;
        shown_tally.restart(now);
    }
    span = printed_tally.span(now);
    if (span >= printed_span) {
        const tally_t& p = printed_tally;
        fprintf(stderr,
                "dynmain: %s %.1f fps: effect %.2f ms, mixing %.2f ms, presenting %.2f ms; "
                "frame p50 %.2f p99 %.2f max %.2f ms, run p99 %.2f ms\n",
                scene, p.frames / span, p.sum.effect / p.frames, p.sum.mix / p.frames, p.sum.present / p.frames,
                window_times.percentile(0.5), window_times.percentile(0.99), window_times.percentile(1.0),
                run_times.percentile(0.99));
        fflush(stderr);
        printed_tally.restart(now);
        window_times.clear();
        run_started = true;
    }
}

// The failed build that tools/rebuild-on-save.sh wrote, "NAME: FIRST ERROR"
// (empty when none): read again only when the file changes.
static const char* build_error()
{
    static char text[512];
    static timespec seen;
    static off_t seen_size = -1;
    struct stat st;
    if (stat("build/build-error.txt", &st) != 0) {
        text[0] = 0;
        seen_size = -1;
        return text;
    }
    if (st.st_size == seen_size && st.st_mtim.tv_sec == seen.tv_sec && st.st_mtim.tv_nsec == seen.tv_nsec)
        return text;
    seen = st.st_mtim;
    seen_size = st.st_size;
    int fd = open("build/build-error.txt", O_RDONLY);
    ssize_t n = fd >= 0 ? read(fd, text, sizeof text - 1) : 0;
    if (fd >= 0)
        close(fd);
    text[n > 0 ? n : 0] = 0;
    text[strcspn(text, "\n")] = 0;
    return text;
}

void overlay_draw(SDL_Surface* window, const char* scene, float local, float length, float t)
{
    char line[800];
    const char* err = build_error();
    snprintf(line, sizeof line, "%s %.2f/%.2f s  seq %.2f s  %.1f fps\neffect %.2f  mix %.2f  show %.2f ms%s%s",
             scene, local, length, t, rate, avg.effect, avg.mix, avg.present, *err ? "\nbuild failed: " : "", err);
    // In the overlay's face, which scales with the window's short side.
    const int row = text_row_of(text_overlay);
    text_draw_in(window, row / 4, row / 8, line, text_overlay, 0xFFFFFF, 256);
}
