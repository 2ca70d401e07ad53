#!/bin/bash
# editorfps.sh -- the rotozoom's frame rate with the sync editor open and closed, alternating in one run
# usage: tools/editorfps.sh [--cpus LIST] [--rounds N] [--seconds N] [--size WxH]
# Each round runs the rotozoom scene looped for N seconds (default 8) under
# its own Xvfb, fullscreen, unpaced (demo_pace 0), without sound and with
# --debug, once with the editor closed and once open (--edit); prints one
# row per run: the mean and lowest of the host's "frames on last sec"
# reports (the first, which covers start-up, left out), the 99th percentile
# and the longest real time between frames of the sequencer's last --debug
# line and, open, the editor's own milliseconds a frame and a panel drawing
# from its --debug lines.
set -u
cd "$(dirname "$0")/.."
root=$PWD
cpus="" rounds=3 seconds=8 size=1920x1080
while [ $# -gt 0 ]; do
    case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    *) echo "editorfps: unknown option $1" >&2; exit 1 ;;
    esac
done
if [ ! -x build/demohost ] || [ ! -e build/dynamic/dynmain.so ]; then
    echo "editorfps: no build/demohost or build/dynamic/dynmain.so; build first" >&2
    exit 1
fi
launch=()
[ -n "$cpus" ] && launch=(taskset -c "$cpus")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
ln -s "$root/build" "$scratch/build"
ln -s "$root/data" "$scratch/data"
# The editor saves on quit: it gets a copy of the tracks.
cp -r "$root/data/sync" "$scratch/sync"

echo "| round | editor | frames/s | lowest report | frame p99 ms | frame max ms | editor ms/frame | ms a panel |"
echo "|---|---|---|---|---|---|---|---|"
for ((r = 1; r <= rounds; r++)); do
    for mode in closed open; do
        extra=()
        [ "$mode" = open ] && extra=(--edit)
        (cd "$scratch" && xvfb-run -a -s "-screen 0 ${size}x24" "${launch[@]}" "$root/build/demohost" \
            --fullscreen --hires --debug --nosound --global sync_dir sync --global demo_pace 0 \
            --global demo_scene rotozoom --global demo_start 20 --global demo_end $((20 + seconds)) \
            "${extra[@]}" >/dev/null 2>"$scratch/err.txt")
        fps=$(awk '/^frames on last sec:/ { if (seen++) { sum += $5; n++; if (min == "" || $5 < min) min = $5 } }
            END { if (n) printf "%.1f | %.1f", sum / n, min; else print "- | -" }' "$scratch/err.txt")
        ms=$(awk '/^dynmain: editor [0-9.]* ms a frame/ { if (seen++) { sum += $3; each += $(NF - 2); n++ } }
            END { if (n) printf "%.3f | %.2f", sum / n, each / n; else print "- | -" }' "$scratch/err.txt")
        last=$(grep "^dynmain: rotozoom .* fps: " "$scratch/err.txt" | tail -1)
        times=$(sed -n 's/.*frame p50 [0-9.]* p99 \([0-9.]*\) max \([0-9.]*\) ms.*/\1 | \2/p' <<<"$last")
        echo "| $r | $mode | $fps | ${times:-- | -} | $ms |"
    done
done
