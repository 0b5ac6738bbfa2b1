// The binary encoding: every type round-trips, and damaged bytes are refused.
#include "temporal/codec.h"
#include "temporal/operations.h"

#include <gtest/gtest.h>

namespace korve::temporal {
namespace {

Value parsed(Type t, const char *text) { return parse(t, text); }

// The values are written back to back into one buffer without separators, so decode must consume
// exactly the bytes of one value; one too many or too few would spoil the next. The
// 2017-10-29T02:30 row falls in the hour that Stockholm passes through twice, so its offset must
// survive beside the zone name.
TEST(TemporalCodec, EveryTypeRoundTripsWithItsZone) {
    const Value values[] = {
        parsed(Type::Date, "1984-10-11"),
        parsed(Type::Date, "-999999999-01-01"),
        parsed(Type::Date, "+999999999-12-31"),
        parsed(Type::LocalTime, "23:59:59.999999999"),
        parsed(Type::Time, "12:31:14.645876123-02:05:07"),
        parsed(Type::LocalDateTime, "2015-07-21T21:40:32.142"),
        parsed(Type::DateTime, "2017-10-29T02:30:00+01:00[Europe/Stockholm]"),
        parsed(Type::DateTime, "1984-10-11T12:31:14.645876123+01:00"),
        parsed(Type::Duration, "P-12Y5M-14DT16H-0.000000001S"),
        Value(Duration{INT64_MAX, INT64_MIN, INT64_MAX, 999'999'999}),
    };
    std::string bytes;
    for (const Value &v : values) encode(v, bytes);
    // The view points into bytes, so nothing may be appended to bytes from here on.
    std::string_view in = bytes;
    for (const Value &v : values) {
        // decode moves the front of the view past what it read, which is why this loop must follow
        // the encoding order.
        const Value back = decode(in);
        EXPECT_EQ(toString(back), toString(v));
        EXPECT_EQ(orderCompare(back, v), 0) << toString(v);
    }
    EXPECT_TRUE(in.empty());
}

TEST(TemporalCodec, DamagedBytesAreRefusedAndLeaveTheInput) {
    std::string good;
    encode(parsed(Type::DateTime, "2017-08-08T12:31:14+02:00[Europe/Stockholm]"), good);
    std::string unknownZone;
    encode(parsed(Type::DateTime, "2017-08-08T12:31:14+02:00[Europe/Stockholm]"), unknownZone);
    // The replacement has nine letters like the original, so the encoded size stays the same and
    // only the zone lookup can fail.
    unknownZone.replace(unknownZone.find("Stockholm"), 9, "Atlantisx");
    const struct {
        std::string bytes;
        ErrorKind kind;
    } cases[] = {
        {"", ErrorKind::Corrupt},
        {std::string(1, '\x09'), ErrorKind::Corrupt},                   // no such type
        {good.substr(0, good.size() - 3), ErrorKind::Corrupt},          // cut in the zone name
        {std::string("\x01\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12), ErrorKind::Corrupt}, // endless varint
        {std::string("\x01\x80\x80\x80\x80\x80\x80\x80\x02", 9), ErrorKind::Corrupt}, // time past midnight
        {unknownZone, ErrorKind::UnknownZone},
    };
    for (const auto &c : cases) {
        std::string_view in = c.bytes;
        try {
            decode(in);
            ADD_FAILURE() << "decoded damaged bytes of size " << c.bytes.size();
        } catch (const TemporalError &e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
        }
        // Checked after the throw: a failed decode must leave the view at its full length.
        EXPECT_EQ(in.size(), c.bytes.size());
    }
}

} // namespace
} // namespace korve::temporal
