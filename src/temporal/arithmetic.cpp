// Durations added to temporal values and to each other, scaled, and
// measured between two values.
#include "temporal/calendar.h"
#include "temporal/operations.h"
#include "temporal/parts.h"
#include "temporal/zone.h"

namespace korve::temporal {

namespace {

// Counts months linearly as year * 12 + month - 1, then cuts the day to the length of the target
// month. 2024-01-31 plus 1 gives 24288 + 0 + 1 = 24289, so February 2024, and min(31, 29) makes it
// the 29th.
int64_t plusMonths(int64_t epochDay, int64_t months) {
    if (months == 0) return epochDay;
    const CivilDate c = civilFromDays(epochDay);
    const int64_t total = addExact(mulExact(c.year, 12) + (c.month - 1), months);
    // Floor division keeps dates before year 1 right: January of year 0 minus one month is total
    // -1, hence year -1 and month 11 + 1 = 12. Truncation would give year 0.
    const int64_t year = floorDiv(total, 12);
    if (year < MIN_YEAR || year > MAX_YEAR) throw TemporalError(ErrorKind::Overflow, "date outside the supported range of years");
    const int month = static_cast<int>(floorMod(total, 12)) + 1;
    return daysFromCivil(year, month, std::min(c.day, daysInMonth(year, month)));
}

// Two separate limits apply: addExact catches a 64-bit overflow, checkEpochDay a day outside the
// year range. Both throw Overflow.
int64_t plusDays(int64_t epochDay, int64_t days) {
    const int64_t d = addExact(epochDay, days);
    checkEpochDay(d);
    return d;
}

// The duration's seconds and nanoseconds as one signed count.
__int128 totalNanos(const Duration &d) { return static_cast<__int128>(d.seconds) * NANOS_PER_SECOND + d.nanos; }

// Uses only the seconds and nanoseconds of d; months and days have no effect on a time of day. The
// remainder may be negative but is shorter than a day, so adding one day before the last modulo
// keeps the result in range: 01:00 minus 2 h is 1 - 2 + 24 = 23:00.
int64_t wrapTime(int64_t nanoOfDay, const Duration &d) {
    const __int128 t = (static_cast<__int128>(nanoOfDay) + totalNanos(d) % NANOS_PER_DAY + NANOS_PER_DAY) % NANOS_PER_DAY;
    return static_cast<int64_t>(t);
}

// Division truncates, so both parts carry the sign of the total: -1.5 s is added as -1 second and
// -500000000 nanoseconds. The range check must come before the cast, which would otherwise drop
// high bits.
Duration fromNanos(__int128 nanos) {
    DurationBuilder b;
    const __int128 secs = nanos / NANOS_PER_SECOND;
    if (secs > INT64_MAX || secs < INT64_MIN) throw TemporalError(ErrorKind::Overflow, "duration out of range");
    b.add(DurationBuilder::Seconds, static_cast<int64_t>(secs));
    b.add(DurationBuilder::Nanos, static_cast<int64_t>(nanos % NANOS_PER_SECOND));
    return b.build();
}

// Durations between values, worked on parts: a missing date, time or zone is
// borrowed from the other side.
struct Span {
    Parts from, to;
    // True only if both values brought a date of their own; callers count months and days just in
    // that case.
    bool datesOnBoth;
};

// Fills gaps in a fixed order: times, dates, then zones. For the date 2024-03-10 and the local
// time 12:00, the first gets midnight and the second gets 2024-03-10, which leaves 12 hours
// between them.
Span attach(const Value &a, const Value &b, bool timeBased) {
    if (typeOf(a) == Type::Duration || typeOf(b) == Type::Duration)
        throw TemporalError(ErrorKind::InvalidValue, "durations between durations are not defined");
    Span s{partsOf(a), partsOf(b), false};
    // Has to be recorded before the dates are borrowed below; afterwards a lone time would look
    // like a dated value.
    s.datesOnBoth = s.from.epochDay && s.to.epochDay;
    Parts &f = s.from, &t = s.to;
    // Two plain dates keep empty times unless timeBased is set. This step must precede placeIn,
    // which dereferences the time of day of a dated side.
    if (timeBased || f.nanoOfDay || t.nanoOfDay) {
        if (!f.nanoOfDay) f.nanoOfDay = 0;
        if (!t.nanoOfDay) t.nanoOfDay = 0;
    }
    if (f.epochDay && !t.epochDay) t.epochDay = f.epochDay;
    if (t.epochDay && !f.epochDay) f.epochDay = t.epochDay;
    auto placeIn = [](Parts &p, const Parts &other) {
        p.zone = other.zone;
        // A region's offset depends on the date, so a dated side looks it up at its own local
        // time; a side without a date copies the other's offset.
        p.offset = p.epochDay ? offsetForLocal(*p.zone, *p.epochDay * SECONDS_PER_DAY + *p.nanoOfDay / NANOS_PER_SECOND)
                              : other.offset;
    };
    if (f.zone && !t.zone) placeIn(t, f);
    if (t.zone && !f.zone) placeIn(f, t);
    return s;
}

// Missing parts count as zero. The sum needs 128 bits because 64 bits of nanoseconds reach only
// about 292 years either side of the epoch.
__int128 localNanos(const Parts &p) {
    return static_cast<__int128>(p.epochDay.value_or(0)) * NANOS_PER_DAY + p.nanoOfDay.value_or(0);
}

__int128 utcNanos(const Parts &p) { return localNanos(p) - static_cast<__int128>(p.offset) * NANOS_PER_SECOND; }

// Testing one side is enough, as attach leaves a zone on both sides or on neither.
__int128 nanosUntil(const Parts &f, const Parts &t) {
    return f.zone ? utcNanos(t) - utcNanos(f) : localNanos(t) - localNanos(f);
}

// The end seen in the start's zone, so that date units count wall-clock days.
Parts inZoneOf(const Parts &t, const Parts &f) {
    if (!f.zone || !t.epochDay) return t;
    Parts out = t;
    const __int128 utc = utcNanos(t);
    // Rounds towards minus infinity for instants before 1970: -1 ns becomes second -1, not 0.
    // Truncation would look up the offset one second late, possibly past a transition.
    const int64_t utcSec = static_cast<int64_t>(utc >= 0 ? utc / NANOS_PER_SECOND : -((-utc + NANOS_PER_SECOND - 1) / NANOS_PER_SECOND));
    out.offset = offsetAt(*f.zone, utcSec);
    out.zone = f.zone;
    const __int128 local = utc + static_cast<__int128>(out.offset) * NANOS_PER_SECOND;
    __int128 day = local / NANOS_PER_DAY;
    __int128 nod = local % NANOS_PER_DAY;
    // A negative remainder borrows one day, so nanoOfDay stays within 0 and NANOS_PER_DAY - 1.
    if (nod < 0) {
        nod += NANOS_PER_DAY;
        --day;
    }
    out.epochDay = static_cast<int64_t>(day);
    out.nanoOfDay = static_cast<int64_t>(nod);
    return out;
}

// Whole months (or days) from f to t on wall-clock date-times: an end whose
// time of day is before the start's does not complete its last day.
int64_t dateUnitsUntil(const Parts &f, const Parts &tIn, bool months) {
    const Parts t = inZoneOf(tIn, f);
    int64_t endDay = *t.epochDay;
    const int64_t ft = f.nanoOfDay.value_or(0), tt = t.nanoOfDay.value_or(0);
    // Drops the unfinished day in either direction. 1 January 12:00 to 3 January 06:00 ends on the
    // 2nd and gives 1 day; 3 January 06:00 to 1 January 12:00 also ends on the 2nd and gives -1.
    if (endDay > *f.epochDay && tt < ft) {
        --endDay;
    } else if (endDay < *f.epochDay && tt > ft) {
        ++endDay;
    }
    if (!months) return endDay - *f.epochDay;
    const CivilDate a = civilFromDays(*f.epochDay), b = civilFromDays(endDay);
    // Days are at most 31, so month * 32 + day keeps order, and the truncating division discards a
    // partial month whichever way the span runs. 31 January to 29 February differs by 32 - 2 = 30,
    // so 0 months.
    const int64_t packedA = (a.year * 12 + a.month - 1) * 32 + a.day;
    const int64_t packedB = (b.year * 12 + b.month - 1) * 32 + b.day;
    return (packedB - packedA) / 32;
}

// The start moved by whole months and days on its wall clock.
void advance(Parts &f, int64_t months, int64_t days) {
    f.epochDay = plusDays(plusMonths(*f.epochDay, months), days);
    // The new date may fall under another offset of the region. With the old one, nanosUntil would
    // be off by the difference; a fixed offset needs no lookup.
    if (f.zone && f.zone->isRegion()) {
        const int32_t before = f.offset;
        const int64_t local = *f.epochDay * SECONDS_PER_DAY + f.nanoOfDay.value_or(0) / NANOS_PER_SECOND;
        f.offset = offsetForLocal(*f.zone, local, &before);
    }
}

// Scales three amounts on their own: months, days, and the seconds and nanoseconds joined into one
// count.
Duration scaled(const Duration &d, long double factor) {
    DurationBuilder b;
    b.add(DurationBuilder::Months, static_cast<long double>(d.months) * factor);
    b.add(DurationBuilder::Days, static_cast<long double>(d.days) * factor);
    b.add(DurationBuilder::Nanos, static_cast<long double>(totalNanos(d)) * factor);
    return b.build();
}

} // namespace

Value add(const Value &temporal, const Duration &d) {
    return std::visit(
        [&](const auto &x) -> Value {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Date>) {
                // Months go before days: 2024-01-30 plus one month and one day is 29 February,
                // then 1 March, while the reverse order would end on 29 February. Seconds count
                // only as full days, so 90000 s adds one day and the rest is dropped.
                return Date{plusDays(plusMonths(x.epochDay, d.months), addExact(d.days, d.seconds / SECONDS_PER_DAY))};
            } else if constexpr (std::is_same_v<T, LocalTime>) {
                return LocalTime{wrapTime(x.nanoOfDay, d)};
            } else if constexpr (std::is_same_v<T, Time>) {
                return Time{wrapTime(x.nanoOfDay, d), x.offsetSeconds};
            } else if constexpr (std::is_same_v<T, LocalDateTime>) {
                const __int128 n = static_cast<__int128>(x.nanoOfDay) + totalNanos(d);
                __int128 days = n / NANOS_PER_DAY, nod = n % NANOS_PER_DAY;
                // 01:00 minus 2 h gives -1 h, which becomes 23:00 with one day less.
                if (nod < 0) {
                    nod += NANOS_PER_DAY;
                    --days;
                }
                const int64_t day = plusDays(plusDays(plusMonths(x.epochDay, d.months), d.days), static_cast<int64_t>(days));
                return LocalDateTime{day, static_cast<int64_t>(nod)};
            } else if constexpr (std::is_same_v<T, DateTime>) {
                DateTime r = x;
                // Months and days move the wall clock and the zone is resolved again, while
                // seconds are added to the instant below. Across a clock change, one day therefore
                // keeps the local hour and 86400 s may not. Without date units the instant is left
                // as it is.
                if (d.months != 0 || d.days != 0) {
                    Parts p = partsOf(x);
                    p.epochDay = plusDays(plusMonths(*p.epochDay, d.months), d.days);
                    r = makeDateTime(*p.epochDay, *p.nanoOfDay, x.zone, &x.offsetSeconds);
                }
                return atInstant(addExact(r.epochSecond, d.seconds), static_cast<int64_t>(r.nano) + d.nanos, x.zone);
            } else {
                return add(x, d);
            }
        },
        temporal);
}

