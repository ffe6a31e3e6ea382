#!/usr/bin/env bash
# WebAssembly: the C++ suite (without the tests labelled "threads") and the
# golden run under Node.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset wasm
cmake --build --preset wasm
ctest --preset wasm
