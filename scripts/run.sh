#!/usr/bin/env bash
# Sets up, builds the release programs and starts korvedb-server in the
# runtime folder (runtime/korvedb/bin), so that its data, logs and imports land
# in runtime/korvedb/data, runtime/korvedb/logs and runtime/import.
# Arguments are passed to the server as configuration pairs, e.g. port 8899.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KORVE_RELEASE_BUILD:-$ROOT/build/release}"
RUNTIME="${KORVE_RUNTIME:-$ROOT/runtime}"

"$ROOT/scripts/setup.sh" run

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVE_TESTS=OFF
cmake --build "$BUILD" -j "$(nproc)"

mkdir -p "$RUNTIME/korvedb/bin" "$RUNTIME/korvedb/data" "$RUNTIME/korvedb/logs" "$RUNTIME/import"
cp "$BUILD/src/server/korvedb-server" "$BUILD/src/cli/korvedb-cli" "$RUNTIME/korvedb/bin/"
# The server's folders are relative to its working directory.
cd "$RUNTIME/korvedb/bin"
exec ./korvedb-server "$@"
