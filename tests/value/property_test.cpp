// Conversion between engine values and stored property records.
#include "value/property.h"

#include <limits>

#include <gtest/gtest.h>

#include "foundation/zmalloc.h"
#include "temporal/operations.h"
#include "test_support.h"

namespace korve {
namespace {

Value I(int64_t i) { return Value::integer(i); }
Value F(double d) { return Value::real(d); }
Value S(std::string s) { return Value::string(std::move(s)); }
Value L(List items) { return Value::list(std::move(items)); }
Value T(temporal::Type type, const char *text) { return Value::temporal(temporal::parse(type, text)); }

// One row of the round trip. value and readBack differ only where storing changes the kind of
// something: [1, 2.5] is stored as a float array and so reads back as [1.0, 2.5].
struct StoreCase {
    const char *what;
    Value value;
    DataType storedAs;
    Value readBack;  // what the stored record reads as
};

TEST(PropertyConversion, ValuesRoundTripThroughTheStoredKinds) {
    // Taken before anything is allocated. The inner block makes the cases, the records and the
    // values read back go out of scope before expectBalanced compares, so only real leaks are left
    // to count.
    korvetest::MemoryBaseline memory;
    {
        // 2^40 needs more than 32 bits but is exact in a double, so this case tests the integer
        // width alone; 2^53 + 1 is the one that catches a detour through double.
        const int64_t beyond = int64_t{1} << 40;
        const StoreCase cases[] = {
            {"int", I(-7), VO_INT, I(-7)},
            {"32-bit bounds", I(INT32_MIN), VO_INT, I(INT32_MIN)},
            {"beyond 32 bits", I(beyond), VO_INT, I(beyond)},
            {"2^53 + 1, which a double rounds", I((int64_t{1} << 53) + 1), VO_INT, I((int64_t{1} << 53) + 1)},
            {"64-bit bounds", I(INT64_MIN), VO_INT, I(INT64_MIN)},
            {"largest", I(INT64_MAX), VO_INT, I(INT64_MAX)},
            {"float", F(2.5), VO_FLOAT, F(2.5)},
            {"bool", Value::boolean(true), VO_BOOL, Value::boolean(true)},
            {"string with a zero byte", S(std::string("a\0b", 3)), VO_STRING, S(std::string("a\0b", 3))},
            {"empty list", L({}), VO_INT_ARRY, L({})},
            {"int list", L({I(2), I(1)}), VO_INT_ARRY, L({I(2), I(1)})},
            {"mixed numbers", L({I(1), F(2.5)}), VO_FLOAT_ARRY, L({F(1.0), F(2.5)})},
            {"ints beyond 32 bits stay ints", L({I(1), I(beyond), I(INT64_MIN)}), VO_INT_ARRY,
             L({I(1), I(beyond), I(INT64_MIN)})},
            {"strings", L({S("x"), S("")}), VO_STRING_ARRY, L({S("x"), S("")})},
            {"date", T(temporal::Type::Date, "-0044-03-15"), VO_TEMPORAL, T(temporal::Type::Date, "-0044-03-15")},
            {"time with offset", T(temporal::Type::Time, "12:00:00.000000001-08:00"), VO_TEMPORAL,
             T(temporal::Type::Time, "12:00:00.000000001-08:00")},
            {"date-time in a region", T(temporal::Type::DateTime, "2024-10-27T02:30+01:00[Europe/Berlin]"),
             VO_TEMPORAL, T(temporal::Type::DateTime, "2024-10-27T02:30+01:00[Europe/Berlin]")},
            {"duration", T(temporal::Type::Duration, "-P1Y2M3DT4.5S"), VO_TEMPORAL,
             T(temporal::Type::Duration, "-P1Y2M3DT4.5S")},
            {"dates", L({T(temporal::Type::Date, "2024-01-31"), T(temporal::Type::Date, "1900-02-28")}),
             VO_TEMPORAL_ARRY, L({T(temporal::Type::Date, "2024-01-31"), T(temporal::Type::Date, "1900-02-28")})},
        };
        // One key serves every case. The records only borrow it: each is released at the end of
        // its turn of the loop while the key lives on, and the test frees it once after the last.
        sds key = sdsnew("k");
        for (const StoreCase &c : cases) {
            Expected<PropertyPtr> stored = toProperty(key, c.value);
            // Fatal, since the lines below read the record that only a successful conversion has.
            ASSERT_TRUE(stored.ok()) << c.what;
            EXPECT_EQ(stored.value()->type, c.storedAs) << c.what;
            // Compares the pointers, not the characters: the record must carry the very key it was
            // given rather than a copy.
            EXPECT_EQ(stored.value()->key, key) << c.what;
            Value back = fromProperty(stored.value().get());
            // The kind is checked apart from equality, because an integer and a float of the same
            // number can be equal and a changed kind would then go unnoticed.
            EXPECT_EQ(back.kind(), c.readBack.kind()) << c.what;
            EXPECT_EQ(equals(back, c.readBack), Tri::True) << c.what;
            if (back.isTemporal())  // the zone and offset survive too, not only the instant
                EXPECT_EQ(temporal::toString(back.asTemporal()), temporal::toString(c.readBack.asTemporal()))
                    << c.what;
        }
        sdsfree(key);
    }
    memory.expectBalanced();
}

TEST(PropertyConversion, RefusesWhatTheStoreCannotHold) {
    korvetest::MemoryBaseline memory;
    {
        // Besides null and maps, these are lists that no single array kind fits: with a null, a
        // nested list, booleans, strings beside numbers, or two temporal types. Mixing integers
        // and floats is not among them, as the round trip above shows.
        const Value refused[] = {
            Value::null(),
            Value::map({{"a", I(1)}}),
            L({I(1), Value::null()}),
            L({L({I(1)})}),
            L({S("a"), I(1)}),
            L({Value::boolean(true)}),
            L({Value::temporal(temporal::Date{1}), Value::temporal(temporal::LocalTime{1})}),
            L({Value::temporal(temporal::Date{1}), I(1)}),
        };
        for (const Value &v : refused) {
            // A refused value yields no record, so no key is needed here and none has to be freed.
            Expected<PropertyPtr> stored = toProperty(nullptr, v);
            ASSERT_FALSE(stored.ok());
            EXPECT_EQ(stored.error().kind, ErrorKind::Type);
            // Checks only a fragment of the message, so the wording around it may change freely.
            EXPECT_NE(stored.error().message.find("cannot be stored"), std::string::npos);
        }
    }
    memory.expectBalanced();
}

// Covers three ways a record can lack a value: no record at all, a string record with null text,
// and a placeholder that has a key and a declared type only. Each must read as null rather than be
// dereferenced.
TEST(PropertyConversion, RecordsWithoutAValueReadAsNull) {
    EXPECT_TRUE(fromProperty(nullptr).isNull());
    PropertyPtr noText(pkvCreateStr(nullptr, nullptr));
    EXPECT_TRUE(fromProperty(noText.get()).isNull());
    PropertyPtr placeholder(pkvCreatePlaceholder(nullptr, "city", VO_STRING));
    EXPECT_TRUE(fromProperty(placeholder.get()).isNull());

    // Array strings without text read as null elements.
    sds *strs = static_cast<sds *>(zmalloc(2 * sizeof(sds)));
    strs[0] = sdsnew("a");
    strs[1] = nullptr;
    // The record takes over the array and its strings, so the test frees neither; that is why they
    // come from zmalloc and sdsnew.
    PropertyPtr arr(pkvCreateStrArray(nullptr, strs, 2));
    Value v = fromProperty(arr.get());
    // Fatal, because the next two lines index into the list.
    ASSERT_EQ(v.asList().size(), 2u);
    EXPECT_EQ(v.asList()[0].asString(), "a");
    EXPECT_TRUE(v.asList()[1].isNull());
}

}  // namespace
}  // namespace korve
