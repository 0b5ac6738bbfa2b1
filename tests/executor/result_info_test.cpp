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

list *columnsOf(std::initializer_list<std::pair<const char *, int>> cols) {
    list *l = matchColumnListCreate();
    for (auto &[name, type] : cols) listAddNodeTail(l, matchColumnProxyCreate(name ? sdsnew(name) : nullptr, type));
    resetMatchColumnsIndex(l);
    return l;
}

list *recordOf(std::initializer_list<void *> values) {
    list *r = listCreate();
    for (void *v : values) listAddNodeTail(r, v);
    return r;
}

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

TEST(ResultInfo, CreateAndAlterHandTheirParametersOver) {
    korvetest::MemoryBaseline mem;
    for (int cmd : {CMD_CREATE_DB, CMD_ALTER_DB}) {
        resultInfo *ri = resultInfoCreate(OK, cmd);
        sds name = sdsnew("g"), remarks = sdsnew("r");
        ri->outerCmdParam1 = name;
        ri->outerCmdParam2 = remarks;
        resultInfoFree(ri);
        // Still alive: the database that the command made owns them now.
        EXPECT_STREQ(name, "g");
        EXPECT_STREQ(remarks, "r");
        sdsfree(name);
        sdsfree(remarks);
    }
    for (int cmd : {CMD_USE_DB, CMD_SLAVEOF, CMD_DROP_DB}) {
        resultInfo *ri = resultInfoCreate(OK, cmd);
        ri->outerCmdParam1 = sdsnew("g");
        ri->outerCmdParam2 = sdsnew("r");
        resultInfoFree(ri);
    }
    resultInfoFree(nullptr);
    mem.expectBalanced();
}

TEST(ResultInfo, CreateDatabaseThroughTheDriverCopiesItsNames) {
    korvetest::MemoryBaseline mem;
    graphDb *db = graphDbCreate(sdsnew("default"));
    char text[] = "CREATE DATABASE g REMARKS 'about g'";
    resultInfo *ri = cypher_exec(db, text);
    EXPECT_EQ(ri->type, OK);
    EXPECT_EQ(ri->cmdType, CMD_CREATE_DB);
    // The tree is gone; the parameters are copies the caller takes over.
    sds p1 = ri->outerCmdParam1, p2 = ri->outerCmdParam2;
    EXPECT_STREQ(p1, "g");
    EXPECT_STREQ(p2, "about g");
    resultInfoFree(ri);
    sdsfree(p1);
    sdsfree(p2);
    graphDbFree(db);
    mem.expectBalanced();
}

TEST(ResultInfo, SharedPathsAreReleasedOnce) {
    korvetest::MemoryBaseline mem;
    cNode *n = cNodeCreate(nullptr, nullptr, 1);
    resultInfo *ri = resultInfoCreate(OK, CMD_READ);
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
    auto *second = static_cast<list *>(listNodeValue(listIndex(old, 1)));
    EXPECT_EQ(listNodeValue(listFirst(second)), nullptr);
    listRelease(old);
    matchRecordsFreePaths(keep, cols, nullptr);
    listRelease(keep);
    listRelease(cols);
    mem.expectBalanced();
}

TEST(ResultInfo, ReturnTableStaysRectangular) {
    korvetest::MemoryBaseline mem;
    resultInfo *ri = resultInfoCreate(OK, CMD_READ);
    ri->returnColumns = columnsOf({{"a", VO_PKV}});
    ri->returnList = matchRecordListCreate();
    int v1 = 1, v2 = 2, v3 = 3;
    listAddNodeTail(ri->returnList, recordOf({&v1}));
    // A second projection appends two columns and one row of its own.
    listAddNodeTail(ri->returnColumns, matchColumnProxyCreate(sdsnew("b"), VO_PKV));
    listAddNodeTail(ri->returnColumns, matchColumnProxyCreate(sdsnew("c"), VO_PKV));
    listAddNodeTail(ri->returnList, recordOf({&v2, &v3}));
    returnTableAlign(ri, 1, 1);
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
    list *path = recordOf({n, nullptr, n});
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
    listRelease(path);
    listRelease(records);
    listRelease(cols);
    cNodeFree(n);
    mem.expectBalanced();
}

TEST(Driver, QueriesTheParserNeverBuilds) {
    korvetest::MemoryBaseline mem;
    graphDb *db = graphDbCreate(sdsnew("default"));
    resultInfo *ri = execute_ast_query(db, nullptr);
    EXPECT_EQ(ri->type, NO_Exp_ERR);
    resultInfoFree(ri);

    ASTQuery *q = ast_create_query();
    listRelease(q->clauses);
    q->clauses = nullptr;
    q->cmd_type = CMD_SHOW_DBS;
    ri = execute_ast_query(db, q);
    EXPECT_EQ(ri->type, NO_Exp_ERR);
    EXPECT_EQ(ri->cmdType, CMD_SHOW_DBS);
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
    listAddNodeTail(q->clauses, ast_create_order_item(nullptr, 1));
    listAddNodeTail(q->clauses, ast_create_create(nullptr));
    ri = execute_ast_query(db, q);
    EXPECT_EQ(ri->type, NOT_SUPPORT);
    resultInfoFree(ri);
    ast_free_query(q);

    q = ast_create_query();
    listAddNodeTail(q->clauses, ast_create_match(nullptr, nullptr, 0));
    listAddNodeTail(q->clauses, ast_create_delete(nullptr, 0));
    ri = execute_ast_query(db, q);
    EXPECT_EQ(ri->type, NOT_PATTERN_ERR);
    resultInfoFree(ri);
    ast_free_query(q);

    for (ASTNode *clause : {&ast_create_delete(nullptr, 0)->base, &ast_create_set(nullptr)->base,
                            &ast_create_remove(nullptr)->base}) {
        q = ast_create_query();
        listAddNodeTail(q->clauses, clause);
        ri = execute_ast_query(db, q);
        EXPECT_EQ(ri->type, NOT_SUPPORT);
        EXPECT_EQ(ri->cmdType, CMD_WRITE);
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
