#!/usr/bin/env bash
# The benchmarks build, a short run of the signal benchmarks (the
# reused-workspace benchmarks report an error if a warm call allocates) and
# three simulated hours of the long-session soak (fails if resident memory
# grows after the first hour; the full run is 24 hours).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset bench
cmake --build --preset bench
build/bench/bench/bench_signal --benchmark_min_time=0.01 --benchmark_format=json > build/bench/signal.json
if grep -q '"error_occurred": true' build/bench/signal.json; then
  echo "a benchmark reported an error (allocation after warm-up?)"; exit 1
fi
# The same for the quality assessment on a reused workspace.
build/bench/bench/bench_quality --benchmark_filter=AssessRate --benchmark_min_time=0.01 \
  --benchmark_format=json > build/bench/quality.json
if grep -q '"error_occurred": true' build/bench/quality.json; then
  echo "a quality benchmark reported an error (allocation after warm-up?)"; exit 1
fi
build/bench/bench/long_session 3
