// The engine backend: the engine's rows, graph and statuses as the kit's
// values, snapshots and error kinds.  Belongs with engine_backend.cpp and is
// replaced with it.
#include <gtest/gtest.h>

#include "backend.h"
#include "foundation/zmalloc.h"

namespace tck {
namespace {

// Runs real queries through makeEngineBackend() and checks what comes back: rows as rendered text,
// graph snapshots as diffs, failures as kind, phase and detail. A test makes its own backend, so
// it starts on an empty graph and builds what it needs with CREATE. ok() is for queries that must
// succeed: it records a failure without stopping the test and still hands the outcome on. Queries
// expected to fail go to run() directly, and the status is asserted before the error fields are
// read.
Outcome ok(Backend &b, const std::string &q) {
    Outcome o = b.run(q, {});
    EXPECT_EQ(o.status, Outcome::Status::Rows) << q << ": " << o.error.kind << " " << o.error.message;
    return o;
}

// Joins the cells of a row with " | ", so the row (1, 'one') becomes "1 | 'one'". Rows keep the
// order of the table, which makes comparisons against the result sensitive to row order.
std::vector<std::string> rendered(const Table &t) {
    std::vector<std::string> out;
    for (const auto &row : t.rows) {
        std::string line;
        for (const Value &v : row) line += (line.empty() ? "" : " | ") + render(v);
        out.push_back(line);
    }
    return out;
}

TEST(EngineBackend, TurnsRowsIntoKitValues) {
    // Taken before the backend exists. The inner block ends the backend's life, and with it the
    // graph's, before the counter is read again.
    size_t before = zmalloc_used_memory();
    {
        auto b = makeEngineBackend();
        ok(*b, "CREATE (:A:B {name: 'Ann', n: 1, f: 1.5, ok: true, ints: [1, 2], strs: ['x']})-[:T {w: 2}]->(:C)");
        Outcome o = ok(*b, "MATCH (a:A)-[r:T]->(c) RETURN a, r, c, a.name, a.f, a.missing");
        EXPECT_EQ(o.table.columns, (std::vector<std::string>{"a", "r", "c", "a.name", "a.f", "a.missing"}));
        // The expected text lists the properties in key order, not in the order of the CREATE, and
        // the property that a does not have comes out as null.
        EXPECT_EQ(rendered(o.table),
                  std::vector<std::string>{"(:A:B {f: 1.5, ints: [1, 2], n: 1, name: 'Ann', ok: true, strs: ['x']}) | "
                                           "[:T {w: 2}] | (:C) | 'Ann' | 1.5 | null"});
        // A path is read in the direction it was matched.
        Outcome forward = ok(*b, "MATCH (a:A)-[p*1..2]->(c) RETURN p");
        ASSERT_EQ(forward.table.rows.size(), 1u);
        EXPECT_EQ(render(forward.table.rows[0][0]), "<(:A:B {f: 1.5, ints: [1, 2], n: 1, name: 'Ann', ok: true, strs: "
                                                    "['x']})-[:T {w: 2}]->(:C)>");
        // The pattern starts at c, so the path starts with (:C). The stored link still leaves the
        // A node, which is not the node before it in this path, hence forward is false.
        Outcome backward = ok(*b, "MATCH (c:C)<-[p*1..2]-(a) RETURN p");
        ASSERT_EQ(backward.table.rows.size(), 1u);
        EXPECT_EQ(backward.table.rows[0][0].items.size(), 3u);
        EXPECT_EQ(render(backward.table.rows[0][0].items[0]), "(:C)");
        EXPECT_FALSE(backward.table.rows[0][0].items[1].forward);
        // A query without RETURN has no columns.
        Outcome none = ok(*b, "MATCH (n) SET n.k = 1");
        // The SET matches both nodes and still yields no rows. It has to run last, because the
        // extra property k would change the renderings checked above.
        EXPECT_TRUE(none.table.columns.empty());
        EXPECT_TRUE(none.table.rows.empty());
    }
    EXPECT_EQ(zmalloc_used_memory(), before) << "the backend released the engine's memory";
}

TEST(EngineBackend, SnapshotsTheGraph) {
    auto b = makeEngineBackend();
    EXPECT_TRUE(b->state().nodes.empty());
    ok(*b, "CREATE (:A {k: 1})-[:T {w: 'x'}]->(:B:A)");
    // Label A sits on both nodes but the snapshot holds labels as a set, so two names remain. The
    // two properties are k on the first node and w on the link.
    GraphState s = b->state();
    EXPECT_EQ(s.nodes.size(), 2u);
    EXPECT_EQ(s.relationships.size(), 1u);
    EXPECT_EQ(s.labels, (std::set<std::string>{"A", "B"}));
    ASSERT_EQ(s.properties.size(), 2u);
    ok(*b, "MATCH (n:B) SET n.k = 2");
    EXPECT_EQ(describe(diffStates(s, b->state())), "+properties 1");
    // Both diffs are taken against the first snapshot, so they add up. A property entry includes
    // its value, so changing k from 1 to 3 removes one entry and adds another; with k = 2 from the
    // step before, that makes two added and one removed.
    ok(*b, "MATCH (n {k: 1}) SET n.k = 3");
    EXPECT_EQ(describe(diffStates(s, b->state())), "+properties 2, -properties 1");
}

TEST(EngineBackend, NamesErrorsTheKitsWay) {
    // A null setup leaves the graph empty. The DELETE case needs its setup, since the error arises
    // from the link still attached to the node.
    struct Case {
        const char *setup;
        const char *query;
        const char *kind;
        Phase phase;
        const char *detail;
    } cases[] = {
        {nullptr, "MATCH (n RETURN n", "SyntaxError", Phase::CompileTime, "UnexpectedSyntax"},
        {"CREATE (:A)-[:T]->(:B)", "MATCH (n:A) DELETE n", "ConstraintVerificationFailed", Phase::Runtime,
         "DeleteConnectedNode"},
        {nullptr, "CALL db.other()", "ProcedureError", Phase::Runtime, "ProcedureNotFound"},
    };
    for (const Case &c : cases) {
        auto b = makeEngineBackend();
        if (c.setup) ok(*b, c.setup);
        Outcome o = b->run(c.query, {});
        ASSERT_EQ(o.status, Outcome::Status::Error) << c.query;
        EXPECT_EQ(o.error.kind, c.kind) << c.query;
        EXPECT_EQ(o.error.phase, c.phase) << c.query;
        EXPECT_EQ(o.error.detail, c.detail) << c.query;
        EXPECT_FALSE(o.error.message.empty()) << c.query;
    }
}

TEST(EngineBackend, RunsCypherWithParametersAndNamesItsErrors) {
    auto b = makeEngineBackend();
    // The list parameter gives x = 1 and x = 2, and adding the float 0.5 to these integers yields
    // the floats 1.5 and 2.5.
    Outcome o = b->run("UNWIND $xs AS x RETURN x + $d AS y", {{"xs", Value::ofList({Value::ofInt(1), Value::ofInt(2)})},
                                                            {"d", Value::ofFloat(0.5)}});
    ASSERT_EQ(o.status, Outcome::Status::Rows) << o.error.message;
    EXPECT_EQ(o.table.columns, std::vector<std::string>{"y"});
    EXPECT_EQ(rendered(o.table), (std::vector<std::string>{"1.5", "2.5"}));
    struct Case {
        const char *query;
        const char *kind;
        Phase phase;
    } cases[] = {
        {"RETURN $missing AS x", "ParameterMissing", Phase::CompileTime},
        {"UNWIND [0] AS z RETURN 1 / z AS x", "ArithmeticError", Phase::Runtime},
        {"WITH 1 AS a RETURN b", "SyntaxError", Phase::CompileTime},
    };
    for (const Case &c : cases) {
        // A parameter that none of the queries names makes run() pass a map instead of a null
        // pointer, so $missing is absent from a map that does exist.
        Outcome e = b->run(c.query, {{"unused", Value::ofInt(0)}});
        ASSERT_EQ(e.status, Outcome::Status::Error) << c.query;
        EXPECT_EQ(e.error.kind, c.kind) << c.query << ": " << e.error.message;
        EXPECT_EQ(e.error.phase, c.phase) << c.query;
    }
}

TEST(EngineBackend, RunsTestProcedures) {
    auto b = makeEngineBackend();
    // One input is declared, so the first value of a row is compared with the argument and the
    // rest is output. The input 1 appears twice on purpose.
    TestProcedure proc{"test.my.proc",
                       {{"in", "INTEGER?"}},
                       {{"out", "STRING?"}},
                       {{Value::ofInt(1), Value::ofString("one")}, {Value::ofInt(2), Value::ofString("two")},
                        {Value::ofInt(1), Value::ofString("uno")}}};
    EXPECT_EQ(b->defineProcedure(proc), "");
    // i = 1 matches two table rows and gives two results, i = 2 gives one, and i = 3 matches
    // nothing and drops out of the result.
    Outcome o = ok(*b, "UNWIND [1, 2, 3] AS i CALL test.my.proc(i) YIELD out RETURN i, out");
    EXPECT_EQ(rendered(o.table), (std::vector<std::string>{"1 | 'one'", "1 | 'uno'", "2 | 'two'"}));
    // Called without parentheses, the procedure takes its argument from the query parameter named
    // like its input, here "in". The only column is then the output.
    Outcome standalone = b->run("CALL test.my.proc", {{"in", Value::ofInt(2)}});
    ASSERT_EQ(standalone.status, Outcome::Status::Rows) << standalone.error.message;
    EXPECT_EQ(standalone.table.columns, std::vector<std::string>{"out"});
    EXPECT_EQ(rendered(standalone.table), std::vector<std::string>{"'two'"});
    struct Case {
        const char *query;
        const char *kind;
        const char *detail;
    } cases[] = {
        {"CALL test.my.proc(1, 2)", "SyntaxError", "InvalidNumberOfArguments"},
        {"CALL test.my.proc('x')", "TypeError", "InvalidArgumentType"},
        {"CALL test.none()", "ProcedureError", "ProcedureNotFound"},
    };
    // The backend still has the procedure registered, so the first two cases fail on their
    // arguments and only the last one on the name.
    for (const Case &c : cases) {
        Outcome e = b->run(c.query, {});
        ASSERT_EQ(e.status, Outcome::Status::Error) << c.query;
        EXPECT_EQ(e.error.kind, c.kind) << c.query << ": " << e.error.message;
        EXPECT_EQ(e.error.detail, c.detail) << c.query;
    }
}

}  // namespace
}  // namespace tck
