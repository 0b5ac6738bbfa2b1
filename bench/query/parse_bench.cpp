// Parse throughput: a typical request, long texts of repeated clauses, and
// one expression nested as deep as its text is long, which is refused; the
// cost of each must grow linearly with the length.  Each iteration parses and
// releases the result, as a request does.
#include <cstring>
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

// One expression nested as deep as the text is long: a = a = ... = a.  The
// whole tree is built, measured, found too deep and released.
std::string deepChain(size_t bytes) {
    std::string text = "RETURN a";
    while (text.size() < bytes) text += " = a";
    return text;
}

// Parses text each iteration; any other outcome than the expected one (and,
// for a refusal, its message) stops the benchmark with an error.
void parseLoop(benchmark::State &state, const std::string &text, int expectedCode = OK,
               const char *expectedMessage = nullptr) {
    for (auto _ : state) {
        ParseResult *r = cypher_parse(text.c_str());
        bool expected = r->error_code == expectedCode &&
                        (!expectedMessage || (r->error_message && std::strcmp(r->error_message, expectedMessage) == 0));
        if (!expected) {
            state.SkipWithError(r->error_message ? r->error_message : "unexpected outcome");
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

void BM_RefuseDeepChain(benchmark::State &state) {
    parseLoop(state, deepChain(static_cast<size_t>(state.range(0))), SYNTAX_ERR, "query nested too deeply");
}

}  // namespace

BENCHMARK(BM_ParseTypical);
BENCHMARK(BM_ParseRepeatedClauses)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefuseDeepChain)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
