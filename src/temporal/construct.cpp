// Temporal values from component maps, other values, epoch numbers and the
// clock, and truncation.
#include "temporal/calendar.h"
#include "temporal/operations.h"
#include "temporal/parts.h"
#include "temporal/zone.h"

#include <algorithm>

namespace korve::temporal {

namespace {

// Builds temporal values from component maps, other values, epoch numbers or a given clock
// instant, and cuts values down to a unit. collect() sorts the map's entries into a Given,
// baseParts() turns base values and epoch numbers into Parts, and build() lays the components over
// those parts and hands them to fromParts(). convert() is construct() with a single base entry,
// while truncate() cuts the parts first and joins at build(). Duration maps go their own way
// through DurationBuilder.
enum Key {
    kYear, kMonth, kDay, kWeek, kDayOfWeek, kQuarter, kDayOfQuarter, kOrdinalDay,
    kHour, kMinute, kSecond, kMillisecond, kMicrosecond, kNanosecond,
    kTimezone, kDate, kTime, kDatetime, kEpochSeconds, kEpochMillis, kKeyCount
};

// Indexed by Key, so both lists must keep the same order.
constexpr const char *KEY_NAMES[kKeyCount] = {
    "year", "month", "day", "week", "dayOfWeek", "quarter", "dayOfQuarter", "ordinalDay",
    "hour", "minute", "second", "millisecond", "microsecond", "nanosecond",
    "timezone", "date", "time", "datetime", "epochSeconds", "epochMillis"};

[[noreturn]] void invalid(const std::string &message) { throw TemporalError(ErrorKind::InvalidValue, message); }

// The entries of one map, checked for kind and for the keys the type takes.
struct Given {
    std::optional<int64_t> num[kKeyCount];
    std::optional<Zone> timezone;
    // Points into the caller's fields, so a Given must not outlive them.
    const Value *base[kKeyCount] = {};

