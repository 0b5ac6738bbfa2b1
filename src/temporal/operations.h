// operations: building temporal values (from strings, component maps, other
// values, epoch numbers), reading their components, truncation, arithmetic,
// durations between values, comparison and the canonical string form.
// Every function throws TemporalError when it fails.
#pragma once

#include "temporal/temporal.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace korve::temporal {

// ---- strings --------------------------------------------------------------

// Parses an ISO 8601 text as a value of `type`: calendar (2015-07-21,
// 20150721, 2015-07, 2015), week (2015-W30-2, 2015W302, 2015-W30) and
// ordinal (2015-202, 2015202) dates, years beyond four digits with a sign
// (+999999999-12-31); times hh[:mm[:ss[.fffffffff]]] in extended or basic
// form (a comma works for the point too); offsets Z, +hh, +hhmm, +hh:mm,
// +hh:mm:ss; a region in brackets ([Europe/Stockholm]).  Durations:
// P[nY][nM][nW][nD][T[nH][nM][nS]] with signed and fractional numbers, a
// sign before the P, or PYYYY-MM-DDThh:mm:ss[.f] (PYYYYMMDDThhmmss).
// A time or date-time without offset or region is in UTC.
// Throws TemporalError(Syntax) for text of another form, InvalidValue for a
// component out of range, UnknownZone for an unknown region.
Value parse(Type type, std::string_view text);

// The canonical Cypher text: 1984-10-11, 12:31:14.645876123, 12:31+01:00,
// 1984-10-11T12:00+01:00[Europe/Stockholm], P1Y2M3DT4H5M6.7S.  The result
// parses back to an equal value.  Cannot fail.
std::string toString(const Value &v);

// ---- component maps -------------------------------------------------------

// One map entry's value: integer and float components, strings (zone
// names), or another temporal value to take components from.
using Arg = std::variant<int64_t, double, std::string_view, Value>;

struct Field {
    std::string_view name; // matched without regard to case
    Arg value;
};

// The map of a constructor call; the caller owns the entries.
using Fields = std::span<const Field>;

// date({year: 1984, month: 10, day: 11}) and friends.  Date keys: year,
// month, day; year, week, dayOfWeek; year, ordinalDay; year, quarter,
// dayOfQuarter.  Time keys: hour, minute, second, millisecond, microsecond,
// nanosecond.  timezone: a zone name.  Base keys take components from
// another value and the other keys override them: date (date(), and the
// date part of the date-time types), time (the time types, and the time
// part of the date-time types), datetime (localdatetime(), datetime()).
// datetime() also takes epochSeconds or epochMillis.  A base with a zone
// given a new timezone is moved to that zone (same instant) before the
// overrides apply.  Durations: years, quarters, months, weeks, days, hours,
// minutes, seconds, milliseconds, microseconds, nanoseconds, each an integer
// or a float (fractions cascade to smaller units).
// `now` supplies the current instant for maps that name no date (such as
// {timezone: 'Europe/Stockholm'}); without it such maps fail.
// Throws TemporalError(InvalidValue) for an unknown key, a key the type does
// not take, a missing or out-of-range component, keys of two date forms or
// a smaller unit without the larger one (a day without a month).
Value construct(Type type, Fields fields, const DateTime *now = nullptr);

// date(other), localtime(other), ...: the part of another temporal value
// the type holds; a zone-less value becomes a Time or DateTime in UTC.
// Throws TemporalError(InvalidValue) when the value lacks a needed part
// (date(localtime)) or is a duration.
Value convert(Type type, const Value &other);

// The current instant as a value of `type`, seen in `zone` (UTC when null).
// Cannot fail for a duration-free type; throws InvalidValue for Duration.
Value current(Type type, const DateTime &now, const Zone *zone = nullptr);

// datetime.fromepoch(seconds, nanos) and datetime.fromepochmillis(ms), in
// UTC.  Throw TemporalError(Overflow) beyond the year range.
DateTime fromEpoch(int64_t seconds, int64_t nanos);
DateTime fromEpochMillis(int64_t millis);

// <type>.truncate(unit, value, overrides): `value` cut down to the start of
// its millennium, century, decade, year, weekYear, quarter, month, week,
// day, hour, minute, second, millisecond or microsecond, then the map's
// components set (its timezone places the result in that zone without
// moving the wall-clock time).  Throws TemporalError(InvalidValue) for an
// unknown unit, a unit larger than the type holds (time.truncate('day') is
// allowed, 'month' is not) or a value without the needed parts.
Value truncate(Type type, std::string_view unit, const Value &value, Fields overrides = {});

// ---- components ------------------------------------------------------------

using Component = std::variant<int64_t, std::string>;

// d.year, dt.timezone, dur.minutesOfHour, ...  Throws
// TemporalError(InvalidValue) for a name the value's type does not have.
Component component(const Value &v, std::string_view name);

// ---- arithmetic ------------------------------------------------------------

// temporal + duration: months and days move the calendar date (a day past
// the month's end becomes its last day), seconds the clock; a Date takes
// only whole days of the seconds, the time types ignore months and days.
// A DateTime in a region adds months and days to its wall-clock time and
// seconds to its instant.  Throws TemporalError(Overflow) past the range.
Value add(const Value &temporal, const Duration &d);
Value subtract(const Value &temporal, const Duration &d);
Duration add(const Duration &a, const Duration &b);
Duration subtract(const Duration &a, const Duration &b);
Duration negate(const Duration &d);
// Each component multiplied or divided; fractions of months and days
// cascade into days and seconds.  Division by zero throws InvalidValue.
Duration multiply(const Duration &d, int64_t factor);
Duration multiply(const Duration &d, double factor);
Duration divide(const Duration &d, double divisor);

// duration.between(from, to) and the inMonths, inDays, inSeconds variants.
// A value missing a date, a time or a zone borrows it from the other (a Date
// counts as midnight); months and days count only when both hold dates.
// Throws TemporalError(InvalidValue) for a duration operand.
Duration between(const Value &from, const Value &to);
Duration inMonths(const Value &from, const Value &to);
Duration inDays(const Value &from, const Value &to);
Duration inSeconds(const Value &from, const Value &to);

// ---- comparison ------------------------------------------------------------

// Cypher's = on two temporal values: values of different types are never
// equal; Time and DateTime compare their instants; durations are equal when
// months, days, seconds and nanoseconds all are.  Cannot fail.
bool equals(const Value &a, const Value &b);
// Cypher's <: -1, 0, 1, or nothing when the pair is not comparable (different
// types, or two durations).  Cannot fail.
std::optional<int> compare(const Value &a, const Value &b);
// A total order for ORDER BY: by type (the order of Value's alternatives),
// then chronologically, then by zone; durations by their components.
int orderCompare(const Value &a, const Value &b);

} // namespace korve::temporal