// Does not always undo an add, because of the cut at the month's end: 2024-01-31 plus one month is
// 29 February, and minus one month that is 29 January.
Value subtract(const Value &temporal, const Duration &d) { return add(temporal, negate(d)); }

// Adds field by field; months and days are never converted into each other or into seconds, since
// their lengths vary.
Duration add(const Duration &a, const Duration &b) {
    DurationBuilder r;
    r.add(DurationBuilder::Months, addExact(a.months, b.months));
    r.add(DurationBuilder::Days, addExact(a.days, b.days));
    r.add(DurationBuilder::Seconds, addExact(a.seconds, b.seconds));
    r.add(DurationBuilder::Nanos, static_cast<int64_t>(a.nanos) + b.nanos);
    return r.build();
}

Duration negate(const Duration &d) {
    // INT64_MIN has no positive counterpart in 64 bits, so it is refused before any sign is
    // changed.
    if (d.months == INT64_MIN || d.days == INT64_MIN || d.seconds == INT64_MIN)
        throw TemporalError(ErrorKind::Overflow, "duration out of range");
    Duration n = fromNanos(-totalNanos(d));
    n.months = -d.months;
    n.days = -d.days;
    return n;
}

Duration subtract(const Duration &a, const Duration &b) { return add(a, negate(b)); }

