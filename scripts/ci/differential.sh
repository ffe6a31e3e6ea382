#!/usr/bin/env bash
# Cross-language differential test: seeded random session streams through the
# Python module, the C ABI, Kotlin and JavaScript, every result compared bit for
# bit (tests/cross). Without arguments, CI's fixed set of seeds; any arguments go
# to tests/cross/differential.py, e.g. the full run:
#   scripts/ci/differential.sh --seeds 0:300
# Needs the release build and .venv (scripts/setup.sh), bindings/js/dist
# (scripts/web.sh), and Maven with a JDK (the Kotlin step of .ci/run). Kotlin
# runs with its JNI fast path, built here.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ci/jni.sh
if (($# == 0)); then set -- --seeds 0:40 --calls 80; fi
exec .venv/bin/python tests/cross/differential.py "$@"
