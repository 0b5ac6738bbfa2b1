// report: what a run means - the comparison with the checked-in list of
// expected failures, the text of a new list, and pass rates per folder.
#pragma once

#include <string>
#include <vector>

namespace tck {

struct ScenarioResult {
    std::string id;      // scenarioId()
    std::string folder;  // the feature file's folder, e.g. "clauses/match"
    bool passed = false;
};

// Reads a list of scenario ids, one per line; blank lines and lines starting
// with '#' are skipped, trailing blanks ignored.  Throws std::runtime_error
// when the file cannot be read.
std::vector<std::string> readExpectedFailures(const std::string &path);

struct Reconciliation {
    std::vector<std::string> unexpectedFailures;  // failed, not listed
    std::vector<std::string> newlyPassing;        // listed, passed
    std::vector<std::string> staleEntries;        // listed but not run (unknown id, or listed twice)
    bool clean() const { return unexpectedFailures.empty() && newlyPassing.empty() && staleEntries.empty(); }
};

// Compares a run with the list.  A partial run (a filter was given) does not
// call entries for scenarios it left out stale.
Reconciliation reconcile(const std::vector<ScenarioResult> &results, const std::vector<std::string> &expected,
                         bool partialRun);

// The list file for the failures of `results`, in run order, with a header
// comment saying how it is made.
std::string failureListText(const std::vector<ScenarioResult> &results);

// A Markdown table: per folder scenarios, passed and rate, then the total
// and the total without the temporal folders.
std::string passRateTable(const std::vector<ScenarioResult> &results);

}  // namespace tck
