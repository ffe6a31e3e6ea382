#!/usr/bin/env bash
# Sets up a fresh machine, builds the library and the Python package, and
# replays a synthetic recording through a live session.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset release
cmake --build --preset release

python3 -m venv .venv
.venv/bin/pip install -q --upgrade pip
.venv/bin/pip install -q ".[replay]"
.venv/bin/replay --synthetic --out replay-report
