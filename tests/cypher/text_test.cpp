// The Cypher text of a syntax tree (what EXPLAIN shows) parses back to the
// same tree: a table of the forms where parentheses, quoting and keywords
// matter, then every expression and pattern of the openCypher kit's queries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cypher/parse.h"
#include "cypher/text.h"
#include "gherkin.h"

namespace {

using namespace korve::cypher;

// The expression of "RETURN <text>", or NULL when it does not parse.
std::unique_ptr<Statement> returning(const std::string &text) {
    auto parsed = parse("RETURN " + text);
    return parsed ? std::move(parsed.value()) : nullptr;
}

const Expression &item(const Statement &s) { return *s.queries[0].clauses[0].projection.items[0].expression; }

TEST(CypherText, ExpressionsWriteBackToTheSameTree) {
    const struct {
        const char *written, *text;
    } cases[] = {
        {"1 + 2 * 3", "1 + 2 * 3"},
        {"(1 + 2) * 3", "(1 + 2) * 3"},
        {"a - (b - c)", "a - (b - c)"},
        {"(a - b) - c", "a - b - c"},
        {"2 ^ (3 ^ 4)", "2 ^ (3 ^ 4)"},
        {"-(a + 1)", "-(a + 1)"},
        {"NOT (a AND b) OR c XOR d", "NOT (a AND b) OR c XOR d"},
        {"a < b <= c AND (x = y) = z", "a < b <= c AND (x = y) = z"},
        {"n.name STARTS WITH 'A' AND NOT n.k IN [1, 2.5]", "n.name STARTS WITH 'A' AND NOT n.k IN [1, 2.5]"},
        {"x IS NOT NULL AND n:A:B", "x IS NOT NULL AND n:A:B"},
        {"'it\\'s \\\\ here'", "'it\\'s \\\\ here'"},
        {"{k: 1, `a b`: $p, `1x`: null}", "{k: 1, `a b`: $p, `1x`: null}"},
        {"l[1..][..2][0]", "l[1..][..2][0]"},
        {"CASE n.k WHEN 1 THEN 'one' ELSE 'many' END", "CASE n.k WHEN 1 THEN 'one' ELSE 'many' END"},
        {"count(DISTINCT n.k) + count(*)", "count(DISTINCT n.k) + count(*)"},
        {"[x IN range(1, 3) WHERE x > 1 | x * 2]", "[x IN range(1, 3) WHERE x > 1 | x * 2]"},
        {"all(x IN l WHERE x > 0)", "all(x IN l WHERE x > 0)"},
        {"reduce(s = 0, x IN l | s + x)", "reduce(s = 0, x IN l | s + x)"},
        {"[(a)-[:R*2]->(b:B {k: 1}) | b.k]", "[(a)-[:R*2]->(b:B {k: 1}) | b.k]"},
        {"n {.k, .*, v, w: 1}", "n{.k, .*, v, w: 1}"},
        {"1.5e10 + 0.5", "15000000000.0 + 0.5"},
    };
    for (const auto &c : cases) {
        auto original = returning(c.written);
        ASSERT_NE(original, nullptr) << c.written;
        std::string text = expressionText(item(*original));
        EXPECT_EQ(text, c.text) << c.written;
        auto again = returning(text);
        ASSERT_NE(again, nullptr) << text;
        EXPECT_EQ(dump(item(*again)), dump(item(*original))) << c.written << " as " << text;
    }
}

// Whether e holds what its text leaves out: an integer literal beyond 64
// bits (the check refuses the statement, so no plan shows it) or an EXISTS
// subquery (shown as "EXISTS { ... }").
bool elided(const Expression &e) {
    bool found = e.overflow || (e.kind == ExprKind::Exists && e.subquery);
    forEachChild(e, [&](const Expression &c) { found = found || elided(c); });
    return found;
}

// Checks every expression and pattern part of statement: its text parses
// back to the same tree (a pattern part: its text written again is the same).
int checkRoundTrips(const Statement &statement, std::ostringstream &report) {
    int failures = 0;
    auto fail = [&](const std::string &what) {
        if (++failures <= 5) report << what << "\n";
    };
    for (const SingleQuery &q : statement.queries)
        for (const Clause &c : q.clauses) {
            forEachExpression(c, [&](const Expression &e) {
                if (elided(e)) return;
                std::string text = expressionText(e);
                auto again = returning(text);
                if (!again || dump(item(*again)) != dump(e)) fail("expression " + dump(e) + " as " + text);
            });
            for (const PatternPart &part : c.pattern) {
                std::string text = patternText(part);
                auto again = parse("MATCH " + text + " RETURN 1");
                if (!again || patternText(again.value()->queries[0].clauses[0].pattern[0]) != text)
                    fail("pattern " + text);
            }
        }
    return failures;
}

TEST(CypherText, EveryExpressionOfTheKitWritesBackToTheSameTree) {
    const std::filesystem::path root = KORVE_TCK_FEATURES_DIR;
    if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no TCK features at " << root;
    int statements = 0, failures = 0;
    std::ostringstream report;
    for (const tck::Feature &feature : tck::loadFeatures(root)) {
        for (const tck::Scenario &scenario : feature.scenarios)
            for (const tck::Step &step : scenario.steps) {
                if (!step.docString) continue;
                auto parsed = parse(*step.docString);
                if (!parsed) continue;
                ++statements;
                failures += checkRoundTrips(*parsed.value(), report);
            }
    }
    EXPECT_GT(statements, 0);
    EXPECT_EQ(failures, 0) << "of " << statements << " statements:\n" << report.str();
}

}  // namespace
