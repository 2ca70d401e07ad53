#!/bin/bash
# setup.sh -- installs the Debian packages demohost needs, then builds it into build/
# usage: tools/setup.sh [--tests] [--record]
#   (--tests adds what the test suite needs, FluidSynth and its SoundFont for remaking
#   the soundtrack among them, and what the release tests check the archive and the
#   Debian package with; --record what recording a video needs)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++ pkg-config binutils libsdl2-dev libx11-dev libstb-dev
          libtinyobjloader-dev libglm-dev libglew-dev libgl-dev libpixman-1-dev
          libjpeg62-turbo-dev libpng-dev zlib1g-dev libsndfile1-dev libdw-dev inotify-tools fonts-dejavu-core
          libegl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri
          libwayland-dev wayland-protocols libsystemd-dev)
targets=()
for arg in "$@"; do
    case "$arg" in
    --tests) packages+=(libgtest-dev xvfb xauth xdotool imagemagick ffmpeg fonts-dejavu-core
                        clang-14 libclang-rt-14-dev libomp-14-dev
                        libfluidsynth-dev fluid-soundfont-gm
                        lintian dpkg-dev xz-utils
                        sway swaybg xwayland grim wtype x11-xserver-utils dbus
                        xserver-xorg-core xserver-xorg-video-dummy) ;;
    --record) packages+=(xvfb ffmpeg) ;;
    --demo) targets=(--target demo) ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    if [ "$(id -u)" -eq 0 ]; then
        sudo=()
    elif command -v sudo >/dev/null; then
        sudo=(sudo)
    else
        echo "setup: missing packages ${missing[*]}; run as root or install sudo" >&2
        exit 1
    fi
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" "${targets[@]}"
