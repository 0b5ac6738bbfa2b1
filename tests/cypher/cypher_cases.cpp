// Runs the Cypher front end's cases (cases/*.cases).  A case is one or more
// lines of query text followed by its expectation:
//   => text      parse.cases: the tree's text form; semantic.cases: the
//                variables in scope after each clause ("a:node b:value | ...")
//   !! Kind Detail Position [Status]   the error: kind name, detail code
//                ("-" for none), byte offset ("-" to not check it) and,
//                when given, the v1 status code
// Blank lines and lines starting with '#' separate cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cypher/parse.h"
#include "cypher/semantic.h"

namespace {

using namespace korve::cypher;

struct Case {
    std::string file;
    int line = 0;
    std::string query;
    std::string expect;  // after "=> " or "!! "
    bool error = false;
};

std::vector<Case> loadCases(const std::string &name) {
    std::vector<Case> cases;
    std::ifstream in(std::filesystem::path(KORVE_CYPHER_CASES) / name);
    EXPECT_TRUE(in.good()) << "cannot read " << name;
    std::string line, query;
    int lineNo = 0, start = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.rfind("=> ", 0) == 0 || line.rfind("!! ", 0) == 0) {
            EXPECT_FALSE(query.empty()) << name << ":" << lineNo << ": expectation without a query";
            query.pop_back();  // the last newline
            cases.push_back(Case{name, start, query, line.substr(3), line[0] == '!'});
            query.clear();
        } else if (line.empty() || line[0] == '#') {
            EXPECT_TRUE(query.empty()) << name << ":" << lineNo << ": query without an expectation";
            query.clear();
        } else {
            if (query.empty()) start = lineNo;
            query += line + "\n";
        }
    }
    EXPECT_TRUE(query.empty()) << name << ": query without an expectation at the end";
    return cases;
}


std::string describe(const KorveError &e) {
    return std::string(errorKindName(e.kind)) + " " + (e.detail.empty() ? "-" : e.detail) + " " +
           std::to_string(e.position) + " " + std::to_string(e.status);
}

// Compares "Kind Detail Position [Status]"; "-" leaves the position unchecked.
bool errorMatches(const std::string &expect, const KorveError &e) {
    std::istringstream words(expect);
    std::string kind, detail, position, status;
    words >> kind >> detail >> position >> status;
    if (kind != errorKindName(e.kind)) return false;
    if (detail != (e.detail.empty() ? "-" : e.detail)) return false;
    if (!status.empty() && status != std::to_string(e.status)) return false;
    return position == "-" || position == std::to_string(e.position);
}

// Parses (and for semantic cases checks) one case; returns what it gave.
template <class Run>
void runCases(const std::string &file, Run run) {
    for (const Case &c : loadCases(file)) {
        SCOPED_TRACE(c.file + ":" + std::to_string(c.line) + ": " + c.query);
        KorveError error;
        std::string text;
        bool ok = run(c.query, text, error);
        if (c.error) {
            if (ok) ADD_FAILURE() << "accepted, expected " << c.expect << "; got " << text;
            else if (!errorMatches(c.expect, error))
                ADD_FAILURE() << "expected " << c.expect << ", got " << describe(error) << " (" << error.message << ")";
            else EXPECT_FALSE(error.message.empty());
        } else if (!ok) {
            ADD_FAILURE() << "rejected: " << describe(error) << " (" << error.message << ")";
        } else {
            EXPECT_EQ(text, c.expect);
        }
    }
}

TEST(CypherCases, Parse) {
    runCases("parse.cases", [](const std::string &query, std::string &text, KorveError &error) {
        auto parsed = parse(query);
        if (!parsed) {
            error = parsed.error();
            return false;
        }
        text = dump(*parsed.value());
        return true;
    });
}

TEST(CypherCases, Semantic) {
    runCases("semantic.cases", [](const std::string &query, std::string &text, KorveError &error) {
        auto parsed = parse(query);
        if (!parsed) {
            error = parsed.error();
            return false;
        }
        auto checked = check(*parsed.value());
        if (!checked) {
            error = checked.error();
            return false;
        }
        text = dumpScopes(*parsed.value(), checked.value());
        return true;
    });
}

}  // namespace
