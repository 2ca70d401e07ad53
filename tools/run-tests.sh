#!/bin/bash
# run-tests.sh -- sets up and builds, then runs the whole test suite under its own Xvfb
# usage: tools/run-tests.sh
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --tests
jobs=$(nproc)

# The readers of outside files again, under AddressSanitizer.
echo "== sanitizer tests (build-asan/)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEMOHOST_ASAN=ON >/dev/null
cmake --build build-asan --target sanitize_tests -j"$jobs"
ctest --test-dir build-asan -L sanitize --output-on-failure -j"$jobs" --timeout 600

# A fresh 1920x1080 X server of our own, whatever display the caller has.
echo "== test suite (build/)"
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

# The fuzz targets, each for a bounded time, in a clang build of their own.
echo "== fuzz targets (build-fuzz/)"
tools/fuzz.sh --build
ctest --test-dir build-fuzz -L fuzz --output-on-failure -j"$jobs" --timeout 600
