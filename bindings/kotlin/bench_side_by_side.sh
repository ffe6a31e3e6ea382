#!/usr/bin/env bash
# Benchmark (not a test) of this checkout's Kotlin binding against the one of another
# git revision, alternating runs of bench.sh, both against this checkout's library:
#   ./bench_side_by_side.sh [REV] [ROUNDS]      (defaults: main, 3)
# Prints each run's Kotlin/C ratio line, thread CPU time line and bytes allocated per call.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
rev="${1:-main}"
rounds="${2:-3}"
lib="${LIB:-$root/build/release/src/export/liborvane_core.so}"
other="$(mktemp -d)"
trap 'rm -rf "$other"' EXIT
git -C "$root" archive "$rev" bindings/kotlin bindgen include | tar -x -C "$other"
for i in $(seq 1 "$rounds"); do
  for side in "$rev" this; do
    dir="$here"
    [ "$side" = this ] || dir="$other/bindings/kotlin"
    out="$(cd "$dir" && LIB="$lib" ./bench.sh 2>&1)"
    echo "$side, run $i:"
    echo "$out" | grep -E '^  (ratio|thread CPU time|allocated)'
  done
done
