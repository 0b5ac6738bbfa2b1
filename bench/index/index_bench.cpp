// Property index benchmarks through cypher_exec (parse, match, encode-ready
// result): a point lookup MATCH (n:L {k: v}) RETURN n on an indexed label of
// 1,000 and of 10,000,000 nodes (the cost should not grow with the size),
// the same lookup without the index for scale, and shortest paths between
// {id: s} and {id: t} on a 20,000-node, 100,000-link random graph with an
// index on id, through the executor and (the path-variable form the older
// grammar lacks) through the Cypher runtime.
//
//   index_bench --write-graph DIR   writes DIR/edges.txt and DIR/pairs.txt for
//                                   run_index_bench.sh's networkx comparison
//   index_bench [benchmark flags]   runs the benchmarks
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "exec/cypher_plan.h"
#include "executor/executor.h"
#include "executor/result_info.h"
#include "foundation/status.h"
#include "foundation/zmalloc.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "graph/propindex.h"
#include "plan/request.h"

namespace {

// Runs a query that must succeed; returns its row count.
uint64_t runQuery(benchmark::State &state, graphDb *db, std::string &text) {
    resultInfo *ri = cypher_exec(db, text.data());
    if (ri->type != OK) state.SkipWithError(("query failed: " + text).c_str());
    uint64_t rows = ri->returnList ? listLength(ri->returnList) : ri->rc;
    resultInfoFree(ri);
    return rows;
}

// Bytes the index of pointGraph(n, true) takes, by n.
std::map<int64_t, size_t> &indexBytes() {
    static std::map<int64_t, size_t> bytes;
    return bytes;
}

// n nodes labelled L with k = 0..n-1, no links.  Built once per size and
// index setting, through the store.
graphDb *pointGraph(int64_t n, bool indexed) {
    static std::map<std::pair<int64_t, bool>, graphDb *> cache;
    auto &db = cache[{n, indexed}];
    if (db) return db;
    db = graphDbCreate(sdsnew("bench"));
    clist *cl = clistCreate();
    for (int64_t i = 0; i < n; i++) {
        list *labels = listCreate();
        listAddNodeTail(labels, sdsnew("L"));
        list *kvls = listCreate();
        listSetFreeMethod(kvls, pkvFreeHook);
        listAddNodeTail(kvls, pkvCreateInt(sdsnew("k"), static_cast<int>(i)));
        clistAddNode(cl, cNodeCreate(labels, kvls, CLIST_ANY_ID));
    }
    graphDbJoinClist(db, cl);
    clistRelease(cl);
    if (indexed) {
        size_t before = zmalloc_used_memory();
        graphDbCreateIndex(db, "L", "k");
        indexBytes()[n] = zmalloc_used_memory() - before;
    }
    return db;
}

void pointLookup(benchmark::State &state, bool indexed) {
    int64_t n = state.range(0);
    graphDb *db = pointGraph(n, indexed);
    std::mt19937_64 rng(1);
    std::vector<std::string> queries;
    for (int i = 0; i < 1024; i++) queries.push_back("MATCH (n:L {k: " + std::to_string(rng() % n) + "}) RETURN n");
    uint64_t rows = 0;
    size_t i = 0;
    for (auto _ : state) rows += runQuery(state, db, queries[i++ % queries.size()]);
    if (rows != static_cast<uint64_t>(state.iterations())) state.SkipWithError("a lookup did not find exactly one node");
    if (indexed) state.counters["index_bytes_per_node"] = static_cast<double>(indexBytes()[n]) / static_cast<double>(n);
}

void BM_IndexedPointLookup(benchmark::State &state) { pointLookup(state, true); }
void BM_ScannedPointLookup(benchmark::State &state) { pointLookup(state, false); }

constexpr int kPathNodes = 20000;
constexpr int kPathLinks = 100000;
constexpr int kPairs = 100;

// The random graph and pairs of the shortest-path comparison; the same
// numbers go to networkx.
struct PathInput {
    std::vector<std::pair<int, int>> links;
    std::vector<std::pair<int, int>> pairs;
    PathInput() {
        std::mt19937_64 rng(20000);
        for (int i = 0; i < kPathLinks; i++)
            links.emplace_back(static_cast<int>(rng() % kPathNodes), static_cast<int>(rng() % kPathNodes));
        while (pairs.size() < kPairs) {
            int s = static_cast<int>(rng() % kPathNodes), t = static_cast<int>(rng() % kPathNodes);
            if (s != t) pairs.emplace_back(s, t);
        }
    }
};

const PathInput &pathInput() {
    static PathInput input;
    return input;
}

graphDb *pathGraph(bool indexed) {
    static std::map<bool, graphDb *> cache;
    graphDb *&db = cache[indexed];
    if (db) return db;
    db = graphDbCreate(sdsnew("paths"));
    clist *cl = clistCreate();
    std::vector<cNode *> nodes;
    for (int i = 0; i < kPathNodes; i++) {
        list *labels = listCreate();
        listAddNodeTail(labels, sdsnew("N"));
        list *kvls = listCreate();
        listSetFreeMethod(kvls, pkvFreeHook);
        listAddNodeTail(kvls, pkvCreateInt(sdsnew("id"), i));
        nodes.push_back(cNodeCreate(labels, kvls, CLIST_ANY_ID));
        clistAddNode(cl, nodes.back());
    }
    for (const auto &[from, to] : pathInput().links) {
        list *kvls = listCreate();
        listSetFreeMethod(kvls, pkvFreeHook);
        clistAddLink(cl, nodes[from], nodes[to], cLinkCreate(sdsnew("R"), kvls, CLIST_ANY_ID));
    }
    graphDbJoinClist(db, cl);
    clistRelease(cl);
    if (indexed) graphDbCreateIndex(db, "N", "id");
    return db;
}

// One shortest-path query per iteration, cycling through the pairs; the
// mean time is the per-pair figure to hold against networkx's.
void shortestPaths(benchmark::State &state, bool indexed) {
    graphDb *db = pathGraph(indexed);
    std::vector<std::string> queries;
    for (const auto &[s, t] : pathInput().pairs)
        queries.push_back("MATCH SHORTESTPATH((a:N {id: " + std::to_string(s) + "})-[p*]-(b:N {id: " +
                          std::to_string(t) + "})) RETURN p");
    uint64_t paths = 0;
    size_t i = 0;
    for (auto _ : state) paths += runQuery(state, db, queries[i++ % queries.size()]);
    state.counters["paths_per_query"] = static_cast<double>(paths) / static_cast<double>(state.iterations());
}

void BM_ShortestPathIndexedEnds(benchmark::State &state) { shortestPaths(state, true); }

// MATCH p = shortestPath(...) RETURN p through the Cypher runtime, which the
// server routes that form to.
void BM_ShortestPathCypherRuntime(benchmark::State &state) {
    graphDb *db = pathGraph(true);
    std::vector<std::string> queries;
    for (const auto &[s, t] : pathInput().pairs)
        queries.push_back("MATCH p = shortestPath((a:N {id: " + std::to_string(s) + "})-[*]-(b:N {id: " +
                          std::to_string(t) + "})) RETURN p");
    uint64_t paths = 0;
    size_t i = 0;
    for (auto _ : state) {
        korve::plan::Request r(queries[i++ % queries.size()].c_str());
        if (!r.cypher()) {
            state.SkipWithError("not run by the Cypher runtime");
            break;
        }
        korve::exec::CypherResult result = korve::exec::runStatement(db, *r.cypher(), nullptr);
        if (result.error) state.SkipWithError("query failed");
        paths += result.rows.size();
    }
    state.counters["paths_per_query"] = static_cast<double>(paths) / static_cast<double>(state.iterations());
}
void BM_ShortestPathScannedEnds(benchmark::State &state) { shortestPaths(state, false); }

// The comparison input for networkx: one "from to" line per link, one "s t"
// line per pair.
int writeGraph(const std::string &dir) {
    std::ofstream edges(dir + "/edges.txt"), pairs(dir + "/pairs.txt");
    for (const auto &[from, to] : pathInput().links) edges << from << ' ' << to << '\n';
    for (const auto &[s, t] : pathInput().pairs) pairs << s << ' ' << t << '\n';
    return edges && pairs ? 0 : 1;
}

}  // namespace

BENCHMARK(BM_IndexedPointLookup)->Arg(1000)->Arg(10000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScannedPointLookup)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShortestPathIndexedEnds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShortestPathCypherRuntime)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShortestPathScannedEnds)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-graph") == 0) return writeGraph(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
