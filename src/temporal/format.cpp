// The canonical text of temporal values.
#include "temporal/calendar.h"
#include "temporal/operations.h"
#include "temporal/parts.h"
#include "temporal/zone.h"

#include <cstdio>

namespace korve::temporal {

namespace {

// Writes temporal values as text. toString() picks the branch for the type held and strings the
// pieces together with helpers that append to one output string: date, T, time, offset and, for a
// region, its name in brackets. A DateTime stores an instant, so its local day and clock are
// worked out first; the other non-duration types already hold theirs. Durations go through
// durationText(), which leaves out units that are zero.
void appendDate(std::string &out, int64_t epochDay) {
    const CivilDate c = civilFromDays(epochDay);
    char buf[32];
    if (c.year >= 0 && c.year <= 9999) {
        snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(c.year), c.month, c.day);
    } else {
        // Years beyond four digits carry their sign, as ISO 8601 expanded years do.
        snprintf(buf, sizeof buf, "%c%04lld-%02d-%02d", c.year < 0 ? '-' : '+',
                 static_cast<long long>(c.year < 0 ? -c.year : c.year), c.month, c.day);
    }
    out += buf;
}

// hh:mm, then :ss when seconds or a fraction exist, the fraction in groups
// of three digits.
void appendTime(std::string &out, int64_t nanoOfDay) {
    const int64_t secs = nanoOfDay / NANOS_PER_SECOND;
    const int64_t nano = nanoOfDay % NANOS_PER_SECOND;
    char buf[32];
    int n = snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60));
    // n is where the text ends so far. Zero seconds are still written before a fraction: half a
    // second past 12:31 is 12:31:00.500.
    if (secs % 60 != 0 || nano != 0) n += snprintf(buf + n, sizeof buf - n, ":%02d", static_cast<int>(secs % 60));
    if (nano != 0) {
        // Picks the shortest group that loses nothing: 645,000,000 ns give .645, 645,876,000 give
        // .645876 and 2 give .000000002.
        if (nano % 1'000'000 == 0) {
            snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(nano / 1'000'000));
        } else if (nano % 1'000 == 0) {
            snprintf(buf + n, sizeof buf - n, ".%06d", static_cast<int>(nano / 1'000));
        } else {
            snprintf(buf + n, sizeof buf - n, ".%09d", static_cast<int>(nano));
        }
    }
    out += buf;
}

void appendUnit(std::string &out, int64_t amount, char unit) {
    if (amount == 0) return;
    out += std::to_string(amount);
    out += unit;
}

// Fraction digits of a second without trailing zeros.
void appendFraction(std::string &out, int64_t nanos) {
    char buf[16];
    // The sign is dropped because the caller has already written it; 600,000,000 becomes
    // .600000000 and then .6. nanos must not be 0, or only the point would remain.
    snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos < 0 ? -nanos : nanos));
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += f;
}

std::string durationText(const Duration &d) {
    if (d.months == 0 && d.days == 0 && d.seconds == 0 && d.nanos == 0) return "PT0S";
    std::string out = "P";
    // Both parts take the sign of the total: -14 months are written -1Y-2M.
    appendUnit(out, d.months / 12, 'Y');
    appendUnit(out, d.months % 12, 'M');
    appendUnit(out, d.days, 'D');
    if (d.seconds != 0 || d.nanos != 0) {
        // The time part is written with one sign throughout: -1.6 s is
        // seconds -2 and nanos 400,000,000, shown as -1.6S.
        const bool negative = d.seconds < 0;
        int64_t s = d.seconds;
        int64_t n = d.nanos;
        if (negative && n != 0) {
            // One second moves into the nanoseconds: -2 and 400,000,000 become -1 and
            // -600,000,000, the same total with matching signs.
            ++s;
            n -= NANOS_PER_SECOND;
        }
        out += 'T';
        appendUnit(out, s / 3600, 'H');
        // Remainders keep the sign of s, so -3,661 s come out as -1H-1M-1S.
        s %= 3600;
        appendUnit(out, s / 60, 'M');
        s %= 60;
        if (s != 0) {
            out += std::to_string(s);
            if (n != 0) appendFraction(out, n);
            out += 'S';
        } else if (n != 0) {
            // An integer 0 cannot show a minus. -60.5 s leave s at 0 and n at -500,000,000 here,
            // and the text is PT-1M-0.5S.
            out += negative ? "-0" : "0";
            appendFraction(out, n);
            out += 'S';
        }
    }
    return out;
}

} // namespace

const char *typeName(Type t) {
    // Indexed by the value of Type, so the order must follow that enum.
    static constexpr const char *names[] = {"date", "localtime", "time", "localdatetime", "datetime", "duration"};
    return names[static_cast<int>(t)];
}

std::string toString(const Value &v) {
    std::string out;
    std::visit(
        [&](const auto &x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Date>) {
                appendDate(out, x.epochDay);
            } else if constexpr (std::is_same_v<T, LocalTime>) {
                appendTime(out, x.nanoOfDay);
            } else if constexpr (std::is_same_v<T, Time>) {
                appendTime(out, x.nanoOfDay);
                out += formatOffset(x.offsetSeconds);
            } else if constexpr (std::is_same_v<T, LocalDateTime>) {
                appendDate(out, x.epochDay);
                out += 'T';
                appendTime(out, x.nanoOfDay);
            } else if constexpr (std::is_same_v<T, DateTime>) {
                const int64_t local = localSecond(x);
                // Floor rounding holds before 1970: local second -1 is day -1 at second 86,399,
                // that is 23:59:59.
                appendDate(out, floorDiv(local, SECONDS_PER_DAY));
                out += 'T';
                appendTime(out, floorMod(local, SECONDS_PER_DAY) * NANOS_PER_SECOND + x.nano);
                // Written for regions as well, since the name alone cannot tell apart the two
                // readings of an hour repeated when clocks go back.
                out += formatOffset(x.offsetSeconds);
                if (x.zone.isRegion()) {
                    out += '[';
                    out += zoneName(x.zone);
                    out += ']';
                }
            } else {
                out = durationText(x);
            }
        },
        v);
    return out;
}

} // namespace korve::temporal
