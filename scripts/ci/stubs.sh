#!/usr/bin/env bash
# The type stubs: stubtest against the module in .venv, the stub tests with
# mypy (the mode cases: "Incremental " and "global" must be refused), and the
# README host loop under mypy --strict with the stubs found in the installed
# wheel (no MYPYPATH: mypy must find orvane_core-stubs in site-packages), then run.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
.venv/bin/pip install -q mypy
(cd /tmp && MYPYPATH="$root/src/python" "$root/.venv/bin/python" -m mypy.stubtest orvane_core orvane_quality)
.venv/bin/python -m pytest -q tests/python/test_stubs.py
loop_dir=$(mktemp -d)
trap 'rm -rf "$loop_dir"' EXIT
scripts/ci/readme_host_loop.sh "$loop_dir/host_loop.py"
(cd "$loop_dir" && "$root/.venv/bin/python" -m mypy --strict --no-incremental host_loop.py \
  && "$root/.venv/bin/python" host_loop.py)
