/*
 * Takes temporal values apart into local date, time of day and zone, puts such parts together
 * again as any non-duration type, and sums unit amounts into a Duration. A local date-time goes
 * through makeDateTime, which finds the offset and passes the resulting instant to atInstant,
 * where the stored offset is set. DurationBuilder keeps three separate 128-bit sums and checks the
 * 64-bit range when build is called, so amounts can be added in any order and a sum may pass the
 * limit for a while.
 */
#include "temporal/parts.h"

#include "temporal/calendar.h"
#include "temporal/zone.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace korve::temporal {

namespace {

constexpr int64_t AVG_SECONDS_PER_MONTH = 2'629'746; // 365.2425 days / 12

// The add methods handle Years to Days before they call this; such a unit arriving here would
// silently count as nanoseconds.
constexpr int64_t unitNanos(DurationBuilder::Unit u) {
    switch (u) {
    case DurationBuilder::Hours: return 3600 * NANOS_PER_SECOND;
    case DurationBuilder::Minutes: return 60 * NANOS_PER_SECOND;
    case DurationBuilder::Seconds: return NANOS_PER_SECOND;
    case DurationBuilder::Millis: return 1'000'000;
    case DurationBuilder::Micros: return 1'000;
    default: return 1;
    }
}

int64_t narrow(__int128 v) {
    if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min())
        throw TemporalError(ErrorKind::Overflow, "duration out of range");
    return static_cast<int64_t>(v);
}

// Rounds halves away from zero. The limit of 1e36 stays well below the __int128 maximum of about
// 1.7e38, because converting a value that does not fit is undefined.
__int128 roundToInt(long double v) {
    if (!std::isfinite(v) || std::fabs(v) > 1e36L) throw TemporalError(ErrorKind::Overflow, "duration out of range");
    return static_cast<__int128>(std::roundl(v));
}

} // namespace

Parts partsOf(const Value &v) {
    Parts p;
    std::visit(
        [&](const auto &x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Date>) {
                p.epochDay = x.epochDay;
            } else if constexpr (std::is_same_v<T, LocalTime>) {
                p.nanoOfDay = x.nanoOfDay;
            } else if constexpr (std::is_same_v<T, Time>) {
                p.nanoOfDay = x.nanoOfDay;
                p.zone = Zone{nullptr, x.offsetSeconds};
                p.offset = x.offsetSeconds;
            } else if constexpr (std::is_same_v<T, LocalDateTime>) {
                p.epochDay = x.epochDay;
                p.nanoOfDay = x.nanoOfDay;
            } else if constexpr (std::is_same_v<T, DateTime>) {
                const int64_t local = localSecond(x);
                // Floor division keeps the time of day non-negative before 1970: local second -1
                // is day -1, second 86,399.
                p.epochDay = floorDiv(local, SECONDS_PER_DAY);
                p.nanoOfDay = floorMod(local, SECONDS_PER_DAY) * NANOS_PER_SECOND + x.nano;
                p.zone = x.zone;
                p.offset = x.offsetSeconds;
            } else {
                throw TemporalError(ErrorKind::InvalidValue, "a duration has no date or time");
            }
        },
        v);
    return p;
}

// Expects nanoOfDay to be non-negative, as / and % truncate toward zero. The day is checked first
// so that the multiplication stays within 64 bits. In a gap the offset used here differs from the
// one atInstant stores: 02:30 on 2024-03-31 in Stockholm is taken at +01:00, giving 01:30 UTC,
// which is then seen as 03:30 at +02:00.
DateTime makeDateTime(int64_t epochDay, int64_t nanoOfDay, const Zone &zone, const int32_t *preferred) {
    checkEpochDay(epochDay);
    const int64_t local = epochDay * SECONDS_PER_DAY + nanoOfDay / NANOS_PER_SECOND;
    const int32_t offset = offsetForLocal(zone, local, preferred);
    return atInstant(local - offset, nanoOfDay % NANOS_PER_SECOND, zone);
}

// nano may be negative or exceed a second; whole seconds are carried first, so -1 becomes the
// previous second with 999,999,999. The offset must be looked up after that carry.
DateTime atInstant(int64_t epochSecond, int64_t nano, const Zone &zone) {
    epochSecond = addExact(epochSecond, floorDiv(nano, NANOS_PER_SECOND));
    DateTime dt{epochSecond, static_cast<int32_t>(floorMod(nano, NANOS_PER_SECOND)), offsetAt(zone, epochSecond), zone};
    checkEpochDay(floorDiv(localSecond(dt), SECONDS_PER_DAY));
    return dt;
}

