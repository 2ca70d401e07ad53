// progress.h -- the recorder's progress line: frames done of the total, rate, time left
#pragma once

#include <string>

struct progress_t {
    int total = 0;           // frames expected; 0 when unknown
    bool tty = false;        // redraw one line in place; otherwise a line now and then
    double started = -1;     // seconds, at the first frame
    double shown = -1;       // seconds, when the line was last written
    bool drawn = false;      // a line in place is on the terminal

    // The line for done frames at time now (seconds).
    std::string line(int done, double now) const;

    // Writes the line to standard error when due (4 times a second on a
    // terminal, every 10 s otherwise), or always with force.
    void update(int done, double now, bool force = false);

    // Ends a line drawn in place, before other output.
    void finish();
};

// Seconds as "M:SS", or "H:MM:SS" from an hour on.
std::string clock_text(double seconds);
