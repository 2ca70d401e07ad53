#!/bin/bash
# check_plugin_symbols.sh -- every plug-in's undefined symbols resolve against the host,
# and nothing in it keeps dlclose from unmapping it
# usage: check_plugin_symbols.sh HOST PLUGIN_DIR [EXTRA_PLUGIN...]
set -u
host=$1
dir=$2
shift 2
fail=0

# Symbols a loaded plug-in can bind to: the host's exports and those of the
# libraries the host or the plug-in itself brings in.
defined() {
    local obj=$1
    nm -D --defined-only "$host" | awk '{print $NF}'
    for lib in $( (ldd "$host"; ldd "$obj") | awk '/=> \//{print $3}' | sort -u); do
        nm -D --defined-only "$lib" 2>/dev/null | awk '{print $NF}'
    done
}

if ! readelf -d "$host" | grep -q 'NEEDED.*libgomp'; then
    echo "FAIL: $host does not link the OpenMP runtime itself"
    fail=1
fi

plugins=("$dir"/*.so "$@")
for p in "${plugins[@]}"; do
    [ -e "$p" ] || continue
    missing=$(comm -23 \
        <(nm -D --undefined-only "$p" | awk '$1 == "U" {print $2}' | sed 's/@.*//' | sort -u) \
        <(defined "$p" | sed 's/@.*//' | sort -u))
    if [ -n "$missing" ]; then
        echo "FAIL: $p has symbols the host does not provide:"
        echo "$missing" | sed 's/^/    /'
        fail=1
    fi
    if readelf -sW --dyn-syms "$p" | grep -q UNIQUE; then
        echo "FAIL: $p has GNU unique symbols; dlclose would not unmap it"
        fail=1
    fi
    if readelf -dW "$p" | grep -q NODELETE; then
        echo "FAIL: $p is marked NODELETE; dlclose would not unmap it"
        fail=1
    fi
    echo "checked $p"
done
exit $fail
