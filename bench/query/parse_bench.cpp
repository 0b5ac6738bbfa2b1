// Parse throughput: a typical request, and long texts of repeated clauses
// whose cost must grow linearly with their length.  Each iteration parses and
// releases the tree, as a request does.
#include <string>

#include <benchmark/benchmark.h>

#include "query/parser.h"

namespace {

// About 200 bytes: the shape of an ordinary read request.
const char *const kTypical =
    "MATCH (p:Person {name: 'Alice'})-[:KNOWS]->(f:Person) "
    "WHERE f.age > 30 AND f.city STARTS WITH 'Ber' OR f.name IN ['Bob', 'Carol'] "
    "RETURN p.name, f.name, f.age ORDER BY f.age DESC SKIP 5 LIMIT 10";

const char *const kClause =
    "MATCH (a:Person {name: 'Ann', age: 42})-[r:KNOWS|LIKES]->(b) WHERE b.age >= 30 AND b.city = 'Oslo' "
    "CREATE (c:Tag {v: 1.5, w: 'x'})<-[:HAS]-(d) SET c.seen = true ";

// Repeated clauses up to about `bytes`, ended by a RETURN.
std::string repeatedClauses(size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += kClause;
    return text + "RETURN a";
}

// One expression nested as deep as the text is long: a = a = ... = a.
std::string deepChain(size_t bytes) {
    std::string text = "RETURN a";
    while (text.size() < bytes) text += " = a";
    return text;
}

void parseLoop(benchmark::State &state, const std::string &text) {
    for (auto _ : state) {
        ParseResult *r = cypher_parse(text.c_str());
        if (r->error_code != 1) {
            state.SkipWithError(r->error_message ? r->error_message : "not parsed");
            parse_result_free(r);
            break;
        }
        benchmark::DoNotOptimize(r->query);
        parse_result_free(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_ParseTypical(benchmark::State &state) { parseLoop(state, kTypical); }

void BM_ParseRepeatedClauses(benchmark::State &state) {
    parseLoop(state, repeatedClauses(static_cast<size_t>(state.range(0))));
}

void BM_ParseDeepChain(benchmark::State &state) { parseLoop(state, deepChain(static_cast<size_t>(state.range(0)))); }

}  // namespace

BENCHMARK(BM_ParseTypical);
BENCHMARK(BM_ParseRepeatedClauses)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseDeepChain)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
