#!/usr/bin/env bash
# Writes the Python block of the README's "A live host loop in Python" section
# to OUT.py, so the loop CI runs is the one the README shows.
#   scripts/ci/readme_host_loop.sh OUT.py
set -euo pipefail
readme="$(dirname "$0")/../../README.md"
sed -n '/^## A live host loop in Python/,/^## /p' "$readme" | sed -n '/^```python$/,/^```$/p' \
  | sed '1d;$d' > "$1"
test -s "$1"
