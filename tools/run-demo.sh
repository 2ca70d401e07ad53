#!/bin/bash
# run-demo.sh -- sets up and builds, then runs the demo fullscreen on display 0; without a display, records it
# usage: tools/run-demo.sh [--watch] [demohost options...]
# --watch: meanwhile rebuild each plug-in whose source is saved
# (tools/rebuild-on-save.sh); with --debug the overlay shows a failed build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
watch=0
if [ "${1:-}" = --watch ]; then
    watch=1
    shift
fi
(cd "$root" && tools/setup.sh --demo)
if [ -n "${DISPLAY:-}" ] && "$root/build/hasdisplay"; then
    cd "$root"
    if [ $watch = 0 ]; then
        exec build/demohost --fullscreen --display 0 "$@"
    fi
    # The watcher in a session of its own, stopped with the host.
    setsid tools/rebuild-on-save.sh &
    watcher=$!
    host=
    trap '[ -n "$host" ] && kill "$host" 2>/dev/null; kill -- "-$watcher" 2>/dev/null' EXIT
    trap 'exit 143' TERM INT HUP
    build/demohost --fullscreen --display 0 "$@" &
    host=$!
    rc=0
    wait "$host" || rc=$?
    host=
    exit $rc
fi
echo "run-demo: no display to show the demo on${DISPLAY:+ (cannot open $DISPLAY)}; recording it to $root/demo.mp4 instead" >&2
# From the project root, as the host runs above: a relative demo_music means the same file.
cd "$root"
exec "$root/tools/record.sh" "$root/demo.mp4" "$@"
