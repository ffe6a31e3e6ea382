#!/usr/bin/env bash
# Builds the documentation site into build/docs: installs the Python module and
# the documentation tools into .venv if they are missing, generates figures and
# reference pages from the installed module, builds with warnings as errors and
# checks every internal link of the result.
#   scripts/docs.sh           build the site
#   scripts/docs.sh --test    also run every Python example of the pages, and build
#                             and run each whole C program of them against build/release
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -x .venv/bin/python ]; then
  python3 -m venv .venv
  .venv/bin/pip install -q --upgrade pip
fi
# wfdb: the accuracy page replays the public PhysioNet record when the recordings are present.
if ! .venv/bin/python -c "import orvane_core, orvane_replay, wfdb" 2>/dev/null; then
  .venv/bin/pip install -q ".[replay,wfdb]"
fi
.venv/bin/pip install -q -r docs/requirements.txt

rm -rf build/docs
.venv/bin/python -m sphinx -b html -W --keep-going -n -q docs build/docs
.venv/bin/python docs/tools/check_links.py build/docs
echo "site: build/docs/index.html"

if [ "${1:-}" = "--test" ]; then
  .venv/bin/python -m pytest -q docs/test_examples.py
fi
