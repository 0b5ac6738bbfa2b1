/*
 * Converts between day numbers counted from 1970-01-01 and calendar fields, and builds week,
 * ordinal and quarter dates on those conversions. The checked constructors test the larger
 * components first, because the limit of a day depends on the year and month already accepted. The
 * unchecked functions rely on their callers for a valid month or quarter. A bad component raises
 * InvalidValue, while leaving the year range in checkEpochDay or 64 bits in the exact operations
 * raises Overflow.
 */
#include "temporal/calendar.h"

#include <string>

namespace korve::temporal {

namespace {

[[noreturn]] void outOfRange(const char *what, int64_t value) {
    throw TemporalError(ErrorKind::InvalidValue, std::string("invalid value for ") + what + ": " + std::to_string(value));
}

void checkYear(int64_t year) {
    if (year < MIN_YEAR || year > MAX_YEAR) outOfRange("year", year);
}

} // namespace

// Civil-from-days and days-from-civil over 400-year eras (exact in int64 for
// the whole year range).
int64_t daysFromCivil(int64_t y, int m, int d) {
    // Years are counted from March, so January and February belong to the previous one and the
    // leap day comes last. For 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080, and
    // 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4
    // - 1 = 145999 gives year 399; without the correction it would give 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so 10 and 11 are January and February, and the return line
    // gives them back to the following year.
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

bool isLeapYear(int64_t y) { return floorMod(y, 4) == 0 && (floorMod(y, 100) != 0 || floorMod(y, 400) == 0); }

int daysInMonth(int64_t year, int month) {
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

int daysInYear(int64_t year) { return isLeapYear(year) ? 366 : 365; }

// The floor modulo keeps days before 1970 in 1..7: day -1 gives 2 + 1 = 3, a Wednesday.
int dayOfWeek(int64_t epochDay) { return static_cast<int>(floorMod(epochDay + 3, 7)) + 1; } // 1970-01-01 was a Thursday

int64_t weekYearStart(int64_t weekYear) {
    // Week 1 holds January 4th.
    const int64_t jan4 = daysFromCivil(weekYear, 1, 4);
    return jan4 - (dayOfWeek(jan4) - 1);
}

int weeksInWeekYear(int64_t weekYear) {
    // Both ends are Mondays, so the difference is 364 or 371 days and divides evenly into 52 or 53
    // weeks.
    return static_cast<int>((weekYearStart(weekYear + 1) - weekYearStart(weekYear)) / 7);
}

// Days near New Year can belong to a neighbouring week year. 2021-01-01 lies before 2021-01-04, so
// it counts from 2019-12-30: 368 / 7 + 1 is week 53 of 2020.
IsoWeek isoWeekOf(int64_t epochDay) {
    int64_t wy = civilFromDays(epochDay).year;
    if (epochDay >= weekYearStart(wy + 1)) {
        ++wy;
    } else if (epochDay < weekYearStart(wy)) {
        --wy;
    }
    const int week = static_cast<int>((epochDay - weekYearStart(wy)) / 7) + 1;
    return {wy, week, dayOfWeek(epochDay)};
}

int64_t quarterStart(int64_t year, int quarter) { return daysFromCivil(year, (quarter - 1) * 3 + 1, 1); }

int daysInQuarter(int64_t year, int quarter) {
    const int first = (quarter - 1) * 3 + 1;
    return daysInMonth(year, first) + daysInMonth(year, first + 1) + daysInMonth(year, first + 2);
}

int64_t checkedCalendarDate(int64_t year, int64_t month, int64_t day) {
    checkYear(year);
    // Must come before the day check, as daysInMonth indexes its table with month - 1.
    if (month < 1 || month > 12) outOfRange("month", month);
    if (day < 1 || day > daysInMonth(year, static_cast<int>(month))) outOfRange("day", day);
    return daysFromCivil(year, static_cast<int>(month), static_cast<int>(day));
}

int64_t checkedWeekDate(int64_t weekYear, int64_t week, int64_t dow) {
    checkYear(weekYear);
    if (week < 1 || week > weeksInWeekYear(weekYear)) outOfRange("week", week);
    if (dow < 1 || dow > 7) outOfRange("dayOfWeek", dow);
    return weekYearStart(weekYear) + (week - 1) * 7 + (dow - 1);
}

int64_t checkedOrdinalDate(int64_t year, int64_t ordinalDay) {
    checkYear(year);
    if (ordinalDay < 1 || ordinalDay > daysInYear(year)) outOfRange("ordinalDay", ordinalDay);
    return daysFromCivil(year, 1, 1) + ordinalDay - 1;
}

int64_t checkedQuarterDate(int64_t year, int64_t quarter, int64_t dayOfQuarter) {
    checkYear(year);
    if (quarter < 1 || quarter > 4) outOfRange("quarter", quarter);
    const int q = static_cast<int>(quarter);
    if (dayOfQuarter < 1 || dayOfQuarter > daysInQuarter(year, q)) outOfRange("dayOfQuarter", dayOfQuarter);
    return quarterStart(year, q) + dayOfQuarter - 1;
}

// Second 60 is refused, so the largest result is one nanosecond short of a full day.
int64_t checkedNanoOfDay(int64_t hour, int64_t minute, int64_t second, int64_t nano) {
    if (hour < 0 || hour > 23) outOfRange("hour", hour);
    if (minute < 0 || minute > 59) outOfRange("minute", minute);
    if (second < 0 || second > 59) outOfRange("second", second);
    if (nano < 0 || nano >= NANOS_PER_SECOND) outOfRange("nanosecond", nano);
    return ((hour * 60 + minute) * 60 + second) * NANOS_PER_SECOND + nano;
}

void checkEpochDay(int64_t epochDay) {
    static const int64_t first = daysFromCivil(MIN_YEAR, 1, 1);
    static const int64_t last = daysFromCivil(MAX_YEAR, 12, 31);
    if (epochDay < first || epochDay > last)
        throw TemporalError(ErrorKind::Overflow, "date outside the supported range of years");
}

int64_t addExact(int64_t a, int64_t b) {
    int64_t r;
    // The builtin reports overflow where a plain signed addition would be undefined behaviour.
    if (__builtin_add_overflow(a, b, &r)) throw TemporalError(ErrorKind::Overflow, "temporal arithmetic overflow");
    return r;
}

int64_t subExact(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) throw TemporalError(ErrorKind::Overflow, "temporal arithmetic overflow");
    return r;
}

int64_t mulExact(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw TemporalError(ErrorKind::Overflow, "temporal arithmetic overflow");
    return r;
}

} // namespace korve::temporal
