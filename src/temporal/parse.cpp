// ISO 8601 texts to temporal values.
#include "temporal/calendar.h"
#include "temporal/operations.h"
#include "temporal/parts.h"
#include "temporal/zone.h"

#include <stdexcept>

namespace korve::temporal {

namespace {

// The read position that the helpers below pass on by reference. Each helper consumes the part it
// knows and leaves i just behind it, so the order of the calls is the grammar. s is a view and
// owns nothing; type serves the error message.
struct Cursor {
    std::string_view s;
    size_t i = 0;
    Type type;

    bool done() const { return i >= s.size(); }
    // Gives '\0' past the end, so callers can look ahead without a bounds check of their own.
    char peek(size_t k = 0) const { return i + k < s.size() ? s[i + k] : '\0'; }
    bool eat(char c) {
        if (peek() != c) return false;
        ++i;
        return true;
    }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    size_t digitRun() const {
        size_t n = 0;
        while (isDigit(peek(n))) ++n;
        return n;
    }
    // Reads without checking, so the caller must already know that n digits follow. The callers
    // ask for at most nine, which keeps v far inside 64 bits.
    int64_t number(size_t n) {
        int64_t v = 0;
        for (size_t k = 0; k < n; ++k) v = v * 10 + (s[i + k] - '0');
        i += n;
        return v;
    }
    // Exactly n digits, else a syntax error.
    int64_t fixed(size_t n) {
        if (digitRun() < n) fail();
        return number(n);
    }
    [[noreturn]] void fail() const {
        throw TemporalError(ErrorKind::Syntax,
                            std::string("text cannot be parsed to a ") + typeName(type) + ": '" + std::string(s) + "'");
    }
};

// A date in any of the calendar, week or ordinal forms.
int64_t parseDate(Cursor &c) {
    int64_t year;
    // A signed year takes the whole digit run, so a month has to be set off from it: +12024-05
    // works, while +1202405 is read as one long year. An unsigned year is exactly four digits.
    if (c.peek() == '+' || c.peek() == '-') {
        const int64_t sign = c.peek() == '-' ? -1 : 1;
        ++c.i;
        const size_t n = c.digitRun();
        // Nine digits reach exactly as far as MIN_YEAR and MAX_YEAR.
        if (n < 1 || n > 9) c.fail();
        year = sign * c.number(n);
    } else {
        year = c.fixed(4);
    }
    const bool extended = c.eat('-');
    if (c.eat('W')) {
        const int64_t week = c.fixed(2);
        int64_t dow = 1;
        // The weekday may be left out and is then 1. The compact form has no hyphen to announce
        // it, so a digit right after the week does: 2024W101 is week 10, day 1.
        if (extended ? c.eat('-') : Cursor::isDigit(c.peek())) dow = c.fixed(1);
        return checkedWeekDate(year, week, dow);
    }
    const size_t n = c.digitRun();
    // Must come before the month forms, because three digits in a row are a day of the year with
    // or without the hyphen: 2024-060 and 2024060 both give day 60.
    if (n == 3) return checkedOrdinalDate(year, c.number(3));
    if (extended) {
        // The hyphenated form also takes single digits, as in 2024-3-5; without hyphens the digit
        // count is the sole guide, so two are required there.
        if (n < 1 || n > 2) c.fail();
        const int64_t month = c.number(n);
        int64_t day = 1;
        if (c.eat('-')) {
            const size_t d = c.digitRun();
            if (d < 1 || d > 2) c.fail();
            day = c.number(d);
        }
        return checkedCalendarDate(year, month, day);
    }
    if (n == 0) return checkedCalendarDate(year, 1, 1);
    if (n == 2) return checkedCalendarDate(year, c.number(2), 1);
    if (n == 4) {
        // Read in its own statement, as C++ leaves the order in which arguments are evaluated open
        // and the day could otherwise be read first.
        const int64_t month = c.number(2);
        return checkedCalendarDate(year, month, c.number(2));
    }
    c.fail();
}

// hh[:mm[:ss[.f]]] or hh[mm[ss[.f]]].
int64_t parseTimeOfDay(Cursor &c) {
    const int64_t hour = c.fixed(2);
    int64_t minute = 0, second = 0, nano = 0;
    // The character after the hour fixes the style for the rest. In 12:3045 the second call of
    // next finds no colon, so 45 stays unread and the caller's end check rejects it.
    const bool extended = c.peek() == ':';
    auto next = [&]() { return extended ? c.eat(':') : Cursor::isDigit(c.peek()); };
    if (next()) {
        minute = c.fixed(2);
        if (next()) {
            second = c.fixed(2);
            if (c.eat('.') || c.eat(',')) {
                const size_t n = c.digitRun();
                if (n < 1 || n > 9) c.fail();
                nano = c.number(n);
                // Scales the fraction to nanoseconds by its digit count: .25 is read as 25 with n
                // = 2 and multiplied by ten seven times, giving 250,000,000.
                for (size_t k = n; k < 9; ++k) nano *= 10;
            }
        }
    }
    return checkedNanoOfDay(hour, minute, second, nano);
}

// The offset and bracketed region after a time, if any.
struct ZoneSuffix {
    std::optional<int32_t> offset;
    std::optional<Zone> region;
};

// Both parts are optional and independent, so a text may carry an offset, a region, both or
// neither.
ZoneSuffix parseZoneSuffix(Cursor &c) {
    ZoneSuffix z;
    if (c.eat('Z') || c.eat('z')) {
        z.offset = 0;
    } else if (c.peek() == '+' || c.peek() == '-') {
        const size_t start = c.i;
        ++c.i;
        while (Cursor::isDigit(c.peek()) || c.peek() == ':') ++c.i;
        // A malformed or too large offset such as +19:00 comes back as InvalidValue; here it
        // becomes a syntax error that quotes the whole text. The bracketed name below is not
        // wrapped, so an unknown region keeps its UnknownZone error.
        try {
            z.offset = zoneFromName(c.s.substr(start, c.i - start)).fixedOffset;
        } catch (const TemporalError &) {
            c.fail();
        }
    }
    if (c.eat('[')) {
        const size_t close = c.s.find(']', c.i);
        if (close == std::string_view::npos || close == c.i) c.fail();
        z.region = zoneFromName(c.s.substr(c.i, close - c.i));
        c.i = close + 1;
    }
    return z;
}

// The region wins over the offset, and with neither the zone is UTC. The offset is not lost: parse
// hands it to makeDateTime as the preferred choice in an overlap.
Zone zoneOf(const ZoneSuffix &z) {
    if (z.region) return *z.region;
    return z.offset ? Zone{nullptr, *z.offset} : Zone{};
}

void expectEnd(Cursor &c) {
    if (!c.done()) c.fail();
}

// One number of a duration designator: [-+]digits[.digits].
void durationNumber(Cursor &c, DurationBuilder &b, DurationBuilder::Unit unit, int64_t sign) {
    const size_t start = c.i;
    if (c.peek() == '-' || c.peek() == '+') ++c.i;
    const size_t n = c.digitRun();
    if (n == 0) c.fail();
    c.i += n;
    bool fraction = false;
    if (c.peek() == '.' || c.peek() == ',') {
        fraction = true;
        ++c.i;
        const size_t f = c.digitRun();
        if (f == 0) c.fail();
        c.i += f;
    }
    std::string text(c.s.substr(start, c.i - start));
    // In the C locale stold takes a dot as the decimal mark and would stop at a comma, dropping
    // the fraction without an error.
    for (char &ch : text)
        if (ch == ',') ch = '.';
    try {
        // Whole numbers stay integers, since going through floating point could cost large values
        // their last digits.
        if (fraction) {
            b.add(unit, sign * std::stold(text));
        } else {
            b.add(unit, sign * static_cast<int64_t>(std::stoll(text)));
        }
    } catch (const std::out_of_range &) {
        throw TemporalError(ErrorKind::Overflow, "duration component out of range: '" + text + "'");
    }
}

// Reads two notations, the date-like one first. The leading sign applies to every component and
// combines with a number's own sign, so -P-1D is plus one day.
Duration parseDuration(Cursor &c) {
    int64_t sign = 1;
    if (c.eat('-')) {
        sign = -1;
    } else {
        c.eat('+');
    }
    if (!c.eat('P') && !c.eat('p')) c.fail();
    DurationBuilder b;
    // PYYYY-MM-DDThh:mm:ss or PYYYYMMDDThhmmss.
    const size_t run = c.digitRun();
    // Tells the notations apart by what follows the digits: P20240101 is date-like, but in
    // P12345678D the letter D sends the same run of eight to the unit form. Example:
    // -P0001-02-03T04:05:06 gives -14 months, -3 days and -14,706 seconds.
    if ((run == 4 && c.peek(4) == '-') || (run == 8 && (c.peek(8) == 'T' || c.peek(8) == '\0'))) {
        const bool extended = run == 4;
        const int64_t years = c.fixed(4);
        if (extended && !c.eat('-')) c.fail();
        const int64_t months = c.fixed(2);
        if (extended && !c.eat('-')) c.fail();
        const int64_t days = c.fixed(2);
        if (months > 12 || days > 31) c.fail();
        b.add(DurationBuilder::Years, sign * years);
        b.add(DurationBuilder::Months, sign * months);
        b.add(DurationBuilder::Days, sign * days);
        if (c.eat('T')) {
            const int64_t nanoOfDay = parseTimeOfDay(c);
            b.add(DurationBuilder::Nanos, sign * nanoOfDay);
        }
        expectEnd(c);
        return b.build();
    }
    // Two tables, because M means months before the T and minutes after it.
    static constexpr struct {
        char letter;
        DurationBuilder::Unit unit;
    } dateUnits[] = {{'Y', DurationBuilder::Years}, {'M', DurationBuilder::Months}, {'W', DurationBuilder::Weeks},
                     {'D', DurationBuilder::Days}},
      timeUnits[] = {{'H', DurationBuilder::Hours}, {'M', DurationBuilder::Minutes}, {'S', DurationBuilder::Seconds}};
    bool any = false;
    // Each unit at most once and in order; the letter follows its number.
    auto section = [&](const auto &units) {
        size_t next = 0;
        while (!c.done() && c.peek() != 'T') {
            const size_t save = c.i;
            // Looks past the number to its letter without moving the cursor, as durationNumber has
            // to know the unit before it adds the amount.
            size_t k = save;
            if (c.s[k] == '-' || c.s[k] == '+') ++k;
            while (k < c.s.size() && (Cursor::isDigit(c.s[k]) || c.s[k] == '.' || c.s[k] == ',')) ++k;
            if (k >= c.s.size()) c.fail();
            // Clearing bit 0x20 turns an ASCII lower-case letter into upper case, so p1d reads
            // like P1D.
            const char letter = static_cast<char>(c.s[k] & ~0x20);
            // The search starts behind the last unit used. Units can be skipped, as in P1Y2D, but
            // P1D1Y and P1D2D find no match and fail.
            size_t u = next;
            while (u < std::size(units) && units[u].letter != letter) ++u;
            if (u == std::size(units)) c.fail();
            durationNumber(c, b, units[u].unit, sign);
            ++c.i; // the letter
            next = u + 1;
            any = true;
        }
    };
    section(dateUnits);
    if (c.eat('T')) {
        const bool before = any;
        // Reset so that a T must bring a component of its own: P1DT fails although a day was read.
        any = false;
        section(timeUnits);
        if (!any) c.fail();
        any = any || before;
    }
    if (!any) c.fail();
    expectEnd(c);
    return b.build();
}

} // namespace

// Runs the helpers in the order the type's text has them, then rejects leftovers. A duration
// checks its own end, once for each notation.
Value parse(Type type, std::string_view text) {
    Cursor c{text, 0, type};
    switch (type) {
    case Type::Date: {
        const int64_t day = parseDate(c);
        expectEnd(c);
        return Date{day};
    }
    case Type::LocalTime: {
        const int64_t t = parseTimeOfDay(c);
        expectEnd(c);
        return LocalTime{t};
    }
    case Type::Time: {
        const int64_t t = parseTimeOfDay(c);
        const ZoneSuffix z = parseZoneSuffix(c);
        expectEnd(c);
        if (z.region) c.fail(); // a time of day has no date to place a region's rules on
        return Time{t, z.offset.value_or(0)};
    }
    case Type::LocalDateTime: {
        const int64_t day = parseDate(c);
        int64_t t = 0;
        // A date alone means midnight.
        if (c.eat('T') || c.eat('t')) t = parseTimeOfDay(c);
        expectEnd(c);
        return LocalDateTime{day, t};
    }
    case Type::DateTime: {
        const int64_t day = parseDate(c);
        int64_t t = 0;
        ZoneSuffix z;
        // The zone is looked for after a time and nowhere else, so a date directly followed by Z
        // fails the end check.
        if (c.eat('T') || c.eat('t')) {
            t = parseTimeOfDay(c);
            z = parseZoneSuffix(c);
        }
        expectEnd(c);
        // The pointer refers to the local z, which outlives the call. Example:
        // 2024-10-27T02:30+01:00[Europe/Stockholm] falls in an overlap, and the written offset
        // picks the later of the two instants.
        return makeDateTime(day, t, zoneOf(z), z.offset ? &*z.offset : nullptr);
    }
    case Type::Duration:
        return parseDuration(c);
    }
    c.fail();
}

} // namespace korve::temporal
