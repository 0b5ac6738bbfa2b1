# Shared by the server benchmarks (sourced, with ROOT and BUILD set):
# builds the server and the load generator, a scratch folder removed at
# exit with the servers started into PIDS, free_port and wait_port, and the
# 1,000-node data set (SETUP: i numbers the nodes, k = i mod 100) with its
# 10-row small read (QUERY).
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVE_BENCH=ON -DKORVE_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${KORVE_JOBS:-5}" --target korvedb-server server_load >/dev/null

WORK="$(mktemp -d)"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "bench: nothing listens on port $1" >&2
  exit 1
}

# 1,000 nodes in 10 requests; the query's WHERE keeps 10 of them.
SETUP=()
for block in $(seq 0 9); do
  q="CREATE "
  for k in $(seq 0 99); do
    i=$((block * 100 + k))
    [ "$k" -gt 0 ] && q+=", "
    q+="(:Item {i:$i, k:$((i % 100)), name:'item $i'})"
  done
  SETUP+=(--setup "$q")
done
QUERY="MATCH (n:Item) WHERE n.i < 10 RETURN n"
