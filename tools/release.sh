#!/bin/bash
# release.sh -- builds the demo for release and packs it as dist/nightfold-VERSION-linux-x86_64.tar.xz
# usage: tools/release.sh [--deb] [--build-dir DIR] [--out DIR]
#   --build-dir  the release build (default build-release/), configured with
#                paths relative to the sources and the build, so no path of
#                this machine is inside and the same commit gives the same bytes
#   --out        where the archive goes (default dist/)
#   --deb        also the Debian package, demohost_VERSION_amd64.deb (CPack)
# The version is the one of the project line in CMakeLists.txt. The archive
# holds nightfold-VERSION/: the launcher nightfold, README.txt, bin/ (the host
# and the recorder), lib/demohost/ (the plug-ins), share/demohost/data/ (all
# of data/) and share/demohost/fonts/ (the font the text is drawn in).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-release
out=$root/dist
deb=0
usage() {
    echo "usage: tools/release.sh [--deb] [--build-dir DIR] [--out DIR]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
    --deb) deb=1 ;;
    --build-dir) [ $# -ge 2 ] || usage; build=$2; shift ;;
    --out) [ $# -ge 2 ] || usage; out=$2; shift ;;
    *) usage ;;
    esac
    shift
done
version=$(sed -n 's/^project(demohost VERSION \([0-9][0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
if [ -z "$version" ]; then
    echo "release: no version in the project line of CMakeLists.txt" >&2
    exit 1
fi
font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf
fontcopyright=/usr/share/doc/fonts-dejavu-core/copyright
for f in "$font" "$fontcopyright"; do
    if [ ! -f "$f" ]; then
        echo "release: $f is missing (Debian's fonts-dejavu-core; tools/setup.sh installs it)" >&2
        exit 1
    fi
done
# Every file in the archive gets the time of the commit (SOURCE_DATE_EPOCH
# when set; 0 outside a git checkout).
epoch=${SOURCE_DATE_EPOCH:-}
if [ -z "$epoch" ]; then
    epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null || true)
fi
epoch=${epoch:-0}
name=nightfold-$version
archive=$name-linux-x86_64.tar.xz
mkdir -p "$out" "$build"
out=$(cd "$out" && pwd)
build=$(cd "$build" && pwd)

echo "release: building $name in $build" >&2
log=$build/release-build.log
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEMOHOST_RELEASE=ON -DBUILD_TESTING=OFF &&
       cmake --build "$build" --target demo -j"$(nproc)"; } >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "release: the build failed (all of it in $log)" >&2
    exit 1
fi

stage=$(mktemp -d "$build/stage.XXXXXX")
trap 'rm -rf "$stage" "$out/.$archive.part"' EXIT
top=$stage/$name
cmake --install "$build" --component demo --prefix "$top" >/dev/null
mv "$top/bin/nightfold" "$top/nightfold"
mkdir -p "$top/share/demohost/fonts"
cp "$font" "$top/share/demohost/fonts/"
cp "$fontcopyright" "$top/share/demohost/fonts/COPYRIGHT.DejaVu"
sed "s/@VERSION@/$version/g" "$root/src/launcher/README.txt" >"$top/README.txt"
chmod -R u+rwX,go+rX,go-w "$top"
tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --format=gnu \
    -C "$stage" -cf - "$name" | xz -T1 -6 >"$out/.$archive.part"
mv "$out/.$archive.part" "$out/$archive"
echo "release: wrote $out/$archive ($(du -k "$out/$archive" | cut -f1) kB)" >&2

if [ $deb = 1 ]; then
    # CPack builds everything the package holds (the whole build but the tests).
    pkgdir=$stage/deb
    cpack --config "$build/CPackConfig.cmake" -B "$pkgdir" >/dev/null
    mv "$pkgdir/demohost_${version}_amd64.deb" "$out/"
    echo "release: wrote $out/demohost_${version}_amd64.deb" >&2
fi
