#!/bin/bash
# run-demo.sh -- sets up and builds, then runs the demo fullscreen on display 0; without a display, records it
# usage: tools/run-demo.sh [demohost options...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(cd "$root" && tools/setup.sh)
if [ -n "${DISPLAY:-}" ] && "$root/build/hasdisplay"; then
    cd "$root"
    exec build/demohost --fullscreen --display 0 "$@"
fi
echo "run-demo: no display to show the demo on${DISPLAY:+ (cannot open $DISPLAY)}; recording it to $root/demo.mp4 instead" >&2
# From the project root, as the host runs above: a relative demo_music means the same file.
cd "$root"
exec "$root/tools/record.sh" "$root/demo.mp4" "$@"
