// =~ on texts and patterns that make a backtracking matcher run away.
#include "value/regex.h"

#include <gtest/gtest.h>

#include "foundation/error.h"

namespace korve {
namespace {

TEST(Regex, LongTextsDoNotExhaustTheStack) {
    // A recursive matcher needs a stack frame per repetition here.
    std::string text(200000, 'a');
    EXPECT_TRUE(regexMatches(text, "(a|b)*"));
    EXPECT_FALSE(regexMatches(text + "c", "(a|b)*"));
}

TEST(Regex, CatastrophicBacktrackingStopsWithAnArgumentError) {
    try {
        regexMatches(std::string(40, 'x'), "(x+x+)+[^x]");
        FAIL() << "expected the match limit";
    } catch (const KorveError &e) {
        EXPECT_EQ(e.kind, ErrorKind::Argument);
        EXPECT_EQ(e.detail, "InvalidArgumentValue");
    }
}

}  // namespace
}  // namespace korve
