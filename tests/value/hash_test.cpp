// Value hashes agree with equivalence (the global sort order's equality):
// DISTINCT and grouping by hash would otherwise split one group in two.
#include "value/hash.h"

#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "value/functions.h"

namespace korve {
namespace {

Value call(const char *function, const char *text) {
    FunctionContext ctx;
    return findFunction(function)->call({Value::string(text)}, ctx);
}

Map entries(std::initializer_list<std::pair<const char *, Value>> kvs) {
    Map m;
    for (const auto &[k, v] : kvs) m.push_back(MapEntry{k, v});
    return m;
}

// Values with several spellings of equal ones among them.
std::vector<Value> pool() {
    std::vector<Value> out = {
        Value::null(), Value::boolean(true), Value::boolean(false), Value::integer(0), Value::real(0.0),
        Value::real(-0.0), Value::integer(1), Value::real(1.0), Value::real(1.5), Value::integer(-7),
        Value::integer(INT64_MAX), Value::real(9223372036854775807.0), Value::integer(9007199254740992),
        Value::real(9007199254740992.0), Value::integer(9007199254740993), Value::real(std::nan("")),
        Value::real(-std::nan("")), Value::real(INFINITY), Value::string(""), Value::string("1"),
        Value::string("a"), call("date", "2015-07-21"), call("date", "2015-07-22"),
        call("datetime", "2015-07-21T21:40:32+01:00"), call("datetime", "2015-07-21T20:40:32Z"),
        call("time", "21:40:32+01:00"), call("time", "21:40:32+01:00"), call("localtime", "21:40"),
        call("duration", "P1D"), call("duration", "PT24H"), call("duration", "P1D"),
    };
    std::vector<Value> lists;
    for (size_t i = 0; i + 1 < out.size(); i += 2) lists.push_back(Value::list({out[i], out[i + 1]}));
    lists.push_back(Value::list({}));
    lists.push_back(Value::list({Value::integer(1), Value::list({Value::real(2.0)})}));
    lists.push_back(Value::list({Value::real(1.0), Value::list({Value::integer(2)})}));
    out.insert(out.end(), lists.begin(), lists.end());
    out.push_back(Value::map(entries({{"a", Value::integer(1)}, {"b", Value::string("x")}})));
    out.push_back(Value::map(entries({{"b", Value::string("x")}, {"a", Value::real(1.0)}})));
    out.push_back(Value::map(entries({{"a", Value::integer(1)}})));
    out.push_back(Value::map({}));
    return out;
}

TEST(ValueHash, EquivalentValuesHashAlikeAndOthersSpreadOut) {
    std::vector<Value> values = pool();
    std::vector<size_t> classes;  // a representative's index per equivalence class
    std::set<size_t> classHashes;
    for (size_t i = 0; i < values.size(); i++) {
        bool known = false;
        for (size_t j = 0; j < values.size(); j++) {
            if (!equivalent(values[i], values[j])) continue;
            EXPECT_EQ(hashValue(values[i]), hashValue(values[j])) << "values " << i << " and " << j;
            known = known || j < i;
        }
        if (!known) classHashes.insert(hashValue(values[i]));
        if (!known) classes.push_back(i);
    }
    // A hash that gave every value the same number would pass the loop above.
    // One pair may share: the two date-times of one instant in other zones
    // are not equivalent, yet hash by the instant alone.
    EXPECT_GE(classHashes.size(), classes.size() - 1);
}

}  // namespace
}  // namespace korve
