#!/usr/bin/env bash
# Benchmark of the Kotlin binding against the C ABI alone (not a test): builds the
# C-ABI loop, then runs ProcessBenchmark.kt. Needs the library built with the
# release preset (or LIB=path/to/liborvane_core.so). Arguments go to the JVM, e.g.
# `./bench.sh -Dorvane.bench.part=split` times only the binding's encode and decode.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
lib="${LIB:-$root/build/release/src/export/liborvane_core.so}"
mkdir -p "$here/target"
cc -O2 -std=c11 -Wall -Wextra -Werror -shared -fPIC -I"$root/include" "$here/bench/abi_loop.c" \
   -L"$(dirname "$lib")" -l:"$(basename "$lib")" -Wl,-rpath,"$(dirname "$lib")" \
   -o "$here/target/libabi_loop.so"
cd "$here"
mvn -B -q test-compile dependency:build-classpath -Dorvane.library="$lib" \
    -Dmdep.includeScope=test -Dmdep.outputFile=target/bench-classpath.txt
# One JVM of its own: serial GC and a fixed heap keep collector threads off the
# second core, which the C side does not need either.
java -XX:+UseSerialGC -Xms512m -Xmx512m -cp "target/classes:target/test-classes:$(cat target/bench-classpath.txt)" \
    -Dorvane_core.library="$lib" -Dorvane.bench.abiloop="$here/target/libabi_loop.so" \
    "$@" orvane.core.ProcessBenchmarkKt
