// Result tables and side effects: the expected table read from a step, the
// comparison of rows by the kit's orderings, snapshot differences and the
// side-effect tables.
#include "results.h"
#include "side_effects.h"

#include <gtest/gtest.h>

namespace tck {
namespace {

// Checks result tables and side effects, the first written as text cells and the second as graph
// snapshots. Both sides of a table comparison go through the parser for expected tables, so the
// cases need no engine. Differences are mostly looked for as parts of messages, which ties these
// tests to the wording of those messages. The snapshot tests start from one small graph and change
// copies of it.
Table table(std::vector<TableRow> rows) { return parseExpectedTable(rows); }

TEST(ResultTables, ReadsHeaderAndValues) {
    Table t = table({{"n", "n.name"}, {"(:A)", "'Ann'"}, {"null", "null"}});
    EXPECT_EQ(t.columns, (std::vector<std::string>{"n", "n.name"}));
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0][0].kind, Value::Kind::Node);
    EXPECT_EQ(t.rows[0][1].text, "Ann");
    // A header alone is a valid table without rows, unlike the table without a header at the end
    // of this test.
    EXPECT_EQ(table({{"x"}}).rows.size(), 0u);
    // The message matters here as well as the type, so the exception is caught by hand, and
    // ADD_FAILURE covers the case that nothing is thrown. The open quote stands in the first value
    // row under the second header, hence row 1, column b.
    try {
        table({{"a", "b"}, {"1", "'open"}});
        ADD_FAILURE() << "bad cell accepted";
    } catch (const ValueSyntaxError &e) {
        EXPECT_NE(std::string(e.what()).find("row 1, column b"), std::string::npos) << e.what();
    }
    EXPECT_THROW(table({}), std::invalid_argument);
}

TEST(ResultTables, ComparesByTheKitsOrderings) {
    struct Case {
        const char *what;
        // Both are step tables, so the first row of each is its header and row numbers in messages
        // start below it.
        std::vector<TableRow> expected, actual;
        RowOrder rows;
        ListOrder lists;
        const char *diff;  // "" when equal, else a part of the message
    } cases[] = {
        {"same rows, same order", {{"a"}, {"1"}, {"2"}}, {{"a"}, {"1"}, {"2"}}, RowOrder::InOrder, ListOrder::Ordered, ""},
        {"any order takes a permutation", {{"a"}, {"1"}, {"2"}}, {{"a"}, {"2"}, {"1"}}, RowOrder::Any, ListOrder::Ordered, ""},
        {"in order refuses one", {{"a"}, {"1"}, {"2"}}, {{"a"}, {"2"}, {"1"}}, RowOrder::InOrder, ListOrder::Ordered,
         "row 1 differs: expected | 1 |, got | 2 |"},
        {"rows are a multiset", {{"a"}, {"1"}, {"1"}, {"2"}}, {{"a"}, {"1"}, {"2"}, {"2"}}, RowOrder::Any,
         ListOrder::Ordered, "expected rows not returned:\n  | 1 |\nreturned rows not expected:\n  | 2 |"},
        {"a missing row", {{"a"}, {"1"}, {"2"}}, {{"a"}, {"1"}}, RowOrder::Any, ListOrder::Ordered,
         "expected 2 rows, got 1\nexpected rows not returned:\n  | 2 |"},
        {"an extra row in order", {{"a"}, {"1"}}, {{"a"}, {"1"}, {"1"}}, RowOrder::InOrder, ListOrder::Ordered,
         "expected 1 rows, got 2"},
        {"columns in another order", {{"a", "b"}, {"1", "2"}}, {{"b", "a"}, {"2", "1"}}, RowOrder::Any,
         ListOrder::Ordered, "columns differ: expected [a, b], got [b, a]"},
        {"a column missing", {{"a", "b"}}, {{"a"}}, RowOrder::Any, ListOrder::Ordered, "columns differ"},
        {"rows compare cell by cell, not as joined text", {{"a", "b"}, {"'x'", "'y'"}}, {{"a", "b"}, {"'x'", "'y'"}},
         RowOrder::Any, ListOrder::Ordered, ""},
        {"cells do not run into each other", {{"a", "b"}, {"'x|'", "'y'"}}, {{"a", "b"}, {"'x'", "'|y'"}},
         RowOrder::Any, ListOrder::Ordered, "rows differ"},
        {"list order counts by default", {{"l"}, {"[1, 2]"}}, {{"l"}, {"[2, 1]"}}, RowOrder::Any, ListOrder::Ordered,
         "rows differ"},
        {"list order ignored when asked", {{"l"}, {"[1, 2]"}}, {{"l"}, {"[2, 1]"}}, RowOrder::Any, ListOrder::Ignored,
         ""},
        {"ignoring list order keeps row order", {{"l"}, {"[1]"}, {"[2]"}}, {{"l"}, {"[2]"}, {"[1]"}},
         RowOrder::InOrder, ListOrder::Ignored, "row 1 differs"},
        {"integer is no float", {{"c"}, {"1"}}, {{"c"}, {"1.0"}}, RowOrder::Any, ListOrder::Ordered, "rows differ"},
        {"empty tables", {{"c"}}, {{"c"}}, RowOrder::InOrder, ListOrder::Ordered, ""},
    };
    for (const Case &c : cases) {
        std::string diff = compareTables(table(c.expected), table(c.actual), c.rows, c.lists);
        // An empty text is found in any message, so a case that expects equality needs an exact
        // check of its own.
        if (std::string(c.diff).empty())
            EXPECT_EQ(diff, "") << c.what;
        else
            EXPECT_NE(diff.find(c.diff), std::string::npos) << c.what << ": " << diff;
    }
}

