// libFuzzer target: the input bytes choose a few valid queries (repeated
// variables, alternatives, variable-length ranges, shortest paths, OPTIONAL
// MATCH, writes) that run one after the other over a small fixed graph.
// Every result must encode and decode again, the node and link counts must
// move as the counters say, and no byte may stay allocated afterwards.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli_serz.h"
#include "executor/executor.h"
#include "executor/result_info.h"
#include "foundation/status.h"
#include "foundation/zmalloc.h"
#include "graph/graphdb.h"
#include "graph/path_match.h"
#include "persist/serialize.h"

#include "fuzz_choices.h"

namespace {

// A cycle, a self-loop, two link types and a node with two labels.
const char *const kGraph =
    "CREATE (a:A {k: 1})-[:R]->(b:B {k: 2})-[:R]->(a), (b)-[:S]->(c:A:C {k: 3})-[:R]->(c), "
    "(c)-[:S]->(d {k: 4}), (d)-[:R]->(a), (d)-[:S]->(e:B {k: 5})";

using fuzzgen::Choices;
using fuzzgen::fail;

const char *const kVars[] = {"a", "b", "c", "x", "y"};
const char *const kLabels[] = {"A", "B", "C", "Z", "A|B", "B|C"};
const char *const kTypes[] = {"R", "S", "T", "R|S"};
const char *const kRanges[] = {"*", "*1..2", "*2..2", "*..2", "*2..3", "*1..1", "*0..2", "*3..3"};

std::string variable(Choices &in) { return kVars[in.pick(5)]; }

// What a pattern may hold: a CREATE or MERGE pattern has neither
// alternatives nor variable-length or undirected relationships.
struct Shape {
    bool reading;
    bool paths;
};

std::string nodePattern(Choices &in, bool named, bool reading = true) {
    std::string s = "(";
    if (named || in.pick(4)) s += variable(in);
    if (in.pick(3) == 0) s += std::string(":") + kLabels[in.pick(reading ? 6 : 4)];
    if (in.pick(5) == 0) s += " {k: " + std::to_string(1 + in.pick(5)) + "}";
    return s + ")";
}

// A relationship; variable-length when `path` is set.
std::string relPattern(Choices &in, bool path, bool reading = true) {
    std::string inner;
    if (in.pick(4) == 0) inner += "r" + std::to_string(in.pick(2));
    if (in.pick(2) || !reading) inner += std::string(":") + kTypes[in.pick(path || !reading ? 3 : 4)];
    if (path) inner += kRanges[in.pick(8)];
    std::string body = inner.empty() ? "--" : "-[" + inner + "]-";
    switch (in.pick(reading ? 3 : 2)) {
    case 0: return body + ">";
    case 1: return "<" + body;
    default: return body;
    }
}

std::string pattern(Choices &in, int maxSteps, Shape shape) {
    std::string s = nodePattern(in, true, shape.reading);
    int steps = static_cast<int>(in.pick(static_cast<unsigned>(maxSteps) + 1));
    for (int i = 0; i < steps; i++)
        s += relPattern(in, shape.paths && in.pick(3) == 0, shape.reading) + nodePattern(in, false, shape.reading);
    return s;
}

constexpr Shape kRead{true, true};
constexpr Shape kFixed{true, false};
constexpr Shape kWrite{false, false};

std::string returnItems(Choices &in) {
    std::string s = variable(in);
    if (in.flip()) s += ".k";
    if (in.flip()) s += ", " + variable(in);
    return s;
}

std::string matchClause(Choices &in) {
    std::string s = in.pick(4) == 0 ? "OPTIONAL MATCH " : "MATCH ";
    switch (in.pick(5)) {
    case 0: s += "SHORTESTPATH((" + variable(in) + ")-[p*]-" + nodePattern(in, true) + ")"; break;
    case 1: s += std::string(in.flip() ? "ALLSHORTESTPATHS" : "SHORTESTPATH") + "(" + pattern(in, 2, kFixed) +
                 "-[p*]->" + nodePattern(in, true) + ")";
        break;
    default:
        s += pattern(in, 3, kRead);
        if (in.pick(3) == 0) s += ", " + pattern(in, 2, kRead);
    }
    if (in.pick(4) == 0) s += " WHERE " + variable(in) + ".k " + (in.flip() ? ">" : "=") + " " +
                               std::to_string(in.pick(6));
    return s;
}

// One query: a read, or a write with or without a MATCH before it.
std::string query(Choices &in) {
    switch (in.pick(8)) {
    case 0: return "CREATE " + pattern(in, 2, kWrite);
    case 1: return "MERGE " + pattern(in, 1, kWrite);
    case 2: return matchClause(in) + " SET " + variable(in) + ".k = " + std::to_string(in.pick(9));
    case 3: return matchClause(in) + (in.flip() ? " DETACH DELETE " : " DELETE ") + variable(in);
    case 4: return matchClause(in) + " CREATE " + pattern(in, 1, kWrite);
    case 5: return matchClause(in) + " REMOVE " + variable(in) + ":" + kLabels[in.pick(4)];
    default: {
        std::string s = matchClause(in);
        if (in.pick(3) == 0) s += " " + matchClause(in);
        return s + " RETURN " + returnItems(in);
    }
    }
}

void checkResult(graphDb *db, const std::string &q, resultInfo *ri, size_t nodesBefore, size_t linksBefore) {
    if (ri->type == OK && ri->returnList) {
        sds body = serializeReturnData(ri->returnList, columnTypes(ri->returnColumns));
        if (!body) fail("the result does not encode", q);
        korvecli::returnData *rd = korvecli::deserializeReturnData(body, sdslen(body), stderr);
        if (!rd) fail("the encoded result does not decode", q);
        if (listLength(rd->l) != listLength(ri->returnList)) fail("decoded row count differs", q);
        korvecli::returnDataFree(rd);
        sdsfree(body);
    }
    size_t nodes = listLength(db->cl->nlist), links = listLength(db->cl->llist);
    if (nodes + ri->dnc != nodesBefore + ri->anc) fail("node count disagrees with the counters", q);
    // Links that DETACH DELETE takes with their nodes are not counted.
    if (q.find("DETACH") == std::string::npos && links + ri->dlc != linksBefore + ri->alc)
        fail("link count disagrees with the counters", q);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A MATCH ... CREATE over every pair of nodes makes the graph dense
    // enough for an unbounded path search to run for minutes: such searches
    // end with the time-out status, as they would in the server.
    g_config_queryTimeout = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t before = zmalloc_used_memory();
    graphDb *db = graphDbCreate(sdsnew("fuzz"));
    std::string setup = kGraph;
    resultInfoFree(cypher_exec(db, setup.data()));
    Choices in(data, size);
    for (int i = 0; i < 4 && !in.done(); i++) {
        std::string q = query(in);
        size_t nodes = listLength(db->cl->nlist), links = listLength(db->cl->llist);
        resultInfo *ri = cypher_exec(db, q.data());
        // The generator aims at valid texts; the few combinations the grammar
        // refuses must leave the graph alone.
        if (ri->type == SYNTAX_ERR && (ri->anc || ri->dnc || listLength(db->cl->nlist) != nodes))
            fail("a refused query changed the graph", q);
        checkResult(db, q, ri, nodes, links);
        resultInfoFree(ri);
    }
    graphDbFree(db);
    if (zmalloc_used_memory() != before) fail("allocator counter not back to its start", "(the whole input)");
    return 0;
}
