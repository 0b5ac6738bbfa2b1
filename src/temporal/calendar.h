// calendar: the proleptic Gregorian calendar over Cypher's year range, ISO
// weeks, quarters and the checked integer arithmetic the temporal types use.
#pragma once

#include "temporal/temporal.h"

#include <cstdint>

namespace korve::temporal {

struct CivilDate {
    int64_t year;
    int month; // 1..12
    int day;   // 1..31
};

// Days since 1970-01-01 of a valid civil date.  Cannot fail.
int64_t daysFromCivil(int64_t year, int month, int day);
// The civil date of a day number.  Cannot fail.
CivilDate civilFromDays(int64_t epochDay);

bool isLeapYear(int64_t year);
int daysInMonth(int64_t year, int month);
int daysInYear(int64_t year);
// 1 (Monday) .. 7 (Sunday).
int dayOfWeek(int64_t epochDay);

struct IsoWeek {
    int64_t weekYear;
    int week;      // 1..53
    int dayOfWeek; // 1..7
};
IsoWeek isoWeekOf(int64_t epochDay);
// The Monday of week 1 of an ISO week-based year.
int64_t weekYearStart(int64_t weekYear);
int weeksInWeekYear(int64_t weekYear);

// The first day of a quarter (1..4) and its length in days.
int64_t quarterStart(int64_t year, int quarter);
int daysInQuarter(int64_t year, int quarter);

// Checked constructors: throw TemporalError(InvalidValue) naming the
// component that is out of range.
int64_t checkedCalendarDate(int64_t year, int64_t month, int64_t day);
int64_t checkedWeekDate(int64_t weekYear, int64_t week, int64_t dayOfWeek);
int64_t checkedOrdinalDate(int64_t year, int64_t ordinalDay);
int64_t checkedQuarterDate(int64_t year, int64_t quarter, int64_t dayOfQuarter);
int64_t checkedNanoOfDay(int64_t hour, int64_t minute, int64_t second, int64_t nano);
// Throws TemporalError(Overflow) when a day number lies outside the year range.
void checkEpochDay(int64_t epochDay);

// Floor division and modulo (the result of mod has the sign of b).
inline int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
// From the remainder, so that no product can overflow (a near INT64_MIN).
inline int64_t floorMod(int64_t a, int64_t b) {
    int64_t m = a % b;
    return m != 0 && ((m < 0) != (b < 0)) ? m + b : m;
}

// a + b, a - b, a * b; throw TemporalError(Overflow) past 64 bits.
int64_t addExact(int64_t a, int64_t b);
int64_t subExact(int64_t a, int64_t b);
int64_t mulExact(int64_t a, int64_t b);

} // namespace korve::temporal
