// Equality, comparison and the global sort order of engine values.
#include "value/value.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "graph/clist.h"
#include "temporal/operations.h"

namespace korve {
namespace {

// One-letter builders keep each table row on one line. `I` and `F` stay separate so a row can pit
// an integer against a float holding the same number, as in I(3) against F(3.0).
Value I(int64_t i) { return Value::integer(i); }
Value F(double d) { return Value::real(d); }
Value S(const char *s) { return Value::string(s); }
Value B(bool b) { return Value::boolean(b); }
Value N() { return Value::null(); }
// Lists and maps are taken by value and moved on, so a row can nest braces directly, such as
// L({L({I(1)}), S("a")}).
Value L(List items) { return Value::list(std::move(items)); }
Value M(Map entries) { return Value::map(std::move(entries)); }
// The text goes through `temporal::parse`, so a temporal row relies on the parser as well as on
// the comparison under test.
Value T(temporal::Type type, const char *text) { return Value::temporal(temporal::parse(type, text)); }
Value Date(const char *text) { return T(temporal::Type::Date, text); }
Value Time(const char *text) { return T(temporal::Type::Time, text); }
Value DateTime(const char *text) { return T(temporal::Type::DateTime, text); }
Value Dur(const char *text) { return T(temporal::Type::Duration, text); }

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Two graph elements to hold in values; ids order them.
struct Elements : ::testing::Test {
    // `n1` and `r1` are both created with 1, so a node and a relationship sharing that number can
    // be checked to differ by kind. GoogleTest builds a fresh fixture for each TEST_F, so no
    // element carries over between tests.
    cNode *n1 = cNodeCreate(nullptr, nullptr, 1);
    cNode *n2 = cNodeCreate(nullptr, nullptr, 2);
    cLink *r1 = cLinkCreate(nullptr, nullptr, 1);
    // Runs after the test body has ended, when the values and paths declared there are already
    // destroyed. The link is freed before the nodes.
    ~Elements() override {
        cLinkFree(r1);
        cNodeFree(n1);
        cNodeFree(n2);
    }
};

struct EqualsCase {
    const char *what;
    Value a, b;
    // Null is an outcome of its own, meaning the comparison stays undecided; a row expecting Null
    // fails if `equals` answers False.
    Tri expected;
};

TEST(ValueEquals, FollowsCyphersThreeValuedRules) {
    // 2^53 + 1 is 9007199254740993, and casting it to double gives 9007199254740992. An `equals`
    // that converted the integer to double would therefore call the pair equal, while the table
    // expects False. INT64_MAX against 2^63 sets the same trap at the top of the range.
    const int64_t big = (int64_t{1} << 53) + 1;  // not a double
    // The list rows fix how null spreads. [1, null] against [1, 2] has no differing pair, so the
    // result is Null. [null, 1] against [2, 2] is undecided at the first pair, but 1 differs from
    // 2 at the second, so the result is False; a scan that stopped at the first null would get
    // this wrong.
    const EqualsCase cases[] = {
        {"ints", I(3), I(3), Tri::True},
        {"int and float", I(3), F(3.0), Tri::True},
        {"int and fraction", I(3), F(3.5), Tri::False},
        {"int beyond doubles is not rounded", I(big), F(static_cast<double>(big)), Tri::False},
        {"64-bit ints", I(INT64_MAX), I(INT64_MAX), Tri::True},
        {"int against 2^63", I(INT64_MAX), F(9223372036854775808.0), Tri::False},
        {"NaN", F(NaN), F(NaN), Tri::False},
        {"infinities", F(Inf), F(Inf), Tri::True},
        {"true is not 1", B(true), I(1), Tri::False},
        {"bools", B(false), B(false), Tri::True},
        {"strings are case-sensitive", S("Ann"), S("ann"), Tri::False},
        {"string and number", S("3"), I(3), Tri::False},
        {"null", N(), N(), Tri::Null},
        {"null against a value", I(1), N(), Tri::Null},
        {"lists in order", L({I(1), I(2)}), L({I(1), I(2)}), Tri::True},
        {"lists are ordered", L({I(2), I(1)}), L({I(1), I(2)}), Tri::False},
        {"list lengths", L({I(1)}), L({I(1), I(1)}), Tri::False},
        {"null element undecided", L({I(1), N()}), L({I(1), I(2)}), Tri::Null},
        {"a differing element decides over null", L({N(), I(1)}), L({I(2), I(2)}), Tri::False},
        {"nested lists", L({L({I(1)}), S("a")}), L({L({F(1.0)}), S("a")}), Tri::True},
        {"maps ignore order", M({{"a", I(1)}, {"b", I(2)}}), M({{"b", I(2)}, {"a", I(1)}}), Tri::True},
        {"map keys differ", M({{"a", I(1)}}), M({{"b", I(1)}}), Tri::False},
        {"map null value", M({{"a", N()}}), M({{"a", I(1)}}), Tri::Null},
        {"map and list", M({}), L({}), Tri::False},
        {"dates", Date("2024-01-31"), Date("2024-01-31"), Tri::True},
        {"date and its string", Date("2024-01-31"), S("2024-01-31"), Tri::False},
        {"times compare instants", Time("12:00+01:00"), Time("11:00Z"), Tri::True},
        {"date-times in a region and an offset", DateTime("2024-07-01T12:00[Europe/Stockholm]"),
         DateTime("2024-07-01T10:00Z"), Tri::True},
        {"date and date-time", Date("2024-01-31"), DateTime("2024-01-31T00:00Z"), Tri::False},
        {"durations by component", Dur("P1D"), Dur("PT24H"), Tri::False},
        {"equal durations", Dur("P1Y"), Dur("P12M"), Tri::True},
        {"temporal against null", Dur("P1Y"), N(), Tri::Null},
    };
    for (const EqualsCase &c : cases) {
        EXPECT_EQ(equals(c.a, c.b), c.expected) << c.what;
        // Each row runs both ways round, so a kind handled on only one side shows up. The streamed
        // label tells which row failed.
        EXPECT_EQ(equals(c.b, c.a), c.expected) << c.what << " (swapped)";
    }
}

TEST_F(Elements, ElementsAreEqualByIdentity) {
    EXPECT_EQ(equals(Value::node(n1), Value::node(n1)), Tri::True);
    EXPECT_EQ(equals(Value::node(n1), Value::node(n2)), Tri::False);
    EXPECT_EQ(equals(Value::node(n1), Value::relationship(r1)), Tri::False);
    // Both paths hold the same two nodes and the same relationship; only the node order differs,
    // so direction counts towards equality.
    Path p{{n1, n2}, {r1}}, q{{n2, n1}, {r1}};
    EXPECT_EQ(equals(Value::path(p), Value::path(p)), Tri::True);
    EXPECT_EQ(equals(Value::path(p), Value::path(q)), Tri::False);
}

struct CompareCase {
    const char *what;
    Value a, b;
    // Unordered and Null are distinct: a number against NaN gives Unordered, while null operands
    // and kinds that don't compare give Null.
    Cmp expected;
};

TEST(ValueCompare, OrdersComparableKindsAndRefusesTheRest) {
    // Integers meet floats without dropping the fraction: cutting 2.5 to 2 would make I(2) equal
    // instead of Less. Times are compared after applying the offset, so 12:00+02:00 is 10:00Z and
    // comes before 11:00Z.
    const CompareCase cases[] = {
        {"ints", I(1), I(2), Cmp::Less},
        {"int and float", I(2), F(1.5), Cmp::Greater},
        {"int equal to float", I(2), F(2.0), Cmp::Equal},
        {"int below a fraction above it", I(2), F(2.5), Cmp::Less},
        {"negative fraction", I(-3), F(-2.5), Cmp::Less},
        {"huge floats", I(INT64_MIN), F(-1e300), Cmp::Greater},
        {"NaN compares false", I(1), F(NaN), Cmp::Unordered},
        {"strings by code point", S("B"), S("a"), Cmp::Less},
        {"prefix first", S("ab"), S("abc"), Cmp::Less},
        {"bools", B(false), B(true), Cmp::Less},
        {"lists", L({I(1), I(2)}), L({I(1), I(3)}), Cmp::Less},
        {"shorter list first", L({I(1)}), L({I(1), I(0)}), Cmp::Less},
        {"list with null element", L({N()}), L({I(1)}), Cmp::Null},
        {"null", N(), I(1), Cmp::Null},
        {"string and number", S("1"), I(1), Cmp::Null},
        {"bool and number", B(true), I(0), Cmp::Null},
        {"maps", M({}), M({}), Cmp::Null},
        {"dates", Date("2024-01-31"), Date("2024-02-01"), Cmp::Less},
        {"times by instant", Time("12:00+02:00"), Time("11:00Z"), Cmp::Less},
        {"local times", T(temporal::Type::LocalTime, "23:59"), T(temporal::Type::LocalTime, "00:01"),
         Cmp::Greater},
        {"date-times across zones", DateTime("2024-07-01T12:00[Europe/Stockholm]"), DateTime("2024-07-01T10:00Z"),
         Cmp::Equal},
        {"durations do not compare", Dur("P1D"), Dur("P2D"), Cmp::Null},
        {"date and local date-time", Date("2024-01-31"), T(temporal::Type::LocalDateTime, "2024-01-31T00:00"),
         Cmp::Null},
        {"date and string", Date("2024-01-31"), S("2024-01-31"), Cmp::Null},
    };
    // Only Less and Greater trade places when the operands swap; Equal, Unordered and Null must
    // come back unchanged.
    auto flipped = [](Cmp c) { return c == Cmp::Less ? Cmp::Greater : c == Cmp::Greater ? Cmp::Less : c; };
    for (const CompareCase &c : cases) {
        EXPECT_EQ(compare(c.a, c.b), c.expected) << c.what;
        EXPECT_EQ(compare(c.b, c.a), flipped(c.expected)) << c.what << " (swapped)";
    }
}

// Any value added to the list must sort strictly between its neighbours. F(0.0) beside I(0) would
// fail, because the pair counts as equivalent where -1 is expected. Integers and floats share one
// numeric run, with NaN above infinity and null last.
TEST_F(Elements, SortOrderSpansEveryKind) {
    // Ascending, each value strictly below the next.
    const std::vector<Value> ascending = {
        M({{"a", I(1)}}),
        M({{"a", I(2)}}),
        M({{"b", I(0)}}),
        Value::node(n1),
        Value::node(n2),
        Value::relationship(r1),
        L({}),
        L({S("a")}),  // elements in the global order: strings before numbers
        L({I(1)}),
        L({I(1), S("x")}),
        Value::path(Path{{n1}, {}}),
        Value::path(Path{{n1, n2}, {r1}}),
        DateTime("1969-12-31T23:59Z"),
        DateTime("2024-07-01T12:00+01:00"),
        DateTime("2024-07-01T12:00Z"),
        T(temporal::Type::LocalDateTime, "2024-07-01T12:00"),
        Date("-0001-01-01"),
        Date("2024-07-01"),
        Time("12:00+01:00"),
        T(temporal::Type::LocalTime, "00:00"),
        Dur("-P1D"),
        Dur("P1D"),
        S(""),
        S("A"),
        S("a"),
        B(false),
        B(true),
        F(-Inf),
        I(INT64_MIN),
        F(-1.5),
        I(0),
        F(0.5),
        I(INT64_MAX),
        F(Inf),
        F(NaN),
        N(),
    };
    // Checking every pair in both directions, and each value against itself, catches an order that
    // holds between neighbours but breaks between distant kinds.
    for (size_t i = 0; i < ascending.size(); i++)
        for (size_t j = 0; j < ascending.size(); j++) {
            int c = orderCompare(ascending[i], ascending[j]);
            int expected = i < j ? -1 : i > j ? 1 : 0;
            // Only the sign of `orderCompare` matters: a result of 5 becomes 1 - 0 = 1, and -5
            // becomes 0 - 1 = -1.
            EXPECT_EQ((c > 0) - (c < 0), expected) << i << " against " << j;
        }

    std::vector<Value> shuffled = ascending;
    // The fixed seed makes a failure repeatable with the same standard library.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    // `std::sort` needs a strict weak ordering, which this predicate must provide even with NaN
    // and null among the values.
    std::sort(shuffled.begin(), shuffled.end(),
              [](const Value &a, const Value &b) { return orderCompare(a, b) < 0; });
    // `equals` wouldn't do here, since it gives False for NaN against itself and Null for null
    // against null.
    for (size_t i = 0; i < ascending.size(); i++) EXPECT_TRUE(equivalent(shuffled[i], ascending[i])) << i;
}

TEST(ValueOrder, EquivalenceGroupsWhatEqualityLeavesOpen) {
    EXPECT_TRUE(equivalent(N(), N()));
    EXPECT_TRUE(equivalent(F(NaN), F(NaN)));
    EXPECT_TRUE(equivalent(I(1), F(1.0)));
    // Equivalence applies inside containers too: null matches null and 1 matches 1.0, where
    // `equals` would leave the lists undecided.
    EXPECT_TRUE(equivalent(L({N(), I(1)}), L({N(), F(1.0)})));
    EXPECT_TRUE(equivalent(M({{"a", I(1)}, {"b", N()}}), M({{"b", N()}, {"a", I(1)}})));
    EXPECT_FALSE(equivalent(B(true), I(1)));
    EXPECT_FALSE(equivalent(S("a"), S("a ")));
}

TEST(ValueMap, LaterEntriesReplaceEarlierOnes) {
    Value m = M({{"a", I(1)}, {"b", I(2)}, {"a", I(3)}});
    // Three entries go in, but the repeated "a" leaves two, and its last value, 3, is kept.
    ASSERT_EQ(m.asMap().size(), 2u);
    // ASSERT rather than EXPECT, so the test stops before the next line dereferences a null
    // pointer.
    ASSERT_NE(m.get("a"), nullptr);
    EXPECT_EQ(m.get("a")->asInt(), 3);
    EXPECT_EQ(m.get("c"), nullptr);
    // `get` on a value that isn't a map returns null, just as it does for a missing key.
    EXPECT_EQ(I(1).get("a"), nullptr);
}

}  // namespace
}  // namespace korve
