#!/usr/bin/env bash
# 32-bit x86: the whole C++ suite, ABI tests and golden run; then the library
# with clang's -Wshorten-64-to-32 as errors.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset i386
cmake --build --preset i386
ctest --preset i386
cmake --preset i386-narrowing
cmake --build --preset i386-narrowing
