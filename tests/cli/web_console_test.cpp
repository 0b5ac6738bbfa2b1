// The browser console (web/console.js) cannot include the status header, so
// it carries its own copy of the status names and counter labels.  These
// tests read the script and hold the copies to the console client's.
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "cli_test_util.h"
#include "foundation/status.h"
#include "test_support.h"

namespace {

std::string consoleScript() {
    const char *src = std::getenv("KORVE_SOURCE_DIR");
    return korvetest::readFile(std::string(src ? src : KORVE_DEFAULT_SOURCE_DIR) + "/web/console.js");
}

// The entries of the array literal "const <name> = [...];" in the script:
// each null (nullopt) or a single-quoted string.  Fails the test when the
// literal is missing or holds anything else.
std::vector<std::optional<std::string>> arrayLiteral(const std::string &js, const std::string &name) {
    const std::string opening = "const " + name + " = [";
    size_t start = js.find(opening);
    size_t end = start == std::string::npos ? start : js.find("];", start);
    if (end == std::string::npos) {
        ADD_FAILURE() << "no array " << name << " in web/console.js";
        return {};
    }
    std::string body = js.substr(start + opening.size(), end - start - opening.size());
    const std::regex entry(R"(null|'([^'\\]*)')");
    std::vector<std::optional<std::string>> entries;
    for (std::sregex_iterator it(body.begin(), body.end(), entry), last; it != last; ++it) {
        if ((*it)[1].matched) entries.emplace_back((*it)[1].str());
        else entries.emplace_back(std::nullopt);
    }
    std::string rest = std::regex_replace(body, entry, "");
    EXPECT_EQ(rest.find_first_not_of(", \n"), std::string::npos)
        << name << " holds something other than null and quoted names: " << rest;
    return entries;
}

TEST(WebConsole, StatusNamesMatchTheServers) {
    std::string js = consoleScript();
    ASSERT_FALSE(js.empty()) << "web/console.js not found";
    auto names = arrayLiteral(js, "STATUS_NAMES");
    // Index 0 and every index past the end show as "(null)" on the page, as
    // statusCodeName's NULL does in the console client.
    ASSERT_EQ(names.size(), static_cast<size_t>(STATUS_CODE_MAX) + 1);
    for (int code = 0; code <= STATUS_CODE_MAX; code++) {
        SCOPED_TRACE(code);
        const char *expected = statusCodeName(code);
        if (expected == nullptr) EXPECT_EQ(names[code], std::nullopt);
        else EXPECT_EQ(names[code], std::string(expected));
    }
}

TEST(WebConsole, CounterLabelsMatchTheStatusLine) {
    std::string js = consoleScript();
    ASSERT_FALSE(js.empty()) << "web/console.js not found";
    auto labels = arrayLiteral(js, "COUNTER_LABELS");

    // The labels of the console client's status line, after status and cursor.
    sds fields[10];
    for (int i = 0; i < 10; i++) fields[i] = sdscatprintf(sdsempty(), "%d", i);
    clitest::MemoryOut out;
    korvecli::printInfo(out.file(), fields);
    for (sds f : fields) sdsfree(f);
    std::string line = out.text();
    std::vector<std::string> printed;
    const std::regex label(R"((?:^|,)([a-z ]+):)");
    for (std::sregex_iterator it(line.begin(), line.end(), label), last; it != last; ++it)
        printed.push_back((*it)[1].str());
    ASSERT_EQ(printed.size(), 9u) << line;
    EXPECT_EQ(printed[0], "status");
    EXPECT_EQ(printed[1], "cursor");

    std::vector<std::optional<std::string>> expected(printed.begin() + 2, printed.end());
    EXPECT_EQ(labels, expected);
}

}  // namespace
