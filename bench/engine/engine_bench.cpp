// Engine cost per request, the way the server spends it: one parse and
// bind (plan::Request), the run (executeRequest) and the v1 encoding of the
// rows (serializeReturnData).
//
//   BM_SmallRead             MATCH (n:L {k: 3}) RETURN n on 1,000 nodes (k = i mod 100: 10 rows)
//   BM_SmallReadClauseExecutor  the same through the clause executor, for comparison
//   BM_SmallReadCypherRuntime  MATCH p = (n:L {k: 3}) RETURN n: the same rows through
//                            the Cypher runtime (the older grammar has no path variables)
//   BM_SmallReadParseOnly    the parse and bind alone, for the split
//   BM_SmallReadExplain      EXPLAIN of the same query (parse, bind, plan, text)
//   BM_FilteredRead          MATCH (n:L) WHERE n.i < 10 RETURN n on 1,000 nodes
//                            (i = the node's number: 10 rows)
//   BM_FilteredReadClauseExecutor  the same through the clause executor
//   BM_TwoHopsLimit1         MATCH (a:L)-[:T]->(b)-[:T]->(c) RETURN c LIMIT 1 on n nodes
//                            with 10 links each: the time to the reply (whose result
//                            count needs every embedding) and the bytes the run holds
//                            above the graph when it hands back its result ("held_bytes")
//   BM_TwoHopsLimit1ClauseExecutor  the same through the clause executor, which holds
//                            every record (so only up to 10,000 nodes)
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <tuple>

#include <benchmark/benchmark.h>

#include "exec/cypher_plan.h"
#include "executor/executor.h"
#include "executor/result_info.h"
#include "foundation/status.h"
#include "foundation/zmalloc.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "persist/serialize.h"
#include "persist/value_rows.h"
#include "plan/planner.h"
#include "plan/request.h"

