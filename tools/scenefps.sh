#!/bin/bash
# scenefps.sh -- every scene's frame rate at full size, from the host's own reports
# usage: tools/scenefps.sh [--cpus LIST] [--seconds N] [--size WxH] [demohost options...]
# Runs each scene of the sequence looped for N seconds (default 13) under its
# own Xvfb, fullscreen at full render size with --debug, and prints one table
# row per scene: the mean of the host's "frames on last sec" reports (the
# first, which covers start-up, left out) and the sequencer's own split of the
# frame time. --cpus runs the host under taskset -c LIST.
set -u
cd "$(dirname "$0")/.."
root=$PWD
cpus="" seconds=13 size=1920x1080
while [ $# -gt 0 ]; do
    case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    *) break ;;
    esac
done
if [ ! -x build/demohost ] || [ ! -e build/dynamic/dynmain.so ]; then
    echo "scenefps: no build/demohost or build/dynamic/dynmain.so; build first" >&2
    exit 1
fi
if ! command -v xvfb-run >/dev/null; then
    echo "scenefps: needs xvfb-run (Debian package xvfb)" >&2
    exit 1
fi
launch=()
[ -n "$cpus" ] && launch=(taskset -c "$cpus")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ln -s "$root/build" "$scratch/build"
ln -s "$root/data" "$scratch/data"

host() {
    (cd "$scratch" && xvfb-run -a -s "-screen 0 ${size}x24" "${launch[@]}" "$root/build/demohost" \
        --fullscreen "$@" >/dev/null 2>"$scratch/err.txt")
}

# The scene table, from a run that quits after its first frame.
host --global demo_end 0.001
scenes=$(sed -n 's/^dynmain: scenes: \(.*\), end .*/\1/p' "$scratch/err.txt")
if [ -z "$scenes" ]; then
    echo "scenefps: the sequencer printed no scene table" >&2
    exit 1
fi

echo "| scene | frames/s | effect ms | mixing ms | presenting ms |"
echo "|---|---|---|---|---|"
set -- "$@"
read -ra table <<<"$scenes"
for ((i = 0; i < ${#table[@]}; i += 2)); do
    name=${table[i]} start=${table[i + 1]}
    end=$(awk -v s="$start" -v n="$seconds" 'BEGIN { printf "%.3f", s + n }')
    host --hires --debug --global demo_scene "$name" --global demo_end "$end" "$@"
    fps=$(awk '/^frames on last sec:/ { if (seen++) { sum += $5; n++ } } END { if (n) printf "%.1f", sum / n; else print "-" }' "$scratch/err.txt")
    split=$(grep "^dynmain: $name .* fps: " "$scratch/err.txt" | tail -1 |
        sed 's/.*effect \([0-9.]*\) ms, mixing \([0-9.]*\) ms, presenting \([0-9.]*\) ms/\1 | \2 | \3/')
    echo "| $name | $fps | ${split:-- | - | -} |"
done
