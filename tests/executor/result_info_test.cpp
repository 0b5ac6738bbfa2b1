// The result record: release rules (shared paths, handed-over parameters),
// column lookup and numbering, the aligned return table, the driver's
// outcomes for queries that the parser never builds.
#include <string>

#include <gtest/gtest.h>

#include "executor/executor.h"
#include "executor/result_info.h"
#include "foundation/status.h"
#include "foundation/zmalloc.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "query/ast.h"
#include "test_support.h"

namespace {

// Exercises the result helpers and the query driver on lists and syntax trees built by hand, which
// allows shapes such as short records, null slots and missing clause lists. columnsOf builds
// numbered column lists and recordOf builds records or paths that only borrow their values. Each
// test takes a memory baseline first and compares against it last, so whatever it creates must be
// released exactly once in between, either by the call under test or by the test itself.
list *columnsOf(std::initializer_list<std::pair<const char *, int>> cols) {
    list *l = matchColumnListCreate();
    for (auto &[name, type] : cols) listAddNodeTail(l, matchColumnProxyCreate(name ? sdsnew(name) : nullptr, type));
    resetMatchColumnsIndex(l);
    return l;
}

// The values stay with the caller, so one node can sit in several records and even stack integers
// can be stored. A null pointer is kept as a slot of its own and counts towards the length.
list *recordOf(std::initializer_list<void *> values) {
    list *r = listCreate();
    for (void *v : values) listAddNodeTail(r, v);
    return r;
}

// The unnamed column is skipped by the lookup but still takes index 0, so the first "a" has index
// 1. Names must match in full: "b" does not find "ab".
TEST(ResultInfo, FindVariableMappingTakesTheFirstOfEqualNames) {
    korvetest::MemoryBaseline mem;
    list *cols = columnsOf({{nullptr, VO_NODE}, {"a", VO_NODE}, {"ab", VO_LINK}, {"a", VO_PATH}});
    matchColumnProxy *a = findVariableMapping(cols, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, VO_NODE);
    EXPECT_EQ(a->index, 1u);
    EXPECT_EQ(findVariableMapping(cols, "ab")->index, 2u);
    EXPECT_EQ(findVariableMapping(cols, "b"), nullptr);
    EXPECT_EQ(findVariableMapping(cols, nullptr), nullptr);
    EXPECT_EQ(findVariableMapping(nullptr, "a"), nullptr);
    resetMatchColumnsIndex(nullptr);
    listRelease(cols);
    mem.expectBalanced();
}

// The path `shared` hangs in two records and `own` in one, and both must be released exactly once
// by resultInfoFree. The node inside them belongs to the test and is freed afterwards, since a
// record or path does not own its nodes.
TEST(ResultInfo, SharedPathsAreReleasedOnce) {
    korvetest::MemoryBaseline mem;
    cNode *n = cNodeCreate(nullptr, nullptr, 1);
    resultInfo *ri = resultInfoCreate(OK);
    ri->matchColumns = columnsOf({{"a", VO_NODE}, {"p", VO_PATH}, {"q", VO_PATH}});
    ri->matchResults = matchRecordListCreate();
    list *shared = recordOf({n});
    list *own = recordOf({n});
    listAddNodeTail(ri->matchResults, recordOf({n, shared, own}));
    listAddNodeTail(ri->matchResults, recordOf({n, shared, nullptr}));
    listAddNodeTail(ri->matchResults, recordOf({n}));  // too short for the path columns
    resultInfoFree(ri);
    cNodeFree(n);
    mem.expectBalanced();
}

// Of the old records, one holds a path that `keep` still uses and two hold the same dropped path.
// The dropped path must be freed once, while `kept` has to survive until the later call that
// passes no list of kept records.
TEST(ResultInfo, ReplacedRecordListsReleaseOnlyPathsNoKeptRecordHolds) {
    korvetest::MemoryBaseline mem;
    list *cols = columnsOf({{"p", VO_PATH}});
    list *kept = listCreate(), *dropped = listCreate();
    list *old = matchRecordListCreate();
    listAddNodeTail(old, recordOf({kept}));
    listAddNodeTail(old, recordOf({dropped}));
    listAddNodeTail(old, recordOf({dropped}));
    list *keep = matchRecordListCreate();
    listAddNodeTail(keep, recordOf({kept}));
    matchRecordsFreePaths(old, cols, keep);
    // The slot of a released path is cleared, so the old record is not left with a dangling
    // pointer.
    auto *second = static_cast<list *>(listNodeValue(listIndex(old, 1)));
    EXPECT_EQ(listNodeValue(listFirst(second)), nullptr);
    listRelease(old);
    // The paths go before the record list, because releasing that list frees the records but not
    // the paths they point to.
    matchRecordsFreePaths(keep, cols, nullptr);
    listRelease(keep);
    listRelease(cols);
    mem.expectBalanced();
}

TEST(ResultInfo, ReturnTableStaysRectangular) {
    korvetest::MemoryBaseline mem;
    resultInfo *ri = resultInfoCreate(OK);
    ri->returnColumns = columnsOf({{"a", VO_PKV}});
    ri->returnList = matchRecordListCreate();
    int v1 = 1, v2 = 2, v3 = 3;
    listAddNodeTail(ri->returnList, recordOf({&v1}));
    // A second projection appends two columns and one row of its own.
    listAddNodeTail(ri->returnColumns, matchColumnProxyCreate(sdsnew("b"), VO_PKV));
    listAddNodeTail(ri->returnColumns, matchColumnProxyCreate(sdsnew("c"), VO_PKV));
    listAddNodeTail(ri->returnList, recordOf({&v2, &v3}));
    // One column and one row existed before the second projection. Its row holds values for b and
    // c only, so it is padded in front, and the older row is padded behind: {v1} becomes {v1,
    // null, null} and {v2, v3} becomes {null, v2, v3}.
    returnTableAlign(ri, 1, 1);
    // columnsOf numbered only column a; b and c were appended later, so this checks that aligning
    // leaves the whole list numbered 0, 1, 2.
    unsigned idx = 0;
    for (listNode *ln = listFirst(ri->returnColumns); ln; ln = listNextNode(ln), idx++)
        EXPECT_EQ(static_cast<matchColumnProxy *>(listNodeValue(ln))->index, idx);
    auto row = [&](int i) { return static_cast<list *>(listNodeValue(listIndex(ri->returnList, i))); };
    ASSERT_EQ(listLength(row(0)), 3u);
    ASSERT_EQ(listLength(row(1)), 3u);
    EXPECT_EQ(listNodeValue(listIndex(row(0), 0)), &v1);
    EXPECT_EQ(listNodeValue(listIndex(row(0), 2)), nullptr);
    EXPECT_EQ(listNodeValue(listIndex(row(1), 0)), nullptr);
    EXPECT_EQ(listNodeValue(listIndex(row(1), 1)), &v2);
    resultInfoFree(ri);
    mem.expectBalanced();
}

TEST(ResultInfo, DiagnosticRenderings) {
    korvetest::MemoryBaseline mem;
    cNode *n = cNodeCreate(nullptr, nullptr, 5);
    list *cols = columnsOf({{"a", VO_NODE}, {nullptr, VO_LINK}, {"p", VO_PATH}});
    list *records = matchRecordListCreate();
    // A path is a flat list that alternates node, link, node; the null in the middle must be
    // printed as NULL_LINK.
    list *path = recordOf({n, nullptr, n});
    // The fourth value has no matching column, which is what yields "(unknown type)" at the end of
    // the row.
    listAddNodeTail(records, recordOf({n, nullptr, path, n}));
    sds text = matchResultsToString(records, cols);
    EXPECT_EQ(std::string(text),
              "\r\n1-------------------------------------------\r\n"
              "a[node]:5,,\tanonymous[link]:NULL\tp[path]:5,, -> NULL_LINK -> 5,,\t(unknown type)\t");
    sdsfree(text);
    sds empty = matchResultsToString(nullptr, cols);
    EXPECT_STREQ(empty, "");
    sdsfree(empty);
    sds rows = resultSetToString(records, cols);
    EXPECT_EQ(std::string(rows), "1-------------------------------------------\r\n(record conversion not implemented)\n");
    sdsfree(rows);
    // Releasing the records would leave this path behind, so the test frees it separately.
    listRelease(path);
    listRelease(records);
    listRelease(cols);
    cNodeFree(n);
    mem.expectBalanced();
}

// Each outcome is read from the type of a returned result, even for a null query, so every call
// has a result to free. Clauses added to a query are freed together with it.
TEST(Driver, QueriesTheParserNeverBuilds) {
    korvetest::MemoryBaseline mem;
    graphDb *db = graphDbCreate(sdsnew("default"));
    resultInfo *ri = execute_ast_query(db, nullptr);
    EXPECT_EQ(ri->type, NO_Exp_ERR);
    resultInfoFree(ri);

    ASTQuery *q = ast_create_query();
    listRelease(q->clauses);
    // Without this reset, ast_free_query would release the clause list a second time.
    q->clauses = nullptr;
    ri = execute_ast_query(db, q);
    EXPECT_EQ(ri->type, NO_Exp_ERR);
    resultInfoFree(ri);
    ast_free_query(q);

    // A clause kind without an executor ends the request; MATCH and CREATE
    // without patterns are refused.
    q = ast_create_query();
    listAddNodeTail(q->clauses, ast_create_create(nullptr));
    ri = execute_ast_query(db, q);
    EXPECT_EQ(ri->type, NOT_PATTERN_ERR);
    resultInfoFree(ri);
    ast_free_query(q);

    q = ast_create_query();
    // An ORDER BY item is no clause of its own. The CREATE behind it would give NOT_PATTERN_ERR if
    // it were reached, so NOT_SUPPORT shows that execution stopped at the first entry.
    listAddNodeTail(q->clauses, ast_create_order_item(nullptr, 1));
    listAddNodeTail(q->clauses, ast_create_create(nullptr));
    ri = execute_ast_query(db, q);
    EXPECT_EQ(ri->type, NOT_SUPPORT);
    resultInfoFree(ri);
    ast_free_query(q);

    q = ast_create_query();
    // DELETE as the first clause gives NOT_SUPPORT, as the loop below checks, so NOT_PATTERN_ERR
    // here must come from the MATCH.
    listAddNodeTail(q->clauses, ast_create_match(nullptr, nullptr, 0));
    listAddNodeTail(q->clauses, ast_create_delete(nullptr, 0));
    ri = execute_ast_query(db, q);
    EXPECT_EQ(ri->type, NOT_PATTERN_ERR);
    resultInfoFree(ri);
    ast_free_query(q);

    // All three clauses are created before the first pass, and each is then handed to a query of
    // its own that frees it. Taking `base` gives the different clause types one common pointer
    // type.
    for (ASTNode *clause : {&ast_create_delete(nullptr, 0)->base, &ast_create_set(nullptr)->base,
                            &ast_create_remove(nullptr)->base}) {
        q = ast_create_query();
        listAddNodeTail(q->clauses, clause);
        ri = execute_ast_query(db, q);
        EXPECT_EQ(ri->type, NOT_SUPPORT);
        resultInfoFree(ri);
        ast_free_query(q);
    }

    ri = cypher_exec(db, nullptr);
    EXPECT_EQ(ri->type, NO_Exp_ERR);
    resultInfoFree(ri);
    graphDbFree(db);
    mem.expectBalanced();
}

}  // namespace
