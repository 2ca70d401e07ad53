#!/bin/bash
# watch-effect.sh -- runs one effect through the test sequencer, without touching build/dynamic/dynmain.so
# usage: tools/watch-effect.sh EFFECT [demohost options...]
# The host runs in a scratch directory whose build/dynamic holds the test
# sequencer as dynmain and links to the built effects, so rebuilding an effect
# (cmake --build build) still reloads it while it runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ]; then
    echo "usage: tools/watch-effect.sh EFFECT [demohost options...]" >&2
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
trap 'rm -rf -- "$scratch"' EXIT
mkdir -p "$scratch/build/dynamic"
ln -s "$root/data" "$scratch/data"
ln -s "$seq" "$scratch/build/dynamic/dynmain.so"
for so in "$root"/build/dynamic/*.so; do
    name=$(basename "$so")
    [ "$name" = dynmain.so ] || ln -s "$so" "$scratch/build/dynamic/$name"
done
cd "$scratch"
"$root/build/demohost" "$@" --global seq_effect "$effect"
