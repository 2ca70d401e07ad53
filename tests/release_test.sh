#!/bin/bash
# release_test.sh -- the demo's archive, the install tree, an effect built outside the tree, the Debian package
# usage: tests/release_test.sh CHECK SCRATCH BUILD
#   CHECK    archive-build, archive-runs, archive-self-contained,
#            archive-same-bytes, install, out-of-tree-effect or deb
#   SCRATCH  this suite's own directory (archives, release builds, prefix)
#   BUILD    the build directory under test (installed from, packaged from)
# Runs of the host get an X server of their own (the server picks a free
# display itself), unpacked and installed trees and working directories lie
# outside the project.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=$1
scratch=$2
build=$3
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
version=$(sed -n 's/^project(demohost VERSION \([0-9][0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
archive=$scratch/dist-a/nightfold-$version-linux-x86_64.tar.xz
prefix=$scratch/prefix

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A scratch directory outside the tree, removed when the check ends, with
# the X server and the host started here.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/release-test.XXXXXX")
xserver= host=
finish() {
    for pid in $host $xserver; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap finish EXIT

# A private 640x480 X server for the runs of the host: DISPLAY points at it.
start_x() {
    [ -n "$xserver" ] && return
    Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
    xserver=$!
    for _ in $(seq 100); do
        [ -s "$tmp/display" ] && break
        sleep 0.1
    done
    [ -s "$tmp/display" ] || { cat "$tmp/xvfb.log" >&2; fail "Xvfb did not start"; }
    export DISPLAY=:$(head -n 1 "$tmp/display")
    unset XAUTHORITY WAYLAND_DISPLAY
}

# Runs a --fixedfps piece of the demo, second 24 to 24.5 of the rotozoom, on
# an X server of its own from working directory CWD: exit 0, the texture
# and the font found, and its last frame not blank.
run_demo() {
    local cwd=$1
    shift
    mkdir -p "$cwd"
    start_x
    local rc=0
    (cd "$cwd" && timeout 120 "$@" --fixedfps --global demo_start 24 --global demo_end 24.5) >"$tmp/run.txt" 2>&1 || rc=$?
    if [ $rc != 0 ]; then
        tail -n 20 "$tmp/run.txt" >&2
        fail "$* exited with $rc"
    fi
    grep -q "teksture loaded: 512,512,3" "$tmp/run.txt" || { cat "$tmp/run.txt" >&2; fail "rotosat's image was not found"; }
    ! grep -E "no font|no effect|error: [^(]" "$tmp/run.txt" >&2 || fail "a plug-in, the font or a file was missing"
    local frames last
    frames=$(ls "$cwd" | grep -c '^output.*\.bmp$' || true)
    [ "$frames" = 30 ] || fail "$frames frames written, not 30"
    last=$(ls "$cwd"/output*.bmp | tail -n 1)
    frame_not_blank "$last"
    rm -f "$cwd"/output*.bmp
}

# A frame with a picture in it: the rotozoom's colours spread widely.
frame_not_blank() {
    local sd
    sd=$(convert "$1" -format '%[fx:standard_deviation]' info:)
    awk -v sd="$sd" 'BEGIN { exit !(sd > 0.05) }' || fail "$1 is blank (standard deviation $sd)"
}

# Every ELF file under DIR: libraries from the system only, no RPATH or RUNPATH.
elf_files() {
    find "$1" -type f | while read -r f; do
        [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] && echo "$f"
    done
    return 0
}

case "$check" in
archive-build)
    rm -rf "$scratch/dist-a"
    "$root/tools/release.sh" --build-dir "$scratch/build-a" --out "$scratch/dist-a"
    [ -f "$archive" ] || fail "no $archive"
    ;;

archive-runs)
    tar -xf "$archive" -C "$tmp"
    top=$tmp/nightfold-$version
    for f in nightfold README.txt bin/demohost bin/demorecord lib/demohost/dynmain.so lib/demohost/rotosat.so \
             lib/demohost/swquad.so lib/demohost/handgrid.so share/demohost/fonts/DejaVuSansMono-Bold.ttf; do
        [ -e "$top/$f" ] || fail "the archive has no $f"
    done
    # All of data/ that the project holds, by the same names.
    (cd "$root/data" && find . -type f ! -name '*.rgba' ! -name '.*' | sort) >"$tmp/want"
    (cd "$top/share/demohost/data" && find . -type f | sort) >"$tmp/got"
    diff "$tmp/want" "$tmp/got" >&2 || fail "the archive's data differ from data/"
    # Through the launcher from another directory, and through a link to it.
    run_demo "$tmp/elsewhere" "$top/nightfold"
    ln -s "$top/nightfold" "$tmp/linked"
    run_demo "$tmp/elsewhere/deeper" "$tmp/linked"
    # A recording through the launcher: the piece's frames and its music.
    rc=0
    (cd "$tmp/elsewhere" && timeout 120 "$top/nightfold" --record piece.mp4 --size 320x240 \
        --global demo_start 24 --global demo_end 24.5) >"$tmp/record.txt" 2>&1 || rc=$?
    [ $rc = 0 ] || { tail -n 20 "$tmp/record.txt" >&2; fail "nightfold --record exited with $rc"; }
    streams=$(ffprobe -v error -count_frames -show_entries stream=codec_type,width,height,nb_read_frames \
        -of csv=p=0 "$tmp/elsewhere/piece.mp4")
    [[ "$streams" == *"video,320,240,30"* && "$streams" == *audio* ]] || fail "the recording holds: $streams"
    rc=0
    "$top/nightfold" --record 2>/dev/null || rc=$?
    [ $rc = 2 ] || fail "nightfold --record without a file exited with $rc"
    ;;

