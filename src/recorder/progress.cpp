// progress.cpp -- the recorder's progress line: frames done of the total, rate, time left
#include "progress.h"

#include <cstdio>

static const double tty_period = 0.25;    // seconds between redraws in place
static const double log_period = 10.0;    // seconds between lines into a file or pipe

std::string clock_text(double seconds)
{
    // Rounding comes before the split into fields, so 59.6 gives "1:00" and not "0:60"; negative
    // input gives "0:00".
    long s = seconds > 0 ? (long)(seconds + 0.5) : 0;
    char buf[32];
    if (s >= 3600)
        snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

std::string progress_t::line(int done, double now) const
{
    double elapsed = started >= 0 ? now - started : 0;
    // The clock starts with one frame already done, so that frame is left out: 61 frames after 10
    // s make 6.0 fps.
    double rate = elapsed > 0 && done > 1 ? (done - 1) / elapsed : 0;
    char buf[160];
    if (total > 0) {
        int left = total > done ? total - done : 0;
        // The division truncates, so 100% appears only once done reaches total: 999 of 1000 shows
        // 99%.
        int percent = done < total ? done * 100 / total : 100;
        std::string eta = rate > 0 ? clock_text(left / rate) : std::string("-:--");
        snprintf(buf, sizeof buf, "recording: %d of %d frames (%d%%), %.1f fps, %s left", done,
                 total, percent, rate, eta.c_str());
    } else {
        snprintf(buf, sizeof buf, "recording: %d frames, %.1f fps, %s", done, rate,
                 clock_text(elapsed).c_str());
    }
    return buf;
}

void progress_t::update(int done, double now, bool force)
{
    if (done > 0 && started < 0)
        started = now;
    if (!done && !force)
        return;
    // A negative shown means nothing was written yet, so the first line goes out without waiting.
    if (!force && shown >= 0 && now - shown < (tty ? tty_period : log_period))
        return;
    shown = now;
    std::string s = line(done, now);
    if (tty) {
        // No newline here: the next redraw returns to column 0 and erases what a longer line left.
        fprintf(stderr, "\r%s\033[K", s.c_str());
        drawn = true;
    } else {
        fprintf(stderr, "%s\n", s.c_str());
    }
    fflush(stderr);
}

void progress_t::finish()
{
    if (drawn)
        fputc('\n', stderr);
    // Cleared so that a repeated call adds no blank line.
    drawn = false;
}
