#!/usr/bin/env bash
# Requests per second of a small read (MATCH on a 1,000-node database that
# returns 10 rows) against korvedb-server over loopback, with 1 and with 50
# concurrent clients, measured side by side with redis-server answering
# redis-benchmark -t ping on the same machine: the ceiling of a
# single-threaded event-loop server here.  Prints a table with the ratio.
#
#   bench/server/run_bench.sh [seconds per run, default 5]
#   KORVE_BENCH_QUERY='MATCH (n:Item {i: 3}) RETURN n' bench/server/run_bench.sh
#                        (another read over the same 1,000 :Item nodes)
#
# Installs redis-server and redis-tools (Debian) when they are missing.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${KORVE_BENCH_BUILD:-$ROOT/build/bench}"
RUN_SECONDS="${1:-5}"

need=()
command -v redis-server >/dev/null || need+=(redis-server)
command -v redis-benchmark >/dev/null || need+=(redis-tools)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=(); [ "$(id -u)" -eq 0 ] || SUDO=(sudo)
  "${SUDO[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

source "$ROOT/bench/server/bench_common.sh"
QUERY="${KORVE_BENCH_QUERY:-$QUERY}"

# Starts a server in the background; its pid is in STARTED and in PIDS.
start_bg() {
  "$@" >/dev/null 2>&1 &
  STARTED=$!
  PIDS+=("$STARTED")
}
stop_bg() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

# korvedb-server at one log level; sets ONE and FIFTY (requests per second).
korve_run() {
  local level="$1" port dir
  port="$(free_port)"
  dir="$WORK/korve-$level/korve/bin"
  mkdir -p "$dir"
  cd "$dir"
  start_bg "$BUILD/src/server/korvedb-server" port "$port" log-level "$level" save-strategy 0
  cd "$ROOT"
  wait_port "$port"
  "$BUILD/bench/server/server_load" -p "$port" -c 1 -t 0.5 -q "$QUERY" "${SETUP[@]}" >/dev/null
  local one fifty bare1 bare50
  one="$("$BUILD/bench/server/server_load" -p "$port" -c 1 -t "$RUN_SECONDS" -q "$QUERY")"
  fifty="$("$BUILD/bench/server/server_load" -p "$port" -c 50 -t "$RUN_SECONDS" -q "$QUERY")"
  # The server's own share: a request that runs no graph work.
  bare1="$("$BUILD/bench/server/server_load" -p "$port" -c 1 -t "$RUN_SECONDS" -q "SHOW DATABASES")"
  bare50="$("$BUILD/bench/server/server_load" -p "$port" -c 50 -t "$RUN_SECONDS" -q "SHOW DATABASES")"
  stop_bg "$STARTED"
  echo "  korvedb-server log-level $level, 1 client:   $one" >&2
  echo "  korvedb-server log-level $level, 50 clients: $fifty" >&2
  echo "  korvedb-server log-level $level, SHOW DATABASES, 1 client:   $bare1" >&2
  echo "  korvedb-server log-level $level, SHOW DATABASES, 50 clients: $bare50" >&2
  ONE="${one##* }"
  FIFTY="${fifty##* }"
  BARE1="${bare1##* }"
  BARE50="${bare50##* }"
}

# redis-benchmark -t ping against a fresh redis-server; sets RPS.
redis_run() {
  local port clients="$1" n="$2"
  port="$(free_port)"
  start_bg redis-server --port "$port" --save "" --appendonly no --daemonize no
  wait_port "$port"
  RPS="$(redis-benchmark -p "$port" -t ping -c "$clients" -n "$n" -q 2>/dev/null | tr '\r' '\n' |
    awk '/PING_MBULK/ {print $2}' | tail -1)"
  stop_bg "$STARTED"
  echo "  redis-server, redis-benchmark -t ping -c $clients -n $n: $RPS requests/s (PING_MBULK)" >&2
}

echo "query: $QUERY (1,000 nodes); $RUN_SECONDS s per run" >&2
korve_run 4; k4_1="$ONE"; k4_50="$FIFTY"; b4_1="$BARE1"; b4_50="$BARE50"
korve_run 3; k3_1="$ONE"; k3_50="$FIFTY"; b3_1="$BARE1"; b3_50="$BARE50"
redis_run 1 100000; r_1="$RPS"
redis_run 50 1000000; r_50="$RPS"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
printf '\n%-46s %14s %14s\n' "requests per second" "1 client" "50 clients"
printf '%-46s %14.0f %14.0f\n' "korvedb-server, log-level 4 (default)" "$k4_1" "$k4_50"
printf '%-46s %14.0f %14.0f\n' "korvedb-server, log-level 3" "$k3_1" "$k3_50"
printf '%-46s %14.0f %14.0f\n' "korvedb-server SHOW DATABASES, log-level 4" "$b4_1" "$b4_50"
printf '%-46s %14.0f %14.0f\n' "korvedb-server SHOW DATABASES, log-level 3" "$b3_1" "$b3_50"
printf '%-46s %14.0f %14.0f\n' "redis-server, redis-benchmark -t ping" "$r_1" "$r_50"
printf '%-46s %14s %14s\n' "ratio korvedb (log-level 4) / redis ping" "$(ratio "$k4_1" "$r_1")" "$(ratio "$k4_50" "$r_50")"
printf '%-46s %14s %14s\n' "ratio korvedb (log-level 3) / redis ping" "$(ratio "$k3_1" "$r_1")" "$(ratio "$k3_50" "$r_50")"
printf '%-46s %14s %14s\n' "ratio SHOW DATABASES (level 3) / redis ping" "$(ratio "$b3_1" "$r_1")" "$(ratio "$b3_50" "$r_50")"
