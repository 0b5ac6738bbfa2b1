// Matching benchmarks on generated graphs of state.range(0) nodes with 10
// outgoing links each (random ends): one- and two-hop patterns, bounded
// variable-length paths from one node, and shortest paths between random
// pairs.  A tenth of the nodes carry the label L, the rest M; half of the
// links have the type T, the rest U.
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "graph/clist.h"
#include "graph/graphdb.h"
#include "graph/path_match.h"
#include "graph/pattern_match.h"

namespace {

// Each benchmark fetches a cached graph, prepares its pattern or node pairs outside the timed
// loop, and then times both the search and the freeing of its result lists. Graphs, end nodes and
// pairs come from fixed seeds, so repeated runs of one build measure the same work. The counters
// hold result counts from the last pass, which shows whether two runs found the same amount.
constexpr int kLinksPerNode = 10;

// The node pointers stay in use after the temporary clist is released, because the join moves the
// nodes into db. They are valid only as long as this object lives.
struct BenchGraph {
    graphDb *db = graphDbCreate(sdsnew("bench"));
    std::vector<cNode *> nodes;
    explicit BenchGraph(int64_t n) {
        // Seeding with n gives each size its own repeatable graph.
        std::mt19937_64 rng(static_cast<uint64_t>(n));
        clist *c = clistCreate();
        for (int64_t i = 0; i < n; i++) {
            list *labels = listCreate();
            listAddNodeTail(labels, sdsnew(i % 10 == 0 ? "L" : "M"));
            nodes.push_back(cNodeCreate(labels, nullptr, CLIST_ANY_ID));
            clistAddNode(c, nodes.back());
        }
        // Ends are drawn with replacement, so a node may link to itself or twice to the same node.
        // For n = 10000 this adds 100000 links.
        for (int64_t i = 0; i < n; i++)
            for (int k = 0; k < kLinksPerNode; k++)
                clistAddLink(c, nodes[i], nodes[rng() % n], cLinkCreate(sdsnew(rng() % 2 ? "T" : "U"), nullptr, 0));
        graphDbJoinClist(db, c);
        clistRelease(c);
    }
    ~BenchGraph() { graphDbFree(db); }
};

// The library may call a benchmark function several times while it settles the iteration count, so
// each size is built once and kept until exit. The reference stays valid when other sizes are
// added.
BenchGraph &graphOf(int64_t n) {
    static std::map<int64_t, std::unique_ptr<BenchGraph>> cache;
    auto &g = cache[n];
    if (!g) g = std::make_unique<BenchGraph>(n);
    return *g;
}

// A pattern chain (a:L)-[:T]->(b)[-[:T]->(c)], interned into db.
clist *chainPattern(graphDb *db, int hops) {
    clist *p = clistCreate();
    list *labels = listCreate();
    listAddNodeTail(labels, sdsnew("L"));
    cNode *prev = cNodeCreate(labels, nullptr, CLIST_ANY_ID);
    clistAddNode(p, prev);
    for (int h = 0; h < hops; h++) {
        cNode *next = cNodeCreate(listCreate(), nullptr, CLIST_ANY_ID);
        clistAddNode(p, next);
        clistAddLink(p, prev, next, cLinkCreate(sdsnew("T"), nullptr, CLIST_ANY_ID));
        prev = next;
    }
    // Runs once the chain is complete, so that it covers every node and link in p.
    ptnLbTpKnFilter(db, p);
    return p;
}

// With n = 10000 there are 1000 L nodes with about 5 T links each, so one hop gives roughly 5000
// records and two hops roughly 25000.
void runPattern(benchmark::State &state, int hops) {
    BenchGraph &g = graphOf(state.range(0));
    clist *p = chainPattern(g.db, hops);
    size_t records = 0;
    for (auto _ : state) {
        list *r = patternMatch(g.db, p);
        records = listLength(r);
        listRelease(r);
    }
    state.counters["records"] = static_cast<double>(records);
    // The rate divides by the time of all iterations, hence the multiplication; inverting it gives
    // seconds per record. 5000 records in 1 ms come out as 2e-7, which is 200 ns.
    state.counters["ns_per_record"] = benchmark::Counter(static_cast<double>(records) * state.iterations(),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    clistRelease(p);
}

void BM_PatternOneHop(benchmark::State &state) { runPattern(state, 1); }
void BM_PatternTwoHops(benchmark::State &state) { runPattern(state, 2); }
BENCHMARK(BM_PatternOneHop)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternTwoHops)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// pathMatch with 1..3 links from one node to 100 random end nodes.
void BM_PathMatch1to3(benchmark::State &state) {
    BenchGraph &g = graphOf(state.range(0));
    std::mt19937_64 rng(5);
    std::vector<cNode *> ends;
    for (int i = 0; i < 100; i++) ends.push_back(g.nodes[rng() % g.nodes.size()]);
    size_t paths = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter covers 100 calls and not the whole run.
        paths = 0;
        for (cNode *end : ends) {
            list *r = listCreate();
            listSetFreeMethod(r, graphElementListFree);
            pathMatch(r, g.nodes[0], end, nullptr, DIR_OUT, 1, 3);
            paths += listLength(r);
            listRelease(r);
        }
    }
    state.counters["paths"] = static_cast<double>(paths);
}
BENCHMARK(BM_PathMatch1to3)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

using Search = int (*)(list *, cNode *, cNode *, cLink *, DirectionType);

// One shortest-path search per each of 100 random pairs.
void runPairs(benchmark::State &state, Search search) {
    BenchGraph &g = graphOf(state.range(0));
    std::mt19937_64 rng(9);
    std::vector<std::pair<cNode *, cNode *>> pairs;
    // A braced list is evaluated left to right, so the first draw is the start node. Both searches
    // get the same pairs, and a pair may hold one node twice.
    for (int i = 0; i < 100; i++) pairs.push_back({g.nodes[rng() % g.nodes.size()], g.nodes[rng() % g.nodes.size()]});
    size_t paths = 0;
    for (auto _ : state) {
        paths = 0;
        for (auto [a, b] : pairs) {
            list *r = listCreate();
            listSetFreeMethod(r, graphElementListFree);
            search(r, a, b, nullptr, DIR_OUT);
            paths += listLength(r);
            listRelease(r);
        }
    }
    state.counters["paths"] = static_cast<double>(paths);
}

void BM_AllShortestPaths100Pairs(benchmark::State &state) { runPairs(state, BFSShortestPath); }
void BM_ShortestPath100Pairs(benchmark::State &state) { runPairs(state, BidirectionalBFS); }
BENCHMARK(BM_AllShortestPaths100Pairs)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortestPath100Pairs)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
