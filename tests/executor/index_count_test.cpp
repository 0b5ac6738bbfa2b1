// count(*) answered from a property index: on random graphs under random
// writes, every count the index gives equals the count of the scan on a twin
// database without indexes; and the index is what answers the query shapes
// it serves, while the other shapes and values are left to the scan.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/parse.h"
#include "exec/cypher_plan.h"
#include "graph/graphdb.h"
#include "graph/propindex.h"
#include "query_cases.h"
#include "test_support.h"

namespace {

// The outcome of a Cypher text run by the Cypher runtime, as one string.
std::string outcome(graphDb *db, const std::string &text) {
    auto statement = korve::cypher::parse(text);
    if (!statement) return "rejected " + statement.error().message;
    return korvetest::renderCypherResult(korve::exec::runStatement(db, *statement.value(), nullptr));
}

// A read's outcome, which must leave the allocator's byte count as it was.
std::string read(graphDb *db, const std::string &text) {
    korvetest::MemoryBaseline memory;
    std::string out = outcome(db, text);
    EXPECT_EQ(memory.delta(), 0) << "bytes kept by " << text;
    return out;
}

// Stored values of every kind an index orders, with the pairs Cypher calls
// equal across representations (1 and 1.0, one instant in two offsets).
const std::vector<std::string> STORED = {
    "0", "1", "2", "-1", "7", "2147483647", "4294967297", "9007199254740993", "9007199254740992.0", "1.0",
    "2.5", "-0.0", "0.0 / 0.0", "1e300", "true", "false", "null",
    "''", "'a'", "'ab'", "'b'", "'\u00e9'", "[1, 2]", "['a']", "date('2024-01-02')", "date('2024-01-03')",
    "datetime('2024-01-02T10:00Z')", "datetime('2024-01-02T11:00+01:00')",
    "datetime('2024-01-02T10:00[Europe/Stockholm]')", "localdatetime('2024-01-02T10:00')",
    "time('10:00+01:00')", "time('09:00Z')", "time('12:00Z')", "localtime('10:00')", "localtime('09:30')",
    "duration('P1D')", "duration('PT24H')"};

// Bounds: the stored values, values between them, and those the index
// cannot count as Cypher compares them (NaN, null, lists, durations).
std::vector<std::string> bounds() {
    std::vector<std::string> out = STORED;
    for (const char *b : {"4294967297", "-4294967297", "2.0", "'aa'", "'\u00ff'", "date('2023-12-31')",
                          "datetime('2024-01-02T09:59:59.999999999Z')", "duration('P0D')"})
        out.push_back(b);
    return out;
}

const std::vector<std::string> COUNTS = {
    "MATCH (n:L) WHERE n.k = $a RETURN count(*)",
    "MATCH (n:L {k: $a}) RETURN count(n) AS c",
    "MATCH (:L {k: $a}) RETURN count(*)",
    "MATCH (n:L) WHERE $a = n.k RETURN count(*)",
    "MATCH (n:L) WHERE n.k IN [$a, $b, $a, null] RETURN count(*)",
    "MATCH (n:L) WHERE n.k IN [] RETURN count(*)",
    "MATCH (n:L) WHERE n.k < $a RETURN count(*)",
    "MATCH (n:L) WHERE n.k <= $a RETURN count(*)",
    "MATCH (n:L) WHERE n.k > $a RETURN count(*)",
    "MATCH (n:L) WHERE $a <= n.k RETURN count(n)",
    "MATCH (n:L) WHERE $a <= n.k < $b RETURN count(*)",
    "MATCH (n:L) WHERE n.k > $a AND n.k <= $b RETURN count(*)",
    "MATCH (n:L) WHERE n.k >= $a AND $b >= n.k RETURN count(*)",
    "MATCH (n:L) WHERE n.s STARTS WITH $p RETURN count(*)",
    "MATCH (n:L) WHERE n.s >= $p AND n.s < $p RETURN count(*)",
};

class Twins {
public:
    Twins() {
        for (const char *key : {"k", "s"}) EXPECT_TRUE(graphDbCreateIndex(indexed_, "L", key));
    }
    ~Twins() {
        graphDbFree(indexed_);
        graphDbFree(plain_);
    }
    Twins(const Twins &) = delete;
    Twins &operator=(const Twins &) = delete;

