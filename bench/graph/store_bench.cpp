// Graph store benchmarks: joining a large sub-graph into a database, the
// memory it takes, and lookups by id as the database grows.
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/zmalloc.h"
#include "graph/clist.h"
#include "graph/graphdb.h"

namespace {

constexpr int64_t kNodes = 1000000;
constexpr int64_t kLinks = 5000000;

// A node as CREATE builds it: a fresh label string and one property with a
// fresh key, interned when it joins.
cNode *newNode(int64_t i) {
    list *labels = listCreate();
    listAddNodeTail(labels, sdsnew("Person"));
    list *kvls = listCreate();
    listSetFreeMethod(kvls, pkvFreeHook);
    listAddNodeTail(kvls, pkvCreateInt(sdsnew("n"), static_cast<int>(i)));
    return cNodeCreate(labels, kvls, CLIST_ANY_ID);
}

// Joins kNodes nodes, then kLinks links between random nodes, into a new
// database; reports the time of each join and the bytes per element.
void BM_JoinNodesAndLinks(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        size_t base = zmalloc_used_memory();
        graphDb *db = graphDbCreate(sdsnew("bench"));
        clist *nodes = clistCreate();
        std::vector<cNode *> byId;
        byId.reserve(kNodes);
        for (int64_t i = 0; i < kNodes; i++) {
            byId.push_back(newNode(i));
            clistAddNode(nodes, byId.back());
        }
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        graphDbJoinClist(db, nodes);
        auto t1 = std::chrono::steady_clock::now();
        state.PauseTiming();
        clistRelease(nodes);
        size_t afterNodes = zmalloc_used_memory();

        std::mt19937_64 rng(7);
        clist *links = clistCreate();
        for (int64_t i = 0; i < kLinks; i++) {
            cLink *l = cLinkCreate(sdsnew("KNOWS"), nullptr, CLIST_ANY_ID);
            clistAddLink(links, byId[rng() % kNodes], byId[rng() % kNodes], l);
        }
        state.ResumeTiming();
        auto t2 = std::chrono::steady_clock::now();
        graphDbJoinClist(db, links);
        auto t3 = std::chrono::steady_clock::now();
        state.PauseTiming();
        clistRelease(links);
        size_t afterLinks = zmalloc_used_memory();

        state.counters["join_nodes_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
        state.counters["join_links_ms"] = std::chrono::duration<double, std::milli>(t3 - t2).count();
        state.counters["bytes_per_node"] = static_cast<double>(afterNodes - base) / kNodes;
        state.counters["bytes_per_link"] = static_cast<double>(afterLinks - afterNodes) / kLinks;
        graphDbFree(db);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_JoinNodesAndLinks)->Iterations(1)->Unit(benchmark::kMillisecond);

// graphDbGetNodeById on random ids of db (64K of them from idOf, cycled:
// small enough to stay cached, so the lookups and not the id stream are
// measured); releases db.
template <typename IdOf>
void runLookups(benchmark::State &state, graphDb *db, IdOf idOf) {
    std::mt19937_64 rng(11);
    std::vector<uint64_t> ids(1 << 16);
    for (auto &id : ids) id = idOf(rng() % static_cast<uint64_t>(state.range(0)));
    graphDbGetNodeById(db, 0);  // indexes nodes appended to the node list
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(graphDbGetNodeById(db, ids[i]));
        i = (i + 1) & (ids.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
    graphDbFree(db);
}

// Lookups in a database of state.range(0) nodes joined as CREATE adds them.
void BM_GetNodeById(benchmark::State &state) {
    graphDb *db = graphDbCreate(sdsnew("bench"));
    clist *c = clistCreate();
    for (int64_t i = 0; i < state.range(0); i++) clistAddNode(c, newNode(i));
    graphDbJoinClist(db, c);
    clistRelease(c);
    runLookups(state, db, [](uint64_t k) { return k; });
}
BENCHMARK(BM_GetNodeById)->Arg(1000)->Arg(1000000);

// The same on ids far apart (as a file with many deletions may hold them),
// which the index keeps in its hash table rather than its direct table.
void BM_GetNodeBySparseId(benchmark::State &state) {
    graphDb *db = graphDbCreate(sdsnew("bench"));
    for (int64_t i = 0; i < state.range(0); i++)
        clistAddNode(db->cl, cNodeCreate(nullptr, nullptr, static_cast<uint64_t>(i) * 1000 + 7));
    runLookups(state, db, [](uint64_t k) { return k * 1000 + 7; });
}
BENCHMARK(BM_GetNodeBySparseId)->Arg(1000)->Arg(1000000);

// The database file loader's pattern: nodes appended with their stored ids,
// then every link resolving both ends by id before it is connected.
void BM_LoaderStyleLoad(benchmark::State &state) {
    const int64_t n = state.range(0), links = 5 * n;
    for (auto _ : state) {
        graphDb *db = graphDbCreate(sdsnew("bench"));
        std::mt19937_64 rng(3);
        for (int64_t i = 0; i < n; i++) {
            cNode *node = cNodeCreate(nullptr, nullptr, static_cast<uint64_t>(i));
            clistAddNode(db->cl, node);
            if (i % 1000 == 0) graphDbAddNlistSegment(db, listLast(db->cl->nlist));
        }
        for (int64_t i = 0; i < links; i++) {
            cNode *h = graphDbGetNodeById(db, rng() % static_cast<uint64_t>(n));
            cNode *t = graphDbGetNodeById(db, rng() % static_cast<uint64_t>(n));
            clistAddLink(db->cl, h, t, cLinkCreate(nullptr, nullptr, static_cast<uint64_t>(i)));
        }
        state.PauseTiming();
        graphDbFree(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * links);
}
BENCHMARK(BM_LoaderStyleLoad)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
