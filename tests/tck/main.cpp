// tck_runner: runs every scenario of the openCypher TCK's feature files
// through the engine, each feature file in child processes of its own, and
// judges the run against the checked-in list of expected failures.
//
//   tck_runner <features> [--expected FILE] [--write-failures FILE] [--rates]
//              [--filter TEXT] [--timeout SECONDS] [--jobs N] [--verbose]
//
// Exit status: 0 when the run matches the list (or, without a list, when
// every scenario passed, and always after --write-failures); 1 otherwise;
// 2 for bad arguments or unreadable files; 77 when the features folder does
// not exist, so that CTest reports the test as skipped.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backend.h"
#include "gherkin.h"
#include "isolation.h"
#include "report.h"
#include "scenario.h"

namespace fs = std::filesystem;

namespace {

// Reads the command line, loads the feature files and the optional list of expected failures, runs
// the selected scenarios, then prints and judges the verdicts. Scenarios are flattened into one
// item array; batches, verdicts and results refer to it by index, so the order must stay the same
// from selection to the final report. Both inputs are read before the run, so an unreadable one
// ends the program early with status 2. After the summary, writing a new list takes precedence
// over judging the run against the old one.
constexpr int kSkipped = 77;

struct Options {
    std::string features;
    std::string expected;
    std::string writeFailures;
    std::string filter;
    bool rates = false;
    bool verbose = false;
    int timeoutSeconds = 10;
    unsigned jobs = 4;
};

// Being noreturn, it can stand in the middle of a branch or lambda that must yield a value, as in
// positive() and value(), without a fallback result there.
[[noreturn]] void usage(const std::string &why) {
    std::cerr << "tck_runner: " << why << "\n"
              << "usage: tck_runner <features> [--expected FILE] [--write-failures FILE] [--rates]\n"
              << "                  [--filter TEXT] [--timeout SECONDS] [--jobs N] [--verbose]\n";
    std::exit(2);
}

// strtol stops at the first character it cannot use, so a leftover one at end rejects "10s". The
// empty text needs its own test, because there end already points at the terminator. The upper
// limit also keeps the cast to int in range.
int positive(const std::string &flag, const std::string &value) {
    char *end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end || n < 1 || n > 3600) usage(flag + " takes a whole number from 1 to 3600");
    return static_cast<int>(n);
}

Options parseArgs(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it again.
        // Whatever follows is taken as it stands: in "--filter --rates" the filter becomes
        // "--rates" and no table is asked for.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--expected") o.expected = value();
        else if (a == "--write-failures") o.writeFailures = value();
        else if (a == "--filter") o.filter = value();
        else if (a == "--timeout") o.timeoutSeconds = positive(a, value());
        else if (a == "--jobs") o.jobs = static_cast<unsigned>(positive(a, value()));
        else if (a == "--rates") o.rates = true;
        else if (a == "--verbose") o.verbose = true;
        else if (!a.empty() && a[0] == '-') usage("unknown option " + a);
        else if (o.features.empty()) o.features = a;
        else usage("more than one features folder");
    }
    if (o.features.empty()) usage("no features folder");
    return o;
}

// Prints `lines` under `title`, when there are any.
void section(const std::string &title, const std::vector<std::string> &lines) {
    if (lines.empty()) return;
    std::cout << "\n" << title << "\n";
    for (const std::string &l : lines) std::cout << l << "\n";
}

