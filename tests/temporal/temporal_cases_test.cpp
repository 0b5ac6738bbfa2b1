// Runs the tables in cases/*.cases: each line is "cypher expression =>
// expected rendering" or "=> error <Kind>"; '#' starts a comment.  The
// temporal*.cases tables hold the openCypher TCK's temporal examples.
#include "expr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace korve::temporal::test {
namespace {

// These names are the <Kind> words of the tables' "=> error <Kind>" lines, so renaming one breaks
// every case that uses it. The "?" is reached only for a value outside the enumeration.
const char *kindName(ErrorKind k) {
    switch (k) {
    case ErrorKind::Syntax: return "Syntax";
    case ErrorKind::InvalidValue: return "InvalidValue";
    case ErrorKind::UnknownZone: return "UnknownZone";
    case ErrorKind::Overflow: return "Overflow";
    case ErrorKind::Corrupt: return "Corrupt";
    }
    return "?";
}

// A fixed clock: 2024-02-29T12:34:56.789Z.
DateTime testClock() { return fromEpochMillis(1709210096789); }

// Without KORVE_SOURCE_DIR the path is relative, so the test must then be started from the source
// root.
std::filesystem::path casesDir() {
    const char *src = std::getenv("KORVE_SOURCE_DIR");
    return std::filesystem::path(src ? src : ".") / "tests" / "temporal" / "cases";
}

std::vector<std::string> caseFiles() {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(casesDir()))
        if (e.path().extension() == ".cases") names.push_back(e.path().stem().string());
    // Directory order is unspecified; sorting keeps the order of the tests stable between
    // machines.
    std::sort(names.begin(), names.end());
    return names;
}

class TemporalCases : public ::testing::TestWithParam<std::string> {};

TEST_P(TemporalCases, EveryLineGivesItsExpectedResult) {
    std::ifstream in(casesDir() / (GetParam() + ".cases"));
    ASSERT_TRUE(in) << "cannot open " << GetParam();
    std::string line;
    int lineNo = 0, ran = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        // The last arrow splits the line, so the expression may contain one but the expected text
        // may not. In "1 + 1 => 2" the arrow is at 5, which leaves "1 + 1" and, from 9, "2".
        const size_t arrow = line.rfind(" => ");
        ASSERT_NE(arrow, std::string::npos) << GetParam() << ":" << lineNo << ": no ' => '";
        const std::string expr = line.substr(0, arrow), expected = line.substr(arrow + 4);
        std::string got;
        try {
            // Both outcomes become text, so values and errors go through the one comparison below.
            // Unreadable expressions get the prefix "test error: ", which keeps them apart from an
            // expected library error.
            got = render(evaluate(expr, testClock()));
        } catch (const TemporalError &e) {
            got = std::string("error ") + kindName(e.kind());
        } catch (const std::exception &e) {
            got = std::string("test error: ") + e.what();
        }
        EXPECT_EQ(got, expected) << GetParam() << ":" << lineNo << ": " << expr;
        ++ran;
    }
    // Without this, a table of nothing but comments would pass.
    EXPECT_GT(ran, 0) << GetParam() << " holds no case";
}

INSTANTIATE_TEST_SUITE_P(Tables, TemporalCases, ::testing::ValuesIn(caseFiles()),
                         [](const auto &info) { return info.param; });

} // namespace
} // namespace korve::temporal::test
