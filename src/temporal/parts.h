// parts: the local view (date, time of day, zone) every non-duration value
// shares, and the accumulator that turns unit amounts into a Duration.
#pragma once

#include "temporal/temporal.h"

#include <optional>
#include <string_view>

namespace korve::temporal {

struct Parts {
    std::optional<int64_t> epochDay;  // local calendar date
    std::optional<int64_t> nanoOfDay; // local time of day
    std::optional<Zone> zone;         // for Time: a fixed zone
    int32_t offset = 0;               // the zone's offset at this value, when zone is set
};

// The parts of a temporal value; throws TemporalError(InvalidValue) for a
// duration.
Parts partsOf(const Value &v);

// The value of `type` made of parts: a missing zone is UTC; a DateTime's
// offset comes from its zone for the local date-time (`preferred` settles an
// overlap).  Throws TemporalError(InvalidValue) when a needed part is
// missing, Overflow beyond the year range.
Value fromParts(Type type, const Parts &p, const int32_t *preferred = nullptr);

// A DateTime for a local date-time in a zone.  Throws Overflow.
DateTime makeDateTime(int64_t epochDay, int64_t nanoOfDay, const Zone &zone, const int32_t *preferred = nullptr);
// A DateTime for an instant seen in a zone.  Throws Overflow.
DateTime atInstant(int64_t epochSecond, int64_t nano, const Zone &zone);

// The local seconds since 1970 of a DateTime.
inline int64_t localSecond(const DateTime &dt) { return dt.epochSecond + dt.offsetSeconds; }

// True when name is candidate, ignoring case (component and unit names).
bool sameName(std::string_view name, const char *candidate);

// Adds unit amounts, whole or fractional, exactly in nanoseconds; fractions
// of a month (an average Gregorian month, 2,629,746 s) and of a day cascade
// into days and seconds.
class DurationBuilder {
public:
    enum Unit { Years, Quarters, Months, Weeks, Days, Hours, Minutes, Seconds, Millis, Micros, Nanos };
    void add(Unit unit, int64_t amount);
    void add(Unit unit, long double amount);
    // Throws TemporalError(Overflow) when a component leaves 64 bits.
    Duration build() const;

private:
    void addMonths(long double months);
    void addDays(long double days);
    __int128 months_ = 0;
    __int128 days_ = 0;
    __int128 nanos_ = 0;
};

} // namespace korve::temporal
