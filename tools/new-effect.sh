#!/bin/bash
# new-effect.sh -- makes a new effect plug-in, a small commented effect drawn on all cores: in src/effects/NAME/, hooked into the build, or as a project of its own
# usage: tools/new-effect.sh NAME
#        tools/new-effect.sh --out-of-tree DIR NAME
# NAME: a lower-case letter, then lower-case letters, digits or _, at most 15
# characters (the effect's name is also its key in the shared store). Writes
# src/effects/NAME/NAME.cpp (a plasma from the effect time, commented for a
# newcomer) and src/effects/NAME/CMakeLists.txt, configures build/ so that
# the new target exists, builds build/dynamic/NAME.so, and prints the command
# that shows it and rebuilds it on every save.
# With --out-of-tree: writes DIR/NAME.cpp, DIR/CMakeLists.txt (built against
# an installed demohost, find_package(demohost)) and DIR/README.md, and prints
# the commands that build it and show it in the installed host.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
usage() {
    echo "usage: tools/new-effect.sh NAME" >&2
    echo "       tools/new-effect.sh --out-of-tree DIR NAME" >&2
    exit 1
}
outdir=
if [ "${1:-}" = --out-of-tree ]; then
    [ $# -eq 3 ] || usage
    outdir=$2
    case "$outdir" in
    /*) ;;
    *) outdir=$caller/$outdir ;;
    esac
    shift 2
fi
[ $# -eq 1 ] || usage
name=$1
if ! [[ $name =~ ^[a-z][a-z0-9_]{0,14}$ ]]; then
    echo "new-effect: '$name' is not a name: a lower-case letter, then letters, digits or _, at most 15 characters" >&2
    exit 1
fi
case "$name" in
demohost|dynmain|hostcore|seqtest|demobench|demorecord|hasdisplay)
    echo "new-effect: '$name' is taken by the project's own programs" >&2
    exit 1 ;;
esac
if [ -n "$outdir" ]; then
    # The installed host has the project's own effects: their names are taken.
    if [ -e "src/effects/$name" ]; then
        echo "new-effect: '$name' is taken by the project's own effect src/effects/$name" >&2
        exit 1
    fi
    if [ -e "$outdir" ] && { [ ! -d "$outdir" ] || [ -n "$(ls -A "$outdir")" ]; }; then
        echo "new-effect: $outdir exists already and is not an empty directory" >&2
        exit 1
    fi
    dir=$outdir
    loads="build/dynamic/$name.so (from the working directory, or
// from a directory named by --global plugin_path), and the plug-in frame
// around this file (share/demohost/plugin/plugin.cpp of the installed
// demohost)"
else
    dir=src/effects/$name
    if [ -e "$dir" ]; then
        echo "new-effect: $dir exists already" >&2
        exit 1
    fi
    loads="build/dynamic/$name.so and the plug-in frame around this
// file (src/plugin/plugin.cpp)"
fi
mkdir -p "$dir"

if [ -z "$outdir" ]; then
cat >"$dir/CMakeLists.txt" <<CMAKE
# $name: a plasma drawn on all cores, built into build/dynamic/$name.so
# (made by tools/new-effect.sh). List every source file of the effect here.
demohost_plugin($name \${PLUGIN_DIR}
  $name.cpp)
target_link_libraries($name PRIVATE OpenMP::OpenMP_CXX)
CMAKE
fi

cat >"$dir/$name.cpp" <<CPP
// $name.cpp -- a plasma from the effect time, drawn on all cores (made by tools/new-effect.sh)
//
// The host loads $loads calls three functions:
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
if [ -n "$outdir" ]; then
    cat >"$dir/CMakeLists.txt" <<CMAKE
# $name: an effect plug-in for demohost, built into build/dynamic/$name.so
# against an installed demohost (cmake -DCMAKE_PREFIX_PATH=PREFIX).
# List every source file of the effect here.
cmake_minimum_required(VERSION 3.18)
project($name LANGUAGES CXX)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
find_package(demohost 1 REQUIRED)
demohost_effect($name
  $name.cpp)
CMAKE
    # The prefix of the demohost on the PATH, if there is one.
    prefix=PREFIX
    if host=$(command -v demohost 2>/dev/null); then
        prefix=$(dirname "$(dirname "$(readlink -f "$host")")")
    fi
    absdir=$(cd "$dir" && pwd)
    cat >"$dir/README.md" <<README
# $name

An effect plug-in for demohost (made by tools/new-effect.sh --out-of-tree).
Build it against the installed demohost (PREFIX: where it is installed,
/usr for the Debian package):

    cmake -S . -B build -DCMAKE_PREFIX_PATH=$prefix
    cmake --build build

Watch it in the installed host through its scripted sequencer, from this
directory (the host loads build/dynamic/$name.so from the working directory
first, the rest from where it is installed):

    $prefix/bin/demohost --windowed --global sequencer seqtest --global seq_effect $name

or from anywhere with \`--global plugin_path $absdir/build/dynamic\` added.
Each \`cmake --build build\` while it runs loads the new build at the next
frame. \`--global seq_ints "KEY=N ..."\` and \`--global seq_floats "KEY=X ..."\`
set its control keys (\`KEY=N+R\` rises by R every frame).
README
    echo "new-effect: made $dir/$name.cpp, $dir/CMakeLists.txt and $dir/README.md; build it and watch it:" >&2
    echo "  cmake -S $absdir -B $absdir/build -DCMAKE_PREFIX_PATH=$prefix && cmake --build $absdir/build"
    echo "  cd $absdir && $prefix/bin/demohost --windowed --global sequencer seqtest --global seq_effect $name"
    exit 0
fi

echo "new-effect: made $dir/$name.cpp and $dir/CMakeLists.txt; building build/dynamic/$name.so" >&2
if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
else
    cmake build >/dev/null
fi
cmake --build build --target "$name" -j"$(nproc)" >&2
echo "new-effect: watch it, rebuilt on every save of $dir/:" >&2
echo "  tools/watch-effect.sh $name --windowed"
