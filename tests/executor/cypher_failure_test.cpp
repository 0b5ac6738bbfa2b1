// The Cypher runtime's boundary: whatever a procedure, operator or value
// function throws becomes the statement's failure, what the statement held
// is released, and the next statement on the same database runs.
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "cypher/parse.h"
#include "exec/cypher_plan.h"
#include "foundation/status.h"
#include "graph/graphdb.h"
#include "test_support.h"

namespace {

struct Thrown {
    const char *name;
    void (*raise)();
    ErrorKind kind;
    int status;
};

const Thrown kThrown[] = {
    {"out_of_memory", [] { throw std::bad_alloc(); }, ErrorKind::Database, NO_MEM_ERR},
    {"library_error", [] { throw std::length_error("vector too long"); }, ErrorKind::Database, WRON_EXP},
    {"korve_error", [] { throw KorveError{ErrorKind::Argument, "bad", NO_SUP_TYPE}; }, ErrorKind::Argument,
     NO_SUP_TYPE},
};

korve::exec::CypherResult run(graphDb *db, const char *text, const korve::exec::ProcedureTable *procedures) {
    auto statement = korve::cypher::parse(text);
    EXPECT_TRUE(statement.ok()) << text;
    return korve::exec::runStatement(db, *statement.value(), nullptr, procedures);
}

class CypherFailure : public ::testing::TestWithParam<Thrown> {};

TEST_P(CypherFailure, BecomesTheStatementsErrorAndTheNextStatementRuns) {
    korvetest::MemoryBaseline mem;
    graphDb *db = graphDbCreate(sdsnew("default"));
    const Thrown &t = GetParam();
    korve::exec::ProcedureTable procedures{
        {"test.fail", {}, {{"x", "INTEGER?"}}, [&t](const std::vector<korve::Value> &, korve::exec::Context &) {
             t.raise();
             return std::vector<korve::exec::Row>{};
         }}};
    // Rows built before the failure (the sort's buffer, the created node's
    // row) go with it.
    korve::exec::CypherResult failed =
        run(db, "UNWIND range(1, 50) AS i CREATE (n:N {i: i}) WITH n ORDER BY n.i CALL test.fail() YIELD x RETURN n, x",
            &procedures);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->kind, t.kind);
    EXPECT_EQ(korve::exec::resultStatus(failed), t.status);
    EXPECT_TRUE(failed.rows.empty());
    EXPECT_TRUE(failed.columns.empty());

    korve::exec::CypherResult next = run(db, "MATCH (n:N) RETURN count(n) AS c", &procedures);
    ASSERT_FALSE(next.error) << next.error->message;
    ASSERT_EQ(next.rows.size(), 1u);
    EXPECT_EQ(next.rows[0][0].asInt(), 50);
    graphDbFree(db);
    mem.expectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Thrown, CypherFailure, ::testing::ValuesIn(kThrown),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
