// Runs every case of tests/executor/cases/*.cases as its own test.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "query_cases.h"

namespace {

// Turns each case loaded from the case folder into a separate GoogleTest test. allCases runs while
// tests are being registered, before any test body, and KORVE_SOURCE_DIR overrides the built-in
// source directory.
std::vector<korvetest::QueryCase> allCases() {
    const char *src = std::getenv("KORVE_SOURCE_DIR");
    std::string folder = std::string(src ? src : KORVE_DEFAULT_SOURCE_DIR) + "/tests/executor/cases";
    return korvetest::loadQueryCases(folder);
}

class QueryCases : public ::testing::TestWithParam<korvetest::QueryCase> {};

TEST_P(QueryCases, Run) { korvetest::runQueryCase(GetParam()); }

std::string caseName(const ::testing::TestParamInfo<korvetest::QueryCase> &info) {
    std::string name = info.param.file.substr(0, info.param.file.find('.')) + "_" + info.param.name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    // The index keeps names unique when different characters become the same underscore: "a-b" and
    // "a b" both give "a_b".
    return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Executor, QueryCases, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
