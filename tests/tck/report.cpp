// Expected-failure lists and pass-rate tables.
#include "report.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

namespace tck {

// Turns the results of single scenarios into a judgement against a list of known failures, a fresh
// list, and a table of pass rates. The functions share no state and meet through scenario ids,
// which are compared as exact text. A freshly written list follows the rules the reader applies,
// so it can serve as the expected failures of a later run.
std::vector<std::string> readExpectedFailures(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the expected-failure list " + path);
    std::vector<std::string> ids;
    std::string line;
    while (std::getline(in, line)) {
        size_t end = line.find_last_not_of(" \t\r");
        // A blank line has no last character, and testing that first keeps line[0] from being read
        // on an empty line. A '#' counts in the first column alone; an indented one makes the line
        // an id.
        if (end == std::string::npos || line[0] == '#') continue;
        ids.push_back(line.substr(0, end + 1));
    }
    return ids;
}

Reconciliation reconcile(const std::vector<ScenarioResult> &results, const std::vector<std::string> &expected,
                         bool partialRun) {
    std::map<std::string, int> listed;
    for (const std::string &id : expected) listed[id]++;
    Reconciliation r;
    std::set<std::string> ran;
    for (const ScenarioResult &s : results) {
        ran.insert(s.id);
        bool isListed = listed.count(s.id) > 0;
        if (!s.passed && !isListed) r.unexpectedFailures.push_back(s.id);
        if (s.passed && isListed) r.newlyPassing.push_back(s.id);
    }
    std::set<std::string> reported;
    for (const std::string &id : expected) {
        // insert() reports false from the second occurrence on, so an id listed three times gives
        // two stale entries. Repeats are stale even in a partial run, where a missing scenario
        // proves nothing.
        bool repeated = !reported.insert(id).second;
        if (repeated || (!partialRun && ran.count(id) == 0)) r.staleEntries.push_back(id);
    }
    return r;
}

std::string failureListText(const std::vector<ScenarioResult> &results) {
    std::string out =
        "# Scenarios of the openCypher TCK that fail today, one id per line.\n"
        "# Written by: tck_runner <features> --write-failures tests/tck/expected_failures.txt\n";
    for (const ScenarioResult &s : results)
        if (!s.passed) out += s.id + "\n";
    return out;
}

std::string passRateTable(const std::vector<ScenarioResult> &results) {
    struct Count {
        size_t total = 0, passed = 0;
        void add(bool p) { total++, passed += p; }
    };
    // The map sorts the folder rows by name, whatever the run order was.
    std::map<std::string, Count> folders;
    Count all, nonTemporal;
    for (const ScenarioResult &s : results) {
        folders[s.folder].add(s.passed);
        all.add(s.passed);
        if (s.folder.find("temporal") == std::string::npos) nonTemporal.add(s.passed);
    }
    auto row = [](const std::string &name, const Count &c) {
        char rate[16];
        // An empty count prints 0.0% instead of dividing by zero; 1 of 3 gives 33.3%.
        std::snprintf(rate, sizeof rate, "%.1f%%", c.total ? 100.0 * static_cast<double>(c.passed) / static_cast<double>(c.total) : 0.0);
        return "| " + name + " | " + std::to_string(c.total) + " | " + std::to_string(c.passed) + " | " + rate + " |\n";
    };
    std::string out = "| Folder | Scenarios | Passed | Rate |\n|---|---:|---:|---:|\n";
    for (const auto &[folder, c] : folders) out += row(folder, c);
    out += row("**all**", all);
    out += row("**all but temporal**", nonTemporal);
    return out;
}

}  // namespace tck
