// The check's function look-up: names are looked up in lower case with their
// namespace, unknown ones and wrong argument counts are compile-time errors,
// aggregations and exists() never reach the look-up.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "cypher/parse.h"
#include "cypher/semantic.h"

namespace {

using namespace korve::cypher;

// One query and the error detail the check must report for it.
struct Outcome {
    const char *query;
    const char *detail;  // nullptr: accepted
};

TEST(CypherCheckFunctions, UnknownNamesAndArgumentCounts) {
    // Each entry gives the least and greatest argument count; a greatest count of -1 means no
    // upper limit, so coalesce takes five arguments but not zero. The keys are lower case because
    // find compares exactly.
    const std::map<std::string, FunctionArity> library = {
        {"tolower", {1, 1}}, {"date.truncate", {2, 3}}, {"coalesce", {1, -1}}, {"rand", {0, 0}}};
    std::vector<std::string> asked;
    CheckOptions options;
    // Records every name the check asks for before answering, so the loop at the end can inspect
    // them. Returning nullopt is what turns into UnknownFunction. It holds references to asked and
    // library, which must outlive the checks.
    options.function = [&](std::string_view name) -> std::optional<FunctionArity> {
        asked.emplace_back(name);
        auto it = library.find(std::string(name));
        if (it == library.end()) return std::nullopt;
        return it->second;
    };
    const Outcome cases[] = {
        {"RETURN toLower('A'), TOLOWER('b')", nullptr},
        {"RETURN Date.Truncate('day', 1), date.truncate('day', 1, {})", nullptr},
        {"RETURN coalesce(1), coalesce(1, 2, 3, 4, 5)", nullptr},
        {"UNWIND [1] AS x RETURN count(*), count(x), collect(DISTINCT x), max(x), percentileDisc(x, 0.5)", nullptr},
        {"MATCH (n) WHERE exists(n.name) RETURN n", nullptr},
        {"RETURN nosuch(1)", "UnknownFunction"},
        {"RETURN my.nosuch()", "UnknownFunction"},
        {"RETURN toLower()", "InvalidNumberOfArguments"},
        {"RETURN toLower('a', 'b')", "InvalidNumberOfArguments"},
        {"RETURN date.truncate('day')", "InvalidNumberOfArguments"},
        {"RETURN rand(1)", "InvalidNumberOfArguments"},
        {"RETURN coalesce()", "InvalidNumberOfArguments"},
    };
    for (const Outcome &c : cases) {
        SCOPED_TRACE(c.query);
        auto parsed = parse(c.query);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        // All queries here must parse; the errors under test come from the check alone.
        auto checked = check(*parsed.value(), options);
        if (!c.detail) {
            EXPECT_TRUE(checked.ok()) << checked.error().message;
            continue;
        }
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error().detail, c.detail);
        EXPECT_EQ(checked.error().kind, ErrorKind::Syntax);
        // Every refused query starts with "RETURN ", seven bytes, so the call begins at offset 7.
        // For my.nosuch that is the start of the namespace, not of the last name part.
        EXPECT_EQ(checked.error().position, 7);
    }
    // The names come from all the queries together, accepted and refused. Comparing each with its
    // own lower-case form shows that TOLOWER and Date.Truncate were folded before the look-up.
    for (const std::string &name : asked) {
        EXPECT_NE(name, "count");
        EXPECT_NE(name, "exists");
        EXPECT_EQ(name, [&] {
            std::string l = name;
            for (char &ch : l) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return l;
        }());
    }
    // With no names recorded, the loop above would pass without testing anything.
    EXPECT_FALSE(asked.empty());
}

// Without a library every name passes: the front end does not guess.
TEST(CypherCheckFunctions, NoLibraryNoNameCheck) {
    // The default options carry no function callback, so neither the name nor the three arguments
    // are questioned.
    auto parsed = parse("RETURN nosuch(1, 2, 3)");
    ASSERT_TRUE(parsed.ok());
    EXPECT_TRUE(check(*parsed.value()).ok());
}

}  // namespace
