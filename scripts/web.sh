#!/usr/bin/env bash
# WebAssembly build, JavaScript binding and page: builds orvane_core.wasm (wasm
# preset) and the npm package in bindings/js, makes the golden file through the
# Python module, runs the Node tests and the browser test (headless chromium;
# screenshots in build/web/), then prints the size and speed budgets.
# Needs the release build and .venv of scripts/test.sh, and build/bench for the
# speed budget (skipped with a note when bench_abi is absent).
set -euo pipefail
cd "$(dirname "$0")/.."

# package:command pairs; a command already on PATH (for example node and npm
# from another Node.js distribution) needs no package.
tools=(emscripten:emcc nodejs:node npm:npm chromium:chromium)
missing=()
for t in "${tools[@]}"; do
  command -v "${t#*:}" >/dev/null || missing+=("${t%%:*}")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

cmake --preset wasm
cmake --build --preset wasm --target orvane_core_wasm
cmake --build --preset release --target orvane_core

cd bindings/js
npm ci --no-audit --no-fund
npm run build
../../.venv/bin/python test/make_golden.py ../../build/js-golden
../../.venv/bin/python ../../tests/quality/golden_windows.py > ../../build/js-golden/quality.json
npm test
npm run test:browser
if [ -x ../../build/bench/bench/bench_abi ]; then
  npm run bench
else
  echo "bench_abi not built (cmake --preset bench && cmake --build --preset bench): speed budget skipped"
fi
