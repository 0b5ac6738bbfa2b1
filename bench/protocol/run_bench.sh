#!/usr/bin/env bash
# Protocol 2 against protocol 1, on a Release build over loopback:
#   1. small reads: MATCH (n:L {k: 3}) RETURN n on 1,000 nodes, 50
#      connections, one request in flight on each (bench/server/server_load),
#      protocol 1 and 2 runs taken in turns, the median of each;
#   2. a 1,000,000-row result: the server's peak memory while it streams it
#      to a protocol-2 client and while it sends it to a protocol-1 client
#      (stream_memory.py);
#   3. the Python driver's decoding rate in values per second
#      (driver_decode.py).
#
#   bench/protocol/run_bench.sh [seconds per load run, default 5] [runs, default 3]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${KORVE_BENCH_BUILD:-$ROOT/build/bench}"
RUN_SECONDS="${1:-5}"
RUNS="${2:-3}"
PYTHON="${KORVE_PYTHON:-/usr/bin/python3}"

# Build, scratch folder, PIDS, free_port and wait_port.
source "$ROOT/bench/server/bench_common.sh"
SERVER="$BUILD/src/server/korvedb-server"
LOAD="$BUILD/bench/server/server_load"

PORT="$(free_port)"
mkdir -p "$WORK/korve/bin"
(cd "$WORK/korve/bin" && exec "$SERVER" port "$PORT" log-level 2 save-strategy 0 >/dev/null 2>&1) &
SERVER_PID=$!
PIDS+=("$SERVER_PID")
wait_port "$PORT"

# Its own data set: 1,000 nodes :L {k: 0..999}, 100 per request.
SETUP=()
for block in $(seq 0 9); do
  q="CREATE "
  for j in $(seq 0 99); do
    [ "$j" -gt 0 ] && q+=", "
    q+="(:L {k: $((block * 100 + j)), name: 'node $((block * 100 + j))'})"
  done
  SETUP+=(--setup "$q")
done
QUERY="MATCH (n:L {k: 3}) RETURN n"
"$LOAD" -p "$PORT" -c 1 -t 0.2 -q "$QUERY" "${SETUP[@]}" >/dev/null

v1=(); v2=()
for _ in $(seq 1 "$RUNS"); do
  out1="$("$LOAD" -p "$PORT" -c 50 -t "$RUN_SECONDS" -q "$QUERY" --protocol 1)"
  out2="$("$LOAD" -p "$PORT" -c 50 -t "$RUN_SECONDS" -q "$QUERY" --protocol 2)"
  echo "  $out1" >&2
  echo "  $out2" >&2
  v1+=("${out1##* }"); v2+=("${out2##* }")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
m1="$(median "${v1[@]}")"; m2="$(median "${v2[@]}")"
printf '\n%-58s %12s\n' "small read, 50 connections (median of $RUNS)" "requests/s"
printf '%-58s %12.0f\n' "protocol 1" "$m1"
printf '%-58s %12.0f\n' "protocol 2" "$m2"
printf '%-58s %12s\n' "protocol 2 / protocol 1" "$(awk -v a="$m2" -v b="$m1" 'BEGIN { printf "%.3f", a / b }')"

kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true

echo
KORVE_SERVER_BIN="$SERVER" PYTHONPATH="$ROOT/clients/python" "$PYTHON" "$ROOT/bench/protocol/stream_memory.py"
echo
KORVE_SERVER_BIN="$SERVER" PYTHONPATH="$ROOT/clients/python" "$PYTHON" "$ROOT/bench/protocol/driver_decode.py"
