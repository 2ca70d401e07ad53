// fpscounter.h -- frame-rate report over three-second windows
#pragma once

struct fpscounter_t {
    double lasttime = 0.0;   // start of the current window, seconds
    int frames = 0;          // frames counted in the current window

    // Counts one frame at the SDL tick counter's time; reports when due.
    void run();
    // Counts one frame at time now (seconds). Prints the average rate when
    // the window is over 3 s old; a stall over 5 s restarts the window.
    void count(double now);
};
