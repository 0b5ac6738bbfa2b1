// temporal: Cypher's date, time, date-time and duration values as plain
// value types, with the one error type their operations throw.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <variant>

namespace date {
class time_zone;
}

namespace korve::temporal {

enum class ErrorKind : uint8_t {
    Syntax,       // a string that is not a temporal value of the asked type
    InvalidValue, // a component out of range, a wrong or missing map entry
    UnknownZone,  // a zone name the tz database does not know
    Overflow,     // a result outside the representable range
    Corrupt,      // stored bytes that are not an encoded value
};

// What every temporal operation throws when it fails.
class TemporalError : public std::exception {
public:
    TemporalError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    ErrorKind kind() const { return kind_; }
    const char *what() const noexcept override { return message_.c_str(); }
    const std::string &message() const { return message_; }

private:
    ErrorKind kind_;
    std::string message_;
};

inline constexpr int64_t NANOS_PER_SECOND = 1'000'000'000;
inline constexpr int64_t SECONDS_PER_DAY = 86'400;
inline constexpr int64_t NANOS_PER_DAY = SECONDS_PER_DAY * NANOS_PER_SECOND;
// Years -999,999,999 to +999,999,999, as Cypher allows.
inline constexpr int64_t MIN_YEAR = -999'999'999;
inline constexpr int64_t MAX_YEAR = 999'999'999;

// A zone: a fixed offset, or a region of the tz database (which owns it for
// the life of the process; the pointer is never freed).
struct Zone {
    const date::time_zone *region = nullptr; // nullptr: the fixed offset below
    int32_t fixedOffset = 0;                  // seconds east of UTC

    bool isRegion() const { return region != nullptr; }
    bool operator==(const Zone &o) const {
        return region == o.region && (region != nullptr || fixedOffset == o.fixedOffset);
    }
};

struct Date {
    int64_t epochDay = 0; // days since 1970-01-01
    bool operator==(const Date &) const = default;
};

struct LocalTime {
    int64_t nanoOfDay = 0; // 0 .. NANOS_PER_DAY - 1
    bool operator==(const LocalTime &) const = default;
};

struct Time {
    int64_t nanoOfDay = 0;
    int32_t offsetSeconds = 0;
};

struct LocalDateTime {
    int64_t epochDay = 0;
    int64_t nanoOfDay = 0;
    bool operator==(const LocalDateTime &) const = default;
};

// An instant with the zone it is seen in; offsetSeconds is the zone's
// offset at that instant.
struct DateTime {
    int64_t epochSecond = 0; // UTC
    int32_t nano = 0;        // 0 .. 999,999,999
    int32_t offsetSeconds = 0;
    Zone zone;
};

// Months, days and seconds stay apart: a month or a day has no fixed length.
// nanos is 0 .. 999,999,999 and adds to seconds.
struct Duration {
    int64_t months = 0;
    int64_t days = 0;
    int64_t seconds = 0;
    int32_t nanos = 0;
    bool operator==(const Duration &) const = default;
};

// Any temporal value; the order of the alternatives is part of the binary
// encoding and of the global sort order, so it never changes.
using Value = std::variant<Date, LocalTime, Time, LocalDateTime, DateTime, Duration>;

enum class Type : uint8_t { Date, LocalTime, Time, LocalDateTime, DateTime, Duration };

inline Type typeOf(const Value &v) { return static_cast<Type>(v.index()); }

// The function name of a type ("date", "localtime", ...).  Cannot fail.
const char *typeName(Type t);

} // namespace korve::temporal
