#!/usr/bin/env bash
# Runs every built fuzz target for a bounded time. Builds nothing.
#   fuzz/run.sh <seconds-per-target> [build-dir]   (default build dir: build/fuzz)
# New inputs go to a scratch corpus; the committed seeds under fuzz/corpus are
# only read. Exits non-zero on the first crash, leak, timeout or OOM.
set -euo pipefail

seconds=${1:?usage: fuzz/run.sh <seconds-per-target> [build-dir]}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build/fuzz}
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for target in fuzz_abi fuzz_session fuzz_quality; do
    bin=$build/fuzz/$target
    if [[ ! -x $bin ]]; then
        echo "missing $bin (configure with --preset fuzz and build first)" >&2
        exit 2
    fi
    mkdir -p "$work/$target" "$work/artifacts/$target"
    echo "== $target: ${seconds}s"
    if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/$target/" \
        "$work/$target" "$root/fuzz/corpus/$target" 2>&1 | tail -n 25; then
        status=1
    fi
    if compgen -G "$work/artifacts/$target/*" > /dev/null; then
        mkdir -p "$root/build/fuzz-artifacts/$target"
        cp "$work/artifacts/$target/"* "$root/build/fuzz-artifacts/$target/"
        echo "$target: artifacts kept in build/fuzz-artifacts/$target" >&2
        status=1
    fi
done
exit $status
