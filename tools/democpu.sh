#!/bin/bash
# democpu.sh -- what watching the demo paced costs: the host's CPU-seconds per second and its late frames
# usage: tools/democpu.sh [--root DIR] [--cpus LIST] [--pace HZ] [--size WxH] [demohost options...]
#   (DIR: the tree whose build/ and data/ run; default: this project)
# Runs the whole sequence (or the piece the options give) fullscreen at full
# render size without sound, paced at HZ (default 60; demo_pace), on its own
# WxH Xvfb (default 1920x1080), under taskset -c LIST when given, and prints
# one table row: cores, rate, wall seconds, the host's CPU seconds (user and
# system, all its threads; the X server's own work not counted), CPU-seconds
# per second, paced frames and late ones (started after they were due: the
# frame before overran its period), from the host's "paced frames" line.
set -euo pipefail
project="$(cd "$(dirname "$0")/.." && pwd)"
root="$project"
cpus="" pace=60 size=1920x1080
while [ $# -gt 0 ]; do
    case "$1" in
    --root) root="$(cd "$2" && pwd)"; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --pace) pace=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    *) break ;;
    esac
done
if [ ! -x "$root/build/demohost" ] || [ ! -e "$root/build/dynamic/dynmain.so" ]; then
    echo "democpu: no build/demohost or build/dynamic/dynmain.so in $root; build first" >&2
    exit 1
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/democpu-XXXXXX")"
trap 'rm -rf "$work"' EXIT
ln -s "$root/build" "$work/build"
ln -s "$root/data" "$work/data"
launch=()
[ -n "$cpus" ] && launch=(taskset -c "$cpus")

# The host's own times, from the shell that waits for it (bash's times: the
# second line is its children's user and system time).
(cd "$work" && xvfb-run -a -s "-screen 0 ${size}x24" bash -c '
    start=$(date +%s.%N)
    "$@" >/dev/null 2>err.txt
    end=$(date +%s.%N)
    times >t.txt
    echo "$start $end $(tail -1 t.txt)" >times.txt' -- \
    "${launch[@]}" build/demohost --fullscreen --hires --nosound --global demo_pace "$pace" "$@")
read -r start end user sys <"$work/times.txt"
sec() { awk -v t="$1" 'BEGIN { split(t, a, "m"); sub("s", "", a[2]); print a[1] * 60 + a[2] }'; }
cpu=$(awk -v u="$(sec "$user")" -v s="$(sec "$sys")" 'BEGIN { printf "%.1f", u + s }')
wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
frames=$(sed -n 's/^paced frames: \([0-9]*\), late: \([0-9]*\).*/\1 | \2/p' "$work/err.txt")
team=$(sed -n 's/^paced frames: .*, team: \(.*\)$/\1/p' "$work/err.txt")
n=${cpus:-all}
awk -v n="$n" -v p="$pace" -v w="$wall" -v c="$cpu" -v f="${frames:-- | -}" -v t="${team:--}" \
    'BEGIN { printf "| %s | %s | %s | %s | %.3f | %s | %s |\n", n, p, w, c, c / w, f, t }'
