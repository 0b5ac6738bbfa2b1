// The streaming chain reader against the clause executor on random graphs
// and random chain reads: the same status, counters, columns and rows.
#include "exec/chain_read.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "executor/executor.h"
#include "executor/result_info.h"
#include "graph/graphdb.h"
#include "plan/request.h"
#include "query_cases.h"
#include "test_support.h"

namespace {

using Rng = std::mt19937;

std::string pick(Rng &rng, const std::vector<std::string> &options) {
    return options[std::uniform_int_distribution<size_t>(0, options.size() - 1)(rng)];
}

int roll(Rng &rng, int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

void run(graphDb *db, const std::string &text) { resultInfoFree(cypher_exec(db, text.c_str())); }

constexpr int kNodes = 10;

// Nodes with labels A and B (some both, some none) and properties id and k;
// links X and Y, some with w, self links and parallel links; then label
// changes that leave stale and repeated entries in the label index.  Some
// graphs have property indexes, which choose the start candidates.
void buildGraph(graphDb *db, Rng &rng) {
    if (roll(rng, 2)) run(db, "CREATE INDEX ON :A(k)");
    if (roll(rng, 2)) run(db, "CREATE INDEX ON :B(id)");
    for (int i = 0; i < kNodes; i++)
        run(db, "CREATE (" + pick(rng, {"", ":A", ":B", ":A:B"}) + " {id: " + std::to_string(i) +
                    pick(rng, {"", ", k: 0", ", k: 1", ", k: [1, 2]", ", k: 'x'", ", k: true"}) +
                    pick(rng, {"", ", s: 'abc'", ", s: 'b'", ", s: ''", ", s: ['a']", ", s: ['a', 'b']", ", s: 'xb'", ", s: 2.5"}) + "})");
    for (int i = 0; i < 25; i++) {
        int a = roll(rng, kNodes), b = roll(rng, 4) == 0 ? a : roll(rng, kNodes);
        std::string link = "[:" + pick(rng, {"X", "Y"}) + pick(rng, {"", " {w: 1}", " {w: 2}"}) + "]";
        if (a == b)
            run(db, "MATCH (a {id: " + std::to_string(a) + "}) CREATE (a)-" + link + "->(a)");
        else
            run(db, "MATCH (a {id: " + std::to_string(a) + "}), (b {id: " + std::to_string(b) + "}) CREATE (a)-" +
                        link + "->(b)");
    }
    for (int i = 0; i < 3; i++) {
        run(db, "MATCH (n {id: " + std::to_string(roll(rng, kNodes)) + "}) REMOVE n:A");
        run(db, "MATCH (n {id: " + std::to_string(roll(rng, kNodes)) + "}) SET n:A");
    }
}

// A chain read the streaming reader takes: directed fixed-length links,
// distinct variables (or none), label and type alternatives, literal maps
// (rarely when `fewMaps`, so that a WHERE sees many embeddings).
std::string chainQuery(Rng &rng, std::vector<std::string> &vars, bool fewMaps = false) {
    int links = roll(rng, 4);
    std::string q = "MATCH ";
    auto node = [&](int i) {
        // The first node is always named, so that WHERE and RETURN have a variable.
        std::string v = i == 0 || roll(rng, 3) ? "n" + std::to_string(i) : "";
        if (!v.empty()) vars.push_back(v);
        return "(" + v + pick(rng, {"", "", ":A", ":B", ":C", ":A|B", ":B:A", ":C|A"}) +
               (fewMaps && roll(rng, 4) ? "" : pick(rng, {"", "", " {k: 1}", " {k: [2, 1]}", " {k: [1, 2]}", " {id: 3}", " {zz: 1}", " {k: 1.0}",
                          " {k: true}", " {k: 'x', id: 4}"})) +
               ")";
    };
    q += node(0);
    for (int i = 0; i < links; i++) {
        std::string v = roll(rng, 2) ? "r" + std::to_string(i) : "";
        if (!v.empty()) vars.push_back(v);
        std::string inside = v + pick(rng, {"", ":X", ":Y", ":Z", ":X|Y", ":Y|X", ":Z|X"}) +
                             (fewMaps ? "" : pick(rng, {"", "", " {w: 1}", " {w: 9}"}));
        bool out = roll(rng, 2);
        q += (out ? "-[" : "<-[") + inside + (out ? "]->" : "]-") + node(i + 1);
    }
    return q;
}

// A WHERE over the chain's variables (a name the chain does not bind is
// refused before any engine runs, so none is used): comparisons
// of properties with literals of every kind and with other properties,
// string operators, IN, bare variables, NOT, AND and OR, nested.  A bare
// variable alone in parentheses would be a pattern predicate.
std::string condition(Rng &rng, const std::vector<std::string> &vars, int depth, bool bare = true) {
    auto variable = [&]() { return pick(rng, vars); };
    auto operand = [&]() {
        std::string v = variable();
        return pick(rng, {v + ".k", v + ".k", v + ".id", v + ".w", v + ".s", v + ".s"});
    };
    int form = roll(rng, depth > 0 ? 9 : 6);
    switch (form) {
        case 0:
        case 1:
            return operand() + pick(rng, {" = ", " <> ", " < ", " <= ", " > ", " >= "}) +
                   pick(rng, {"1", "0", "1.0", "2.5", "'x'", "'ab'", "true", "false", "null", "[1, 2]",
                              "[2, 1]", "[1]", "['x']", "['a']", "['a', 'b']", "[1.5]", "[]", "3000000000"});
        case 2: return operand() + pick(rng, {" = ", " <> ", " < ", " >= "}) + operand();
        case 3:
            return (roll(rng, 3) ? variable() + ".s" : operand()) + pick(rng, {" STARTS WITH ", " ENDS WITH ", " CONTAINS "}) +
                   pick(rng, {"'a'", "'b'", "''", "'abc'", "1"});
        case 4: return operand() + " IN " + pick(rng, {"[0, 1]", "[2, 1, 5]", "['x', 'ab']", "[1.0, 2.5]", "['abc', '']"});
        case 5: return roll(rng, 2) || !bare ? operand() : pick(rng, vars);
        case 6:
            return roll(rng, 2) ? "NOT (" + condition(rng, vars, depth - 1, false) + ")"
                                : "NOT " + condition(rng, vars, 0);
        default:
            return "(" + condition(rng, vars, depth - 1) + pick(rng, {" AND ", " OR "}) +
                   condition(rng, vars, depth - 1) + ")";
    }
}

std::string returnClause(Rng &rng, const std::vector<std::string> &vars) {
    std::vector<std::string> items;
    int n = 1 + roll(rng, 3);
    for (int i = 0; i < n; i++) {
        std::string v = pick(rng, vars);
        items.push_back(pick(rng, {v, v, v + ".k", v + ".id", v + ".w", "1", v + ".k = 1"}));
    }
    std::string q = " RETURN ";
    for (size_t i = 0; i < items.size(); i++) q += (i ? ", " : "") + items[i];
    if (roll(rng, 3) == 0) q += " SKIP " + std::to_string(roll(rng, 4));
    if (roll(rng, 3) == 0) q += " LIMIT " + std::to_string(roll(rng, 4));
    return q;
}

// Random chain reads (with a random WHERE when `filtered`) on random graphs:
// the reader takes each and answers as the clause executor.
void compareOnRandomGraphs(bool filtered) {
    korvetest::MemoryBaseline memory;
    for (unsigned seed = 1; seed <= 16; seed++) {
        Rng rng(seed);
        graphDb *db = graphDbCreate(sdsnew("default"));
        buildGraph(db, rng);
        for (int i = 0; i < (filtered ? 150 : 60); i++) {
            std::vector<std::string> vars;
            std::string text = chainQuery(rng, vars, filtered);
            if (filtered) text += " WHERE " + condition(rng, vars, 3);
            text += returnClause(rng, vars);
            korve::plan::Request request(text.c_str());
            ASSERT_TRUE(request.parsed()) << text;
            EXPECT_TRUE(korve::exec::readChain(db, *request.query()).has_value()) << text;
            resultInfo *streamed = executeRequest(db, request);
            resultInfo *clauses = execute_ast_query(db, request.query());
            EXPECT_EQ(korvetest::renderResult(streamed), korvetest::renderResult(clauses))
                << "seed " << seed << ": " << text;
            resultInfoFree(streamed);
            resultInfoFree(clauses);
        }
        graphDbFree(db);
    }
    memory.expectBalanced();
}

TEST(ChainRead, AnswersAsTheClauseExecutorOnRandomGraphs) { compareOnRandomGraphs(false); }

TEST(ChainRead, FiltersAsTheClauseExecutorOnRandomGraphs) { compareOnRandomGraphs(true); }

TEST(ChainRead, LeavesEverythingElseToTheClauseExecutor) {
    graphDb *db = graphDbCreate(sdsnew("default"));
    run(db, "CREATE (:A {k: 1})-[:X]->(:B)");
    const char *others[] = {
        "MATCH (a)-[r]-(b) RETURN a",              // either direction: two variants
        "MATCH (a)-->(b)-->(a) RETURN a",          // a repeated variable closes a cycle
        "MATCH (a)-[*1..2]->(b) RETURN a",         // a path search
        "MATCH (a {k: null}) RETURN a",            // null in a map
        "MATCH (a), (b) RETURN a",                 // two patterns
        "MATCH (a) WHERE (a)-->() RETURN a",       // a pattern predicate
        "OPTIONAL MATCH (a) RETURN a",
        "MATCH (a) RETURN DISTINCT a",
        "MATCH (a) RETURN a ORDER BY a.k",
        "MATCH (a) RETURN a RETURN a",
        "CREATE (a) RETURN a",
        "MATCH (a) SET a.k = 2",
    };
    for (const char *text : others) {
        korve::plan::Request request(text);
        ASSERT_TRUE(request.parsed()) << text;
        EXPECT_FALSE(korve::exec::readChain(db, *request.query()).has_value()) << text;
    }
    graphDbFree(db);
}

}  // namespace
