#!/bin/bash
# record.sh -- sets up and builds, then records the demo and its music as an H.264 MP4 video
# usage: tools/record.sh [--size WxH] [OUT.mp4] [demohost options...]
#   (OUT: demo.mp4 in the current directory; WxH: 1920x1080 by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(cd "$root" && tools/setup.sh --record --demo)
exec "$root/build/demorecord" --root "$root" "$@"
