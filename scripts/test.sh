#!/usr/bin/env bash
# Builds the release preset, runs every C++ test, then installs the Python
# package into .venv and runs the Python tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset release
cmake --build --preset release
ctest --preset release

python3 -m venv .venv
.venv/bin/pip install -q --upgrade pip
.venv/bin/pip install -q ".[test,replay]"
.venv/bin/python -m pytest tests/python -q