    void write(const std::string &q) { EXPECT_EQ(outcome(indexed_, q), outcome(plain_, q)) << q; }
    void count(const std::string &q) { EXPECT_EQ(read(indexed_, q), read(plain_, q)) << q; }
    graphDb *indexed() { return indexed_; }

private:
    graphDb *indexed_ = graphDbCreate(sdsnew("indexed"));
    graphDb *plain_ = graphDbCreate(sdsnew("plain"));
};

TEST(IndexCount, RandomWritesAndRangesCountAsTheScan) {
    korvetest::MemoryBaseline memory;
    {
        Twins t;
        std::mt19937 rng(1414);
        auto pick = [&](const std::vector<std::string> &from) {
            return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
        };
        const std::vector<std::string> bound = bounds();
        const std::vector<std::string> prefixes = {"''", "'a'", "'ab'", "'b'", "'\u00e9'", "'\u00c3'", "1"};
        auto v = [&] { return pick(STORED); };
        auto s = [&] { return pick({"''", "'a'", "'ab'", "'abc'", "'b'", "'\u00e9'", "'\u00c3\u00a9'", "1", "null"}); };
        auto writes = [&] {
            return std::vector<std::string>{
                "CREATE (:L {k: " + v() + ", s: " + s() + "})",
                "CREATE (:L {k: " + v() + ", s: " + s() + "}), (:L {k: " + v() + "})",
                "CREATE (:M {k: " + v() + ", s: " + s() + "})",
                "MATCH (n:L) WHERE n.k = " + v() + " SET n.k = " + v(),
                "MATCH (n:L) WHERE n.s = " + s() + " SET n.s = " + s() + ", n.k = " + v(),
                "MATCH (n:L) WHERE n.k > " + v() + " REMOVE n.k",
                "MATCH (n:M) WHERE n.k <= " + v() + " SET n:L",
                "MATCH (n:L) WHERE n.s STARTS WITH " + s() + " REMOVE n:L",
                "MATCH (n:L) WHERE n.k = " + v() + " DETACH DELETE n",
                "MATCH (n) WHERE n.s = " + s() + " SET n = {k: " + v() + "}",
            };
        };
        for (int i = 0; i < 200; i++) t.write("CREATE (:L {k: " + v() + ", s: " + s() + "})");
        for (int step = 0; step < 120; step++) {
            t.write(pick(writes()));
            if (step == 60) {
                // Rebuilt from the nodes there are.
                EXPECT_TRUE(graphDbDropIndex(t.indexed(), "L", "k"));
                EXPECT_TRUE(graphDbCreateIndex(t.indexed(), "L", "k"));
            }
            if (step % 4 != 0) continue;
            for (std::string q : COUNTS) {
                for (const char *name : {"$a", "$b"})
                    for (size_t at; (at = q.find(name)) != std::string::npos;) q.replace(at, 2, pick(bound));
                for (size_t at; (at = q.find("$p")) != std::string::npos;) q.replace(at, 2, pick(prefixes));
                t.count(q);
            }
        }
    }
    memory.expectBalanced();
}

// One :Event whose `at` the index holds but a scan no longer finds (the
// property was renamed behind the index's back): a count of 1 comes from the
// index, 0 from the scan.
class StaleIndex : public ::testing::Test {
protected:
    void SetUp() override {
        outcome(db_, "CREATE (:Event {at: datetime('2024-01-02T00:00Z'), d: duration('P1D'), k: 5, s: 'abc'})");
        for (const char *key : {"at", "d", "k", "s"}) ASSERT_TRUE(graphDbCreateIndex(db_, "Event", key));
        auto *node = static_cast<cNode *>(listNodeValue(listFirst(db_->cl->nlist)));
        // Keys are the database's interned strings: each is put back before the end.
        for (listNode *ln = listFirst(node->kvls); ln; ln = listNextNode(ln)) {
            auto *kv = static_cast<pkv *>(listNodeValue(ln));
            renamed_.push_back({kv, kv->key});
            kv->key = sdsnew((std::string("hidden_") + kv->key).c_str());
        }
    }
    void TearDown() override {
        for (auto &[kv, key] : renamed_) {
            sdsfree(kv->key);
            kv->key = key;
        }
        graphDbFree(db_);
    }

