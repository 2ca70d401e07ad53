#!/bin/bash
# scenefps.sh -- every scene's frame rate at full size, from the host's own reports
# usage: tools/scenefps.sh [--cpus LIST] [--busy] [--seconds N] [--size WxH] [demohost options...]
# Runs each scene of the sequence looped for N seconds (default 13) under its
# own Xvfb, fullscreen at full render size with --debug and unpaced
# (demo_pace 0), and prints one table row per scene: the mean and the lowest
# of the host's "frames on last sec" reports (the first, which covers
# start-up, left out), the 99th percentile of the real time between frames
# over the same span, and the sequencer's own split of the frame time.
# --cpus runs the host under taskset -c LIST. --busy runs one spinning
# process (nice 0) on every core of LIST (all cores without --cpus) beside
# the host, started before each scene's run and stopped after it.
set -u
cd "$(dirname "$0")/.."
root=$PWD
cpus="" seconds=13 size=1920x1080 busy=0
while [ $# -gt 0 ]; do
    case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --busy) busy=1; shift ;;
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
spinners=()
stop_spinners() {
    [ ${#spinners[@]} -gt 0 ] && kill "${spinners[@]}" 2>/dev/null && wait "${spinners[@]}" 2>/dev/null
    spinners=()
}
trap 'stop_spinners; rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
ln -s "$root/build" "$scratch/build"
ln -s "$root/data" "$scratch/data"

# The cores of a taskset list such as 0,1 or 0-3,8.
cores() {
    local part list=() a b
    IFS=, read -ra parts <<<"$1"
    for part in "${parts[@]}"; do
        if [[ $part == *-* ]]; then
            a=${part%-*} b=${part#*-}
            for ((c = a; c <= b; c++)); do list+=("$c"); done
        else
            list+=("$part")
        fi
    done
    echo "${list[@]}"
}

start_spinners() {
    local c set=$cpus
    [ -z "$set" ] && set=0-$(($(nproc --all) - 1))
    for c in $(cores "$set"); do
        taskset -c "$c" nice -n 0 bash -c 'while :; do :; done' &
        spinners+=($!)
    done
}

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

echo "| scene | frames/s | lowest report | p99 ms | effect ms | mixing ms | presenting ms |"
echo "|---|---|---|---|---|---|---|"
read -ra table <<<"$scenes"
for ((i = 0; i < ${#table[@]}; i += 2)); do
    name=${table[i]} start=${table[i + 1]}
    end=$(awk -v s="$start" -v n="$seconds" 'BEGIN { printf "%.3f", s + n }')
    [ "$busy" = 1 ] && start_spinners
    host --hires --debug --global demo_pace 0 --global demo_scene "$name" --global demo_end "$end" "$@"
    stop_spinners
    fps=$(awk '/^frames on last sec:/ { if (seen++) { sum += $5; n++; if (min == "" || $5 < min) min = $5 } }
        END { if (n) printf "%.1f | %.1f", sum / n, min; else print "- | -" }' "$scratch/err.txt")
    last=$(grep "^dynmain: $name .* fps: " "$scratch/err.txt" | tail -1)
    split=$(sed -n 's/.*effect \([0-9.]*\) ms, mixing \([0-9.]*\) ms, presenting \([0-9.]*\) ms.*/\1 | \2 | \3/p' <<<"$last")
    p99=$(sed -n 's/.*run p99 \([0-9.]*\) ms.*/\1/p' <<<"$last")
    [ "$p99" = 0.00 ] && p99=-   # a run too short for a second report
    echo "| $name | $fps | ${p99:--} | ${split:-- | - | -} |"
done