archive-self-contained)
    tar -xf "$archive" -C "$tmp"
    n=0
    for f in $(elf_files "$tmp"); do
        n=$((n + 1))
        if readelf -d "$f" | grep -E 'RPATH|RUNPATH' >&2; then
            fail "$f has a library path"
        fi
        if ldd "$f" | grep -v -E '=> /(usr/)?lib(64|x32)?/|linux-vdso|^[[:space:]]*/lib64/ld-linux' >&2; then
            fail "$f needs a library outside the system's"
        fi
    done
    [ $n -ge 6 ] || fail "only $n ELF files in the archive"
    # No path of the machine that built it: the sources, the build tree.
    for p in "$root" "$scratch/build-a" "$build"; do
        if grep -r -l -a -F "$p" "$tmp" >&2; then
            fail "files in the archive name $p"
        fi
    done
    ;;

archive-same-bytes)
    # The same sources in another place, built in another directory by
    # another name, with the time the first build took from the commit.
    copy=$tmp/elsewhere/checkout
    mkdir -p "$copy"
    cp -r "$root/CMakeLists.txt" "$root/cmake" "$root/src" "$root/tools" "$root/tests" "$root/data" "$copy/"
    epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || true)}
    SOURCE_DATE_EPOCH=${epoch:-0} "$copy/tools/release.sh" --build-dir "$tmp/second-release-build" --out "$tmp/dist-b"
    cmp "$archive" "$tmp/dist-b/$(basename "$archive")" || fail "two builds of the same sources differ"
    ;;

install)
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    for f in bin/demohost bin/demorecord bin/nightfold lib/demohost/dynmain.so lib/demohost/seqtest.so \
             share/demohost/data/rotosat.jpg share/demohost/plugin/plugin.cpp include/demohost/plugin.h \
             include/demohost/store.h lib/cmake/demohost/demohostConfig.cmake lib/pkgconfig/demohost.pc; do
        [ -e "$prefix/$f" ] || fail "nothing installed as $f"
    done
    cflags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags demohost)
    case "$cflags" in
    *"-I$prefix/lib/pkgconfig/../../include/demohost"*|*"-I$prefix/include/demohost"*) ;;
    *) fail "pkg-config's flags miss the headers: $cflags" ;;
    esac
    run_demo "$tmp/unrelated" "$prefix/bin/demohost" --fullscreen
    run_demo "$tmp/unrelated" "$prefix/bin/nightfold"
    ;;

