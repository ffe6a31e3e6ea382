#!/usr/bin/env bash
# The Kotlin binding's JNI fast path, liborvane_core_jni.so, in build/release.
# Configures the release preset again first: a JDK installed after the first
# configure (scripts/ci/jdk.sh) is found only then.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ci/jdk.sh
cmake --preset release > /dev/null
cmake --build --preset release --target orvane_core orvane_core_jni
