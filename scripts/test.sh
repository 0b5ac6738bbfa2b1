#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer + UndefinedBehaviorSanitizer and runs
# every test.  Exits non-zero when a test fails or when no test ran.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KORVE_TEST_BUILD:-$ROOT/build/test}"
JOBS="${KORVE_JOBS:-$(nproc)}"

"$ROOT/scripts/setup.sh" test

cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKORVE_SANITIZE=ON -DKORVE_TESTS=ON -DKORVE_FUZZ=ON
cmake --build "$BUILD" -j "$JOBS"

cd "$BUILD"
# --no-tests=error: an empty test list is a failure, not a pass.
ctest --output-on-failure --no-tests=error -j "$JOBS" "$@"
