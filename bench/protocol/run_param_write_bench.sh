#!/usr/bin/env bash
# Protocol-2 writes with parameters against the same writes as plain text,
# on a Release build over loopback, with the write log synced before each
# reply (appendonly yes, appendfsync always): one-node CREATEs from 50
# connections, one request in flight on each (bench/server/server_load), on
# a database of 100,000 nodes; the two kinds of run taken in turns, the
# median of each.  Then INFO PERSISTENCE shows that no write made a snapshot.
#
#   bench/protocol/run_param_write_bench.sh [seconds per run, default 5] [runs, default 3] [appendfsync, default always]
#
# appendfsync no leaves out the disk and compares the server's own work.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${KORVE_BENCH_BUILD:-$ROOT/build/bench}"
RUN_SECONDS="${1:-5}"
RUNS="${2:-3}"
FSYNC="${3:-always}"
PYTHON="${KORVE_PYTHON:-/usr/bin/python3}"

# Build, scratch folder, PIDS, free_port and wait_port.
source "$ROOT/bench/server/bench_common.sh"
SERVER="$BUILD/src/server/korvedb-server"
LOAD="$BUILD/bench/server/server_load"

PORT="$(free_port)"
mkdir -p "$WORK/korve/bin"
(cd "$WORK/korve/bin" && exec "$SERVER" port "$PORT" log-level 2 appendonly yes appendfsync "$FSYNC" \
   >/dev/null 2>&1) &
SERVER_PID=$!
PIDS+=("$SERVER_PID")
wait_port "$PORT"

# 100,000 nodes, 1,000 per request.
SETUP_ARGS=()
for block in $(seq 0 99); do
  q="CREATE "
  for j in $(seq 0 999); do
    [ "$j" -gt 0 ] && q+=", "
    q+="(:B {k: $((block * 1000 + j))})"
  done
  SETUP_ARGS+=(--setup "$q")
done
"$LOAD" -p "$PORT" -c 1 -t 0.2 -q "MATCH (n:B {k: 3}) RETURN n" --protocol 2 "${SETUP_ARGS[@]}" >/dev/null

WITH=(-q 'CREATE (:W {k: $k, name: $name})' --param k=7 --param name=written)
WITHOUT=(-q "CREATE (:W {k: 7, name: 'written'})")
run() { "$LOAD" -p "$PORT" -c 50 -t "$RUN_SECONDS" --protocol 2 "$@"; }
p=(); t=()
for i in $(seq 1 "$RUNS"); do
  # Turns swap which kind goes first, so that neither always meets a fresher server.
  if [ $((i % 2)) -eq 1 ]; then
    out1="$(run "${WITH[@]}")"; out2="$(run "${WITHOUT[@]}")"
  else
    out2="$(run "${WITHOUT[@]}")"; out1="$(run "${WITH[@]}")"
  fi
  echo "  parameters: $out1" >&2
  echo "  text:       $out2" >&2
  p+=("${out1##* }"); t+=("${out2##* }")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
mp="$(median "${p[@]}")"; mt="$(median "${t[@]}")"
printf '\n%-62s %12s\n' "one-node CREATE, 50 connections, appendfsync $FSYNC (median of $RUNS)" "writes/s"
printf '%-62s %12.0f\n' "with parameters" "$mp"
printf '%-62s %12.0f\n' "values in the text" "$mt"
printf '%-62s %12s\n' "with parameters / in the text" "$(awk -v a="$mp" -v b="$mt" 'BEGIN { printf "%.3f", a / b }')"

echo
PYTHONPATH="$ROOT/clients/python" "$PYTHON" - "$PORT" <<'PY'
import sys, korvedb
with korvedb.connect("127.0.0.1", int(sys.argv[1])) as conn:
    print(conn.run("INFO PERSISTENCE").info.replace("\r\n", "\n"), end="")
PY
