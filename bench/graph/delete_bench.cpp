// Deletion benchmarks, through the graph store and through cypher_exec:
// DETACH DELETE of every node of a label, DELETE of every link, and the
// release of a whole database.  Each size is ten times the one before, so
// the figures show how the cost grows.  Every graph is built afresh (not
// timed).  Two layouts: "random" links join random nodes, created in random
// order, so nearly every step of a deletion is a cache miss and the cost per
// element rises as the graph outgrows the caches; "local" gives node i its
// links to nodes i+1 ... i+10, created node by node, which keeps the
// accesses close together and shows the growth of the work itself.  Run one
// benchmark per process (--benchmark_filter) for figures unaffected by the
// heap a larger one leaves behind.
#include <chrono>
#include <cstdint>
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

using Clock = std::chrono::steady_clock;

constexpr int64_t kLinksPerNode = 10;

list *propertyList() {
    list *kvls = listCreate();
    listSetFreeMethod(kvls, pkvFreeHook);
    return kvls;
}

// nodes nodes labelled L, each with an int property, and `links` links of
// type T (with an empty property list, as CREATE makes them) laid out as
// described above, joined into a new database as CREATE would.
graphDb *buildGraph(int64_t nodes, int64_t links, bool local, uint64_t seed) {
    graphDb *db = graphDbCreate(sdsnew("bench"));
    clist *cl = clistCreate();
    std::vector<cNode *> byIndex;
    byIndex.reserve(nodes);
    for (int64_t i = 0; i < nodes; i++) {
        list *labels = listCreate();
        listAddNodeTail(labels, sdsnew("L"));
        list *kvls = propertyList();
        listAddNodeTail(kvls, pkvCreateInt(sdsnew("id"), static_cast<int>(i)));
        byIndex.push_back(cNodeCreate(labels, kvls, CLIST_ANY_ID));
        clistAddNode(cl, byIndex.back());
    }
    std::mt19937_64 rng(seed);
    const int64_t perNode = links / nodes;
    for (int64_t i = 0; i < links; i++) {
        cNode *h = local ? byIndex[i / perNode] : byIndex[rng() % nodes];
        cNode *t = local ? byIndex[(i / perNode + 1 + i % perNode) % nodes] : byIndex[rng() % nodes];
        clistAddLink(cl, h, t, cLinkCreate(sdsnew("T"), propertyList(), CLIST_ANY_ID));
    }
    graphDbJoinClist(db, cl);
    clistRelease(cl);
    return db;
}

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void expectEmpty(benchmark::State &state, graphDb *db, bool nodesToo) {
    if (listLength(db->cl->llist) != 0 || (nodesToo && listLength(db->cl->nlist) != 0))
        state.SkipWithError("elements left after the deletion");
}

void runQuery(benchmark::State &state, graphDb *db, const char *text, uint64_t *deleted) {
    std::string copy = text;
    resultInfo *ri = cypher_exec(db, copy.data());
    if (ri->type != OK) state.SkipWithError("query failed");
    *deleted = ri->dnc + ri->dlc;
    resultInfoFree(ri);
}

// Deletes with force every node of the label index of L, in index order, as
// MATCH (n:L) DETACH DELETE n does.
void BM_StoreDetachDeleteLabel(benchmark::State &state) {
    const int64_t n = state.range(0);
    for (auto _ : state) {
        graphDb *db = buildGraph(n, n * kLinksPerNode, state.range(1), 1);
        auto *lm = static_cast<lmList *>(listNodeValue(listFirst(db->lmLists)));
        std::vector<cNode *> victims;
        for (listNode *ln = listFirst(lm->nlist); ln; ln = listNextNode(ln))
            victims.push_back(static_cast<cNode *>(listNodeValue(ln)));
        auto t0 = Clock::now();
        for (cNode *nd : victims)
            if (clistDeleteNode(db, nd, 1) != 1) state.SkipWithError("delete refused");
        state.SetIterationTime(secondsSince(t0));
        expectEmpty(state, db, true);
        graphDbFree(db);
    }
    state.counters["nodes"] = static_cast<double>(n);
    state.counters["links"] = static_cast<double>(n * kLinksPerNode);
}
BENCHMARK(BM_StoreDetachDeleteLabel)->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})->ArgNames({"nodes", "local"})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Deletes every link in the order MATCH ()-[r]->() finds them: node by node,
// each outgoing chain from its head.
void BM_StoreDeleteAllLinks(benchmark::State &state) {
    const int64_t m = state.range(0);
    for (auto _ : state) {
        graphDb *db = buildGraph(m / kLinksPerNode, m, state.range(1), 2);
        std::vector<cLink *> victims;
        victims.reserve(m);
        for (listNode *ln = listFirst(db->cl->nlist); ln; ln = listNextNode(ln))
            for (cLink *l = static_cast<cNode *>(listNodeValue(ln))->folink; l; l = l->hlink) victims.push_back(l);
        auto t0 = Clock::now();
        for (cLink *l : victims)
            if (clistDeleteLink(db->cl, l) != 1) state.SkipWithError("link not found");
        state.SetIterationTime(secondsSince(t0));
        expectEmpty(state, db, false);
        graphDbFree(db);
    }
    state.counters["links"] = static_cast<double>(m);
}
BENCHMARK(BM_StoreDeleteAllLinks)->ArgsProduct({{100000, 1000000, 10000000}, {0, 1}})->ArgNames({"links", "local"})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// graphDbFree of a database of range(0) nodes with five links per node.
void BM_GraphDbFree(benchmark::State &state) {
    const int64_t n = state.range(0);
    for (auto _ : state) {
        graphDb *db = buildGraph(n, 5 * n, state.range(1), 3);
        auto t0 = Clock::now();
        graphDbFree(db);
        state.SetIterationTime(secondsSince(t0));
    }
    state.counters["nodes"] = static_cast<double>(n);
    state.counters["links"] = static_cast<double>(5 * n);
}
BENCHMARK(BM_GraphDbFree)->ArgsProduct({{100000, 1000000}, {0, 1}})->ArgNames({"nodes", "local"})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The whole request, parse, match and delete, through cypher_exec.
void BM_CypherDetachDeleteLabel(benchmark::State &state) {
    const int64_t n = state.range(0);
    uint64_t deleted = 0;
    for (auto _ : state) {
        graphDb *db = buildGraph(n, n * kLinksPerNode, state.range(1), 1);
        auto t0 = Clock::now();
        runQuery(state, db, "MATCH (n:L) DETACH DELETE n", &deleted);
        state.SetIterationTime(secondsSince(t0));
        expectEmpty(state, db, true);
        graphDbFree(db);
    }
    state.counters["deleted_nodes"] = static_cast<double>(deleted);
}
BENCHMARK(BM_CypherDetachDeleteLabel)->ArgsProduct({{10000, 100000}, {0, 1}})->ArgNames({"nodes", "local"})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CypherDeleteAllLinks(benchmark::State &state) {
    const int64_t m = state.range(0);
    uint64_t deleted = 0;
    for (auto _ : state) {
        graphDb *db = buildGraph(m / kLinksPerNode, m, state.range(1), 2);
        auto t0 = Clock::now();
        runQuery(state, db, "MATCH ()-[r]->() DELETE r", &deleted);
        state.SetIterationTime(secondsSince(t0));
        expectEmpty(state, db, false);
        graphDbFree(db);
    }
    state.counters["deleted_links"] = static_cast<double>(deleted);
}
BENCHMARK(BM_CypherDeleteAllLinks)->ArgsProduct({{100000, 1000000}, {0, 1}})->ArgNames({"links", "local"})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