TEST(ResultTables, RendersForMessages) {
    EXPECT_EQ(renderTable(table({{"a", "b"}, {"1", "'x'"}})), "| a | b |\n| 1 | 'x' |");
    // Without columns there is no header line to draw, so the row count stands in for the table.
    EXPECT_EQ(renderTable(Table{}), "(no columns, 0 rows)");
    Table many = table({{"a"}, {"1"}, {"2"}, {"3"}});
    // Two of the three rows fit the limit, and the last line announces the one left out.
    EXPECT_EQ(renderTable(many, 2), "| a |\n| 1 |\n| 2 |\n... 1 more rows");
}

// Two nodes, one relationship, one label and two properties. The leading flag of a property is
// false for the entry of node 1 and true for that of relationship 10, so the ids of both kinds are
// kept apart.
GraphState sample() {
    GraphState s;
    s.nodes = {1, 2};
    s.relationships = {10};
    s.labels = {"A"};
    s.properties = {{false, 1, "name", "s3:Ann"}, {true, 10, "w", "i1;"}};
    return s;
}

TEST(SideEffects, CountsSnapshotDifferences) {
    GraphState before = sample();
    // A snapshot compared with itself must give no effects at all.
    EXPECT_EQ(diffStates(before, before), SideEffects{});

    GraphState after = before;
    after.nodes = {2, 3, 4};                         // 1 deleted, 3 and 4 added
    after.relationships.clear();                     // 10 deleted
    after.labels = {"A", "B", "C"};                  // two labels new in the graph
    // Neither old entry is in the new list: the name has another value, and the property of
    // relationship 10 went with it. That makes two removed, and the entries of nodes 1 and 3 make
    // two added.
    after.properties = {{false, 1, "name", "s3:Bob"},  // a changed value: one removed, one added
                        {false, 3, "x", "N"}};
    SideEffects e = diffStates(before, after);
    // Counts of zero do not appear, so there is no +relationships here.
    EXPECT_EQ(describe(e), "+nodes 2, -nodes 1, -relationships 1, +labels 2, +properties 2, -properties 2");

    // The nodes stay the same while the label set changes, so label counts must come from that set
    // and not from added or deleted nodes.
    GraphState relabelled = before;
    relabelled.labels = {"B"};
    EXPECT_EQ(describe(diffStates(before, relabelled)), "+labels 1, -labels 1");
}

TEST(SideEffects, ReadsTheKitsTables) {
    // The zero count for labels is accepted and leaves no trace in the description.
    SideEffects e = parseSideEffects({{"+nodes", "2"}, {"-properties", "1"}, {"+labels", "0"}});
    EXPECT_EQ(describe(e), "+nodes 2, -properties 1");
    EXPECT_EQ(parseSideEffects({}), SideEffects{});
    EXPECT_EQ(describe(SideEffects{}), "none");

    std::vector<std::vector<TableRow>> bad = {
        {{"+edges", "1"}},                     // unknown name
        {{"+nodes", "1"}, {"+nodes", "2"}},    // repeated
        {{"+nodes", "-1"}},                    // negative
        {{"+nodes", "one"}},                   // not a number
        {{"+nodes", ""}},
        {{"+nodes"}},                          // no count
        {{"+nodes", "1", "2"}},
        {{"+nodes", "99999999999999999999"}},  // beyond any count
    };
    // The first cell labels a failed expectation, so a new bad table needs at least one row with
    // one cell.
    for (const auto &t : bad) EXPECT_THROW(parseSideEffects(t), std::invalid_argument) << t[0][0];
}

}  // namespace
}  // namespace tck
