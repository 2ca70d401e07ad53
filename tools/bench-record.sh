#!/bin/bash
# bench-record.sh -- the recording's own cost: the host's frame rate live, with frame dumps, and recording
# usage: tools/bench-record.sh [--root DIR] [--cores LIST] [demohost options...]
#   (DIR: the tree whose build/ and data/ run; default: this project)
#
# Three runs of the same options at 1920x1080 (--fullscreen --hires) on a
# private Xvfb, each pinned to the cores in LIST (taskset -c; default: all):
#   live       without --fixedfps
#   dumps      --fixedfps, every dump written to /dev/null (the host's cost of
#              making and writing BMPs, no disk)
#   recording  build/demorecord, dumps encoded to H.264 and deleted
# The options must end the run by themselves, for example
# --global demo_end 10 (the live run then lasts 10 s, the others 600 frames).
set -euo pipefail
project="$(cd "$(dirname "$0")/.." && pwd)"
root="$project"
if [ "${1:-}" = "--root" ]; then root="$(cd "$2" && pwd)"; shift 2; fi
pin=()
if [ "${1:-}" = "--cores" ]; then pin=(taskset -c "$2"); shift 2; fi

work="$(mktemp -d /tmp/bench-record-XXXXXX)"
trap 'rm -rf "$work"' EXIT
ln -s "$root/build" "$work/build"
ln -s "$root/data" "$work/data"

# The median of the host's frame-rate reports after the first.
median_rate() {
    grep -o 'frames on last sec: [0-9.]*' | awk '{print $5}' | tail -n +2 | sort -n |
        awk '{v[NR]=$1} END {if (NR) print v[int((NR+1)/2)]; else print "-"}'
}

host() {
    (cd "$work" && "${pin[@]}" xvfb-run -a -s "-screen 0 1920x1080x24" \
        build/demohost --fullscreen --hires "$@" 2>&1 >/dev/null)
}

live=$(host --global demo_pace 0 "$@" | median_rate)
(cd "$work" && perl -e 'symlink("/dev/null", sprintf("output%08X.bmp", $_)) for 0 .. 19999')
dumps=$(host --fixedfps "$@" | median_rate)
find "$work" -maxdepth 1 -name 'output*.bmp' -delete

(cd "$work" && "${pin[@]}" "$project/build/demorecord" --root "$root" "$work/bench.mp4" "$@" 2>"$work/rec.err" >/dev/null) ||
    { cat "$work/rec.err" >&2; exit 1; }
recording=$(grep '^recording:' "$work/rec.err" | tail -1 | grep -o '[0-9.]* fps' | awk '{print $1}')
ondisk=$(grep -o 'at most [0-9]* frame dumps' "$work/rec.err" | awk '{print $3}')

printf '%-10s %8s\n' run fps live "$live" dumps "$dumps" recording "$recording"
echo "most frame dumps on disk while recording: $ondisk"
