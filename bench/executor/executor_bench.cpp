// Query executor benchmarks, every query through cypher_exec: matching on
// generated graphs (one hop, two hops, variable length, shortest paths),
// CREATE in one request and in many, ORDER BY, and CREATE per match record.
// Sizes 10,000 and 100,000 show the growth.  Run each benchmark in a process
// of its own (--benchmark_filter): the heap that a large one leaves behind
// slows the allocation-heavy ones after it.
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "executor/executor.h"
#include "executor/result_info.h"
#include "foundation/status.h"
#include "graph/clist.h"
#include "graph/graphdb.h"

namespace {

// Every node gets exactly this many outgoing links, so result sizes follow from it: n * 10 rows
// for one hop, about n * 100 for two hops from all nodes.
constexpr int kLinksPerNode = 10;

// cypher_exec takes a writable, NUL-terminated char buffer, so the text is copied for each call.
// Callers can thus run the same string again in the next iteration, whatever happens to the
// buffer. The copy is part of the measured time.
resultInfo *exec(graphDb *db, const std::string &text) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    return cypher_exec(db, buf.data());
}

// Runs a query that must succeed; returns its result count.
uint64_t runQuery(benchmark::State &state, graphDb *db, const std::string &text) {
    resultInfo *ri = exec(db, text);
    // SkipWithError marks the run as failed but does not leave this function, so the result is
    // still counted and released below.
    if (ri->type != OK) state.SkipWithError(("query failed: " + text).c_str());
    // A result without a row list is counted by its rc field instead. The count has to be read
    // before resultInfoFree.
    uint64_t rows = ri->returnList ? listLength(ri->returnList) : ri->rc;
    resultInfoFree(ri);
    return rows;
}

// n nodes labelled L with property id = 0..n-1, each with kLinksPerNode
// links of type T to random nodes.  Built once per size, through the store.
graphDb *generatedGraph(int64_t n) {
    // The library may call a benchmark function several times while it settles the iteration
    // count; the cache keeps that from rebuilding the graph. The cached databases are shared by
    // all the matching benchmarks and are not freed, so a query that writes must not run on them.
    static std::map<int64_t, graphDb *> cache;
    auto it = cache.find(n);
    if (it != cache.end()) return it->second;
    graphDb *db = graphDbCreate(sdsnew("bench"));
    clist *cl = clistCreate();
    // Links are made from node pointers, and a target may have a higher number than its source, so
    // all nodes are created before the first link.
    std::vector<cNode *> nodes;
    nodes.reserve(n);
    for (int64_t i = 0; i < n; i++) {
        list *labels = listCreate();
        listAddNodeTail(labels, sdsnew("L"));
        list *kvls = listCreate();
        listSetFreeMethod(kvls, pkvFreeHook);
        listAddNodeTail(kvls, pkvCreateInt(sdsnew("id"), static_cast<int>(i)));
        cNode *node = cNodeCreate(labels, kvls, CLIST_ANY_ID);
        clistAddNode(cl, node);
        nodes.push_back(node);
    }
    // Links carry an (empty) property list, as every link that CREATE, LOAD
    // CSV or the database file makes does.
    std::mt19937_64 rng(42);
    for (int64_t i = 0; i < n; i++) {
        for (int k = 0; k < kLinksPerNode; k++) {
            list *kvls = listCreate();
            listSetFreeMethod(kvls, pkvFreeHook);
            // The fixed seed gives the same links in every process. Targets are drawn
            // independently, so a node can link to itself or twice to the same node.
            clistAddLink(cl, nodes[i], nodes[rng() % n], cLinkCreate(sdsnew("T"), kvls, CLIST_ANY_ID));
        }
    }
    graphDbJoinClist(db, cl);
    clistRelease(cl);
    cache[n] = db;
    return db;
}

void BM_MatchOneHop(benchmark::State &state) {
    graphDb *db = generatedGraph(state.range(0));
    uint64_t rows = 0;
    for (auto _ : state) rows = runQuery(state, db, "MATCH (a:L)-[:T]->(b) RETURN a, b");
    state.counters["rows"] = static_cast<double>(rows);
}

// Id 7 exists at both sizes, and the result stays at about 10 * 10 = 100 rows however large the
// graph is.
void BM_MatchTwoHopsFromOneNode(benchmark::State &state) {
    graphDb *db = generatedGraph(state.range(0));
    uint64_t rows = 0;
    for (auto _ : state) rows = runQuery(state, db, "MATCH (a:L {id: 7})-[:T]->(b)-[:T]->(c) RETURN c");
    state.counters["rows"] = static_cast<double>(rows);
}

// About 1,000,000 rows for 10,000 nodes and 10,000,000 for 100,000. Only a.id is returned for
// each.
void BM_MatchTwoHopsAll(benchmark::State &state) {
    graphDb *db = generatedGraph(state.range(0));
    uint64_t rows = 0;
    for (auto _ : state) rows = runQuery(state, db, "MATCH (a:L)-[:T]->(b)-[:T]->(c) RETURN a.id");
    state.counters["rows"] = static_cast<double>(rows);
}