    bool has(Key k) const { return num[k] || base[k] || (k == kTimezone && timezone); }
    int64_t get(Key k, int64_t fallback) const { return num[k].value_or(fallback); }
};

bool typeTakes(Type type, Key k) {
    const bool date = type == Type::Date || type == Type::LocalDateTime || type == Type::DateTime;
    const bool time = type != Type::Date;
    // The date keys come first in Key and the time keys next; a key inserted in the wrong range
    // would be accepted by the wrong types.
    if (k <= kOrdinalDay) return date;
    if (k <= kNanosecond) return time;
    switch (k) {
    case kTimezone: return true; // every type can be taken now in a zone
    case kDate: return date;
    case kTime: return time;
    case kDatetime: return type == Type::LocalDateTime || type == Type::DateTime;
    default: return type == Type::DateTime;
    }
}

Given collect(Type type, Fields fields) {
    // A key given twice keeps its last value, since each entry overwrites its slot.
    Given g;
    for (const Field &f : fields) {
        int k = 0;
        while (k < kKeyCount && !sameName(f.name, KEY_NAMES[k])) ++k;
        if (k == kKeyCount || !typeTakes(type, static_cast<Key>(k)))
            invalid("no component '" + std::string(f.name) + "' in a " + typeName(type));
        const Key key = static_cast<Key>(k);
        if (key == kTimezone) {
            const auto *name = std::get_if<std::string_view>(&f.value);
            if (!name) invalid("timezone must be a string");
            g.timezone = zoneFromName(*name);
        } else if (key == kDate || key == kTime || key == kDatetime) {
            const auto *v = std::get_if<Value>(&f.value);
            if (!v || typeOf(*v) == Type::Duration) invalid(std::string(KEY_NAMES[k]) + " must be a temporal value");
            g.base[key] = v;
        } else {
            const auto *n = std::get_if<int64_t>(&f.value);
            if (!n) invalid(std::string(KEY_NAMES[k]) + " must be an integer");
            g.num[key] = *n;
        }
    }
    return g;
}

// The date of the map: the chosen form's components over the base date's.
std::optional<int64_t> resolveDate(const Given &g, std::optional<int64_t> base) {
    const bool week = g.has(kWeek) || g.has(kDayOfWeek);
    const bool ordinal = g.has(kOrdinalDay);
    const bool quarter = g.has(kQuarter) || g.has(kDayOfQuarter);
    const bool calendar = g.has(kMonth) || g.has(kDay);
    // The bools add up as 0 or 1, so the sum counts the forms in use. Year belongs to none of them
    // and goes with each.
    if (week + ordinal + quarter + calendar > 1) invalid("components of different date forms cannot be mixed");
    if (!base && !g.has(kYear)) {
        if (week || ordinal || quarter || calendar) invalid("a date needs a year");
        return std::nullopt;
    }
    // A base fills in missing larger units, so {date: d, day: 5} is accepted; without one, a gap
    // between units is an error.
    if (!base) {
        if (g.has(kDay) && !g.has(kMonth)) invalid("day requires month");
        if (g.has(kDayOfWeek) && !g.has(kWeek)) invalid("dayOfWeek requires week");
        if (g.has(kDayOfQuarter) && !g.has(kQuarter)) invalid("dayOfQuarter requires quarter");
    }
    if (week) {
        // Here year means the week-based year: week 10 over the base 2021-01-01 gives week 10 of
        // 2020, on a Friday as in the base.
        const IsoWeek w = base ? isoWeekOf(*base) : IsoWeek{0, 1, 1};
        return checkedWeekDate(g.get(kYear, w.weekYear), g.get(kWeek, w.week), g.get(kDayOfWeek, base ? w.dayOfWeek : 1));
    }
    const CivilDate c = base ? civilFromDays(*base) : CivilDate{g.get(kYear, 0), 1, 1};
    const int64_t year = g.get(kYear, c.year);
    if (ordinal) return checkedOrdinalDate(year, g.get(kOrdinalDay, 1));
    if (quarter) {
        const int q0 = (c.month - 1) / 3 + 1;
        // Keeps the base's position in its quarter: 1984-11-20 is day 51 of quarter 4, so
        // {quarter: 1} asks for day 51 of quarter 1.
        const int64_t doq0 = base ? *base - quarterStart(c.year, q0) + 1 : 1;
        return checkedQuarterDate(year, g.get(kQuarter, q0), g.get(kDayOfQuarter, doq0));
    }
    return checkedCalendarDate(year, g.get(kMonth, c.month), g.get(kDay, c.day));
}

// The time of the map over the base time.
std::optional<int64_t> resolveTime(const Given &g, std::optional<int64_t> base) {
    const bool subsecond = g.has(kMillisecond) || g.has(kMicrosecond) || g.has(kNanosecond);
    if (!base) {
        if (!g.has(kHour)) {
            if (g.has(kMinute) || g.has(kSecond) || subsecond) invalid("a time needs an hour");
            return std::nullopt;
        }
        if (g.has(kSecond) && !g.has(kMinute)) invalid("second requires minute");
        if (subsecond && !g.has(kSecond)) invalid("sub-second components require second");
    }
    const int64_t b = base.value_or(0);
    const int64_t secs = b / NANOS_PER_SECOND;
    int64_t nano = b % NANOS_PER_SECOND;
    if (subsecond) {
        // Each unit sets its own digits of the fraction (and those below it
        // when its value needs them): 123 ms, 456 us and 789 ns make .123456789;
        // 2 ns over .645 make .645000002; 645876123 ns set all nine.
        const int64_t ms = g.get(kMillisecond, 0), us = g.get(kMicrosecond, 0), ns = g.get(kNanosecond, 0);
        // A unit may run past three digits only when the next larger one is absent: microsecond
        // alone goes up to 999,999, beside millisecond to 999.
        const int64_t usMax = g.has(kMillisecond) ? 1'000 : 1'000'000;
        const int64_t nsMax = g.has(kMicrosecond) ? 1'000 : g.has(kMillisecond) ? 1'000'000 : NANOS_PER_SECOND;
        if (ms < 0 || ms >= 1'000) invalid("invalid value for millisecond: " + std::to_string(ms));
        if (us < 0 || us >= usMax) invalid("invalid value for microsecond: " + std::to_string(us));
        if (ns < 0 || ns >= nsMax) invalid("invalid value for nanosecond: " + std::to_string(ns));
        // Clears the covered digits, then adds the value. The span grows with the value: over
        // .645, microsecond 500 gives .645500, but 5000 needs more than its three digits, so the
        // span becomes the whole second and the result is .005.
        auto set = [&](int64_t value, int64_t unit) {
            int64_t span = unit * 1'000; // the digits the value covers
            while (span < NANOS_PER_SECOND && value * unit >= span) span *= 1'000;
            nano = nano - nano % span + value * unit;
        };
        // Larger units go first, because each one also clears the digits below it: millisecond 100
        // over .645876123 leaves .100.
        if (g.has(kMillisecond)) set(ms, 1'000'000);
        if (g.has(kMicrosecond)) set(us, 1'000);
        if (g.has(kNanosecond)) set(ns, 1);
    }
    // Without a sub-second key the base's fraction stays: second 0 over 12:31:14.645 gives
    // 12:31:00.645.
    return checkedNanoOfDay(g.get(kHour, secs / 3600), g.get(kMinute, secs / 60 % 60), g.get(kSecond, secs % 60), nano);
}

// A value's parts seen in another zone (same instant); a value without a
// date is placed on `day` for a region's offset.
Parts moveToZone(const Parts &p, const Zone &zone, int64_t day) {
    Parts out = p;
    out.zone = zone;
    const int64_t d = p.epochDay.value_or(day);
    // Local time minus offset is UTC. Needs p.nanoOfDay to be set, which build() checks before the
    // call.
    const int64_t instant = d * SECONDS_PER_DAY + *p.nanoOfDay / NANOS_PER_SECOND - p.offset;
    out.offset = offsetAt(zone, instant);
    const int64_t local = instant + out.offset;
    // 23:30Z moved to +02:00 is local second 91,800 of the day, which carries one day and leaves
    // 01:30. A value without a date only wraps its clock.
    if (p.epochDay) out.epochDay = floorDiv(local, SECONDS_PER_DAY);
    out.nanoOfDay = floorMod(local, SECONDS_PER_DAY) * NANOS_PER_SECOND + *p.nanoOfDay % NANOS_PER_SECOND;
    return out;
}

Duration durationFromMap(Fields fields) {
    static constexpr struct {
        const char *name;
        DurationBuilder::Unit unit;
    } units[] = {{"years", DurationBuilder::Years},     {"quarters", DurationBuilder::Quarters},
                 {"months", DurationBuilder::Months},   {"weeks", DurationBuilder::Weeks},
                 {"days", DurationBuilder::Days},       {"hours", DurationBuilder::Hours},
                 {"minutes", DurationBuilder::Minutes}, {"seconds", DurationBuilder::Seconds},
                 {"milliseconds", DurationBuilder::Millis}, {"microseconds", DurationBuilder::Micros},
                 {"nanoseconds", DurationBuilder::Nanos}};
    DurationBuilder b;
    for (const Field &f : fields) {
        const auto *u =
            std::find_if(std::begin(units), std::end(units), [&](const auto &e) { return sameName(f.name, e.name); });
        if (u == std::end(units)) invalid("no component '" + std::string(f.name) + "' in a duration");
        if (const auto *i = std::get_if<int64_t>(&f.value)) {
            b.add(u->unit, *i);
        } else if (const auto *d = std::get_if<double>(&f.value)) {
            b.add(u->unit, static_cast<long double>(*d));
        } else {
            invalid(std::string(u->name) + " must be a number");
        }
    }
    return b.build();
}

// The map applied over base parts; `convertZone`: a timezone moves a base
// that has a zone to it (construction) instead of replacing its zone
// (truncation).
Value build(Type type, const Given &g, Parts p, bool convertZone, const DateTime *now) {
    const bool dateNeeded = type == Type::Date || type == Type::LocalDateTime || type == Type::DateTime;
    const bool anyComponent = std::any_of(std::begin(g.num), std::end(g.num), [](const auto &n) { return n.has_value(); });
    // A map with neither base nor number, such as one with just a timezone, starts from the clock;
    // callers that pass no clock get an error.
    if (!p.epochDay && !p.nanoOfDay && !anyComponent) {
        if (!now) invalid(std::string("a ") + typeName(type) + " needs components or a clock");
        const Zone zone = g.timezone.value_or(Zone{});
        p = partsOf(current(Type::DateTime, *now, &zone));
    }
    const std::optional<int64_t> day = resolveDate(g, p.epochDay);
    if (dateNeeded && !day) invalid(std::string("a ") + typeName(type) + " needs a year");
    p.epochDay = day;
    // The zone moves after the date components are set (their date decides a
    // region's offset) and before the time components.
    if (g.timezone) {
        // Only a time that already has a zone can be moved. A zone-less base keeps its wall-clock
        // time and just takes on the zone in the else branch.
        if (convertZone && p.zone && p.nanoOfDay) {
            // Changed date components can change a region's offset: a Stockholm time in July at
            // +02:00 set to month 1 is at +01:00, and the stale offset would shift the instant by
            // an hour.
            const int32_t before = p.zone->isRegion() && p.epochDay
                                       ? offsetForLocal(*p.zone, *p.epochDay * SECONDS_PER_DAY + *p.nanoOfDay / NANOS_PER_SECOND, &p.offset)
                                       : p.offset;
            p.offset = before;
            // A time without a date borrows the clock's day, or day 0 without a clock, since a
            // region's offset depends on the date.
            p = moveToZone(p, *g.timezone, now ? partsOf(*now).epochDay.value_or(0) : 0);
        } else {
            p.zone = *g.timezone;
        }
    }
    // Overrides count in the new zone: 12:00Z moved to +02:00 is 14:00, and minute 30 makes it
    // 14:30.
    std::optional<int64_t> t = resolveTime(g, p.nanoOfDay);
    if (!t && type != Type::Date) {
        if (type == Type::LocalTime || type == Type::Time) invalid(std::string("a ") + typeName(type) + " needs an hour");
        t = 0;
    }
    p.nanoOfDay = t;
    const int32_t preferred = p.offset;
    return fromParts(type, p, p.zone ? &preferred : nullptr);
}

Parts baseParts(const Given &g) {
    Parts p;
    if (g.base[kDatetime]) p = partsOf(*g.base[kDatetime]);
    // Only the day is taken; a zone in this value is ignored. The time entry below brings its own
    // zone and offset, even an empty zone, and so replaces those of a datetime entry.
    if (g.base[kDate]) {
        const Parts d = partsOf(*g.base[kDate]);
        if (!d.epochDay) invalid(std::string("cannot take a date from a ") + typeName(typeOf(*g.base[kDate])));
        p.epochDay = d.epochDay;
    }
    if (g.base[kTime]) {
        const Parts t = partsOf(*g.base[kTime]);
        if (!t.nanoOfDay) invalid(std::string("cannot take a time from a ") + typeName(typeOf(*g.base[kTime])));
        p.nanoOfDay = t.nanoOfDay;
        p.zone = t.zone;
        p.offset = t.offset;
    }
    if (g.base[kDatetime] && !p.epochDay) invalid("datetime must be a value with a date");
    if (g.has(kEpochSeconds) || g.has(kEpochMillis)) {
        if (g.has(kEpochSeconds) && g.has(kEpochMillis)) invalid("epochSeconds and epochMillis cannot be combined");
        const DateTime dt = g.has(kEpochSeconds) ? fromEpoch(*g.num[kEpochSeconds], 0) : fromEpochMillis(*g.num[kEpochMillis]);
        p = partsOf(g.timezone ? Value(atInstant(dt.epochSecond, dt.nano, *g.timezone)) : Value(dt));
    }
    return p;
}

} // namespace

Value construct(Type type, Fields fields, const DateTime *now) {
    if (type == Type::Duration) return durationFromMap(fields);
    Given g = collect(type, fields);
    const bool epoch = g.has(kEpochSeconds) || g.has(kEpochMillis);
    // Must run before the resets below, since it reads the epoch numbers and the timezone.
    Parts p = baseParts(g);
    if (epoch) {
        // The instant is already in the zone; later components override its wall-clock fields.
        g.num[kEpochSeconds].reset();
        g.num[kEpochMillis].reset();
        g.timezone.reset();
    }
    return build(type, g, p, true, now);
}

Value convert(Type type, const Value &other) {
    if (type == Type::Duration || typeOf(other) == Type::Duration) {
        if (type == typeOf(other)) return other;
        invalid(std::string("cannot make a ") + typeName(type) + " from a " + typeName(typeOf(other)));
    }
    const Key key = type == Type::Date ? kDate : (type == Type::LocalTime || type == Type::Time) ? kTime : kDatetime;
    // f has to live until construct() returns, because the Given points into it.
    const Field f{KEY_NAMES[key], other};
    return construct(type, Fields(&f, 1));
}

Value current(Type type, const DateTime &now, const Zone *zone) {
    // The result is taken from a DateTime in the zone, so that day and clock agree: 23:30Z seen
    // from +02:00 is already the next day.
    const DateTime seen = atInstant(now.epochSecond, now.nano, zone ? *zone : Zone{});
    if (type == Type::DateTime) return seen;
    return fromParts(type, partsOf(seen));
}

DateTime fromEpoch(int64_t seconds, int64_t nanos) { return atInstant(seconds, nanos, Zone{}); }

DateTime fromEpochMillis(int64_t millis) {
    // Rounds down so that the nanoseconds are never negative: -1 ms becomes second -1 and
    // 999,000,000 ns.
    return atInstant(floorDiv(millis, 1000), floorMod(millis, 1000) * 1'000'000, Zone{});
}

Value truncate(Type type, std::string_view unit, const Value &value, Fields overrides) {
    // Ordered from large to small, and the index carries the meaning: 0 to 7 are longer than a
    // day, 8 is the day, 9 to 13 divide the clock.
    static constexpr const char *UNITS[] = {"millennium", "century", "decade", "year", "weekYear", "quarter", "month",
                                            "week", "day", "hour", "minute", "second", "millisecond", "microsecond"};
    int u = 0;
    while (u < 14 && !sameName(unit, UNITS[u])) ++u;
    if (u == 14) invalid("unknown truncation unit: '" + std::string(unit) + "'");
    if (type == Type::Duration) invalid("a duration cannot be truncated");
    const bool dateUnit = u <= 7;
    if (dateUnit && (type == Type::LocalTime || type == Type::Time))
        invalid(std::string("a ") + typeName(type) + " cannot be truncated to " + UNITS[u]);
    if (type == Type::Date && u > 8) invalid(std::string("a date cannot be truncated to ") + UNITS[u]);

    Parts p = partsOf(value);
    if (type != Type::Date && type != Type::LocalTime && type != Type::Time && !p.epochDay)
        invalid(std::string("cannot truncate a ") + typeName(typeOf(value)) + " to a " + typeName(type));
    if (p.epochDay && u <= 8) {
        const CivilDate c = civilFromDays(*p.epochDay);
        int64_t d = *p.epochDay;
        switch (u) {
        // The year 1984 goes to 1000, 1900 and 1980 in the first three cases. floorDiv keeps
        // negative years moving back: the decade of -5 starts at -10, where plain division would
        // give 0.
        case 0: d = daysFromCivil(floorDiv(c.year, 1000) * 1000, 1, 1); break;
        case 1: d = daysFromCivil(floorDiv(c.year, 100) * 100, 1, 1); break;
        case 2: d = daysFromCivil(floorDiv(c.year, 10) * 10, 1, 1); break;
        case 3: d = daysFromCivil(c.year, 1, 1); break;
        // A week-based year can start in the calendar year before: 2021-01-01 goes back to
        // 2019-12-30.
        case 4: d = weekYearStart(isoWeekOf(d).weekYear); break;
        case 5: d = quarterStart(c.year, (c.month - 1) / 3 + 1); break;
        case 6: d = daysFromCivil(c.year, c.month, 1); break;
        case 7: d = d - (dayOfWeek(d) - 1); break;
        default: break;
        }
        p.epochDay = d;
    }
    if (p.nanoOfDay || type != Type::Date) {
        static constexpr int64_t step[] = {NANOS_PER_DAY, 3'600 * NANOS_PER_SECOND, 60 * NANOS_PER_SECOND,
                                           NANOS_PER_SECOND, 1'000'000, 1'000};
        // Day and longer units use the whole-day step, which leaves midnight; hour is index 9 - 8
        // = 1, so 12:31:14 drops its remainder and becomes 12:00.
        const int64_t s = step[u <= 8 ? 0 : u - 8];
        const int64_t t = p.nanoOfDay.value_or(0);
        p.nanoOfDay = t - t % s;
    }
    Given g = collect(type, overrides);
    for (Key k : {kDate, kTime, kDatetime})
        if (g.base[k]) invalid(std::string("truncate does not take ") + KEY_NAMES[k]);
    // No conversion here: a timezone override relabels the cut time, so midnight stays midnight in
    // the new zone.
    return build(type, g, p, false, nullptr);
}

} // namespace korve::temporal