namespace {

// n nodes labelled L with k = i mod 100 (and, when `numbered`, i = the
// node's number), each with `links` links of type T to random nodes.  Built
// once per shape.
graphDb *graph(int64_t n, int links, bool numbered = false) {
    static std::map<std::tuple<int64_t, int, bool>, graphDb *> cache;
    auto key = std::make_tuple(n, links, numbered);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    graphDb *db = graphDbCreate(sdsnew("bench"));
    clist *cl = clistCreate();
    std::vector<cNode *> nodes;
    nodes.reserve(n);
    for (int64_t i = 0; i < n; i++) {
        list *labels = listCreate();
        listAddNodeTail(labels, sdsnew("L"));
        list *kvls = listCreate();
        listSetFreeMethod(kvls, pkvFreeHook);
        listAddNodeTail(kvls, pkvCreateInt(sdsnew("k"), static_cast<int>(i % 100)));
        if (numbered) listAddNodeTail(kvls, pkvCreateInt(sdsnew("i"), static_cast<int>(i)));
        cNode *node = cNodeCreate(labels, kvls, CLIST_ANY_ID);
        clistAddNode(cl, node);
        nodes.push_back(node);
    }
    std::mt19937_64 rng(42);
    for (int64_t i = 0; i < n; i++)
        for (int k = 0; k < links; k++) {
            list *kvls = listCreate();
            listSetFreeMethod(kvls, pkvFreeHook);
            clistAddLink(cl, nodes[i], nodes[rng() % n], cLinkCreate(sdsnew("T"), kvls, CLIST_ANY_ID));
        }
    graphDbJoinClist(db, cl);
    clistRelease(cl);
    cache[key] = db;
    return db;
}

// One request as the server runs it (or, with clausesOnly, through the
// clause executor alone); returns the encoded bytes.
size_t request(benchmark::State &state, graphDb *db, const char *text, bool clausesOnly = false) {
    korve::plan::Request r(text);
    resultInfo *ri = clausesOnly ? execute_ast_query(db, r.query()) : executeRequest(db, r);
    if (ri->type != OK) state.SkipWithError(text);
    size_t bytes = 0;
    if (ri->returnList) {
        sds body = serializeReturnData(ri->returnList, columnTypes(ri->returnColumns));
        bytes = body ? sdslen(body) : 0;
        sdsfree(body);
    }
    resultInfoFree(ri);
    return bytes;
}

constexpr const char *kSmallRead = "MATCH (n:L {k: 3}) RETURN n";

void BM_SmallRead(benchmark::State &state) {
    graphDb *db = graph(1000, 0);
    size_t bytes = 0;
    for (auto _ : state) bytes = request(state, db, kSmallRead);
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_SmallReadClauseExecutor(benchmark::State &state) {
    graphDb *db = graph(1000, 0);
    size_t bytes = 0;
    for (auto _ : state) bytes = request(state, db, kSmallRead, true);
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}

// The same request through the Cypher runtime, as the server runs a text
// routed there; fails when the text is not routed there.
size_t cypherRequest(benchmark::State &state, graphDb *db, const char *text) {
    korve::plan::Request r(text);
    if (!r.cypher()) {
        state.SkipWithError((std::string("not run by the Cypher runtime: ") + text).c_str());
        return 0;
    }
    korve::exec::CypherResult result = korve::exec::runStatement(db, *r.cypher(), r.params());
    if (result.error) state.SkipWithError(text);
    sds body = korve::serializeValueRows(result.rows);
    size_t bytes = body ? sdslen(body) : 0;
    sdsfree(body);
    return bytes;
}

void BM_SmallReadCypherRuntime(benchmark::State &state) {
    graphDb *db = graph(1000, 0);
    size_t bytes = 0;
    for (auto _ : state) bytes = cypherRequest(state, db, "MATCH p = (n:L {k: 3}) RETURN n");
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_SmallReadParseOnly(benchmark::State &state) {
    for (auto _ : state) {
        korve::plan::Request r(kSmallRead);
        benchmark::DoNotOptimize(r.query());
    }
}

void BM_SmallReadExplain(benchmark::State &state) {
    for (auto _ : state) {
        korve::plan::Request r("EXPLAIN MATCH (n:L {k: 3}) RETURN n");
        korve::Expected<std::string> text = korve::plan::explainQuery(*r.query());
        benchmark::DoNotOptimize(text.ok());
    }
}

constexpr const char *kFilteredRead = "MATCH (n:L) WHERE n.i < 10 RETURN n";

void filteredRead(benchmark::State &state, bool clausesOnly) {
    graphDb *db = graph(1000, 0, true);
    size_t bytes = 0;
    for (auto _ : state) bytes = request(state, db, kFilteredRead, clausesOnly);
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_FilteredRead(benchmark::State &state) { filteredRead(state, false); }
void BM_FilteredReadClauseExecutor(benchmark::State &state) { filteredRead(state, true); }

void twoHops(benchmark::State &state, bool clausesOnly) {
    graphDb *db = graph(state.range(0), 10);
    size_t before = zmalloc_used_memory(), held = 0;
    for (auto _ : state) {
        korve::plan::Request r("MATCH (a:L)-[:T]->(b)-[:T]->(c) RETURN c LIMIT 1");
        resultInfo *ri = clausesOnly ? execute_ast_query(db, r.query()) : executeRequest(db, r);
        if (ri->type != OK) state.SkipWithError("two hops failed");
        // The records are all held until the request ends.
        held = std::max(held, zmalloc_used_memory() - before);
        resultInfoFree(ri);
    }
    state.counters["held_bytes"] = static_cast<double>(held);
}

void BM_TwoHopsLimit1(benchmark::State &state) { twoHops(state, false); }
void BM_TwoHopsLimit1ClauseExecutor(benchmark::State &state) { twoHops(state, true); }

}  // namespace

BENCHMARK(BM_SmallRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallReadClauseExecutor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallReadCypherRuntime)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallReadParseOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallReadExplain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilteredRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilteredReadClauseExecutor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoHopsLimit1)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TwoHopsLimit1ClauseExecutor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
