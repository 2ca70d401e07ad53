#!/bin/bash
# bench-record.sh -- the recording against its encoder alone on the same frames and cores, and the host's share
# usage: tools/bench-record.sh [--root DIR] [--cores LIST] [--size WxH] [--repeat N] [demohost options...]
#   (DIR: the tree whose build/ and data/ run; default: this project)
#
# All runs use the same options on a private WxH Xvfb (default 1920x1080),
# each pinned to the cores in LIST (taskset -c; default: all):
#   host live   build/demohost, not in fixed-frame-rate mode and not paced: its frame rate
#   host bmp    --fixedfps, every BMP dump written to /dev/null (the old hand-over's host side)
#   host raw    --fixedfps --rawframes to /dev/null (the recorder's host side)
#   encoder     ffmpeg alone, with the recorder's own settings, on the same
#               frames captured raw beforehand into a file (read from the page
#               cache): x264's own thread count (the recorder's default) and
#               the fixed one of --reproducible
#   recording   build/demorecord (wall time, Xvfb and host start included),
#               by default and with --reproducible
# The encoders and the recordings alternate N times (default 1); each line is
# one run, the last the median of the ratios of each recording to the encoder
# run with its settings just before it. The options must end the run by themselves, for example
# --global demo_start 20 --global demo_end 30 (600 frames); add --nosound to
# leave the sound's second pass out. The raw frames take width x height x 4
# bytes each (8.3 MB at 1920x1080) in $TMPDIR (or /tmp); TMPDIR=/dev/shm
# keeps them in memory.
set -euo pipefail
project="$(cd "$(dirname "$0")/.." && pwd)"
root="$project"
pin=()
size=1920x1080
repeat=1
while [ $# -gt 0 ]; do
    case "$1" in
    --root) root="$(cd "$2" && pwd)"; shift 2 ;;
    --cores) pin=(taskset -c "$2"); shift 2 ;;
    --size) size="$2"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    *) break ;;
    esac
done

work="$(mktemp -d "${TMPDIR:-/tmp}/bench-record-XXXXXX")"
trap 'rm -rf "$work"' EXIT
ln -s "$root/build" "$work/build"
ln -s "$root/data" "$work/data"
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-passive}"   # as the recorder runs the host

now() { date +%s.%N; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN {printf "%.1f", n / (b - a)}'; }
median() { sort -n | awk '{v[NR]=$1} END {if (NR) print v[int((NR+1)/2)]; else print "-"}'; }

# The median of the host's frame-rate reports (after the first, when there are more).
median_report() {
    grep -o 'frames on last sec: [0-9.]*' | awk '{print $5}' | awk 'NR == 1 {first = $1} NR > 1 {print} END {if (NR == 1) print first}' | median
}

host() {
    (cd "$work" && "${pin[@]}" xvfb-run -a -s "-screen 0 ${size}x24" \
        build/demohost --fullscreen --hires --nosound "$@" 2>&1 >/dev/null)
}

# Frames per second of a fixed-frame-rate run: frames over wall time.
timed_host() {
    local a b n
    a=$(now)
    host --fixedfps "$@" >/dev/null
    b=$(now)
    rate "$frames" "$a" "$b"
}

# The frames, raw and without headers, as the encoder gets them.
host --fixedfps --rawframes 3 "$@" 3>"$work/frames.dhfr" >/dev/null
perl -e 'binmode STDIN; binmode STDOUT;
    while (read(STDIN, $h, 32) == 32) { $n = unpack("x20 L", $h); read(STDIN, $b, $n) == $n or die "short frame\n"; print $b }' \
    <"$work/frames.dhfr" >"$work/frames.raw"
rm "$work/frames.dhfr"
w=${size%x*} h=${size#*x}
frames=$(( $(stat -c %s "$work/frames.raw") / (w * h * 4) ))

live=$(host --global demo_pace 0 "$@" | median_report)
(cd "$work" && perl -e 'symlink("/dev/null", sprintf("output%08X.bmp", $_)) for 0 .. '"$frames")
bmp=$(timed_host "$@")
find "$work" -maxdepth 1 -name 'output*.bmp' -delete
raw=$(timed_host --rawframes 3 "$@" 3>/dev/null)

mapfile -t encoder < <("$project/build/demorecord" --size "$size" --encoder-command)
unset 'encoder[-1]'
mapfile -t fixed < <("$project/build/demorecord" --size "$size" --encoder-command --reproducible)
unset 'fixed[-1]'
printf '%-26s %8s\n' run fps "host live (median)" "$live" "host bmp dumps" "$bmp" "host raw frames" "$raw"
ratios=() fixed_ratios=()

# Frames per second of the encoder alone with the command in "$@".
encode() {
    local a b
    cat "$work/frames.raw" >/dev/null
    a=$(now)
    "${pin[@]}" "$@" "$work/enc.mp4" <"$work/frames.raw"
    b=$(now)
    rate "$frames" "$a" "$b"
}

# Frames per second of the recording, with the recorder options in "$@" (before --).
record() {
    local a b opts=()
    while [ "$1" != -- ]; do opts+=("$1"); shift; done
    shift
    a=$(now)
    (cd "$work" && "${pin[@]}" "$project/build/demorecord" --root "$root" --size "$size" "${opts[@]}" "$work/rec.mp4" \
        "$@" 2>"$work/rec.err" >/dev/null) || { cat "$work/rec.err" >&2; exit 1; }
    b=$(now)
    rate "$frames" "$a" "$b"
}

ratio() { awk -v r="$1" -v e="$2" 'BEGIN {printf "%.2f", r / e}'; }
for ((i = 0; i < repeat; i++)); do
    e=$(encode "${encoder[@]}")
    r=$(record -- "$@")
    ratios+=("$(ratio "$r" "$e")")
    printf '%-26s %8s\n' "encoder alone" "$e" "recording" "$r"
    e=$(encode "${fixed[@]}")
    r=$(record --reproducible -- "$@")
    fixed_ratios+=("$(ratio "$r" "$e")")
    printf '%-26s %8s\n' "encoder alone, fixed" "$e" "recording --reproducible" "$r"
done
echo "$frames frames of ${size}; recording / encoder alone: $(printf '%s\n' "${ratios[@]}" | median) (each run: ${ratios[*]}); with --reproducible: $(printf '%s\n' "${fixed_ratios[@]}" | median) (each run: ${fixed_ratios[*]})"
grep -o 'at most [0-9]* frames between host and encoder' "$work/rec.err" || true
