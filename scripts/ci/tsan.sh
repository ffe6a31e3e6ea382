#!/usr/bin/env bash
# ThreadSanitizer: the tests labelled "threads" (shared sessions, handles and plans).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset tsan
cmake --build --preset tsan --target threads_tests
ctest --preset tsan -L threads
