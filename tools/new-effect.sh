#!/bin/bash
# new-effect.sh -- makes src/effects/NAME/, a small commented effect drawn on all cores, hooked into the build
# usage: tools/new-effect.sh NAME
# NAME: a lower-case letter, then lower-case letters, digits or _, at most 15
# characters (the effect's name is also its key in the shared store). Writes
# src/effects/NAME/NAME.cpp (a plasma from the effect time, commented for a
# newcomer) and src/effects/NAME/CMakeLists.txt, configures build/ so that
# the new target exists, builds build/dynamic/NAME.so, and prints the command
# that shows it and rebuilds it on every save.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 1 ]; then
    echo "usage: tools/new-effect.sh NAME" >&2
    exit 1
fi
name=$1
if ! [[ $name =~ ^[a-z][a-z0-9_]{0,14}$ ]]; then
    echo "new-effect: '$name' is not a name: a lower-case letter, then letters, digits or _, at most 15 characters" >&2
    exit 1
fi
dir=src/effects/$name
case "$name" in
demohost|dynmain|hostcore|seqtest|demobench|demorecord|hasdisplay)
    echo "new-effect: '$name' is taken by the project's own programs" >&2
    exit 1 ;;
esac
if [ -e "$dir" ]; then
    echo "new-effect: $dir exists already" >&2
    exit 1
fi
mkdir -p "$dir"

cat >"$dir/CMakeLists.txt" <<CMAKE
# $name: a plasma drawn on all cores, built into build/dynamic/$name.so
# (made by tools/new-effect.sh). List every source file of the effect here.
demohost_plugin($name \${PLUGIN_DIR}
  $name.cpp)
target_link_libraries($name PRIVATE OpenMP::OpenMP_CXX)
CMAKE

cat >"$dir/$name.cpp" <<CPP
// $name.cpp -- a plasma from the effect time, drawn on all cores (made by tools/new-effect.sh)
//
// The host loads build/dynamic/$name.so and the plug-in frame around this
// file (src/plugin/plugin.cpp) calls three functions:
//   mod_first()  once after each load of the file: build tables here;
//   mod_run()    each frame the sequencer runs the effect: draw into image;
//   mod_last()   once before a rebuilt file replaces this one.
// Before mod_run, the frame has set image (the target surface, from the
// store key "image") and m_effutime (seconds, from "effutime"). A rebuild
// loads a fresh copy of this file: every global below starts again from
// zero and mod_first runs again. A steady frame must not allocate: keep
// tables and buffers in globals, built in mod_first.
#include "config.h"
#include "plugin.h"
#include "store.h"
#include "team.h"

#include <SDL_surface.h>
#include <cmath>
#include <cstdint>

// One turn of a sine wave in 256 steps, 0..255: built once, looked up per pixel.
static uint8_t wave[256];

void mod_first()
{
    for (int i = 0; i < 256; i++)
        wave[i] = (uint8_t)lrintf(127.5f + 127.5f * sinf((float)i * (2.0f * (float)M_PI / 256.0f)));
}

// Row y of the plasma at phase t: three waves summed, the sum turned into a
// colour by the same wave shifted a third of a turn per channel.
static void plasma_row(uint32_t* row, int y, int w, int t)
{
    for (int x = 0; x < w; x++) {
        const int v = wave[(x + t) & 255] + wave[(2 * y - t) & 255] + wave[((x + y) / 2 + 3 * t) & 255];
        const uint32_t r = wave[v & 255], g = wave[(v + 85) & 255], b = wave[(v + 170) & 255];
        row[x] = r << 16 | g << 8 | b;   // bytes in memory: blue, green, red, unused
    }
}

void mod_run()
{
    // The render size, within the target.
    const int w = config::quality_reso[0] < image->w ? config::quality_reso[0] : image->w;
    const int h = config::quality_reso[1] < image->h ? config::quality_reso[1] : image->h;
    const int t = (int)(m_effutime * 60.0f);   // the phase moves 60 steps a second
    // Control keys come from the store, set by the sequencer (a key never set
    // reads 0). Name yours after the effect, in at most 15 characters.
    const int speed = 1 + globals.get("plasma_speed");
    uint8_t* pixels = (uint8_t*)image->pixels;
    // Every thread of the team draws its own block of rows; the blocks do not
    // overlap, so no thread waits for another. A fault in here ends the pass
    // on every thread and the host reports it.
    on_threads([&](int k, int team) {
        for (int y = k * h / team; y < (k + 1) * h / team; y++)
            plasma_row((uint32_t*)(pixels + (size_t)y * image->pitch), y, w, t * speed);
    });
    print(8, h - 40, "$name %.2f s", m_effutime);
}

void mod_last()
{
}
CPP

echo "new-effect: made $dir/$name.cpp and $dir/CMakeLists.txt; building build/dynamic/$name.so" >&2
if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
else
    cmake build >/dev/null
fi
cmake --build build --target "$name" -j"$(nproc)" >&2
echo "new-effect: watch it, rebuilt on every save of $dir/:" >&2
echo "  tools/watch-effect.sh $name --windowed"
