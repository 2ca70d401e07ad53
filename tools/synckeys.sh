#!/bin/bash
# synckeys.sh -- prints key lines for a track file: keys on a regular grid of rows, for arithmetic such as a kick on every beat
# usage: tools/synckeys.sh FROM TO EVERY VALUE [--add D] [--times F] [--at OFFSETS] [--interp NAME]
#   a key on every row FROM + n * EVERY (+ each of OFFSETS, comma-separated,
#   default 0) below TO; the first key's value is VALUE, each next one's the
#   last plus D (default 0), times F (default 1); interpolation step unless
#   NAME (step, linear, smooth, ramp). Paste the lines under a track line.
# example: a kick counted on each beat of bars 10 to 17 at 40 rows a beat:
#   tools/synckeys.sh 1600 2880 40 1 --add 1
set -euo pipefail
if [ $# -lt 4 ]; then
    sed -n '3,9s/^# \{0,1\}//p' "$0" >&2
    exit 1
fi
from=$1 to=$2 every=$3 value=$4
shift 4
add=0 times=1 at=0 interp=step
while [ $# -gt 0 ]; do
    case "$1" in
    --add) add=$2; shift 2 ;;
    --times) times=$2; shift 2 ;;
    --at) at=$2; shift 2 ;;
    --interp) interp=$2; shift 2 ;;
    *) echo "synckeys.sh: unknown option '$1'" >&2; exit 1 ;;
    esac
done
case "$interp" in step|linear|smooth|ramp) ;; *) echo "synckeys.sh: no interpolation '$interp'" >&2; exit 1 ;; esac
for n in "$from" "$to" "$every"; do
    [[ "$n" =~ ^[0-9]+$ ]] || { echo "synckeys.sh: '$n' is not a row" >&2; exit 1; }
done
[ "$every" -gt 0 ] || { echo "synckeys.sh: EVERY must be above 0" >&2; exit 1; }
awk -v from="$from" -v to="$to" -v every="$every" -v v="$value" -v add="$add" -v times="$times" \
    -v at="$at" -v interp="$interp" 'BEGIN {
    n = split(at, off, ",")
    for (base = from; base < to; base += every)
        for (i = 1; i <= n; i++) {
            row = base + off[i]
            if (row >= to) continue
            printf "%d %.9g %s\n", row, v, interp
            v = (v + add) * times
        }
}'
