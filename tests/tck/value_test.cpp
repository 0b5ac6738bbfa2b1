// The kit's value notation: what parses to what, what is refused, and which
// values count as equal.
#include "value.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tck {
namespace {

// The second column is the normal form, which may differ from the input: " true " loses its
// blanks, "5E4" comes back as "50000.0" so that it still reads as a float, map keys and labels
// come back sorted, and a back-quoted key loses its quotes.
TEST(ValueNotation, ParsesEachKind) {
    struct Case {
        const char *text;
        const char *rendered;  // render(parseValue(text))
    } cases[] = {
        {"null", "null"},
        {" true ", "true"},
        {"false", "false"},
        {"0", "0"},
        {"-42", "-42"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"1.0", "1.0"},
        {"-0.5", "-0.5"},
        {".5", "0.5"},
        {"5E4", "50000.0"},
        {"1e-3", "0.001"},
        {"3.14159", "3.14159"},
        {"NaN", "NaN"},
        {"Infinity", "Infinity"},
        {"-Infinity", "-Infinity"},
        {"''", "''"},
        {"'It\\'s'", "'It\\'s'"},
        {"'a\\\\b'", "'a\\\\b'"},
        {"'\"quoted\"'", "'\"quoted\"'"},
        {"'\\u00e9'", "'\xc3\xa9'"},
        {"'🧐🍌❖⋙⚐'", "'🧐🍌❖⋙⚐'"},
        {"[]", "[]"},
        {"[1, 'a', [null, 2.5]]", "[1, 'a', [null, 2.5]]"},
        {"{}", "{}"},
        {"{b: 2, a: 'x'}", "{a: 'x', b: 2}"},
        {"{a: {b: [1]}}", "{a: {b: [1]}}"},
        {"{`key with space`: 1}", "{key with space: 1}"},
        {"()", "()"},
        {"(:A)", "(:A)"},
        {"(:B:A {name: 'n', age: 3})", "(:A:B {age: 3, name: 'n'})"},
        {"({k: []})", "({k: []})"},
        {"[:T]", "[:T]"},
        {"[:KNOWS {since: 2001}]", "[:KNOWS {since: 2001}]"},
        {"<()>", "<()>"},
        {"<(:A)-[:T]->(:B)>", "<(:A)-[:T]->(:B)>"},
        {"<(:A {n: 1})<-[:T]-(:B)-[:U {w: 2}]->()>", "<(:A {n: 1})<-[:T]-(:B)-[:U {w: 2}]->()>"},
        {"[(:A), [:T], <()>]", "[(:A), [:T], <()>]"},
    };
    for (const Case &c : cases) {
        // Catching inside the loop reports a refused row with its text and lets the remaining rows
        // run; an exception that escaped would end the test at that row.
        try {
            EXPECT_EQ(render(parseValue(c.text)), c.rendered) << c.text;
        } catch (const std::exception &e) {
            ADD_FAILURE() << c.text << ": " << e.what();
        }
    }
}

// Reads the parsed fields directly, because the same characters can stand for different kinds: 1,
// 1.0 and '1' must become an integer, a float and a string.
TEST(ValueNotation, KeepsKindsApart) {
    EXPECT_EQ(parseValue("1").kind, Value::Kind::Integer);
    EXPECT_EQ(parseValue("1.0").kind, Value::Kind::Float);
    EXPECT_EQ(parseValue("'1'").kind, Value::Kind::String);
    EXPECT_EQ(parseValue("[:T]").kind, Value::Kind::Relationship);
    EXPECT_EQ(parseValue("[]").kind, Value::Kind::List);
    EXPECT_EQ(parseValue("{}").kind, Value::Kind::Map);
    Value path = parseValue("<(:A)<-[:T]-(:B)>");
    // These two checks must stop the test on failure, since items[1] is read right after them and
    // would be out of range in a shorter list.
    ASSERT_EQ(path.kind, Value::Kind::Path);
    ASSERT_EQ(path.items.size(), 3u);
    // The path is walked from (:A) to (:B), but the arrow points back at (:A), so the relationship
    // is traversed against its direction.
    EXPECT_FALSE(path.items[1].forward);
    // The parser receives a backslash followed by the letter t and has to turn the two into one
    // tab character.
    EXPECT_EQ(parseValue("'tab\\there'").text, "tab\there");
    // NaN is unequal even to itself, so comparing with EXPECT_EQ would fail on a correct result.
    EXPECT_TRUE(std::isnan(parseValue("NaN").real));
}

// "nullable" and "truex" show that a keyword must end where the word ends, "1 2" and "[1] x" that
// nothing may follow the value, and "<(:A)-[:T]-(:B)>" that a relationship in a path needs an
// arrowhead. The number of twenty nines lies above the 64-bit maximum 9223372036854775807 and must
// be refused, not wrapped or turned into a float.
TEST(ValueNotation, RefusesWhatIsNoValue) {
    const char *cases[] = {
        "",          "nul",        "nullable",  "'open",      "'\\",          "[1, 2",      "[1,, 2]",
        "{a 1}",     "{a: 1",      "{: 1}",     "(:A",        "(A)",          "[:T",        "[:]",
        "<(:A)-[:T]-(:B)>",        "<(:A)-[:T]->>",           "<>",           "1 2",        "1e",
        "99999999999999999999",    "-",         "'\\u12'",    "truex",        "[1] x",
    };
    for (const char *text : cases) {
        // Only ValueSyntaxError passes; a different exception, such as std::out_of_range from a
        // number conversion, fails the row.
        EXPECT_THROW(parseValue(text), ValueSyntaxError) << "accepted: " << text;
    }
}

// The rows with "['a,b']" and "{a: 'x, b: y'}" guard the string form behind equality: a comma or
// colon inside a text must not be mistaken for structure. The row with "b: null" shows that an
// entry holding null differs from an absent entry.
TEST(ValueEquality, FollowsTheKitsRules) {
    struct Case {
        const char *a;
        const char *b;
        ListOrder order;
        bool equal;
    } cases[] = {
        {"1", "1", ListOrder::Ordered, true},
        {"1", "1.0", ListOrder::Ordered, false},  // integer and float are different values
        {"0.1", "0.10", ListOrder::Ordered, true},
        {"0.0", "-0.0", ListOrder::Ordered, true},
        {"NaN", "NaN", ListOrder::Ordered, true},
        {"Infinity", "-Infinity", ListOrder::Ordered, false},
        {"'1'", "1", ListOrder::Ordered, false},
        {"null", "'null'", ListOrder::Ordered, false},
        {"null", "null", ListOrder::Ordered, true},
        {"[1, 2]", "[2, 1]", ListOrder::Ordered, false},
        {"[1, 2]", "[2, 1]", ListOrder::Ignored, true},
        {"[1, 1, 2]", "[1, 2, 2]", ListOrder::Ignored, false},  // multisets, not sets
        {"[[1, 2], [3]]", "[[3], [2, 1]]", ListOrder::Ignored, true},  // at every depth
        {"{k: [1, 2]}", "{k: [2, 1]}", ListOrder::Ignored, true},
        {"[1, 2]", "[1, 2, 3]", ListOrder::Ignored, false},
        {"[]", "[null]", ListOrder::Ordered, false},
        {"{a: 1, b: 2}", "{b: 2, a: 1}", ListOrder::Ordered, true},
        {"{a: 1}", "{a: 1, b: null}", ListOrder::Ordered, false},
        {"{a: 1}", "{a: 1.0}", ListOrder::Ordered, false},
        {"(:A:B)", "(:B:A)", ListOrder::Ordered, true},
        {"(:A)", "(:A:B)", ListOrder::Ordered, false},
        {"(:A {k: 1})", "(:A)", ListOrder::Ordered, false},
        {"(:A {k: 1})", "(:A {k: '1'})", ListOrder::Ordered, false},
        {"()", "{}", ListOrder::Ordered, false},
        {"[:T]", "[:U]", ListOrder::Ordered, false},
        {"[:T {w: 1}]", "[:T {w: 1}]", ListOrder::Ordered, true},
        {"[:T]", "[[:T]]", ListOrder::Ordered, false},
        {"<(:A)-[:T]->(:B)>", "<(:A)-[:T]->(:B)>", ListOrder::Ordered, true},
        {"<(:A)-[:T]->(:B)>", "<(:A)<-[:T]-(:B)>", ListOrder::Ordered, false},  // direction counts
        {"<(:A)-[:T]->(:B)>", "<(:B)<-[:T]-(:A)>", ListOrder::Ignored, false},  // paths keep their order
        {"<(:A)>", "(:A)", ListOrder::Ordered, false},
        {"'a'", "'a '", ListOrder::Ordered, false},
        {"['a,b']", "['a', 'b']", ListOrder::Ordered, false},
        {"{a: 'x', b: 'y'}", "{a: 'x, b: y'}", ListOrder::Ordered, false},
    };
    for (const Case &c : cases) {
        // The message mentions the list order because the pair [1, 2] and [2, 1] occurs under both
        // settings with opposite results.
        EXPECT_EQ(equalValues(parseValue(c.a), parseValue(c.b), c.order), c.equal)
            << c.a << " vs " << c.b << (c.order == ListOrder::Ignored ? " ignoring list order" : "");
    }
}

// Calls the factories directly, so sorting, removal of repeats and path checks are tested without
// the parser.
TEST(ValueConstruction, NormalisesAndChecks) {
    Value m = Value::ofMap({{"b", Value::ofInt(1)}, {"a", Value::ofInt(2)}, {"b", Value::ofInt(3)}});
    EXPECT_EQ(render(m), "{a: 2, b: 3}");  // sorted; a repeated key keeps its last value
    EXPECT_EQ(render(Value::ofNode({"B", "A", "B"}, {})), "(:A:B)");
    // A path needs at least its start node, so an empty list is refused.
    EXPECT_THROW(Value::ofPath({}), std::invalid_argument);
    // Two items are an even count: one node follows another with no relationship between them.
    EXPECT_THROW(Value::ofPath({Value::ofNode({}, {}), Value::ofNode({}, {})}), std::invalid_argument);
    // Three items are a legal count, so here the refusal has to come from the integer standing
    // where a relationship belongs.
    EXPECT_THROW(Value::ofPath({Value::ofNode({}, {}), Value::ofInt(1), Value::ofNode({}, {})}),
                 std::invalid_argument);
    // Rendering keeps the sign of zero, although equality counts -0.0 and 0.0 as the same value.
    EXPECT_EQ(render(Value::ofFloat(-0.0)), "-0.0");
    EXPECT_EQ(render(Value::ofFloat(1e300)), "1e+300");
    // The sum is not the double nearest to 0.3, so rendering must give enough digits to tell the
    // two apart.
    EXPECT_EQ(render(Value::ofFloat(0.1 + 0.2)), "0.30000000000000004");
}

}  // namespace
}  // namespace tck
