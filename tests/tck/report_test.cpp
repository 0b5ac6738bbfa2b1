// The expected-failure list and the pass-rate table: reading the list,
// judging a run against it, writing a new one.
#include "report.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tck {
namespace {

// Checks the judging of a run, the trip of a list through a file and back, and the rate table, all
// on one made-up run. That run has one pass and three failures over two folders, one of them
// temporal, so listed, unlisted and temporal results can all be tried. Changing a row here shifts
// the expected values of the tests below.
std::vector<ScenarioResult> run() {
    return {{"a/A.feature: [1] one", "a", true},
            {"a/A.feature: [2] two", "a", false},
            {"a/A.feature: [3] three [example 1]", "a", false},
            {"expressions/temporal/T.feature: [1] t", "expressions/temporal", false}};
}

TEST(ExpectedFailures, JudgesARunAgainstTheList) {
    struct Case {
        const char *what;
        std::vector<std::string> listed;
        // Passed on as partialRun. Two cases share one list with an unknown entry: it is stale
        // when this is false and left alone when true.
        bool partial;
        std::vector<std::string> unexpected, newlyPassing, stale;
    } cases[] = {
        {"exact list", {"a/A.feature: [2] two", "a/A.feature: [3] three [example 1]", "expressions/temporal/T.feature: [1] t"},
         false, {}, {}, {}},
        {"a failure not listed", {"a/A.feature: [2] two", "expressions/temporal/T.feature: [1] t"}, false,
         {"a/A.feature: [3] three [example 1]"}, {}, {}},
        {"a listed scenario passes",
         {"a/A.feature: [1] one", "a/A.feature: [2] two", "a/A.feature: [3] three [example 1]",
          "expressions/temporal/T.feature: [1] t"},
         false, {}, {"a/A.feature: [1] one"}, {}},
        {"an entry naming no scenario",
         {"a/A.feature: [2] two", "a/A.feature: [3] three [example 1]", "expressions/temporal/T.feature: [1] t",
          "a/A.feature: [9] gone"},
         false, {}, {}, {"a/A.feature: [9] gone"}},
        {"a partial run leaves other entries alone",
         {"a/A.feature: [2] two", "a/A.feature: [3] three [example 1]", "expressions/temporal/T.feature: [1] t",
          "a/A.feature: [9] gone"},
         true, {}, {}, {}},
        {"an entry listed twice",
         {"a/A.feature: [2] two", "a/A.feature: [2] two", "a/A.feature: [3] three [example 1]",
          "expressions/temporal/T.feature: [1] t"},
         true, {}, {}, {"a/A.feature: [2] two"}},
    };
    for (const Case &c : cases) {
        Reconciliation r = reconcile(run(), c.listed, c.partial);
        EXPECT_EQ(r.unexpectedFailures, c.unexpected) << c.what;
        EXPECT_EQ(r.newlyPassing, c.newlyPassing) << c.what;
        EXPECT_EQ(r.staleEntries, c.stale) << c.what;
        // clean() must agree with the three lists, so its expected value is derived from the case
        // and needs no field of its own.
        EXPECT_EQ(r.clean(), c.unexpected.empty() && c.newlyPassing.empty() && c.stale.empty()) << c.what;
    }
}

TEST(ExpectedFailures, AWrittenListReadsBackAsTheFailures) {
    std::string path = (std::filesystem::temp_directory_path() / "korve-tck-expected-test.txt").string();
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // it is read back. The added lines try the edges of the reader: an empty line, a line of
    // blanks, a note, and an id followed by blanks and a carriage return.
    std::ofstream(path) << failureListText(run()) << "\n   \n# a note\na/A.feature: [9] trailing blanks  \r\n";
    std::vector<std::string> listed = readExpectedFailures(path);
    std::remove(path.c_str());
    EXPECT_EQ(listed, (std::vector<std::string>{"a/A.feature: [2] two", "a/A.feature: [3] three [example 1]",
                                                "expressions/temporal/T.feature: [1] t", "a/A.feature: [9] trailing blanks"}));
    EXPECT_THROW(readExpectedFailures("/nonexistent/expected.txt"), std::runtime_error);
}

// The one pass lies in folder a, which gives 1 of 3, or 33.3%. The temporal failure makes the
// overall rate 1 of 4, or 25.0%, and drops out again in the last row.
TEST(PassRates, PerFolderWithTotals) {
    EXPECT_EQ(passRateTable(run()),
              "| Folder | Scenarios | Passed | Rate |\n"
              "|---|---:|---:|---:|\n"
              "| a | 3 | 1 | 33.3% |\n"
              "| expressions/temporal | 1 | 0 | 0.0% |\n"
              "| **all** | 4 | 1 | 25.0% |\n"
              "| **all but temporal** | 3 | 1 | 33.3% |\n");
    // An empty run has no folder rows but keeps both total rows, with a rate of 0.0%.
    EXPECT_EQ(passRateTable({}),
              "| Folder | Scenarios | Passed | Rate |\n|---|---:|---:|---:|\n| **all** | 0 | 0 | 0.0% |\n"
              "| **all but temporal** | 0 | 0 | 0.0% |\n");
}

}  // namespace
}  // namespace tck
