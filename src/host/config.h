// config.h -- options from the command line, and the window and render sizes
#pragma once

namespace config {
extern int reso[2];            // window size: width, height
extern int quality_reso[2];    // reduced size that every effect renders at
extern int quality;            // 0 full, 1 medium (1.5), 2 low (2.0)
extern bool windowed;
extern bool maximized;
extern int selected_display;
extern bool sound;
extern bool debug;
extern bool edit;              // the sequencer's sync editor, open from the start
extern bool laptopdev;         // throttle while the window is out of focus
extern bool fixedfps;          // 1/60 s steps and one BMP per frame
extern int rawframes_fd;       // with fixedfps: frames raw to this descriptor, not BMPs; -1 none
}

// Window height divided by width.
extern float g_aspect;

// Applies the options. Returns true when the program must stop with exit
// code 1 (an unknown option, or an option missing its arguments).
bool parse_cmdline(int argc, char** argv);

// Sets config::reso, config::quality_reso and g_aspect from a window size.
void setresolution(int width, int height);
