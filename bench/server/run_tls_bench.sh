#!/usr/bin/env bash
# Small-read throughput over TLS against plain TCP, and the cost of a
# password: requests per second of the small read of run_bench.sh (10 rows
# of a 1,000-node database) and of SHOW DATABASES with 50 concurrent
# clients, on one server that listens on a plain and a TLS port, then on a
# server with requirepass (every connection authenticated before the clock
# starts).  Certificates are made for the run with the openssl command.
#
#   bench/server/run_tls_bench.sh [seconds per run, default 5]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${KORVE_BENCH_BUILD:-$ROOT/build/bench}"
RUN_SECONDS="${1:-5}"

source "$ROOT/bench/server/bench_common.sh"

EC=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
(cd "$WORK" &&
  printf 'subjectAltName=IP:127.0.0.1\n' > san.ext &&
  openssl req -x509 "${EC[@]}" -keyout ca.key -out ca.crt -days 1 -subj /CN=BenchCA &&
  openssl req "${EC[@]}" -keyout server.key -out server.csr -subj /CN=localhost &&
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 1 \
    -extfile san.ext) >/dev/null 2>&1

LOAD="$BUILD/bench/server/server_load"

# Starts a server in a folder of its own with the given settings.
start_server() {
  local dir="$WORK/$1/korve/bin"
  shift
  mkdir -p "$dir"
  (cd "$dir" && exec "$BUILD/src/server/korvedb-server" log-level 3 save-strategy 0 "$@" >/dev/null 2>&1) &
  PIDS+=("$!")
}
rps() { "$LOAD" -c 50 -t "$RUN_SECONDS" "$@" | awk '{print $NF}'; }

PORT="$(free_port)"; TLS_PORT="$(free_port)"
start_server tls port "$PORT" tls-port "$TLS_PORT" tls-cert-file "$WORK/server.crt" tls-key-file "$WORK/server.key"
wait_port "$PORT"; wait_port "$TLS_PORT"
"$LOAD" -p "$PORT" -c 1 -t 0.5 -q "$QUERY" "${SETUP[@]}" >/dev/null
# Each configuration runs ROUNDS times, interleaved with the others, and
# the median counts: other work on the machine then weighs on all alike.
ROUNDS="${KORVE_BENCH_ROUNDS:-3}"
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

APORT="$(free_port)"
start_server auth port "$APORT" requirepass bench-password
wait_port "$APORT"
"$LOAD" -p "$APORT" -a bench-password -c 1 -t 0.5 -q "$QUERY" "${SETUP[@]}" >/dev/null

pq=(); tq=(); aq=(); ps=(); ts=(); as=()
for _ in $(seq 1 "$ROUNDS"); do
  pq+=("$(rps -p "$PORT" -q "$QUERY")")
  tq+=("$(rps -p "$TLS_PORT" --tls "$WORK/ca.crt" -q "$QUERY")")
  aq+=("$(rps -p "$APORT" -a bench-password -q "$QUERY")")
  ps+=("$(rps -p "$PORT" -q "SHOW DATABASES")")
  ts+=("$(rps -p "$TLS_PORT" --tls "$WORK/ca.crt" -q "SHOW DATABASES")")
  as+=("$(rps -p "$APORT" -a bench-password -q "SHOW DATABASES")")
done
echo "  runs (requests/s): plain ${pq[*]} | TLS ${tq[*]} | password ${aq[*]}" >&2
echo "  SHOW DATABASES runs: plain ${ps[*]} | TLS ${ts[*]} | password ${as[*]}" >&2
plain_q="$(median "${pq[@]}")"; tls_q="$(median "${tq[@]}")"; auth_q="$(median "${aq[@]}")"
plain_s="$(median "${ps[@]}")"; tls_s="$(median "${ts[@]}")"; auth_s="$(median "${as[@]}")"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
printf '\n%-44s %14s %14s\n' "requests per second, 50 clients" "small read" "SHOW DATABASES"
printf '%-44s %14.0f %14.0f\n' "plain TCP, no password" "$plain_q" "$plain_s"
printf '%-44s %14.0f %14.0f\n' "TLS, no password" "$tls_q" "$tls_s"
printf '%-44s %14.0f %14.0f\n' "plain TCP, requirepass (authenticated)" "$auth_q" "$auth_s"
printf '%-44s %14s %14s\n' "ratio TLS / plain" "$(ratio "$tls_q" "$plain_q")" "$(ratio "$tls_s" "$plain_s")"
printf '%-44s %14s %14s\n' "ratio password / no password" "$(ratio "$auth_q" "$plain_q")" "$(ratio "$auth_s" "$plain_s")"
