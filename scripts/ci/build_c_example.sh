#!/usr/bin/env bash
# Builds and runs examples/c/vitals.c against an installed orvane_core under
# PREFIX both ways: find_package through CMake, and one compiler command from
# pkg-config with an rpath.
#   scripts/ci/build_c_example.sh PREFIX BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
prefix=$(realpath "$1")
out=$2
rm -rf "$out"
cmake -S examples/c -B "$out" -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$out"
"$out/vitals" > /dev/null
pcdir=$(dirname "$(find "$prefix" -name orvane_core.pc | head -n 1)")
export PKG_CONFIG_PATH="$pcdir"
cc -std=c99 examples/c/vitals.c $(pkg-config --cflags --libs orvane_core) -lm \
   -Wl,-rpath,$(pkg-config --variable=libdir orvane_core) -o "$out/vitals_pc"
"$out/vitals_pc" > /dev/null
echo "vitals.c built and run against $prefix (CMake package and pkg-config)"
