#!/bin/bash
# rebuild-on-save.sh -- rebuilds the plug-in whose source was saved (inotify); a failed build's first error is kept for the demo
# usage: tools/rebuild-on-save.sh   (runs until stopped)
# Watches src/effects/, src/plugin/ and src/dynmain/. A saved source under
# src/effects/NAME/ rebuilds NAME, one under src/dynmain/ rebuilds dynmain,
# one under src/plugin/ (the frame every plug-in is built in) rebuilds them
# all, each with `cmake --build build --target NAME`; the running host loads
# the new file at its next frame. A failed build prints the compiler's first
# error and leaves build/dynamic/NAME.so as it was; that line is also
# written to build/build-error.txt (emptied when that plug-in builds again),
# which the sequencer shows with --debug.
set -uo pipefail
cd "$(dirname "$0")/.."
errfile=build/build-error.txt
if ! command -v inotifywait >/dev/null; then
    echo "rebuild-on-save: needs inotifywait (Debian package inotify-tools)" >&2
    exit 1
fi
if [ ! -f build/CMakeCache.txt ]; then
    echo "rebuild-on-save: no build/ to rebuild in; run tools/setup.sh first" >&2
    exit 1
fi

# The plug-ins built from the source at $1 (a path under src/).
targets_for() {
    case "$1" in
    *.cpp|*.cc|*.c|*.h|*.hpp|*/CMakeLists.txt) ;;
    *) return ;;   # editors' scratch and backup files
    esac
    case "$1" in
    src/effects/*/*) local rest=${1#src/effects/}; echo "${rest%%/*}" ;;
    src/dynmain/*) echo dynmain ;;
    src/plugin/*)
        for d in src/effects/*/; do
            [ -f "$d/CMakeLists.txt" ] && basename "$d"
        done
        echo dynmain ;;
    esac
}

build() {
    local name=$1 start out rc first
    start=$(date +%s%N)
    echo "watch: building $name" >&2
    out=$(cmake --build build --target "$name" 2>&1)
    rc=$?
    if [ $rc -eq 0 ]; then
        local ms=$((($(date +%s%N) - start) / 1000000))
        printf 'watch: %s built in %d.%01d s; the host loads it at its next frame\n' "$name" $((ms / 1000)) \
            $((ms % 1000 / 100)) >&2
        if [ -s "$errfile" ] && [ "$(cut -d' ' -f1 "$errfile")" = "$name:" ]; then
            : >"$errfile"
        fi
        return
    fi
    first=$(grep -m1 -E ': (fatal )?error: ' <<<"$out" || grep -m1 -iE 'error' <<<"$out" || echo "exit code $rc")
    first=${first//"$PWD/"/}   # paths from the project root: a shorter line for the overlay
    # The overlay's file first (whole, by rename), then the terminal's line.
    echo "$name: $first" >"$errfile.tmp" && mv -f "$errfile.tmp" "$errfile"
    echo "watch: $name failed, the running object stays: $first" >&2
}

# Saves come in bursts (an editor writes, renames, touches; a touch alone
# counts as a save): after the first
# event, gather what else comes within a fifth of a second, then build each
# plug-in once.
watching() {
    while read -r line; do
        case "$line" in
        "Setting up watches."*) ;;
        "Watches established."*)
            echo "watch: watching src/effects, src/plugin and src/dynmain; save a source to rebuild its plug-in" >&2 ;;
        *) echo "$line" >&2 ;;
        esac
    done
}
inotifywait -m -r -e close_write -e moved_to -e create -e attrib --format '%w%f' src/effects src/plugin src/dynmain \
    2> >(watching) |
{
    while read -r path; do
        names=$(targets_for "$path")
        while read -r -t 0.2 more; do
            names+=$'\n'$(targets_for "$more")
        done
        for name in $(sort -u <<<"$names"); do
            build "$name"
        done
    done
}
