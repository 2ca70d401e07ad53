#!/bin/bash
# run-tests.sh -- sets up and builds, then runs the whole test suite under its own Xvfb,
# once in the normal build and once under the sanitizers
# usage: tools/run-tests.sh
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --tests
jobs=$(nproc)

# A fresh 1920x1080 X server of our own, whatever display the caller has;
# not the caller's Wayland desktop either (the capture tests start their own).
unset WAYLAND_DISPLAY
suite() {
    xvfb-run -a -s "-screen 0 1920x1080x24" \
        ctest --test-dir "$1" --output-on-failure -j"$jobs" --timeout 600
}

status=0
echo "== test suite (build/)"
suite build || status=1

# The fuzz targets, each for a bounded time, in a clang build of their own.
echo "== fuzz targets (build-fuzz/)"
tools/fuzz.sh --build
ctest --test-dir build-fuzz -L fuzz --output-on-failure -j"$jobs" --timeout 600 || status=1

# Everything again, host, plug-ins, tests and tools, under AddressSanitizer
# with leak detection and UndefinedBehaviorSanitizer (suppressions for system
# libraries: tools/lsan.supp).
echo "== test suite under the sanitizers (build-asan/)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEMOHOST_ASAN=ON >/dev/null
cmake --build build-asan -j"$jobs"
suite build-asan || status=1
exit $status