    std::vector<std::pair<pkv *, sds>> renamed_;
    graphDb *db_ = graphDbCreate(sdsnew("stale"));
};

TEST_F(StaleIndex, TheIndexAnswersTheShapesItServesAndNothingElse) {
    struct Case {
        const char *query;
        int64_t count;  // 1: from the index, 0: from the scan
    };
    const Case cases[] = {
        {"MATCH (e:Event) WHERE e.at >= datetime('2024-01-01T00:00Z') RETURN count(*)", 1},
        {"MATCH (e:Event) WHERE datetime('2024-01-01T00:00Z') <= e.at < datetime('2024-01-03T00:00Z') RETURN count(e)", 1},
        {"MATCH (e:Event {at: datetime('2024-01-02T01:00+01:00')}) RETURN count(*) AS c", 1},
        {"MATCH (e:Event) WHERE e.at IN [datetime('2024-01-02T00:00Z'), null] RETURN count(*)", 1},
        {"MATCH (e:Event) WHERE e.k > 4 AND e.k <= 5 RETURN count(*)", 1},
        {"MATCH (e:Event) WHERE e.k = 5.0 RETURN count(*)", 1},
        {"MATCH (e:Event) WHERE e.k < 4294967296 RETURN count(*)", 1},
        {"MATCH (e:Event) WHERE e.s STARTS WITH 'ab' RETURN count(*)", 1},
        {"MATCH (e:Event {d: duration('P1D')}) RETURN count(*)", 1},
        // Values the index does not order as Cypher compares them.
        {"MATCH (e:Event) WHERE e.d >= duration('P0D') RETURN count(*)", 0},
        {"MATCH (e:Event) WHERE e.k >= 1 AND e.k < 'z' RETURN count(*)", 0},
        // Shapes the index does not answer as a whole.
        {"MATCH (e:Event) WHERE e.k >= 1 AND e.k > 2 RETURN count(*)", 0},
        {"MATCH (e:Event) WHERE e.k = 5 AND e.s = 'abc' RETURN count(*)", 0},
        {"MATCH (e:Event) WHERE e.k = 5 OR e.k = 6 RETURN count(*)", 0},
        {"MATCH (e:Event) WHERE e.k = 5 RETURN count(DISTINCT e)", 0},
        {"MATCH (e:Event) WHERE e.k = 5 RETURN count(e.k)", 0},
        {"OPTIONAL MATCH (e:Event) WHERE e.k = 5 RETURN count(e)", 0},
        {"MATCH (e:Event:Event) WHERE e.k = 5 RETURN count(*)", 0},
        {"MATCH (e:Event) WHERE e.k = 5 WITH count(*) AS c RETURN c", 0},
        {"MATCH (e:Event) WHERE e.k = 5 RETURN count(*) LIMIT 1", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(outcome(db_, c.query), "status 1\n" + std::to_string(c.count) + " ") << c.query;
}

TEST_F(StaleIndex, ALabelNoNodeCarriesCountsNoneAndAFailingBoundIsTheScans) {
    EXPECT_EQ(outcome(db_, "MATCH (e:Nothing) WHERE e.k = 1 / 0 RETURN count(*)"), "status 1\n0 ");
    std::string failed = outcome(db_, "MATCH (e:Event) WHERE e.k = 1 / 0 RETURN count(*)");
    EXPECT_EQ(failed.rfind("status 1\n", 0), std::string::npos) << failed;
}

}  // namespace