out-of-tree-effect)
    [ -x "$prefix/bin/demohost" ] || fail "no install in $prefix"
    fx=$tmp/effects/relfx
    "$root/tools/new-effect.sh" --out-of-tree "$fx" relfx >/dev/null 2>"$tmp/made.txt" || { cat "$tmp/made.txt" >&2; fail "not made"; }
    for f in CMakeLists.txt relfx.cpp README.md; do
        [ -f "$fx/$f" ] || fail "new-effect.sh made no $f"
    done
    "$root/tools/new-effect.sh" --out-of-tree "$fx" other 2>/dev/null && fail "made into a directory that is not empty"
    "$root/tools/new-effect.sh" --out-of-tree "$tmp/x" rotosat 2>/dev/null && fail "made an effect of the project's own name"
    cmake -S "$fx" -B "$fx/build" -DCMAKE_PREFIX_PATH="$prefix" >"$tmp/cmake.txt" 2>&1 || { cat "$tmp/cmake.txt" >&2; fail "configure"; }
    cmake --build "$fx/build" >"$tmp/cmake.txt" 2>&1 || { cat "$tmp/cmake.txt" >&2; fail "build"; }
    [ -f "$fx/build/dynamic/relfx.so" ] || fail "no build/dynamic/relfx.so"
    # The same effect built through the pkg-config file alone.
    mkdir "$tmp/pc"
    pc() { PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config "$@"; }
    # shellcheck disable=SC2046
    g++ -std=c++17 -O2 -shared -fPIC $(pc --cflags demohost) "$fx/relfx.cpp" "$(pc --variable=frame demohost)" \
        $(pc --libs demohost) -o "$tmp/pc/relfx.so" || fail "no build through pkg-config"
    # Both resolve every undefined symbol against the installed host and can be unloaded.
    "$root/tests/check_plugin_symbols.sh" "$prefix/bin/demohost" "$fx/build/dynamic" "$tmp/pc/relfx.so" >&2 ||
        fail "the effect does not fit the installed host"

    # Its frames, from its own directory: the plasma through the scripted sequencer.
    start_x
    (cd "$fx" && timeout 60 "$prefix/bin/demohost" --fullscreen --fixedfps \
        --global sequencer seqtest --global seq_effect relfx --global seq_script "10:quit") >"$tmp/run.txt" 2>&1 ||
        { tail -n 20 "$tmp/run.txt" >&2; fail "the host failed"; }
    frame_not_blank "$fx/output00000009.bmp"
    rm -f "$fx"/output*.bmp

    # From elsewhere, told where it is: a rebuild while it runs is loaded.
    mkdir "$tmp/away"
    (cd "$tmp/away" && exec "$prefix/bin/demohost" --fullscreen --global sequencer seqtest \
        --global seq_effect relfx --global plugin_path "/nowhere:$fx/build/dynamic") >"$tmp/live.txt" 2>&1 &
    host=$!
    for _ in $(seq 300); do
        grep -q "dynamiceff 'relfx' updated" "$tmp/live.txt" && break
        sleep 0.1
    done
    grep -q "new: 0x[0-9a-f]*\. error: (null)" "$tmp/live.txt" || { cat "$tmp/live.txt" >&2; fail "relfx not loaded"; }
    # The loader sees whole seconds of a file's time: the rebuild comes a second later.
    sleep 1
    sed -i 's|^void mod_first()$|void mod_first_v1();\nvoid mod_first()\n{\n    fprintf(stderr, "relfx: build 2\\n");\n    mod_first_v1();\n}\nvoid mod_first_v1()|' "$fx/relfx.cpp"
    sed -i 's|^#include <cmath>$|#include <cmath>\n#include <cstdio>|' "$fx/relfx.cpp"
    cmake --build "$fx/build" >"$tmp/cmake.txt" 2>&1 || { cat "$tmp/cmake.txt" >&2; fail "rebuild"; }
    for _ in $(seq 300); do
        grep -q "relfx: build 2" "$tmp/live.txt" && break
        sleep 0.1
    done
    kill -TERM "$host" 2>/dev/null || true
    wait "$host" 2>/dev/null || true
    host=
    grep -q "relfx: build 2" "$tmp/live.txt" || { cat "$tmp/live.txt" >&2; fail "the rebuild was not loaded"; }
    [ "$(grep -c "dynamiceff 'relfx' updated" "$tmp/live.txt")" = 2 ] || fail "relfx not loaded exactly twice"
    ;;

deb)
    cpack --config "$build/CPackConfig.cmake" -B "$scratch/deb" >"$tmp/cpack.txt" 2>&1 ||
        { cat "$tmp/cpack.txt" >&2; fail "cpack"; }
    deb=$scratch/deb/demohost_${version}_amd64.deb
    [ -f "$deb" ] || fail "no $deb"
    depends=$(dpkg-deb -f "$deb" Depends)
    for p in libsdl2-2.0-0 libpng16-16 libjpeg62-turbo libsndfile1 libdw1 libgomp1 fonts-dejavu-core; do
        [[ ", $depends," == *", $p "* || ", $depends," == *", $p,"* ]] || fail "Depends lacks $p: $depends"
    done
    [[ "$(dpkg-deb -f "$deb" Recommends)" == *ffmpeg* ]] || fail "ffmpeg is not recommended"
    dpkg-deb -c "$deb" | awk '{ print $6 }' >"$tmp/contents"
    for f in ./usr/bin/demohost ./usr/bin/nightfold ./usr/bin/demorecord ./usr/lib/demohost/dynmain.so \
             ./usr/lib/demohost/seqtest.so ./usr/share/demohost/data/nightfold.ogg ./usr/include/demohost/plugin.h \
             ./usr/lib/cmake/demohost/demohostConfig.cmake ./usr/share/doc/demohost/copyright; do
        grep -q -x -F "$f" "$tmp/contents" || fail "the package has no $f"
    done
    command -v lintian >/dev/null || fail "no lintian (tools/setup.sh --tests installs it)"
    lintian "$deb" >"$tmp/lintian.txt" 2>&1 || true
    grep -q -E '^(E|W|I|N): |^$|running with root' "$tmp/lintian.txt" || [ ! -s "$tmp/lintian.txt" ] ||
        { cat "$tmp/lintian.txt" >&2; fail "lintian did not run"; }
    if grep '^E:' "$tmp/lintian.txt" >&2; then
        fail "lintian reports errors"
    fi
    dpkg -x "$deb" "$tmp/root"
    run_demo "$tmp/cwd" "$tmp/root/usr/bin/nightfold"
    ;;

*)
    fail "no check '$check'"
    ;;
esac
echo "release $check: ok"
