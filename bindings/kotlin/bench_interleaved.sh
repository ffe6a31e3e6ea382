#!/usr/bin/env bash
# Benchmark (not a test) of the Kotlin binding against the C ABI with the two sides
# alternating call by call (src/test/kotlin/orvane/core/Interleaved.kt): a ratio that
# holds on a loaded machine. Needs the library built with the release preset (or
# LIB=path/to/liborvane_core.so). Arguments go to the JVM, e.g. -Dorvane.bench.rounds=15.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
lib="${LIB:-$root/build/release/src/export/liborvane_core.so}"
mkdir -p "$here/target"
cc -O2 -std=c11 -Wall -Wextra -Werror -shared -fPIC -I"$root/include" "$here/bench/abi_one.c" \
   -L"$(dirname "$lib")" -l:"$(basename "$lib")" -Wl,-rpath,"$(dirname "$lib")" \
   -o "$here/target/libabi_one.so"
cd "$here"
mvn -B -q test-compile dependency:build-classpath -Dorvane.library="$lib" \
    -Dmdep.includeScope=test -Dmdep.outputFile=target/bench-classpath.txt
java -XX:+UseSerialGC -Xms512m -Xmx512m -cp "target/classes:target/test-classes:$(cat target/bench-classpath.txt)" \
    -Dorvane_core.library="$lib" -Dorvane.bench.abione="$here/target/libabi_one.so" \
    "$@" orvane.core.InterleavedKt
