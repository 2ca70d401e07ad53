#!/bin/bash
# run-demo.sh -- sets up and builds, then runs build/demohost from the project root
# usage: tools/run-demo.sh [demohost options...]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
exec build/demohost "$@"
