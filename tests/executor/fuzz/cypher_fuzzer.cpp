// libFuzzer target: the input bytes choose a few Cypher statements (WITH,
// UNWIND, aggregation, OPTIONAL MATCH, MERGE, SET, DELETE, comprehensions,
// CASE, named paths, functions with odd arguments) that run one after the
// other over a small fixed graph through the routing the server uses.
// Every result row must have a value per column and render, the node and
// link counts must move as the counters say, and no byte may stay
// allocated afterwards.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exec/cypher_plan.h"
#include "executor/executor.h"
#include "executor/result_info.h"
#include "foundation/request_memory.h"
#include "foundation/status.h"
#include "foundation/zmalloc.h"
#include "graph/graphdb.h"
#include "graph/path_match.h"
#include "persist/value_rows.h"
#include "plan/request.h"

#include "fuzz_choices.h"

namespace {

// Builds Cypher text by recursive descent: statement joins clauses, which draw on pattern,
// projection and expr, and expr nests to a given depth. The choices come from one Choices reader
// that yields zeros at the end of the input, so generation ends on short inputs too. Names and
// kinds are mixed freely, so a refused or failing statement is an ordinary outcome. run executes
// each text on the graph left by the one before, which starts as five nodes and seven links.
const char *const kGraph =
    "CREATE (a:A {k: 1, s: 'x'})-[:R {w: 1}]->(b:B {k: 2, l: [1, 2]})-[:R]->(a), (b)-[:S]->(c:A:C {k: 3})-[:R]->(c), "
    "(c)-[:S {w: 2}]->(d {k: 4}), (d)-[:R]->(a), (d)-[:S]->(e:B {k: 5, s: 'y'})";

using fuzzgen::Choices;
using fuzzgen::fail;

// Nodes, relationships, paths and values share these names, so a clause may reuse a bound name,
// use it as another kind of thing or meet one that is unbound.
const char *const kVars[] = {"n", "m", "x", "r", "p", "v"};
const char *const kLabels[] = {"A", "B", "C", "Z"};
// The alternative must stay last: relPattern picks from the first three entries when it writes.
const char *const kTypes[] = {"R", "S", "T", "R|S"};
const char *const kRanges[] = {"*", "*1..2", "*0..1", "*..2", "*2..2", "*1..1"};
const char *const kKeys[] = {"k", "s", "l", "w", "missing"};
// Includes both ends of the signed 64-bit range, and a double whose sum with itself is no longer
// finite.
const char *const kLiterals[] = {"0", "1", "-1", "2.5", "-0.0", "9223372036854775807", "-9223372036854775808",
                                 "'x'", "''", "null", "true", "false", "[]", "[1, null, 'a']", "{a: 1, b: [2]}",
                                 "0x1F", "1e308", "[[1], [2, 3]]"};
const char *const kBinary[] = {"+", "-", "*", "/", "%", "^", "=", "<>", "<", ">=", "AND", "OR", "XOR",
                               "IN", "STARTS WITH", "CONTAINS", "=~", "+"};
const char *const kFunctions[] = {"size", "head", "last", "tail", "reverse", "toString", "toInteger", "toFloat",
                                  "toBoolean", "abs", "sqrt", "labels", "keys", "properties", "type", "id",
                                  "length", "nodes", "relationships", "coalesce", "range", "substring",
                                  "split", "replace", "left", "toUpper", "round", "log", "exists", "startNode"};
const char *const kAggregates[] = {"count", "collect", "sum", "avg", "min", "max", "percentileDisc",
                                   "percentileCont", "stDev"};

std::string expr(Choices &in, int depth);

// Joins 0 to most expressions with commas. Each is built one level shallower, which is what ends
// the mutual recursion with expr.
std::string args(Choices &in, int depth, unsigned most) {
    std::string s;
    unsigned n = in.pick(most + 1);
    for (unsigned i = 0; i < n; i++) s += (i ? ", " : "") + expr(in, depth - 1);
    return s;
}

// Name, label and k are each optional. k runs from 0 to 5, and 0 matches no node of kGraph. On
// used-up input each pick is 0, which gives (:A {k: 0}).
std::string nodePattern(Choices &in) {
    std::string s = "(";
    if (in.pick(3)) s += in.of(kVars);
    if (in.pick(3) == 0) s += std::string(":") + in.of(kLabels);
    if (in.pick(5) == 0) s += " {k: " + std::to_string(in.pick(6)) + "}";
    return s + ")";
}

// With reading false the pattern suits CREATE and MERGE: one type, no range, and a direction,
// since pick(2) cannot reach the default case.
std::string relPattern(Choices &in, bool reading) {
    std::string inner;
    if (in.pick(4) == 0) inner += in.of(kVars);
    if (in.pick(2) || !reading) inner += std::string(":") + kTypes[in.pick(reading ? 4 : 3)];
    if (reading && in.pick(4) == 0) inner += in.of(kRanges);
    // With r, :R and *1..2 chosen the body is -[r:R*1..2]-, and the switch adds an arrowhead at
    // one end or none. With nothing chosen, -- becomes --> or <--.
    std::string body = inner.empty() ? "--" : "-[" + inner + "]-";
    switch (in.pick(reading ? 3 : 2)) {
    case 0: return body + ">";
    case 1: return "<" + body;
    default: return body;
    }
}

std::string pattern(Choices &in, bool reading) {
    std::string s = in.pick(5) == 0 && reading ? std::string(in.of(kVars)) + " = " : std::string();
    s += nodePattern(in);
    for (unsigned i = 0, n = in.pick(3); i < n; i++) s += relPattern(in, reading) + nodePattern(in);
    return s;
}

// At depth 0 only a literal or a variable comes back. Once the input is used up, a deeper level
// picks case 0 and the literal 0, so open expressions close quickly.
std::string expr(Choices &in, int depth) {
    if (depth <= 0) return in.flip() ? in.of(kLiterals) : in.of(kVars);
    switch (in.pick(14)) {
    case 0: return in.of(kLiterals);
    case 1: return in.of(kVars);
    case 2: return std::string(in.of(kVars)) + "." + in.of(kKeys);
    case 3: return "(" + expr(in, depth - 1) + " " + in.of(kBinary) + " " + expr(in, depth - 1) + ")";
    case 4: return std::string(in.of(kFunctions)) + "(" + args(in, depth, 3) + ")";
    case 5: return "[" + args(in, depth, 3) + "]";
    // The loop variable i is not in kVars, so it cannot hide one of those names. A full form is [i
    // IN n WHERE i > 0 | i].
    case 6: return "[i IN " + expr(in, depth - 1) + (in.flip() ? " WHERE i > 0" : "") + " | " +
                   (in.flip() ? "i" : expr(in, depth - 1)) + "]";
    case 7: return "CASE " + (in.flip() ? expr(in, depth - 1) + " WHEN " : std::string("WHEN ")) +
                   expr(in, depth - 1) + " THEN " + expr(in, depth - 1) + " ELSE " + expr(in, depth - 1) + " END";
    case 8: return "[" + pattern(in, true) + " | " + expr(in, depth - 1) + "]";
    case 9: return std::string(in.flip() ? "any" : "all") + "(i IN " + expr(in, depth - 1) + " WHERE i = 1)";
    case 10: return expr(in, depth - 1) + "[" + expr(in, depth - 1) + (in.flip() ? ".." + expr(in, 0) : "") + "]";
    case 11: return "EXISTS { MATCH " + pattern(in, true) + " }";
    case 12: return expr(in, depth - 1) + (in.flip() ? " IS NULL" : " IS NOT NULL");
    default: return "{a: " + expr(in, depth - 1) + ", b: " + expr(in, depth - 1) + "}";
    }
}

// The alias comes from kVars, so two items may share one. On used-up input the aggregate form
// gives count(DISTINCT 0, 0.5) AS n, since the extra argument does not depend on the function.
std::string item(Choices &in, bool aggregate) {
    std::string e = aggregate && in.pick(3) == 0
                        ? std::string(in.of(kAggregates)) + "(" + (in.pick(4) == 0 ? "DISTINCT " : "") +
                              expr(in, 2) + (in.pick(6) == 0 ? ", 0.5" : "") + ")"
                        : expr(in, 2);
    return e + " AS " + in.of(kVars);
}

// WITH or RETURN with its items and modifiers.
std::string projection(Choices &in, const char *word) {
    std::string s = std::string(" ") + word + (in.pick(5) == 0 ? " DISTINCT " : " ");
    if (in.pick(6) == 0) {
        s += "*";
    } else {
        s += item(in, true);
        for (unsigned i = 0, n = in.pick(3); i < n; i++) s += ", " + item(in, true);
    }
    // Cypher wants these three in this order. LIMIT may be 0, which leaves no rows.
    if (in.pick(4) == 0) s += " ORDER BY " + expr(in, 1) + (in.flip() ? " DESC" : "");
    if (in.pick(5) == 0) s += " SKIP " + std::to_string(in.pick(3));
    if (in.pick(4) == 0) s += " LIMIT " + std::to_string(in.pick(4));
    return s;
}

// Each clause begins with a space so that they can be joined directly; statement cuts off the
// first one. Cases 0 and 1 share a body, which doubles the share of matching.
std::string clause(Choices &in) {
    switch (in.pick(12)) {
    case 0:
    case 1: return std::string(in.pick(3) == 0 ? " OPTIONAL MATCH " : " MATCH ") + pattern(in, true) +
                   (in.pick(3) == 0 ? " WHERE " + expr(in, 2) : "");
    case 2: return " UNWIND " + expr(in, 2) + " AS " + in.of(kVars);
    case 3: {
        std::string s = projection(in, "WITH");
        return in.pick(3) == 0 ? s + " WHERE " + expr(in, 1) : s;
    }
    case 4: return " CREATE " + pattern(in, false);
    case 5: {
        std::string s = " MERGE " + pattern(in, false);
        if (in.flip()) s += " ON CREATE SET " + std::string(in.of(kVars)) + ".k = " + expr(in, 1);
        if (in.flip()) s += " ON MATCH SET " + std::string(in.of(kVars)) + ".k = " + expr(in, 1);
        return s;
    }
    case 6: return " SET " + std::string(in.of(kVars)) + "." + in.of(kKeys) + " = " + expr(in, 2);
    case 7: return " SET " + std::string(in.of(kVars)) + (in.flip() ? " += " : " = ") + expr(in, 1);
    case 8: return std::string(in.flip() ? " DETACH DELETE " : " DELETE ") + in.of(kVars);
    case 9: return " REMOVE " + std::string(in.of(kVars)) + (in.flip() ? ":" + std::string(in.of(kLabels)) : ".k");
    case 10: return " SET " + std::string(in.of(kVars)) + ":" + in.of(kLabels);
    default: return " CALL db.labels() YIELD label AS " + std::string(in.of(kVars));
    }
}

std::string statement(Choices &in) {
    std::string s;
    for (unsigned i = 0, n = 1 + in.pick(4); i < n; i++) s += clause(in);
    if (in.pick(4)) s += projection(in, "RETURN");
    // A UNION needs the same column names on both sides, so this fits only a RETURN whose single
    // column has the alias picked here.
    if (in.pick(8) == 0) s += std::string(in.flip() ? " UNION ALL " : " UNION ") + "RETURN 1 AS " + in.of(kVars);
    return s.substr(1);
}

size_t nodeCount(graphDb *db) { return listLength(db->cl->nlist); }
size_t linkCount(graphDb *db) { return listLength(db->cl->llist); }

// Runs q as the server would; checks the result against the graph.
void run(graphDb *db, const std::string &q) {
    size_t nodes = nodeCount(db), links = linkCount(db);
    korve::plan::Request request(q.c_str());
    if (const korve::cypher::Statement *statement = request.cypher()) {
        korve::exec::CypherResult r = korve::exec::runStatement(db, *statement, request.params());
        for (const korve::exec::Row &row : r.rows) {
            if (row.size() != r.columns.size()) fail("a row without a value per column", q);
            // Rendering reads every node and relationship a row refers to.
            for (const korve::Value &v : row) (void)korve::valueLiteral(v);
        }
        const korve::exec::WriteCounters &c = r.counters;
        // Both sides are sums because the counts are unsigned and a difference could wrap. From 5
        // nodes, creating 1 and deleting 2 leaves 4: 5 + 1 = 4 + 2. The statement's status is not
        // consulted, so a failed one must balance as well.
        if (nodes + c.nodesCreated != nodeCount(db) + c.nodesDeleted) fail("node count disagrees with the counters", q);
        // Links that DETACH DELETE takes along must be counted too: deleting e from the first
        // graph gives 7 + 0 = 6 + 1.
        if (links + c.relationshipsCreated != linkCount(db) + c.relationshipsDeleted)
            fail("link count disagrees with the counters", q);
        return;
    }
    // Texts for which request.cypher() gives null get here. Those that did not parse,
    // administrative ones and modes other than Run are not executed.
    if (!request.parsed() || request.statement().admin || request.mode() != korve::plan::Mode::Run) return;
    resultInfoFree(executeRequest(db, request));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Statements that multiply rows end at the time-out or the memory limit,
    // as they would in the server.
    g_config_queryTimeout = 1;
    g_config_queryMemoryLimit = 256u << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Taken before the database exists and compared after it is freed, so a zmalloc allocation
    // that outlives its input, such as a cache filled on first use, fails the check.
    size_t before = zmalloc_used_memory();
    graphDb *db = graphDbCreate(sdsnew("fuzz"));
    run(db, kGraph);
    Choices in(data, size);
    // An empty input stops after the graph is built. Bytes left after the third statement go
    // unused.
    for (int i = 0; i < 3 && !in.done(); i++) run(db, statement(in));
    graphDbFree(db);
    if (zmalloc_used_memory() != before) fail("allocator counter not back to its start", "(the whole input)");
    return 0;
}
