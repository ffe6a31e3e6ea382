#!/usr/bin/env bash
# Benchmark (not a test) of this checkout's Kotlin binding against the one of another
# git revision, alternating runs, both against this checkout's library:
#   ./bench_side_by_side.sh [REV] [ROUNDS] [interleaved]      (defaults: main, 3)
# Runs bench.sh on each side and prints each run's Kotlin/C ratio line, thread CPU time
# line, bytes allocated per call and the binding's own encode/decode time. With
# `interleaved`, runs bench_interleaved.sh instead (Kotlin and C alternating call by
# call, a ratio that holds on a loaded machine); its files are copied into the other
# revision's tree, as they use only the binding's public API.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
rev="${1:-main}"
rounds="${2:-3}"
how="${3:-}"
lib="${LIB:-$root/build/release/src/export/liborvane_core.so}"
other="$(mktemp -d)"
trap 'rm -rf "$other"' EXIT
git -C "$root" archive "$rev" bindings/kotlin bindgen include | tar -x -C "$other"
script=bench.sh
pattern='^  (ratio|thread CPU time|allocated|binding work)'
if [ "$how" = interleaved ]; then
  script=bench_interleaved.sh
  pattern='^  interleaved ratio'
  for f in bench_interleaved.sh bench/abi_one.c src/test/kotlin/orvane/core/Interleaved.kt; do
    cp "$here/$f" "$other/bindings/kotlin/$f"
  done
fi
for i in $(seq 1 "$rounds"); do
  for side in "$rev" this; do
    dir="$here"
    [ "$side" = this ] || dir="$other/bindings/kotlin"
    out="$(cd "$dir" && LIB="$lib" "./$script" 2>&1)"
    echo "$side, run $i:"
    echo "$out" | grep -E "$pattern"
  done
done
