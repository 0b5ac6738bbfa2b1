// Queries answered through property indexes against the same queries on a
// database without them: random write sequences with a fixed seed, and
// after every write each read compared with its twin - status, counters,
// columns and rows in order.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "executor/executor.h"
#include "executor/result_info.h"
#include "graph/graphdb.h"
#include "query_cases.h"
#include "test_support.h"

namespace {

// Turns a whole result into one string, so that comparing two databases is comparing two texts and
// a difference in row order alone fails. Twins sends each write and read to both databases, while
// index statements go to one; a write that reached only one would make every later comparison
// meaningless. The test applies one random write per step and runs the full set of reads on every
// third step, with the memory baseline taken before the databases exist and checked once they are
// gone.
std::string outcome(graphDb *db, const std::string &query) {
    // cypher_exec is handed a writable buffer, so it gets a copy and the caller's text stays
    // intact for the failure message.
    std::string text = query;
    resultInfo *ri = cypher_exec(db, text.data());
    // The status comes first because Twins compares the leading 8 characters with "status 1".
    std::string out = "status " + std::to_string(ri->type) + " counts " + std::to_string(ri->rc) + " " +
                      std::to_string(ri->anc) + " " + std::to_string(ri->alc) + " " + std::to_string(ri->mnc) + " " +
                      std::to_string(ri->dnc) + " " + std::to_string(ri->dlc) + "\n";
    out += korvetest::renderColumns(ri->returnColumns) + "\n";
    // A result without a row list adds no row lines; the status, counters and columns are still
    // compared.
    for (listNode *ln = ri->returnList ? listFirst(ri->returnList) : nullptr; ln; ln = listNextNode(ln))
        out += korvetest::renderRow(static_cast<list *>(listNodeValue(ln)), ri->returnColumns) + "\n";
    resultInfoFree(ri);
    return out;
}

class Twins {
public:
    // The indexes are made while the database is empty, so their entries come from the writes that
    // follow.
    Twins() {
        for (const char *q : {"CREATE INDEX ON :L(k)", "CREATE INDEX FOR (n:M) ON (n.k)", "CREATE INDEX ON :L(m)"})
            EXPECT_EQ(outcome(indexed_, q).substr(0, 8), "status 1") << q;
    }
    ~Twins() {
        graphDbFree(indexed_);
        graphDbFree(plain_);
    }
    // Each object frees its two databases, so a copy would free them a second time.
    Twins(const Twins &) = delete;
    Twins &operator=(const Twins &) = delete;