// Offsets are worked out anew from p.zone, so a caller who replaces the zone need not update
// p.offset. To keep the later offset of an overlap, the caller has to pass it as preferred. The
// time of day is not range-checked here, and a date without one becomes midnight.
Value fromParts(Type type, const Parts &p, const int32_t *preferred) {
    auto need = [&](bool ok, const char *what) {
        if (!ok) throw TemporalError(ErrorKind::InvalidValue, std::string("cannot make a ") + typeName(type) + " without a " + what);
    };
    const Zone zone = p.zone.value_or(Zone{});
    switch (type) {
    case Type::Date:
        need(p.epochDay.has_value(), "date");
        checkEpochDay(*p.epochDay);
        return Date{*p.epochDay};
    case Type::LocalTime:
        need(p.nanoOfDay.has_value(), "time");
        return LocalTime{*p.nanoOfDay};
    case Type::Time: {
        need(p.nanoOfDay.has_value(), "time");
        int32_t offset = p.zone ? p.offset : 0;
        if (zone.isRegion()) {
            // A time of day has no date; a region's offset is taken on the value's date, else at 1970-01-01.
            offset = offsetForLocal(zone, p.epochDay.value_or(0) * SECONDS_PER_DAY + *p.nanoOfDay / NANOS_PER_SECOND);
        } else if (p.zone) {
            offset = zone.fixedOffset;
        }
        return Time{*p.nanoOfDay, offset};
    }
    case Type::LocalDateTime:
        need(p.epochDay.has_value(), "date");
        checkEpochDay(*p.epochDay);
        return LocalDateTime{*p.epochDay, p.nanoOfDay.value_or(0)};
    case Type::DateTime:
        need(p.epochDay.has_value(), "date");
        return makeDateTime(*p.epochDay, p.nanoOfDay.value_or(0), zone, preferred);
    case Type::Duration:
        break;
    }
    throw TemporalError(ErrorKind::InvalidValue, "a duration is not made of date and time parts");
}

// The lengths are compared first: name need not end in a zero byte, and a mere prefix such as
// "day" must not match "days".
bool sameName(std::string_view name, const char *candidate) {
    return name.size() == strlen(candidate) && strncasecmp(name.data(), candidate, name.size()) == 0;
}

void DurationBuilder::add(Unit unit, int64_t amount) {
    switch (unit) {
    // Widened before the multiplication, which could overflow in 64 bits.
    case Years: months_ += static_cast<__int128>(amount) * 12; break;
    case Quarters: months_ += static_cast<__int128>(amount) * 3; break;
    case Months: months_ += amount; break;
    case Weeks: days_ += static_cast<__int128>(amount) * 7; break;
    case Days: days_ += amount; break;
    default: nanos_ += static_cast<__int128>(amount) * unitNanos(unit); break;
    }
}

// truncl keeps the sign, so both pieces point the same way. Example: 1.5 adds one month and
// 15.2184375 days, which addDays splits into 15 days and 18,873 seconds.
void DurationBuilder::addMonths(long double months) {
    const long double whole = std::truncl(months);
    months_ += roundToInt(whole);
    addDays((months - whole) * AVG_SECONDS_PER_MONTH / SECONDS_PER_DAY);
}

void DurationBuilder::addDays(long double days) {
    const long double whole = std::truncl(days);
    days_ += roundToInt(whole);
    nanos_ += roundToInt((days - whole) * NANOS_PER_DAY);
}

void DurationBuilder::add(Unit unit, long double amount) {
    // Tested up front so that NaN and infinity are reported as invalid values; roundToInt would
    // call them an overflow.
    if (!std::isfinite(amount)) throw TemporalError(ErrorKind::InvalidValue, "a duration component must be finite");
    switch (unit) {
    // Scaled to months before the split, so 1.5 years is exactly 18 months and nothing spills into
    // days.
    case Years: addMonths(amount * 12); break;
    case Quarters: addMonths(amount * 3); break;
    case Months: addMonths(amount); break;
    case Weeks: addDays(amount * 7); break;
    case Days: addDays(amount); break;
    default: nanos_ += roundToInt(amount * unitNanos(unit)); break;
    }
}

// Brings nanos into 0 to 999,999,999 by borrowing a second: -1.5 s is first -1 and -500,000,000,
// then -2 and 500,000,000. Seconds are not carried into days, so 36 hours remain 129,600 seconds.
Duration DurationBuilder::build() const {
    __int128 secs = nanos_ / NANOS_PER_SECOND;
    __int128 rem = nanos_ % NANOS_PER_SECOND;
    if (rem < 0) {
        rem += NANOS_PER_SECOND;
        --secs;
    }
    return Duration{narrow(months_), narrow(days_), narrow(secs), static_cast<int32_t>(rem)};
}

} // namespace korve::temporal
