// MATCH (n:L {k: $v}) RETURN n through the Cypher runtime (parse, plan, run;
// no encoding) on state.range(0) :L nodes whose k are 0, 1, 2, ... with an
// index on :L(k); $v changes each iteration, so every seek finds one node.
// The cost should not grow with the number of nodes.
#include <string>

#include <benchmark/benchmark.h>

#include "cypher/parse.h"
#include "exec/cypher_plan.h"
#include "graph/graphdb.h"
#include "graph/propindex.h"

namespace {

korve::exec::CypherResult run(graphDb *db, const char *text, const ParamMap *params) {
    auto statement = korve::cypher::parse(text);
    if (!statement.ok()) {
        korve::exec::CypherResult failed;
        failed.error = statement.error();
        return failed;
    }
    return korve::exec::runStatement(db, *statement.value(), params);
}

graphDb *graphOf(int64_t nodes) {
    graphDb *g = graphDbCreate(sdsnew("bench"));
    std::string q = "UNWIND range(0, " + std::to_string(nodes - 1) + ") AS i CREATE (:L {k: i})";
    run(g, q.c_str(), nullptr);
    graphDbCreateIndex(g, "L", "k");
    return g;
}

void BM_IndexedEquality(benchmark::State &state) {
    const int64_t nodes = state.range(0);
    graphDb *db = graphOf(nodes);
    ParamMap params;
    params["v"].kind = ParamValue::Int;
    int64_t v = 0, found = 0;
    for (auto _ : state) {
        params["v"].integer = (v = (v * 7919 + 13) % nodes);
        korve::exec::CypherResult r = run(db, "MATCH (n:L {k: $v}) RETURN n", &params);
        if (r.error) {
            state.SkipWithError(r.error->message.c_str());
            break;
        }
        found += static_cast<int64_t>(r.rows.size());
    }
    state.counters["rows_per_query"] = state.iterations() ? static_cast<double>(found) / state.iterations() : 0;
    graphDbFree(db);
}
BENCHMARK(BM_IndexedEquality)->Arg(1000)->Arg(10000000)->Unit(benchmark::kMicrosecond);

}  // namespace
