#!/usr/bin/env bash
# Builds the deletion benchmarks (Release) and runs each one in a process of
# its own, so that no benchmark inherits the heap of a larger one.
#
#   bench/graph/run_delete_bench.sh [extra --benchmark_filter regex]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${KORVE_BENCH_BUILD:-$ROOT/build/bench}"
FILTER="${1:-.}"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVE_BENCH=ON -DKORVE_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target graph_delete_bench >/dev/null
BIN="$BUILD/bench/graph/graph_delete_bench"
"$BIN" --benchmark_list_tests --benchmark_filter="$FILTER" | while read -r name; do
  "$BIN" --benchmark_filter="^${name}\$" 2>/dev/null | grep -E "^BM_"
done
