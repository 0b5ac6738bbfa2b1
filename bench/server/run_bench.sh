#!/usr/bin/env bash
# Requests per second of a small read (MATCH (n:Item {k: 3}) RETURN n on a
# 1,000-node database: 10 rows) against korvedb-server over loopback, with 1
# and with 50 concurrent clients, measured side by side with redis-server
# answering PING on the same machine (the ceiling of a single-threaded
# event-loop server here), both driven by server_load.  The server runs on
# one core and the load client on others (taskset), so that they do not
# take turns on one.  Prints a table with the ratios.
#
#   bench/server/run_bench.sh [seconds per run, default 5]
#   KORVE_BENCH_QUERY='MATCH (n:Item) WHERE n.i < 10 RETURN n' bench/server/run_bench.sh
#                        (another read over the same 1,000 :Item nodes)
#   KORVE_BENCH_SERVER_CPU=2 KORVE_BENCH_CLIENT_CPUS=4-7 KORVE_BENCH_CLIENT_THREADS=2
#                        (the defaults: the cores of the server and of the client,
#                        and the client's threads)
#
# Installs redis-server (Debian) when it is missing.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${KORVE_BENCH_BUILD:-$ROOT/build/bench}"
RUN_SECONDS="${1:-5}"

need=()
command -v redis-server >/dev/null || need+=(redis-server)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=(); [ "$(id -u)" -eq 0 ] || SUDO=(sudo)
  "${SUDO[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

source "$ROOT/bench/server/bench_common.sh"
SMALL_READ='MATCH (n:Item {k: 3}) RETURN n'
QUERY="${KORVE_BENCH_QUERY:-$SMALL_READ}"
SERVER_CPU="${KORVE_BENCH_SERVER_CPU:-2}"
CLIENT_CPUS="${KORVE_BENCH_CLIENT_CPUS:-4-7}"
THREADS="${KORVE_BENCH_CLIENT_THREADS:-2}"
LOAD=(taskset -c "$CLIENT_CPUS" "$BUILD/bench/server/server_load" -j "$THREADS")

# Starts a server in the background on SERVER_CPU; its pid is in STARTED
# and in PIDS.
start_bg() {
  taskset -c "$SERVER_CPU" "$@" >/dev/null 2>&1 &
  STARTED=$!
  PIDS+=("$STARTED")
}
stop_bg() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

# Requests per second of one server_load run (its last field).
rps() { local line; line="$("${LOAD[@]}" "$@")"; echo "  $line" >&2; echo "${line##* }"; }

# korvedb-server at one log level; sets ONE and FIFTY for the query, BARE1
# and BARE50 for a request without graph work (requests per second).
korve_run() {
  local level="$1" port dir
  port="$(free_port)"
  dir="$WORK/korve-$level/korve/bin"
  mkdir -p "$dir"
  cd "$dir"
  start_bg "$BUILD/src/server/korvedb-server" port "$port" log-level "$level" save-strategy 0
  cd "$ROOT"
  wait_port "$port"
  "${LOAD[@]}" -p "$port" -c 1 -t 0.5 -q "$QUERY" "${SETUP[@]}" >/dev/null
  echo "korvedb-server, log-level $level:" >&2
  ONE="$(rps -p "$port" -c 1 -t "$RUN_SECONDS" -q "$QUERY")"
  FIFTY="$(rps -p "$port" -c 50 -t "$RUN_SECONDS" -q "$QUERY")"
  # The server's own share: a request that runs no graph work.
  BARE1="$(rps -p "$port" -c 1 -t "$RUN_SECONDS" -q "SHOW DATABASES")"
  BARE50="$(rps -p "$port" -c 50 -t "$RUN_SECONDS" -q "SHOW DATABASES")"
  stop_bg "$STARTED"
}

# redis-server answering PING to the same client; sets R1 and R50.
redis_run() {
  local port
  port="$(free_port)"
  start_bg redis-server --port "$port" --save "" --appendonly no --daemonize no
  wait_port "$port"
  echo "redis-server, PING:" >&2
  R1="$(rps -p "$port" -c 1 -t "$RUN_SECONDS" --protocol resp)"
  R50="$(rps -p "$port" -c 50 -t "$RUN_SECONDS" --protocol resp)"
  stop_bg "$STARTED"
}

echo "query: $QUERY (1,000 nodes); $RUN_SECONDS s per run; server on cpu $SERVER_CPU, client on $CLIENT_CPUS ($THREADS threads)" >&2
korve_run 4; k4_1="$ONE"; k4_50="$FIFTY"; b4_1="$BARE1"; b4_50="$BARE50"
korve_run 3; k3_1="$ONE"; k3_50="$FIFTY"; b3_1="$BARE1"; b3_50="$BARE50"
redis_run; r_1="$R1"; r_50="$R50"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
printf '\n%-46s %14s %14s\n' "requests per second" "1 client" "50 clients"
printf '%-46s %14.0f %14.0f\n' "korvedb-server, log-level 4 (default)" "$k4_1" "$k4_50"
printf '%-46s %14.0f %14.0f\n' "korvedb-server, log-level 3" "$k3_1" "$k3_50"
printf '%-46s %14.0f %14.0f\n' "korvedb-server SHOW DATABASES, log-level 4" "$b4_1" "$b4_50"
printf '%-46s %14.0f %14.0f\n' "korvedb-server SHOW DATABASES, log-level 3" "$b3_1" "$b3_50"
printf '%-46s %14.0f %14.0f\n' "redis-server PING" "$r_1" "$r_50"
printf '%-46s %14s %14s\n' "ratio korvedb (log-level 4) / redis ping" "$(ratio "$k4_1" "$r_1")" "$(ratio "$k4_50" "$r_50")"
printf '%-46s %14s %14s\n' "ratio korvedb (log-level 3) / redis ping" "$(ratio "$k3_1" "$r_1")" "$(ratio "$k3_50" "$r_50")"
printf '%-46s %14s %14s\n' "ratio SHOW DATABASES (level 3) / redis ping" "$(ratio "$b3_1" "$r_1")" "$(ratio "$b3_50" "$r_50")"
