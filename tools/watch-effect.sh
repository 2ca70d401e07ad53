#!/bin/bash
# watch-effect.sh -- runs one effect through the test sequencer and rebuilds it on every save, without touching build/dynamic/dynmain.so
# usage: tools/watch-effect.sh [--no-rebuild] EFFECT [demohost options...]
# The host runs in a scratch directory whose build/dynamic holds the test
# sequencer as dynmain and links to the built effects, so a rebuilt effect
# reloads while it runs. Meanwhile tools/rebuild-on-save.sh rebuilds the
# plug-in whose source is saved (not with --no-rebuild); it stops with the host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rebuild=1
if [ "${1:-}" = --no-rebuild ]; then
    rebuild=0
    shift
fi
if [ $# -lt 1 ]; then
    echo "usage: tools/watch-effect.sh [--no-rebuild] EFFECT [demohost options...]" >&2
    exit 1
fi
effect=$1
shift
seq=$root/build/tests/plugins/seqtest.so
if [ ! -f "$seq" ] || [ ! -f "$root/build/dynamic/$effect.so" ]; then
    echo "watch-effect: build/tests/plugins/seqtest.so or build/dynamic/$effect.so is missing; run tools/setup.sh --tests" >&2
    exit 1
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/watch-effect.XXXXXX")
watcher= host=
finish() {
    [ -n "$host" ] && kill "$host" 2>/dev/null
    [ -n "$watcher" ] && kill -- "-$watcher" 2>/dev/null
    rm -rf -- "$scratch"
}
trap finish EXIT
trap 'exit 143' TERM INT HUP
mkdir -p "$scratch/build/dynamic"
ln -s "$root/data" "$scratch/data"
ln -s "$seq" "$scratch/build/dynamic/dynmain.so"
for so in "$root"/build/dynamic/*.so; do
    name=$(basename "$so")
    [ "$name" = dynmain.so ] || ln -s "$so" "$scratch/build/dynamic/$name"
done
if [ $rebuild = 1 ]; then
    # A session of its own, so that stopping it stops the whole pipeline.
    setsid "$root/tools/rebuild-on-save.sh" &
    watcher=$!
fi
cd "$scratch"
# In the background, so that a signal to this script stops the host too.
"$root/build/demohost" "$@" --global seq_effect "$effect" &
host=$!
rc=0
wait "$host" || rc=$?
host=
exit $rc
