#!/usr/bin/env bash
# Runs the index benchmarks, times networkx's shortest_path on the same
# graph and pairs, and the same shortest paths as round trips through a
# server (path_round_trip).  Usage: bench/index/run_index_bench.sh <build dir with -DKORVE_BENCH=ON>
set -euo pipefail
BUILD="${1:?build directory}"
BIN="$BUILD/bench/index/index_bench"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
"$BIN" --write-graph "$TMP"
python3 - "$TMP" <<'PY'
import statistics, sys, time
import networkx as nx
d = sys.argv[1]
g = nx.Graph()
g.add_nodes_from(range(20000))
with open(d + "/edges.txt") as f:
    g.add_edges_from(tuple(map(int, line.split())) for line in f)
pairs = [tuple(map(int, line.split())) for line in open(d + "/pairs.txt")]
times = []
for s, t in pairs:
    start = time.perf_counter()
    try:
        nx.shortest_path(g, s, t)
    except nx.NetworkXNoPath:
        pass
    times.append(time.perf_counter() - start)
print(f"networkx shortest_path over {len(pairs)} pairs: median {statistics.median(times) * 1e6:.1f} us, "
      f"mean {statistics.mean(times) * 1e6:.1f} us")
PY
"$BIN" --benchmark_filter=ShortestPath
"$BIN" --benchmark_filter=PointLookup
"$BUILD/bench/index/path_round_trip" --graph "$TMP"
