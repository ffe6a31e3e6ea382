#!/usr/bin/env bash
# The README's C example commands against a `cmake --install` of build/release:
# through the CMake package, then pkg-config with an rpath.
set -euo pipefail
cd "$(dirname "$0")/../.."
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/release --prefix "$prefix"
scripts/ci/build_c_example.sh "$prefix" build/example