// Puts four spaces before the text and after each line break, so a message of several lines stays
// at one depth under its FAIL line.
std::string indented(const std::string &text) {
    std::string out = "    ";
    for (char c : text) out += c == '\n' ? std::string("\n    ") : std::string(1, c);
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt = parseArgs(argc, argv);
    fs::path root(opt.features);
    // Tested after the arguments, so a bad option still ends with 2 and not with the skip status.
    if (!fs::is_directory(root)) {
        std::cout << "tck_runner: no features folder at " << opt.features << "; skipping the TCK run\n";
        return kSkipped;
    }
    std::vector<tck::Feature> features;
    std::vector<std::string> expected;
    try {
        features = tck::loadFeatures(root);
        if (!opt.expected.empty()) expected = tck::readExpectedFailures(opt.expected);
    } catch (const std::exception &e) {
        std::cerr << "tck_runner: " << e.what() << "\n";
        return 2;
    }

    // One work item per selected scenario; one batch per feature file.
    struct Item {
        // Both pointers lead into features, which must not grow or move while items are in use.
        const tck::Feature *feature;
        const tck::Scenario *scenario;
        std::string id;
    };
    std::vector<Item> items;
    std::vector<std::vector<size_t>> batches;
    size_t skipped = 0;
    for (const tck::Feature &f : features) {
        // A file gets its batch before its scenarios are filtered, so a batch can stay empty; the
        // file count in the summary leaves those out.
        batches.emplace_back();
        for (const tck::Scenario &s : f.scenarios) {
            std::string id = tck::scenarioId(f, s);
            // The filter is a plain, case-sensitive part of the id. It comes before the tag test,
            // so skipped counts just those ignored scenarios that the filter selects.
            if (!opt.filter.empty() && id.find(opt.filter) == std::string::npos) continue;
            if (std::find(s.tags.begin(), s.tags.end(), "ignore") != s.tags.end()) {
                skipped++;
                continue;
            }
            // The index must be taken before the push: with three items present, the new one gets
            // 3.
            batches.back().push_back(items.size());
            items.push_back({&f, &s, std::move(id)});
        }
    }

    // Named graphs are looked for beside the features folder: "tck/features" gives "tck/graphs".
    tck::ScenarioContext context{(root.parent_path() / "graphs").string(), tck::makeEngineBackend};
    // Captures items and context by reference, so both must outlive the call of runIsolated.
    auto work = [&](size_t i) { return tck::runScenario(*items[i].scenario, context); };
    auto started = std::chrono::steady_clock::now();
    std::vector<tck::Verdict> verdicts;
    try {
        verdicts = tck::runIsolated(batches, items.size(), work,
                                    {std::chrono::seconds(opt.timeoutSeconds), opt.jobs});
    } catch (const std::exception &e) {
        std::cerr << "tck_runner: " << e.what() << "\n";
        return 2;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::vector<tck::ScenarioResult> results;
    size_t passed = 0;
    // Verdicts are read by item index, so there must be one per item in the same order. Results
    // keep that order too, which makes it the order of a written list.
    for (size_t i = 0; i < items.size(); i++) {
        std::string folder = fs::path(items[i].feature->path).parent_path().generic_string();
        results.push_back({items[i].id, folder, verdicts[i].passed});
        passed += verdicts[i].passed;
    }
    // A filter makes the run partial, so listed scenarios it left out are not called stale.
    // Ignored scenarios never reach results; in a full run, a list entry for one of them is stale.
    tck::Reconciliation rec = tck::reconcile(results, expected, !opt.filter.empty());
    bool judged = !opt.expected.empty();

    // Failures worth reading: all of them when asked, else those the list
    // does not expect (or all, when there is no list).
    std::set<std::string> unexpected(rec.unexpectedFailures.begin(), rec.unexpectedFailures.end());
    for (size_t i = 0; i < items.size(); i++) {
        if (verdicts[i].passed) continue;
        // Without a list no failure counts as expected, so all are printed. With one, a failure
        // that is absent from unexpected must be listed, and it is printed under --verbose alone.
        bool expectedFailure = judged && unexpected.count(items[i].id) == 0;
        if (opt.verbose || !expectedFailure) std::cout << "FAIL " << items[i].id << "\n" << indented(verdicts[i].message) << "\n";
    }
    if (opt.rates) std::cout << "\n" << tck::passRateTable(results);
    size_t files = static_cast<size_t>(std::count_if(batches.begin(), batches.end(), [](auto &b) { return !b.empty(); }));
    std::printf("\ntck: %zu scenarios in %zu feature files, %zu passed, %zu failed, %zu skipped (@ignore), %.1f s\n",
                items.size(), files, passed, items.size() - passed, skipped, seconds);
    std::fflush(stdout);

    if (!opt.writeFailures.empty()) {
        // Under --filter the new list holds the failures of the selected scenarios alone. A path
        // that cannot be opened leaves the stream failed, which the test after the write turns
        // into status 2.
        std::ofstream out(opt.writeFailures);
        out << tck::failureListText(results);
        if (!out) {
            std::cerr << "tck_runner: cannot write " << opt.writeFailures << "\n";
            return 2;
        }
        std::cout << "wrote " << items.size() - passed << " failing scenarios to " << opt.writeFailures << "\n";
        return 0;
    }
    if (!judged) return passed == items.size() ? 0 : 1;

    section("Failing scenarios that " + opt.expected + " does not list (fix them, or list them):",
            rec.unexpectedFailures);
    section("Newly passing scenarios; delete these lines from " + opt.expected + ":", rec.newlyPassing);
    section("Lines of " + opt.expected + " that name no scenario of this run, or repeat one; delete them:",
            rec.staleEntries);
    if (rec.clean()) std::cout << "tck: the run matches " << opt.expected << "\n";
    return rec.clean() ? 0 : 1;
}
