// Texts past the longest a string operation makes fail with a Limit error
// before they are allocated.
#include <gtest/gtest.h>

#include "value/functions.h"
#include "value/operators.h"
#include "value/value_error.h"

namespace korve {
namespace {

ErrorKind kindOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const KorveError &e) {
        return e.kind;
    }
    return ErrorKind::Database;  // no error: never what a case expects
}

TEST(TextLimit, ReplaceAndConcatenationStopAtTheLimit) {
    const Function *replace = findFunction("replace");
    FunctionContext ctx;
    Value big = Value::string(std::string(maxTextBytes / 16, 'b'));
    // 17 insertions of a sixteenth of the limit, with and without a search text.
    EXPECT_EQ(kindOf([&] { replace->call({Value::string(std::string(16, 'a')), Value::string(""), big}, ctx); }),
              ErrorKind::Limit);
    EXPECT_EQ(kindOf([&] { replace->call({Value::string(std::string(17, 'a')), Value::string("a"), big}, ctx); }),
              ErrorKind::Limit);
    Value made = replace->call({Value::string(std::string(3, 'a')), Value::string("a"), big}, ctx);
    EXPECT_EQ(made.asString().size(), 3 * big.asString().size());

    // One byte over: the check comes before the text is made.
    Value half = Value::string(std::string(maxTextBytes / 2, 'x'));
    EXPECT_EQ(kindOf([&] { add(half, add(half, Value::string("y"))); }), ErrorKind::Limit);
    EXPECT_EQ(kindOf([&] { add(Value::integer(7), add(half, half)); }), ErrorKind::Limit);
}

}  // namespace
}  // namespace korve
