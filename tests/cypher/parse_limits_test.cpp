// Deeply nested and very long texts: the parser bounds the tree's height and
// the bracket nesting with a clear error instead of exhausting the stack (or
// memory) when the text is parsed or the tree checked, printed or freed; long
// flat texts stay accepted.
#include <gtest/gtest.h>

#include <string>

#include "cypher/parse.h"
#include "cypher/semantic.h"

namespace {

using namespace korve::cypher;

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A nesting form and the builder of its query text. The builder is a plain function pointer, so
// the lambdas in the table cannot capture anything.
struct NestedCase {
    const char *name;
    std::string (*text)(int depth);
};

// The forms nest in different ways: some open brackets, while the sum, NOT, minus and property
// chains add tree height without any. "maps" at depth 2 gives RETURN {a: {a: 1}}.
const NestedCase kNested[] = {
    {"parentheses", [](int n) { return "RETURN " + repeat("(", n) + "1" + repeat(")", n); }},
    {"lists", [](int n) { return "RETURN " + repeat("[", n) + repeat("]", n); }},
    {"maps", [](int n) { return "RETURN " + repeat("{a: ", n) + "1" + repeat("}", n); }},
    {"left-deep sum", [](int n) { return "RETURN 1" + repeat(" + 1", n); }},
    {"NOT chain", [](int n) { return "RETURN " + repeat("NOT ", n) + "true"; }},
    {"unary minus", [](int n) { return "RETURN " + repeat("- ", n) + "1"; }},
    {"property chain", [](int n) { return "WITH {} AS m RETURN m" + repeat(".k", n); }},
    {"calls", [](int n) { return "RETURN " + repeat("abs(", n) + "1" + repeat(")", n); }},
    {"subqueries", [](int n) {
         // Each level opens a whole inner query and closes it with its own RETURN, so depth 1
         // reads MATCH (n) WHERE EXISTS { MATCH (m) WHERE true RETURN 1 } RETURN n.
         return "MATCH (n) WHERE " + repeat("EXISTS { MATCH (m) WHERE ", n) + "true" + repeat(" RETURN 1 }", n) +
                " RETURN n";
     }},
};

TEST(CypherParseLimits, DeepNestingIsRefusedWithAClearError) {
    for (const NestedCase &c : kNested) {
        SCOPED_TRACE(c.name);
        // The refusal must come from parse itself, before there is a tree to check or print.
        auto deep = parse(c.text(100000));
        ASSERT_FALSE(deep.ok());
        EXPECT_EQ(deep.error().kind, ErrorKind::Syntax);
        EXPECT_EQ(deep.error().message, "query nested too deeply");
        // The exact offset depends on the form, so the test only asks that one is given.
        EXPECT_GE(deep.error().position, 0);
    }
}

TEST(CypherParseLimits, NestingWithinTheLimitParsesChecksAndPrints) {
    for (const NestedCase &c : kNested) {
        SCOPED_TRACE(c.name);
        // Together with the test above, this places the limit for each form between 400 and 100000
        // levels. Lowering it below 400 breaks this test.
        auto parsed = parse(c.text(400));
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        EXPECT_FALSE(dump(*parsed.value()).empty());
        EXPECT_TRUE(check(*parsed.value()).ok()) << check(*parsed.value()).error().message;
    }
}

TEST(CypherParseLimits, LongFlatTextsAreAccepted) {
    // These grow in breadth, not depth: 20001 list elements, 2000 MATCH clauses and 2001 UNION ALL
    // branches. A limit that counted siblings as nesting would refuse them.
    const std::string texts[] = {
        "RETURN [" + repeat("1, ", 20000) + "1]",
        repeat("MATCH (n) ", 2000) + "RETURN n",
        "RETURN 1" + repeat(" UNION ALL RETURN 1", 2000),
    };
    for (const std::string &text : texts) {
        auto parsed = parse(text);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        EXPECT_TRUE(check(*parsed.value()).ok());
    }
}

}  // namespace
