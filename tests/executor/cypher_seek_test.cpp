// Index seeks of the Cypher runtime against the label scan: one random
// graph built twice, once with indexes, and random restrictions - equality,
// IN, ranges, prefixes, pattern maps, values bound before the match, the
// ends of shortest paths, MERGE's look-up - whose
// outcomes (status, error, rows in order) must be the same on both.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exec/cypher_plan.h"
#include "executor/executor.h"
#include "executor/result_info.h"
#include "graph/graphdb.h"
#include "plan/request.h"
#include "query_cases.h"
#include "test_support.h"

namespace {

// The outcome of a text the Cypher runtime answers, as one string.
std::string cypherOutcome(graphDb *db, const std::string &text) {
    korve::plan::Request request(text.c_str());
    if (!request.cypher()) return "rejected " + std::to_string(request.status());  // as IN on a literal non-list
    return korvetest::renderCypherResult(korve::exec::runStatement(db, *request.cypher(), nullptr));
}

void adminText(graphDb *db, const char *text) {
    std::string t = text;
    resultInfo *ri = cypher_exec(db, t.data());
    EXPECT_EQ(ri->type, 1) << text;
    resultInfoFree(ri);
}

TEST(CypherSeek, RandomRestrictionsGiveTheRowsOfTheScan) {
    korvetest::MemoryBaseline memory;
    {
        graphDb *indexed = graphDbCreate(sdsnew("indexed"));
        graphDb *plain = graphDbCreate(sdsnew("plain"));
        for (const char *q : {"CREATE INDEX ON :L(k)", "CREATE INDEX ON :M(k)", "CREATE INDEX ON :L(s)"})
            adminText(indexed, q);
        std::mt19937 rng(1413);
        auto pick = [&](const std::vector<std::string> &from) {
            return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
        };
        // Kinds whose comparison rules differ: ints and floats, booleans,
        // strings, lists, dates, and integers past what the store keeps as such.
        const std::vector<std::string> values = {
            "0", "1", "2", "1.0", "2.5", "-1", "0.0 / 0.0", "true", "false", "'a'", "'ab'", "'b'", "''",
            "[1, 2]", "[1.0, 2]", "date('2024-01-02')", "date('2024-01-03')", "datetime('2024-01-02T10:00Z')",
            "4294967297", "4294967296.0", "null"};
        auto v = [&] { return pick(values); };
        for (int i = 0; i < 160; i++) {
            std::string create = "UNWIND [0] AS z CREATE (:" + pick({"L", "L", "L:M", "M:L", "M"}) + " {id: " +
                                 std::to_string(i) + ", k: " + v() + ", s: " + pick({"'a'", "'ab'", "'b'", "1", "null"}) + "})";
            EXPECT_EQ(cypherOutcome(indexed, create), cypherOutcome(plain, create));
        }
        for (int i = 0; i < 200; i++) {
            std::string link = "UNWIND [0] AS z MATCH (a {id: " + std::to_string(rng() % 160) + "}), (b {id: " +
                               std::to_string(rng() % 160) + "}) CREATE (a)-[:R]->(b)";
            EXPECT_EQ(cypherOutcome(indexed, link), cypherOutcome(plain, link));
        }
        const std::vector<std::string> shapes = {
            "MATCH (n:L) WHERE n.k = $v RETURN n.id",
            "MATCH (n:L {k: $v}) RETURN n.id",
            "MATCH (n:L) WHERE $v = n.k RETURN n.id",
            "MATCH (n:L) WHERE n.k IN [$v, $v, null] RETURN n.id",
            "MATCH (n:L) WHERE n.k IN $v RETURN n.id",
            "MATCH (n:L) WHERE n.k > $v RETURN n.id",
            "MATCH (n:L) WHERE n.k <= $v RETURN n.id",
            "MATCH (n:L) WHERE $v < n.k AND n.k < $v RETURN n.id",
            "MATCH (n:L) WHERE $v <= n.k <= $v RETURN n.id",
            "MATCH (n:L) WHERE n.k >= $v AND n.id > 20 RETURN n.id",
            "MATCH (n:L) WHERE n.s STARTS WITH $v RETURN n.id",
            "MATCH (n:L:M) WHERE n.k = $v RETURN n.id",
            "MATCH (n:M:L {k: $v}) RETURN n.id",
            "WITH $v AS x MATCH (n:L) WHERE n.k >= x RETURN x, n.id",
            "MATCH (a:M {k: $v}), (n:L) WHERE n.k = a.k RETURN a.id, n.id",
            "MATCH (a:M) MATCH (n:L {k: a.k}) RETURN a.id, n.id",
            "MATCH (n:L) WHERE n.k = $v OR n.k = $v RETURN n.id",
            "OPTIONAL MATCH (n:L) WHERE n.k < $v RETURN n.id",
            "MATCH (n:L) WHERE n.k = n.s RETURN n.id",
            "MATCH (n:L) WHERE n.k = toInteger($v) RETURN n.id",
            "MATCH (a:M {k: $v}) MATCH p = shortestPath((a)-[*..4]-(b:L {k: $v})) RETURN a.id, b.id, length(p)",
            "MERGE (n:L {k: $v}) RETURN n.id",
        };
        for (int i = 0; i < 400; i++) {
            std::string q = "UNWIND [0] AS z " + pick(shapes);
            for (size_t at; (at = q.find("$v")) != std::string::npos;) q.replace(at, 2, v());
            EXPECT_EQ(cypherOutcome(indexed, q), cypherOutcome(plain, q)) << q;
        }
        graphDbFree(indexed);
        graphDbFree(plain);
    }
    memory.expectBalanced();
}

}  // namespace
