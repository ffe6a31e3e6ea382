#!/usr/bin/env bash
# The binding generator's tests and the Kotlin binding's JUnit suite, against
# build/release and the .venv of scripts/test.sh (for the cross-language test):
# once with the JNI fast path (liborvane_core_jni, built here), and once more
# with every call through JNA.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ci/jni.sh
.venv/bin/python -m pytest tests/bindgen -q
(cd bindings/kotlin && mvn -B test -Dorvane.python="$PWD/../../.venv/bin/python"
 mvn -B surefire:test -Dorvane_core.jni=false)
