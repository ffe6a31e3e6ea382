#!/usr/bin/env bash
# The whole C++ suite under ASan + UBSan (with the committed fuzz corpora and
# the injected allocation-failure test).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset asan
cmake --build --preset asan
ctest --preset asan
