// ORDER BY at the API level: the sort must give exactly the order of the
// exchange rule (bubble sort that swaps only present keys of one kind that
// are out of order), here written out as the reference, on random rows.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "executor/executor.h"
#include "executor/result_info.h"
#include "executor/return_clause.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "graph/pkv.h"
#include "plan/request.h"
#include "query_cases.h"
#include "test_support.h"

namespace {

// Compares sort_results_by_property with a plain reference sort on random keys, then checks
// property lookup and the column names given to results without rows. SortFixture turns a vector
// of keys into nodes, rows and match records, with each node's id set to its key's position. After
// the sort, order() reads those ids back, so its answer can be compared directly with the
// positions bubbleOrder returns for the same keys.
enum class Kind { Int, Float, String, Bool, Absent };

// Only the field that belongs to `kind` counts; a Bool key takes its value from `i`.
struct Key {
    Kind kind = Kind::Absent;
    int i = 0;
    double f = 0;
    std::string s;
};

Key intKey(int i) {
    Key k;
    k.kind = Kind::Int;
    k.i = i;
    return k;
}

// The reference: every pass over the whole prefix, no early exit.
std::vector<int> bubbleOrder(const std::vector<Key> &keys, bool ascending) {
    std::vector<int> order(keys.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<int>(i);
    // Bool and absent keys never move, and keys of different kinds are not exchanged, so they
    // block their neighbours: 3, absent, 1 stays as it is although 1 is less than 3. The outcome
    // is therefore not a total order, and an ordinary sort would not reproduce it for mixed keys.
    auto comparable = [](const Key &k) { return k.kind == Kind::Int || k.kind == Kind::Float || k.kind == Kind::String; };
    // Called only for two comparable keys of the same kind, so whatever is neither Int nor Float
    // is a String.
    auto greater = [](const Key &a, const Key &b) {
        if (a.kind == Kind::Int) return a.i > b.i;
        if (a.kind == Kind::Float) return a.f > b.f;
        return a.s > b.s;
    };
    size_t n = keys.size();
    // The test for n > 1 comes first because n - 2 is unsigned and would wrap for zero or one key.
    // With n = 3 the passes compare positions 0-1 and 1-2, then 0-1 again.
    for (size_t i = 0; n > 1 && i <= n - 2; i++) {
        for (size_t j = 0; j + i + 2 <= n; j++) {
            const Key &a = keys[order[j]], &b = keys[order[j + 1]];
            if (!comparable(a) || a.kind != b.kind) continue;
            // Descending order swaps the operands instead of negating the result, so equal keys
            // stay in place in both directions.
            if (ascending ? greater(a, b) : greater(b, a)) std::swap(order[j], order[j + 1]);
        }
    }
    return order;
}

// Rows and records are separate one-element lists that point to the same nodes. The fixture owns
// the nodes and the two key strings, which all properties share.
struct SortFixture {
    std::vector<cNode *> nodes;
    list *records = listCreate();
    list *rows = listCreate();
    list *columns = matchColumnListCreate();
    sds key = sdsnew("v");
    sds other = sdsnew("w");

    explicit SortFixture(const std::vector<Key> &keys) {
        listAddNodeTail(columns, matchColumnProxyCreate(sdsnew("n"), VO_NODE));
        for (const Key &k : keys) {
            list *kvls = listCreate();
            listSetFreeMethod(kvls, pkvFreeHook);
            // This property comes before the sort key, so the lookup must go past it; a node with
            // an absent key still has a property list.
            listAddNodeTail(kvls, pkvCreateInt(other, 0));
            switch (k.kind) {
                case Kind::Int: listAddNodeTail(kvls, pkvCreateInt(key, k.i)); break;
                case Kind::Float: listAddNodeTail(kvls, pkvCreateFloat(key, k.f)); break;
                case Kind::String: listAddNodeTail(kvls, pkvCreateStr(key, sdsnew(k.s.c_str()))); break;
                case Kind::Bool: listAddNodeTail(kvls, pkvCreateBool(key, k.i)); break;
                case Kind::Absent: break;
            }
            // The size is read before the push, so ids run 0, 1, 2 in the order of the keys.
            cNode *n = cNodeCreate(nullptr, kvls, nodes.size());
            nodes.push_back(n);
            list *record = listCreate();
            listAddNodeTail(record, n);
            listAddNodeTail(records, record);
            list *row = listCreate();
            listAddNodeTail(row, n);
            listAddNodeTail(rows, row);
        }
    }
    ~SortFixture() {
        // The free methods are set only now, so that releasing the outer lists also releases the
        // inner ones. The nodes follow once, from their own vector, and the key strings go last
        // because the properties refer to them.
        listSetFreeMethod(records, graphElementListFree);
        listSetFreeMethod(rows, graphElementListFree);
        listRelease(records);
        listRelease(rows);
        listRelease(columns);
        for (cNode *n : nodes) cNodeFree(n);
        sdsfree(key);
        sdsfree(other);
    }
    // Node positions in row order; checks that records moved with rows.
    std::vector<int> order() const {
        std::vector<int> out;
        // Both lists are walked in step and the walk ends with the shorter one, so a lost row
        // shows up as a result that is too short.
        for (listNode *r = listFirst(rows), *m = listFirst(records); r && m; r = listNextNode(r), m = listNextNode(m)) {
            void *rowNode = listNodeValue(listFirst(static_cast<list *>(listNodeValue(r))));
            EXPECT_EQ(rowNode, listNodeValue(listFirst(static_cast<list *>(listNodeValue(m)))));
            out.push_back(static_cast<int>(static_cast<cNode *>(rowNode)->id));
        }
        return out;
    }
};

Key randomKey(std::mt19937 &rng, const std::vector<Kind> &kinds) {
    Key k;
    k.kind = kinds[rng() % kinds.size()];
    // The cast comes before the subtraction, which keeps the arithmetic signed and gives -3 to 3.
    // The floats are quarters from 0 to 2, which a double holds exactly.
    k.i = static_cast<int>(rng() % 7) - 3;  // small ranges: many equal keys
    k.f = static_cast<double>(rng() % 9) / 4.0;
    k.s = std::string(1, static_cast<char>('a' + rng() % 5)) + (rng() % 2 ? "x" : "");
    return k;
}

TEST(OrderBy, SortGivesTheExchangeRuleOrder) {
    korvetest::MemoryBaseline mem;
    const std::vector<std::vector<Kind>> mixes = {
        {Kind::Int}, {Kind::Float}, {Kind::String},  // uniform: the fast sort
        {Kind::Int, Kind::Absent},
        {Kind::Int, Kind::Float},
        {Kind::Int, Kind::String, Kind::Float, Kind::Bool, Kind::Absent},
        {Kind::Bool},
    };
    std::mt19937 rng(20240601);
    for (const auto &kinds : mixes) {
        for (int round = 0; round < 40; round++) {
            // Sizes run from 0 to 39, so empty and single-row inputs can occur too.
            size_t n = rng() % 40;
            std::vector<Key> keys;
            for (size_t i = 0; i < n; i++) keys.push_back(randomKey(rng, kinds));
            for (int ascending : {1, 0}) {
                // The sort rearranges the lists in place, so each direction starts from a new
                // fixture with the same keys.
                SortFixture f(keys);
                sort_results_by_property(f.rows, f.records, f.columns, "n", "v", ascending);
                EXPECT_EQ(f.order(), bubbleOrder(keys, ascending))
                    << "kinds " << kinds.size() << " round " << round << " asc " << ascending;
            }
        }
    }
    mem.expectBalanced();
}

TEST(OrderBy, NothingHappensWithoutTheVariableOrWithFewRows) {
    korvetest::MemoryBaseline mem;
    {
        // The extra block destroys the fixtures before the memory check. Sorting by the unknown
        // variable "m" must leave 3, 1 alone; the same rows sorted by "n" then give positions 1,
        // 0, which shows that they were out of order.
        SortFixture f({intKey(3), intKey(1)});
        sort_results_by_property(f.rows, f.records, f.columns, "m", "v", 1);
        EXPECT_EQ(f.order(), (std::vector<int>{0, 1}));
        sort_results_by_property(f.rows, f.records, f.columns, "n", "v", 1);
        EXPECT_EQ(f.order(), (std::vector<int>{1, 0}));
        SortFixture one({intKey(3)});
        sort_results_by_property(one.rows, one.records, one.columns, "n", "v", 1);
        EXPECT_EQ(one.order(), (std::vector<int>{0}));
    }
    mem.expectBalanced();
}

TEST(OrderBy, PropertyLookup) {
    korvetest::MemoryBaseline mem;
    // The variable b holds the name "ab", placed first so that a prefix match for "a" would return
    // 1. The right answer is 2, from the first of the two properties named "a".
    sds a = sdsnew("a"), b = sdsnew("ab");
    list *kvls = listCreate();
    listSetFreeMethod(kvls, pkvFreeHook);
    listAddNodeTail(kvls, pkvCreateInt(b, 1));
    listAddNodeTail(kvls, pkvCreateInt(a, 2));
    listAddNodeTail(kvls, pkvCreateInt(a, 3));
    EXPECT_EQ(extract_property_value(kvls, "a")->value.int_val, 2);
    EXPECT_EQ(extract_property_value(kvls, "b"), nullptr);
    EXPECT_EQ(extract_property_value(kvls, nullptr), nullptr);
    EXPECT_EQ(extract_property_value(nullptr, "a"), nullptr);
    listRelease(kvls);
    // The properties do not own their names, so the strings are freed here, after the list that
    // refers to them.
    sdsfree(a);
    sdsfree(b);
    mem.expectBalanced();
}

}  // namespace

// A result without rows still names the columns its RETURN would give, for
// clients that read column names (protocol 2); failures and results with
// rows are left as they are.
TEST(EmptyResultColumns, AreNamedAsTheReturnItems) {
    korvetest::MemoryBaseline memory;
    graphDb *db = graphDbCreate(sdsnew("default"));
    struct Case {
        const char *text;
        const char *columns;
    } cases[] = {
        {"MATCH (n:Missing) RETURN n, n.k", "n:pkv | n.k:pkv"},
        {"MATCH (n) RETURN n", "n:pkv"},
        {"CREATE (:P {k: 1})", ""},                      // no RETURN
        {"MATCH (n:P) WHERE n.k = 2 RETURN n", "n:pkv"},   // WHERE kept no record
        {"MATCH (n:P) RETURN n.k", "n.k:pkv"},            // has a row: as the RETURN made it
    };
    // All cases run in order on one database: the second needs it still empty, and the last two
    // rely on the node the CREATE case adds.
    for (const Case &c : cases) {
        korve::plan::Request request(c.text);
        ASSERT_TRUE(request.parsed()) << c.text;
        resultInfo *ri = executeRequest(db, request);
        // The names come from the parsed query, so the request must still be alive here.
        nameColumnsOfEmptyResult(ri, request.query());
        EXPECT_EQ(korvetest::renderColumns(ri->returnColumns), c.columns) << c.text;
        resultInfoFree(ri);
    }
    graphDbFree(db);
    memory.expectBalanced();
}
