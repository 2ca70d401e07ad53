#!/bin/bash
# fuzz.sh -- builds the fuzz targets with clang and libFuzzer into build-fuzz/, then fuzzes one for as long as asked
# usage: tools/fuzz.sh TARGET [SECONDS [LIBFUZZER-OPTIONS...]]   (no SECONDS, or 0: until stopped)
#        tools/fuzz.sh --build                                     (only build them)
# Targets: the fuzz_NAME.cpp files in tests/fuzz/. New inputs collect in
# build-fuzz/fuzz-corpus/TARGET/, crashes in build-fuzz/fuzz-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
    sed -n '3,7s/^# \{0,1\}//p' "$0" >&2
    exit 1
fi
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DDEMOHOST_FUZZ=ON >/dev/null
cmake --build build-fuzz --target fuzz_targets -j"$(nproc)"
[ "$1" = --build ] && exit 0

target=$1
seconds=${2:-0}
shift $(( $# < 2 ? $# : 2 ))
exe=build-fuzz/tests/fuzz_$target
if [ ! -x "$exe" ]; then
    echo "fuzz.sh: no fuzz target '$target'; there are:" $(ls tests/fuzz | sed -n 's/^fuzz_\(.*\)\.cpp$/\1/p') >&2
    exit 1
fi
# Absolute paths: a target may change directory when it starts.
root=$PWD
mkdir -p "build-fuzz/fuzz-corpus/$target" build-fuzz/fuzz-artifacts
exec "$exe" -max_total_time="$seconds" -timeout=10 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$root/build-fuzz/fuzz-artifacts/$target-" "$@" \
    "$root/build-fuzz/fuzz-corpus/$target" "$root/tests/fuzz/$target"