// One to three hops from one node give about 10 + 100 + 1,000 = 1,110 rows, independent of the
// graph's size.
void BM_MatchVariableLengthFromOneNode(benchmark::State &state) {
    graphDb *db = generatedGraph(state.range(0));
    uint64_t rows = 0;
    for (auto _ : state) rows = runQuery(state, db, "MATCH (a:L {id: 7})-[p:T*1..3]->(b) RETURN p, b");
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_ShortestPaths100Pairs(benchmark::State &state) {
    int64_t n = state.range(0);
    graphDb *db = generatedGraph(n);
    std::mt19937_64 rng(7);
    // The 100 query texts are built before the timed loop, and one iteration runs them all, so the
    // reported time is for the whole batch.
    std::vector<std::string> queries;
    for (int i = 0; i < 100; i++)
        queries.push_back("MATCH SHORTESTPATH((a:L {id: " + std::to_string(rng() % n) + "})-[p:T*]->(b:L {id: " +
                          std::to_string(rng() % n) + "})) RETURN p");
    uint64_t rows = 0;
    for (auto _ : state) {
        // Reset for each iteration, so that "paths" is the count of one batch and not a sum over
        // the iterations.
        rows = 0;
        for (const std::string &q : queries) rows += runQuery(state, db, q);
    }
    state.counters["paths"] = static_cast<double>(rows);
}

void BM_CreateNodesInOneRequest(benchmark::State &state) {
    int64_t n = state.range(0);
    std::string text = "CREATE ";
    // For n = 2 the text is "CREATE (n0:X {i: 0}), (n1:X {i: 1})". Each node needs a variable of
    // its own, since a repeated name within one statement would refer to the same node.
    for (int64_t i = 0; i < n; i++) text += (i ? ", (n" : "(n") + std::to_string(i) + ":X {i: " + std::to_string(i) + "})";
    for (auto _ : state) {
        graphDb *db = graphDbCreate(sdsnew("bench"));
        resultInfo *ri = exec(db, text);
        if (ri->type != OK || ri->anc != n) state.SkipWithError("CREATE failed");
        resultInfoFree(ri);
        // Freeing the database is left out of the time; creating it and releasing the result are
        // included.
        state.PauseTiming();
        graphDbFree(db);
        state.ResumeTiming();
    }
}

void BM_CreateNodesInManyRequests(benchmark::State &state) {
    int64_t n = state.range(0);
    std::vector<std::string> texts;
    // The variable n can be the same in every text because each one is a separate request.
    for (int64_t i = 0; i < n; i++) texts.push_back("CREATE (n:X {i: " + std::to_string(i) + "})");
    for (auto _ : state) {
        graphDb *db = graphDbCreate(sdsnew("bench"));
        for (const std::string &t : texts) {
            resultInfo *ri = exec(db, t);
            if (ri->type != OK) state.SkipWithError("CREATE failed");
            resultInfoFree(ri);
        }
        state.PauseTiming();
        graphDbFree(db);
        state.ResumeTiming();
    }
}

// n nodes labelled O with uniformly random int keys.
graphDb *keyedNodes(int64_t n) {
    // Built anew on each call and not cached, so the caller owns the database and must free it.
    graphDb *db = graphDbCreate(sdsnew("bench"));
    clist *cl = clistCreate();
    // Seeded afresh on each call, so BM_ReturnUnordered and BM_OrderBy see the same keys in the
    // same order and their times can be compared.
    std::mt19937 rng(3);
    for (int64_t i = 0; i < n; i++) {
        list *labels = listCreate();
        listAddNodeTail(labels, sdsnew("O"));
        list *kvls = listCreate();
        listSetFreeMethod(kvls, pkvFreeHook);
        // Keys lie in 0..999,999 and may repeat, so the sort can also meet equal keys.
        listAddNodeTail(kvls, pkvCreateInt(sdsnew("k"), static_cast<int>(rng() % 1000000)));
        clistAddNode(cl, cNodeCreate(labels, kvls, CLIST_ANY_ID));
    }
    graphDbJoinClist(db, cl);
    clistRelease(cl);
    return db;
}

// The same rows without ORDER BY: the difference is the sort.
void BM_ReturnUnordered(benchmark::State &state) {
    graphDb *db = keyedNodes(state.range(0));
    uint64_t rows = 0;
    for (auto _ : state) rows = runQuery(state, db, "MATCH (n:O) RETURN n.k");
    state.counters["rows"] = static_cast<double>(rows);
    graphDbFree(db);
}

void BM_OrderBy(benchmark::State &state) {
    graphDb *db = keyedNodes(state.range(0));
    uint64_t rows = 0;
    for (auto _ : state) rows = runQuery(state, db, "MATCH (n:O) RETURN n.k ORDER BY n.k DESC");
    state.counters["rows"] = static_cast<double>(rows);
    graphDbFree(db);
}

// The query adds to the graph, so every iteration builds a fresh one, untimed; on a reused graph,
// later iterations would start with the earlier links and nodes.
void BM_MatchCreatePerRecord(benchmark::State &state) {
    int64_t n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        graphDb *db = keyedNodes(n);
        state.ResumeTiming();
        resultInfo *ri = exec(db, "MATCH (a:O) CREATE (a)-[:R]->(b)");
        // b is not bound by the MATCH, so each of the n records creates one node and one link. The
        // new nodes carry no label and do not match (a:O).
        if (ri->type != OK || ri->anc != n || ri->alc != n) state.SkipWithError("MATCH CREATE failed");
        resultInfoFree(ri);
        state.PauseTiming();
        graphDbFree(db);
        state.ResumeTiming();
    }
}

}  // namespace

// The two sizes differ by a factor of ten, so work linear in the graph shows as about ten times
// the time.
BENCHMARK(BM_MatchOneHop)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchTwoHopsFromOneNode)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchTwoHopsAll)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchVariableLengthFromOneNode)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortestPaths100Pairs)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateNodesInOneRequest)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateNodesInManyRequests)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReturnUnordered)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderBy)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchCreatePerRecord)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