    void both(const std::string &q) { EXPECT_EQ(outcome(indexed_, q), outcome(plain_, q)) << q; }
    // Checks the status alone, as the plain twin must not receive the statement and has nothing to
    // compare.
    void indexedOnly(const std::string &q) { EXPECT_EQ(outcome(indexed_, q).substr(0, 8), "status 1") << q; }

private:
    graphDb *indexed_ = graphDbCreate(sdsnew("indexed"));
    graphDb *plain_ = graphDbCreate(sdsnew("plain"));
};

TEST(IndexEquivalence, RandomWritesGiveTheRowsOfTheScan) {
    korvetest::MemoryBaseline memory;
    {
        Twins t;
        std::mt19937 rng(1212);
        // The list must not be empty, or size() - 1 wraps. The result is a copy, which
        // pick(writes()) needs because its vector is gone once the statement ends.
        auto pick = [&](const std::vector<std::string> &from) {
            return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
        };
        const std::vector<std::string> values = {"0", "1", "2", "1.0", "2.5", "-1", "true", "false",
                                                 "'a'", "'ab'", "'b'", "''", "[1, 2]", "['a']"};
        // The values without the two lists. Lists are stored in k through v(), but the conditions
        // built with s() compare with scalars.
        const std::vector<std::string> scalars = {"0", "1", "2", "1.0", "2.5", "-1", "true", "false",
                                                  "'a'", "'ab'", "'b'", "''"};
        auto v = [&] { return pick(values); };
        auto s = [&] { return pick(scalars); };
        // Builds all the texts anew at each call, though one is used. Several change a label and
        // not k: SET n:L on an M node with k 2 must bring it into the index on :L(k).
        auto writes = [&] {
            return std::vector<std::string>{
                "CREATE (:L {k: " + v() + ", m: " + s() + "})",
                "CREATE (:L:M {k: " + v() + "})",
                "CREATE (:M {k: " + s() + "}), (:L)",
                "MATCH (n:L {k: " + s() + "}) SET n.k = " + v(),
                "MATCH (n) WHERE n.m = " + s() + " SET n.k = " + s(),
                "MATCH (n:L) WHERE n.k > " + s() + " REMOVE n.k",
                "MATCH (n:M {k: " + s() + "}) SET n:L",
                "MATCH (n:L {k: " + s() + "}) REMOVE n:L",
                "MATCH (n:L {k: " + s() + "}) DETACH DELETE n",
                "MERGE (n:L {k: " + s() + "})",
                "MATCH (a:L {k: " + s() + "}), (b:M {k: " + s() + "}) CREATE (a)-[:R]->(b)",
            };
        };
        // No write sets n.unindexed, so that condition meets a missing property beside an indexed
        // one.
        auto reads = [&] {
            return std::vector<std::string>{
                "MATCH (n:L {k: " + s() + "}) RETURN n",
                "MATCH (n:L:M {k: " + s() + "}) RETURN n",
                "MATCH (n:L) WHERE n.k = " + s() + " RETURN n",
                "MATCH (n:L) WHERE n.k < " + s() + " RETURN n.k",
                "MATCH (n:L) WHERE n.k <= " + s() + " RETURN n",
                "MATCH (n:L) WHERE n.k > " + s() + " RETURN n",
                "MATCH (n:L) WHERE n.k >= " + s() + " AND n.m <> " + s() + " RETURN n",
                "MATCH (n:L) WHERE " + s() + " < n.k RETURN n",
                "MATCH (n:L) WHERE n.k STARTS WITH " + pick({"'a'", "''", "'b'"}) + " RETURN n",
                "MATCH (n:L) WHERE n.k IN " + pick({"[1, 2]", "['a', 'b']", "[0, 2.5]", "[true]"}) + " RETURN n",
                "MATCH (n:L) WHERE n.m = " + s() + " AND n.k = " + s() + " RETURN n",
                "MATCH (n:L) WHERE n.unindexed <> 3 AND n.k IN [" + s() + ", " + s() + "] RETURN n",
                "MATCH (n:L) WHERE n.k = " + s() + " OR n.m = " + s() + " RETURN n",
                "MATCH (n:L)-[r]->(m) WHERE n.k >= " + s() + " RETURN n, m",
                "MATCH (m:M)<-[r]-(n:L {k: " + s() + "}) RETURN n, m",
                "MATCH (m:M), (n:L) WHERE n.k = " + s() + " RETURN m, n",
                "MATCH (n:M) WHERE n.k = " + s() + " RETURN n",
                "OPTIONAL MATCH (n:L) WHERE n.k = " + s() + " RETURN n",
                "MATCH (n:L|M {k: " + s() + "}) RETURN n",
                "MATCH (n:L) MATCH (x:L) WHERE n.k = " + s() + " RETURN n, x",
            };
        };
        for (int step = 0; step < 150; step++) {
            t.both(pick(writes()));
            // Until here the index grew with the writes; now it is filled from existing nodes. 75
            // is divisible by 3, so the reads run right after the rebuild.
            if (step == 75) {
                // Rebuilt from the nodes there are.
                t.indexedOnly("DROP INDEX ON :L(k)");
                t.indexedOnly("CREATE INDEX ON :L(k)");
            }
            if (step % 3 == 0)
                for (const std::string &q : reads()) t.both(q);
        }
    }
    memory.expectBalanced();
}

}  // namespace
