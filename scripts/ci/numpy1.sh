#!/usr/bin/env bash
# The Python tests in a separate venv (.venv-np1) with NumPy 1.x.
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 -m venv .venv-np1
.venv-np1/bin/pip install -q --upgrade pip
.venv-np1/bin/pip install -q "numpy<2" pytest matplotlib hypothesis
.venv-np1/bin/pip install -q --no-deps .
.venv-np1/bin/python -m pytest tests/python -q
