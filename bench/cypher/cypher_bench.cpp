// The Cypher runtime on large inputs, through the request routing as the
// server runs it (parse, plan, run; no encoding):
//
//   BM_GroupCount    MATCH (n:P) RETURN n.city, count(*) over 1,000,000 nodes with
//                    state.range(0) distinct cities; "peak_heap_bytes" is the most the run
//                    held on the heap above what it started with (the graph's own
//                    records come from the store's allocator and are built before)
//   BM_UnwindCreate  UNWIND range(1, 1000000) AS i CREATE (:N {i: i}) on an empty database
//   BM_SmallRead     MATCH (n:L {k: 3}) RETURN n.k * 1 AS k over 1,000 nodes (parse, plan,
//                    run), state.range(0) 1: as PROFILE, which measures every operator
//   BM_GroupCountProfiled  BM_GroupCount's query, 1,000 cities, as PROFILE
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "exec/cypher_plan.h"
#include "graph/graphdb.h"
#include "plan/request.h"

namespace {

// Live heap bytes of operator new, and their peak since the last reset.
std::atomic<int64_t> g_live{0}, g_peak{0};

void note(int64_t delta) {
    int64_t now = g_live.fetch_add(delta) + delta;
    int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

void *operator new(size_t n) {
    void *p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}
void operator delete(void *p) noexcept {
    if (!p) return;
    note(-static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}
void operator delete(void *p, size_t) noexcept { operator delete(p); }

namespace {

constexpr int64_t NODES = 1000000;

korve::exec::CypherResult run(graphDb *db, const char *text) {
    korve::plan::Request request(text);
    if (request.cypher() && request.mode() == korve::plan::Mode::Profile)
        return korve::exec::profileStatement(db, *request.cypher(), nullptr);
    if (request.cypher()) return korve::exec::runStatement(db, *request.cypher(), nullptr);
    korve::exec::CypherResult notCypher;
    notCypher.error = KorveError{ErrorKind::Syntax, "not a text of the Cypher runtime"};
    return notCypher;
}

graphDb *people(int64_t cities) {
    graphDb *db = graphDbCreate(sdsnew("bench"));
    std::string q = "UNWIND range(0, " + std::to_string(NODES - 1) + ") AS i CREATE (:P {city: 'c' + toString(i % " +
                    std::to_string(cities) + ")})";
    if (run(db, q.c_str()).error) std::abort();
    return db;
}

void BM_GroupCount(benchmark::State &state) {
    graphDb *db = people(state.range(0));
    int64_t rows = 0, peak = 0;
    for (auto _ : state) {
        int64_t base = g_live.load();
        g_peak.store(base);
        korve::exec::CypherResult r = run(db, "MATCH (n:P) RETURN n.city, count(*)");
        if (r.error) state.SkipWithError(r.error->message.c_str());
        rows = static_cast<int64_t>(r.rows.size());
        peak = std::max(peak, g_peak.load() - base);
    }
    state.counters["groups"] = static_cast<double>(rows);
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
    graphDbFree(db);
}
BENCHMARK(BM_GroupCount)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UnwindCreate(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        graphDb *db = graphDbCreate(sdsnew("bench"));
        state.ResumeTiming();
        korve::exec::CypherResult r = run(db, "UNWIND range(1, 1000000) AS i CREATE (:N {i: i})");
        if (r.error || r.counters.nodesCreated != 1000000) state.SkipWithError("the nodes were not created");
        state.PauseTiming();
        graphDbFree(db);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UnwindCreate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SmallRead(benchmark::State &state) {
    graphDb *db = graphDbCreate(sdsnew("bench"));
    if (run(db, "UNWIND range(0, 999) AS i CREATE (:L {k: i})").error) std::abort();
    const char *text = state.range(0) ? "PROFILE MATCH (n:L {k: 3}) RETURN n.k * 1 AS k"
                                      : "MATCH (n:L {k: 3}) RETURN n.k * 1 AS k";
    for (auto _ : state) {
        korve::exec::CypherResult r = run(db, text);
        if (r.error || r.rows.size() != 1) state.SkipWithError("the node was not found");
        benchmark::DoNotOptimize(r.rows.data());
    }
    graphDbFree(db);
}
BENCHMARK(BM_SmallRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_GroupCountProfiled(benchmark::State &state) {
    graphDb *db = people(1000);
    for (auto _ : state) {
        korve::exec::CypherResult r = run(db, "PROFILE MATCH (n:P) RETURN n.city, count(*)");
        if (r.error || r.profile.empty()) state.SkipWithError("no profile");
    }
    graphDbFree(db);
}
BENCHMARK(BM_GroupCountProfiled)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
