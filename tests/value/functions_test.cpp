// The function registry: every table's names are lower case and unique, so
// that a lookup in any case finds the one function of that name.
#include "value/functions.h"

#include <cctype>
#include <set>

#include <gtest/gtest.h>

namespace korve {
namespace {

TEST(FunctionRegistry, NamesAreLowerCaseUniqueAndFoundInAnyCase) {
    std::set<std::string> seen;
    for (auto table : {scalarFunctions, graphFunctions, temporalFunctions})
        for (const Function &f : table()) {
            SCOPED_TRACE(f.name);
            EXPECT_TRUE(seen.insert(f.name).second) << "registered twice";
            std::string upper;
            for (char c : f.name) {
                EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c)));
                upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            EXPECT_TRUE(f.maxArgs == -1 || f.minArgs <= f.maxArgs);
            EXPECT_TRUE(f.call);
            const Function *found = findFunction(upper);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->name, f.name);
        }
    EXPECT_EQ(findFunction("nosuchfunction"), nullptr);
}

}  // namespace
}  // namespace korve
