// controls.h -- keys for checking a scene while the demo runs (--debug, not with --fixedfps)
#pragma once

enum control_t : unsigned {
    control_back = 1,        // Left: five seconds back
    control_forward = 2,     // Right: five seconds on
    control_prevscene = 4,   // Page Up: the start of this scene, or of the one before
    control_nextscene = 8,   // Page Down: the start of the next scene
    control_pause = 16,      // Space: stop or restart the clock
};

// Starts watching SDL's key events; controls_stop must follow before the
// plug-in is closed.
void controls_start();
void controls_stop();
// The controls whose keys were pressed since the last call, as control_t bits.
unsigned controls_pressed();
