// CALL: the rows' property keys and kinds, how each procedure counts into rc,
// and the refusals that leave the result untouched.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "executor/executor.h"
#include "executor/procedures.h"
#include "executor/result_info.h"
#include "foundation/status.h"
#include "graph/graphdb.h"
#include "graph/pkv.h"
#include "query/ast.h"
#include "test_support.h"

namespace {

// Each test starts from a fresh database that SetUp seeds with one CREATE: four nodes (three
// Person, one City) and two links (KNOWS, LIKES). The expected rows and counts below come from
// that graph. A test makes a resultInfo, passes it through call(), checks its fields and frees it
// before TearDown compares memory with the baseline.
class Procedures : public ::testing::Test {
protected:
    void SetUp() override {
        char text[] = "CREATE (:Person)-[:KNOWS]->(:City), (:Person)-[:LIKES]->(:Person)";
        resultInfo *setup = cypher_exec(db, text);
        ASSERT_EQ(setup->type, OK);
        resultInfoFree(setup);
    }
    void TearDown() override {
        // The database has to go first: whatever it still holds would count as a leak in the check
        // that follows.
        graphDbFree(db);
        mem.expectBalanced();
    }
    // Runs CALL name() into ri; a NULL name gives a clause without one.
    void call(const char *name, resultInfo *ri) {
        ASTCall *clause = ast_create_call(name ? sdsnew(name) : nullptr, nullptr);
        execute_ast_call(db, clause, ri);
        // The clause and its name are released before the caller looks at ri, so the rows checked
        // later must not point into them.
        ast_free_node(&clause->base);
    }
    // "key:value" of every row's single property.
    static std::vector<std::string> rows(const resultInfo *ri) {
        // ri->returnList must be set, as the walk reads it without a check.
        std::vector<std::string> out;
        for (listNode *rn = listFirst(ri->returnList); rn; rn = listNextNode(rn)) {
            auto *row = static_cast<list *>(listNodeValue(rn));
            EXPECT_EQ(listLength(row), 1u);
            sds s = pkvToString(static_cast<pkv *>(listNodeValue(listFirst(row))));
            out.emplace_back(s);
            sdsfree(s);
        }
        return out;
    }

    // Declared before db so that it is constructed first and the baseline excludes the database.
    korvetest::MemoryBaseline mem;
    graphDb *db = graphDbCreate(sdsnew("procedures"));
};

// The column caption and the row's property key are separate names: db.types has the caption
// relationshipType over rows keyed type.
TEST_F(Procedures, RowsCarryTheirKeysAndKinds) {
    struct Case {
        const char *name;
        const char *caption;
        std::vector<std::string> rows;
    } cases[] = {
        {"db.labels", "label", {"label:\"Person\"", "label:\"City\""}},
        {"db.types", "relationshipType", {"type:\"KNOWS\"", "type:\"LIKES\""}},
        {"db.nodeCount", "nodeCount", {"nodeCount:4"}},
        {"db.linkCount", "linkCount", {"linkCount:2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resultInfo *ri = resultInfoCreate(OK);
        call(c.name, ri);
        EXPECT_EQ(ri->type, OK);
        ASSERT_NE(ri->returnColumns, nullptr);
        ASSERT_EQ(listLength(ri->returnColumns), 1u);
        auto *col = static_cast<matchColumnProxy *>(listNodeValue(listFirst(ri->returnColumns)));
        EXPECT_STREQ(col->varName, c.caption);
        EXPECT_EQ(col->type, VO_PKV);
        EXPECT_EQ(col->index, 0u);
        // The vectors are compared in order, so Person must come before City and KNOWS before
        // LIKES.
        EXPECT_EQ(rows(ri), c.rows);
        resultInfoFree(ri);  // the rows own their keys: the leak check sees a missed one
    }
}

// The name lists add their rows to what rc already holds; the counts set it.
TEST_F(Procedures, RowCounts) {
    struct Case {
        const char *name;
        uint32_t rc;
    } cases[] = {{"db.labels", 7}, {"db.types", 7}, {"db.nodeCount", 1}, {"db.linkCount", 1}};
    for (const Case &c : cases) {
        resultInfo *ri = resultInfoCreate(OK);
        // Starting at 5 tells adding from setting: two name rows give 5 + 2 = 7, while a count
        // gives 1 and not 6.
        ri->rc = 5;
        call(c.name, ri);
        EXPECT_EQ(ri->rc, c.rc) << c.name;
        resultInfoFree(ri);
    }
}

TEST_F(Procedures, RefusalsLeaveTheResultAlone) {
    // db.Labels is refused although db.labels exists, so names match by exact case.
    struct Case {
        const char *name;  // NULL: no procedure name
        int status;
    } cases[] = {{nullptr, NOT_SUPPORT}, {"db.other", NO_PROC_ERR}, {"db.Labels", NO_PROC_ERR}, {"", NO_PROC_ERR}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(no name)");
        resultInfo *ri = resultInfoCreate(OK);
        call(c.name, ri);
        EXPECT_EQ(ri->type, c.status);
        EXPECT_EQ(ri->returnColumns, nullptr);
        EXPECT_EQ(ri->returnList, nullptr);
        EXPECT_EQ(ri->rc, 0u);
        resultInfoFree(ri);
    }
    resultInfo *ri = resultInfoCreate(OK);
    // A missing clause is refused with the same status as a clause that has no name.
    execute_ast_call(db, nullptr, ri);
    EXPECT_EQ(ri->type, NOT_SUPPORT);
    EXPECT_EQ(ri->returnList, nullptr);
    resultInfoFree(ri);
}

}  // namespace