Duration multiply(const Duration &d, int64_t factor) {
    __int128 nanos;
    // Integer factors stay exact in 128 bits, unlike the double overload, which goes through long
    // double.
    if (__builtin_mul_overflow(totalNanos(d), static_cast<__int128>(factor), &nanos))
        throw TemporalError(ErrorKind::Overflow, "duration out of range");
    Duration r = fromNanos(nanos);
    r.months = mulExact(d.months, factor);
    r.days = mulExact(d.days, factor);
    return r;
}

Duration multiply(const Duration &d, double factor) { return scaled(d, factor); }

Duration divide(const Duration &d, double divisor) {
    if (divisor == 0) throw TemporalError(ErrorKind::InvalidValue, "division of a duration by zero");
    return scaled(d, 1.0L / static_cast<long double>(divisor));
}

// Takes out whole months, then whole days, moving the start each time so that nothing is counted
// twice, and measures the rest in nanoseconds. 2024-01-31 00:00 to 2024-03-01 12:00 gives 1 month
// (start now 29 February), 1 day and 12 hours.
Duration between(const Value &from, const Value &to) {
    Span s = attach(from, to, false);
    int64_t months = 0, days = 0;
    if (s.datesOnBoth) {
        months = dateUnitsUntil(s.from, s.to, true);
        advance(s.from, months, 0);
        days = dateUnitsUntil(s.from, s.to, false);
        advance(s.from, 0, days);
    }
    Span t = s;
    if (!t.from.nanoOfDay) t.from.nanoOfDay = 0;
    if (!t.to.nanoOfDay) t.to.nanoOfDay = 0;
    Duration r = fromNanos(nanosUntil(t.from, t.to));
    r.months = months;
    r.days = days;
    return r;
}

// Whole months only, the remainder is dropped: 15 January to 14 March is 1. Without a date on both
// sides the result is zero.
Duration inMonths(const Value &from, const Value &to) {
    const Span s = attach(from, to, false);
    return Duration{s.datesOnBoth ? dateUnitsUntil(s.from, s.to, true) : 0, 0, 0, 0};
}

Duration inDays(const Value &from, const Value &to) {
    const Span s = attach(from, to, false);
    return Duration{0, s.datesOnBoth ? dateUnitsUntil(s.from, s.to, false) : 0, 0, 0};
}

Duration inSeconds(const Value &from, const Value &to) {
    // Passing true gives even two plain dates a midnight time, so neighbouring days come out as
    // 86400 s.
    const Span s = attach(from, to, true);
    return fromNanos(nanosUntil(s.from, s.to));
}

} // namespace korve::temporal
