// Temporal property values on 1,000,000 :Event nodes whose `at` is a
// date-time one minute after the other from 2023-11-14T22:13:20Z, with a
// property index on :Event(at):
//
//   BM_RangeCountQuery  MATCH (e:Event) WHERE e.at >= datetime('2024-01-01T00:00Z')
//                       RETURN count(*) through the request routing (parse, plan, run)
//   BM_IndexRangeSeek   the index's range seek for e.at >= that instant, counting
//                       the nodes it gives
//   BM_IndexRangeNarrow the same seek for one day (1,440 nodes)
//   BM_DayRangeQuery    the one-day range as a query through the request routing,
//                       which starts from the index seek
//   BM_IndexBuild       creating the index on :Event(at) over the 1,000,000 nodes;
//                       bytes_per_entry is what the index holds per indexed node
//   BM_SetIndexedKey    SET e.at of one node, found through the index, to 30 s
//                       later (each time another node), the index kept current
//   BM_IndexUpkeep      the index's part of such a write alone: one node's `at`
//                       a nanosecond later, and the index told of it
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "exec/cypher_plan.h"
#include "foundation/zmalloc.h"
#include "graph/graphdb.h"
#include "graph/propindex.h"
#include "plan/request.h"
#include "temporal/codec.h"
#include "temporal/operations.h"

namespace {

constexpr int64_t EVENTS = 1000000;

korve::exec::CypherResult run(graphDb *db, const char *text) {
    korve::plan::Request request(text);
    if (!request.cypher()) return {};
    return korve::exec::runStatement(db, *request.cypher(), nullptr);
}

graphDb *events() {
    static graphDb *db = [] {
        graphDb *g = graphDbCreate(sdsnew("bench"));
        std::string q = "UNWIND range(0, " + std::to_string(EVENTS - 1) +
                        ") AS i CREATE (:Event {at: datetime.fromepoch(1700000000 + i * 60, 0)})";
        run(g, q.c_str());
        graphDbCreateIndex(g, "Event", "at");
        return g;
    }();
    return db;
}

pkv *dateTime(const char *text) {
    std::string bytes;
    korve::temporal::encode(korve::temporal::parse(korve::temporal::Type::DateTime, text), bytes);
    return pkvCreateTemporal(nullptr, sdsnewlen(bytes.data(), bytes.size()));
}

void BM_RangeCountQuery(benchmark::State &state) {
    graphDb *db = events();
    int64_t count = 0;
    for (auto _ : state) {
        korve::exec::CypherResult r =
            run(db, "MATCH (e:Event) WHERE e.at >= datetime('2024-01-01T00:00Z') RETURN count(*)");
        if (r.error || r.rows.empty()) {
            state.SkipWithError(r.error ? r.error->message.c_str() : "no row");
            break;
        }
        count = r.rows[0][0].asInt();
    }
    state.counters["count"] = static_cast<double>(count);
}
BENCHMARK(BM_RangeCountQuery)->Unit(benchmark::kMillisecond);

void BM_DayRangeQuery(benchmark::State &state) {
    graphDb *db = events();
    int64_t count = 0;
    for (auto _ : state) {
        korve::exec::CypherResult r = run(db,
                                          "MATCH (e:Event) WHERE e.at >= datetime('2024-01-01T00:00Z') "
                                          "AND e.at < datetime('2024-01-02T00:00Z') RETURN count(*)");
        if (r.error || r.rows.empty()) {
            state.SkipWithError(r.error ? r.error->message.c_str() : "no row");
            break;
        }
        count = r.rows[0][0].asInt();
    }
    state.counters["count"] = static_cast<double>(count);
}
BENCHMARK(BM_DayRangeQuery)->Unit(benchmark::kMillisecond);

void seek(benchmark::State &state, const char *from, const char *to) {
    const PropIndex *idx = graphDbFindIndex(events(), "Event", "at");
    pkv *lo = dateTime(from);
    pkv *hi = to ? dateTime(to) : nullptr;
    size_t count = 0;
    for (auto _ : state) {
        ZVec<cNode *> out;
        propIndexSeekRange(idx, lo, true, hi, false, out);
        count = out.size();
        benchmark::DoNotOptimize(count);
    }
    state.counters["count"] = static_cast<double>(count);
    pkvFree(lo);
    pkvFree(hi);
}

void BM_IndexRangeSeek(benchmark::State &state) { seek(state, "2024-01-01T00:00Z", nullptr); }
BENCHMARK(BM_IndexRangeSeek)->Unit(benchmark::kMillisecond);

void BM_IndexRangeNarrow(benchmark::State &state) { seek(state, "2024-01-01T00:00Z", "2024-01-02T00:00Z"); }
BENCHMARK(BM_IndexRangeNarrow)->Unit(benchmark::kMicrosecond);

void BM_IndexBuild(benchmark::State &state) {
    graphDb *db = events();
    double bytesPerEntry = 0;
    for (auto _ : state) {
        state.PauseTiming();
        graphDbDropIndex(db, "Event", "at");
        size_t before = zmalloc_used_memory();
        state.ResumeTiming();
        graphDbCreateIndex(db, "Event", "at");
        state.PauseTiming();
        const PropIndex *idx = graphDbFindIndex(db, "Event", "at");
        bytesPerEntry = static_cast<double>(zmalloc_used_memory() - before) / static_cast<double>(propIndexSize(idx));
        state.ResumeTiming();
    }
    state.counters["bytes_per_entry"] = bytesPerEntry;
}
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SetIndexedKey(benchmark::State &state) {
    graphDb *db = events();
    static int64_t next = 0;  // across repetitions: each node moves once
    for (auto _ : state) {
        std::string at = "datetime.fromepoch(" + std::to_string(1700000000 + (next++ % EVENTS) * 60) + ", 0)";
        std::string q = "MATCH (e:Event {at: " + at + "}) SET e.at = " + at + " + duration('PT30S')";
        korve::exec::CypherResult r = run(db, q.c_str());
        if (r.error) {
            state.SkipWithError(r.error->message.c_str());
            break;
        }
    }
}
BENCHMARK(BM_SetIndexedKey)->Unit(benchmark::kMicrosecond);

void BM_IndexUpkeep(benchmark::State &state) {
    graphDb *db = events();
    std::vector<cNode *> nodes;
    for (listNode *ln = listFirst(db->cl->nlist); ln; ln = listNextNode(ln))
        nodes.push_back(static_cast<cNode *>(listNodeValue(ln)));
    sds key = sdsnew("at");
    size_t i = 0;
    std::string bytes;
    for (auto _ : state) {
        cNode *n = nodes[(i++ * 7919) % nodes.size()];  // spread over the order
        pkv *kv = pkvListGet(n->kvls, key);
        korve::temporal::Value t;
        pkvTemporalValue(kv, &t);
        std::get<korve::temporal::DateTime>(t).nano += 1;
        bytes.clear();
        korve::temporal::encode(t, bytes);
        sdsfree(kv->value.temporal_val);
        kv->value.temporal_val = sdsnewlen(bytes.data(), bytes.size());
        graphDbNodePropertyChanged(db, n, "at");
    }
    sdsfree(key);
}
BENCHMARK(BM_IndexUpkeep)->Unit(benchmark::kMicrosecond);

}  // namespace
