// Components, equality and order of temporal values.
#include "temporal/calendar.h"
#include "temporal/operations.h"
#include "temporal/parts.h"
#include "temporal/zone.h"

#include <tuple>

namespace korve::temporal {

namespace {

// Reads named components out of temporal values and compares two of them. component() asks the
// date, time and zone readers in that order; a reader returns nullopt for a name it does not know,
// which hands the question on, and a name that stays unanswered becomes InvalidValue. equals(),
// compare() and orderCompare() share chrono(), which needs both values to hold the same type, so
// they test the variant index first and deal with durations themselves.
std::optional<Component> dateComponent(int64_t epochDay, std::string_view n) {
    const CivilDate c = civilFromDays(epochDay);
    const int quarter = (c.month - 1) / 3 + 1;
    if (sameName(n, "year")) return c.year;
    if (sameName(n, "quarter")) return int64_t{quarter};
    if (sameName(n, "month")) return int64_t{c.month};
    // An ISO week can belong to the neighbouring year: 2021-01-01 lies in week 53 of weekYear
    // 2020, so week pairs with weekYear, not with year.
    if (sameName(n, "week")) return int64_t{isoWeekOf(epochDay).week};
    if (sameName(n, "weekYear")) return isoWeekOf(epochDay).weekYear;
    if (sameName(n, "dayOfQuarter") || sameName(n, "quarterDay")) return epochDay - quarterStart(c.year, quarter) + 1;
    if (sameName(n, "day")) return int64_t{c.day};
    if (sameName(n, "ordinalDay")) return epochDay - daysFromCivil(c.year, 1, 1) + 1;
    if (sameName(n, "dayOfWeek") || sameName(n, "weekDay")) return int64_t{dayOfWeek(epochDay)};
    return std::nullopt;
}

std::optional<Component> timeComponent(int64_t nanoOfDay, std::string_view n) {
    const int64_t secs = nanoOfDay / NANOS_PER_SECOND, nano = nanoOfDay % NANOS_PER_SECOND;
    if (sameName(n, "hour")) return secs / 3600;
    if (sameName(n, "minute")) return secs / 60 % 60;
    if (sameName(n, "second")) return secs % 60;
    // Each sub-second name reads the whole fraction in its own unit, not a group of three digits:
    // .645876123 gives 645, 645876 and 645876123.
    if (sameName(n, "millisecond")) return nano / 1'000'000;
    if (sameName(n, "microsecond")) return nano / 1'000;
    if (sameName(n, "nanosecond")) return nano;
    return std::nullopt;
}

std::optional<Component> zoneComponent(const Zone &zone, int32_t offset, std::string_view n) {
    if (sameName(n, "timezone")) return zone.isRegion() ? zoneName(zone) : formatOffset(offset);
    if (sameName(n, "offset")) return formatOffset(offset);
    if (sameName(n, "offsetMinutes")) return int64_t{offset / 60};
    if (sameName(n, "offsetSeconds")) return int64_t{offset};
    return std::nullopt;
}

// Plain names give the total of their own group, names with Of the remainder: 14 months are years
// 1, quarters 4, monthsOfYear 2 and quartersOfYear 0. Months, days and seconds are not converted
// into each other, as a month or a day has no fixed length.
std::optional<Component> durationComponent(const Duration &d, std::string_view n) {
    // Seconds times 10^9 leaves the int64 range at about 9.2 billion seconds, so the product is
    // held in 128 bits and checked() narrows it.
    const __int128 nanos = static_cast<__int128>(d.seconds) * NANOS_PER_SECOND + d.nanos;
    if (sameName(n, "years")) return d.months / 12;
    if (sameName(n, "quarters")) return d.months / 3;
    if (sameName(n, "months")) return d.months;
    if (sameName(n, "weeks")) return d.days / 7;
    if (sameName(n, "days")) return d.days;
    if (sameName(n, "hours")) return d.seconds / 3600;
    if (sameName(n, "minutes")) return d.seconds / 60;
    if (sameName(n, "seconds")) return d.seconds;
    auto checked = [](__int128 v) {
        if (v > INT64_MAX || v < INT64_MIN) throw TemporalError(ErrorKind::Overflow, "duration component out of range");
        return static_cast<int64_t>(v);
    };
    if (sameName(n, "milliseconds")) return checked(nanos / 1'000'000);
    if (sameName(n, "microseconds")) return checked(nanos / 1'000);
    if (sameName(n, "nanoseconds")) return checked(nanos);
    if (sameName(n, "quartersOfYear")) return d.months % 12 / 3;
    if (sameName(n, "monthsOfQuarter")) return d.months % 3;
    if (sameName(n, "monthsOfYear")) return d.months % 12;
    if (sameName(n, "daysOfWeek")) return d.days % 7;
    if (sameName(n, "minutesOfHour")) return d.seconds / 60 % 60;
    if (sameName(n, "secondsOfMinute")) return d.seconds % 60;
    if (sameName(n, "millisecondsOfSecond")) return int64_t{d.nanos / 1'000'000};
    if (sameName(n, "microsecondsOfSecond")) return int64_t{d.nanos / 1'000};
    if (sameName(n, "nanosecondsOfSecond")) return int64_t{d.nanos};
    return std::nullopt;
}

// Time: the instant of its time of day on a common date.
__int128 timeInstant(const Time &t) { return static_cast<__int128>(t.nanoOfDay) - static_cast<__int128>(t.offsetSeconds) * NANOS_PER_SECOND; }

// Needs only operator<, so it serves plain numbers and std::tie tuples alike.
template <class T> int sign(const T &a, const T &b) { return a < b ? -1 : (b < a ? 1 : 0); }

// -1/0/1 chronologically for two values of one non-duration type.
int chrono(const Value &a, const Value &b) {
    switch (typeOf(a)) {
    case Type::Date: return sign(std::get<Date>(a).epochDay, std::get<Date>(b).epochDay);
    case Type::LocalTime: return sign(std::get<LocalTime>(a).nanoOfDay, std::get<LocalTime>(b).nanoOfDay);
    // 12:00+01:00 and 11:00Z give the same number and so compare equal; 00:30+01:00 gives minus 30
    // minutes and is not wrapped into the day before.
    case Type::Time: return sign(timeInstant(std::get<Time>(a)), timeInstant(std::get<Time>(b)));
    case Type::LocalDateTime: {
        const auto &x = std::get<LocalDateTime>(a), &y = std::get<LocalDateTime>(b);
        return sign(std::tie(x.epochDay, x.nanoOfDay), std::tie(y.epochDay, y.nanoOfDay));
    }
    case Type::DateTime: {
        const auto &x = std::get<DateTime>(a), &y = std::get<DateTime>(b);
        // Offset and zone stay out, so one instant seen in two zones yields 0.
        return sign(std::tie(x.epochSecond, x.nano), std::tie(y.epochSecond, y.nano));
    }
    case Type::Duration: break;
    }
    return 0;
}

} // namespace

Component component(const Value &v, std::string_view name) {
    std::optional<Component> c;
    if (const auto *d = std::get_if<Duration>(&v)) {
        c = durationComponent(*d, name);
    } else {
        const Parts p = partsOf(v);
        if (p.epochDay) c = dateComponent(*p.epochDay, name);
        if (!c && p.nanoOfDay) c = timeComponent(*p.nanoOfDay, name);
        if (!c && p.zone) c = zoneComponent(*p.zone, p.offset, name);
        if (!c && typeOf(v) == Type::DateTime) {
            const auto &dt = std::get<DateTime>(v);
            if (sameName(name, "epochSeconds")) c = dt.epochSecond;
            // With nano counted upward from the second, the sum holds before 1970 too: second -1
            // and nano 999,000,000 give -1000 + 999 = -1.
            if (sameName(name, "epochMillis")) c = addExact(mulExact(dt.epochSecond, 1000), dt.nano / 1'000'000);
        }
    }
    if (!c) throw TemporalError(ErrorKind::InvalidValue, std::string("a ") + typeName(typeOf(v)) + " has no component '" + std::string(name) + "'");
    return *c;
}

bool equals(const Value &a, const Value &b) {
    if (a.index() != b.index()) return false;
    if (typeOf(a) == Type::Duration) return std::get<Duration>(a) == std::get<Duration>(b);
    return chrono(a, b) == 0;
}

std::optional<int> compare(const Value &a, const Value &b) {
    // Durations have no order here: whether a month is longer than 30 days depends on the date it
    // starts from.
    if (a.index() != b.index() || typeOf(a) == Type::Duration) return std::nullopt;
    return chrono(a, b);
}

int orderCompare(const Value &a, const Value &b) {
    if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
    if (typeOf(a) == Type::Duration) {
        const auto &x = std::get<Duration>(a), &y = std::get<Duration>(b);
        // Compared field by field from the left, so one month sorts after 40 days.
        return sign(std::tie(x.months, x.days, x.seconds, x.nanos), std::tie(y.months, y.days, y.seconds, y.nanos));
    }
    if (const int c = chrono(a, b); c != 0) return c;
    // Equal instants: the zone decides, so that the order is total.
    if (typeOf(a) == Type::Time) return sign(std::get<Time>(a).offsetSeconds, std::get<Time>(b).offsetSeconds);
    if (typeOf(a) == Type::DateTime) {
        const auto &x = std::get<DateTime>(a), &y = std::get<DateTime>(b);
        if (const int c = sign(x.offsetSeconds, y.offsetSeconds); c != 0) return c;
        // Reached for one instant and one offset, such as two regions that share it.
        // string::compare may return any int, so it is folded to -1, 0 or 1.
        return zoneName(x.zone).compare(zoneName(y.zone)) < 0 ? -1 : (zoneName(x.zone) == zoneName(y.zone) ? 0 : 1);
    }
    return 0;
}

} // namespace korve::temporal
