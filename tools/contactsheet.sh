#!/bin/bash
# contactsheet.sh -- a grid of small, time-labelled frames of a recording or a --fixedfps run, in one PNG
# usage: tools/contactsheet.sh INPUT OUT.png [--every SECONDS] [--width PX] [--columns N] [--start SECONDS]
#   INPUT      a video file (anything ffmpeg reads, such as the recorder's MP4), or a
#              directory of --fixedfps frames (output%08X.bmp, one per 1/60 s)
#   --every    seconds between frames on the sheet (default 2)
#   --width    width of each frame on the sheet in pixels (default 240)
#   --columns  frames per row (default 8)
#   --start    demo time of the first frame, added to the labels (default 0)
set -euo pipefail

usage() {
    echo "usage: $0 INPUT OUT.png [--every SECONDS] [--width PX] [--columns N] [--start SECONDS]" >&2
    exit 1
}
fail() {
    echo "contactsheet: $*" >&2
    exit 1
}
positive() {   # NAME VALUE: VALUE must be a number above zero
    [[ "$2" =~ ^[0-9]*\.?[0-9]+$ ]] && awk -v v="$2" 'BEGIN { exit !(v > 0) }' ||
        fail "$1 needs a number above zero, not '$2'"
}

[ $# -ge 2 ] || usage
input=$1 out=$2
shift 2
every=2 width=240 columns=8 start=0
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case "$1" in
    --every) positive --every "$2"; every=$2 ;;
    --width) [[ "$2" =~ ^[1-9][0-9]*$ ]] || fail "--width needs a whole number of pixels, not '$2'"; width=$2 ;;
    --columns) [[ "$2" =~ ^[1-9][0-9]*$ ]] || fail "--columns needs a whole number, not '$2'"; columns=$2 ;;
    --start) [[ "$2" =~ ^-?[0-9]*\.?[0-9]+$ ]] || fail "--start needs a number of seconds, not '$2'"; start=$2 ;;
    *) usage ;;
    esac
    shift 2
done
command -v montage >/dev/null || fail "needs ImageMagick (Debian package imagemagick)"
[ -e "$input" ] || fail "no such file or directory: $input"

echo "contactsheet: one frame every $every s from $input"
work=$(mktemp -d "${TMPDIR:-/tmp}/contactsheet-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Frame k of the sheet shows time k * every; its file is $work/NNNNN.png.
if [ -d "$input" ]; then
    # --fixedfps frames: frame n of the run (its hexadecimal file number) is
    # at n / 60 s. Runs that deleted frames as they went keep only some, so
    # each cell takes the first frame at or after its time, within half an
    # interval, and is labelled with that frame's own time.
    shopt -s nullglob
    frames=("$input"/output*.bmp)
    shopt -u nullglob
    [ ${#frames[@]} -gt 0 ] || fail "no output*.bmp frames in $input"
    numbers=()
    for f in "${frames[@]}"; do
        hex=$(basename "$f" .bmp)
        hex=${hex#output}
        [[ "$hex" =~ ^[0-9A-F]{8}$ ]] && numbers+=("$((16#$hex)) $f")
    done
    [ ${#numbers[@]} -gt 0 ] || fail "no output*.bmp frames in $input"
    mapfile -t numbers < <(printf '%s\n' "${numbers[@]}" | sort -n)
    last=${numbers[-1]%% *}
    k=0 j=0
    while :; do
        i=$(awk -v k=$k -v e="$every" 'BEGIN { printf "%d", k * e * 60 + 0.5 }')
        [ "$i" -le "$last" ] || break
        while [ "${numbers[$j]%% *}" -lt "$i" ]; do j=$((j + 1)); done
        n=${numbers[$j]%% *} f=${numbers[$j]#* }
        if awk -v n="$n" -v i="$i" -v e="$every" 'BEGIN { exit !(n - i < e * 30) }'; then
            convert "$f" -resize "${width}x" "$work/$(printf %05d $k).png" || fail "cannot read $f"
            awk -v n="$n" 'BEGIN { printf "%.6f", n / 60 }' >"$work/$(printf %05d $k).t"
        fi
        k=$((k + 1))
    done
else
    command -v ffmpeg >/dev/null || fail "needs ffmpeg (Debian package ffmpeg) for video input"
    # The first frame of each interval, at 0, E, 2E ... seconds of the video,
    # so that each label is its frame's time (ffmpeg decodes the whole
    # video: about ten seconds for 90 s at 1080p).
    ffmpeg -v error -nostdin -i "$input" \
        -vf "select='eq(n\,0)+gt(trunc(t/$every+1e-6)\,trunc(prev_t/$every+1e-6))',scale=$width:-2" \
        -vsync vfr -start_number 0 "$work/%05d.png" || fail "ffmpeg cannot read $input"
fi

shopt -s nullglob
shots=("$work"/*.png)
shopt -u nullglob
[ ${#shots[@]} -gt 0 ] || fail "no frames in $input"

# Each frame labelled with its time in seconds (as demo_start takes it).
args=()
for f in "${shots[@]}"; do
    k=$((10#$(basename "$f" .png)))
    at=$(cat "${f%.png}.t" 2>/dev/null || awk -v k=$k -v e="$every" 'BEGIN { print k * e }')
    label=$(awk -v a="$at" -v s="$start" 'BEGIN {
        t = sprintf("%.3f", s + a); sub(/0+$/, "", t); sub(/\.$/, "", t); print t " s" }')
    args+=(-label "$label" "$f")
done
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -f "$font" ] && fontargs=(-font "$font") || fontargs=()
montage "${fontargs[@]}" -pointsize 13 -fill '#e0e0e0' -background '#181818' \
    "${args[@]}" -tile "${columns}x" -geometry +4+4 -depth 8 "$out" || fail "cannot write $out"
echo "contactsheet: ${#shots[@]} frames, every $every s, into $out"
