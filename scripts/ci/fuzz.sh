#!/usr/bin/env bash
# The libFuzzer targets for a bounded time, then the Atheris target for the
# Python module's conversions: its committed corpus replayed by pytest and a
# bounded run (new inputs go to a scratch corpus). Needs .venv (scripts/test.sh).
#   scripts/ci/fuzz.sh [SECONDS]   (default 15 per target)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-15}
cmake --preset fuzz
cmake --build --preset fuzz
fuzz/run.sh "$seconds" build/fuzz
.venv/bin/pip install -q atheris
.venv/bin/python -m pytest tests/python/test_fuzz_corpus.py -q
pyfuzz=$(mktemp -d)
trap 'rm -rf "$pyfuzz"' EXIT
.venv/bin/python fuzz/fuzz_python.py -max_total_time="$seconds" -rss_limit_mb=4096 \
  -artifact_prefix=build/ "$pyfuzz" fuzz/corpus/fuzz_python 2>&1 | tail -n 5
