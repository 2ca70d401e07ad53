#!/bin/bash
# record.sh -- sets up and builds, then records the demo as an H.264 MP4 video
# usage: tools/record.sh [OUT.mp4] [demohost options...]   (OUT: demo.mp4 in the current directory)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(cd "$root" && tools/setup.sh --record)
exec "$root/build/demorecord" --root "$root" "$@"
