// Every query of the openCypher kit through the Cypher front end alone
// (parse, then check): where a scenario expects an error at compile time the
// front end raises that kind and detail, and it accepts every other query -
// set-up queries included.  Procedure signatures live in the runtime, so the
// details that need them are left to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "cypher/parse.h"
#include "cypher/semantic.h"
#include "gherkin.h"

namespace {

using namespace korve::cypher;

const std::set<std::string> kRuntimeDetails = {"ProcedureNotFound", "MissingParameter", "InvalidNumberOfArguments"};

struct Expectation {
    std::string kind;    // empty: the query is accepted
    std::string detail;
};

// "a SyntaxError should be raised at compile time: UndefinedVariable"
Expectation expectationOf(const tck::Scenario &scenario) {
    const std::string marker = " should be raised at compile time: ";
    for (const tck::Step &step : scenario.steps) {
        size_t at = step.text.find(marker);
        if (step.keyword != "Then" || at == std::string::npos || step.text.rfind("a ", 0) != 0) continue;
        return Expectation{step.text.substr(2, at - 2), step.text.substr(at + marker.size())};
    }
    return {};
}

// What the front end says about query: "" when accepted, else "Kind Detail".
std::string frontEnd(const std::string &query) {
    auto parsed = parse(query);
    if (!parsed) return std::string(errorKindName(parsed.error().kind)) + " " + parsed.error().detail;
    auto checked = check(*parsed.value());
    if (!checked) return std::string(errorKindName(checked.error().kind)) + " " + checked.error().detail;
    return "";
}

TEST(CypherTckFrontEnd, CompileTimeOutcomesMatchTheKit) {
    const std::filesystem::path root = KORVE_TCK_FEATURES_DIR;
    if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no TCK features at " << root;
    int queries = 0, expectedErrors = 0, failures = 0;
    std::ostringstream report;
    for (const tck::Feature &feature : tck::loadFeatures(root)) {
        for (const tck::Scenario &scenario : feature.scenarios) {
            Expectation expect = expectationOf(scenario);
            for (const tck::Step &step : scenario.steps) {
                if (!step.docString || step.text.find("execut") == std::string::npos) continue;
                bool judged = step.text.find("executing query") != std::string::npos;
                ++queries;
                std::string got = frontEnd(*step.docString);
                std::string want;
                if (judged && !expect.kind.empty()) {
                    ++expectedErrors;
                    if (kRuntimeDetails.count(expect.detail)) continue;
                    want = expect.kind + " " + expect.detail;
                }
                if (got == want) continue;
                if (++failures <= 20)
                    report << tck::scenarioId(feature, scenario) << ": expected '" << want << "', got '" << got
                           << "'\n";
            }
        }
    }
    EXPECT_EQ(failures, 0) << failures << " of " << queries << " queries (" << expectedErrors
                           << " expecting a compile-time error):\n"
                           << report.str();
    EXPECT_GT(expectedErrors, 0);
}

}  // namespace
