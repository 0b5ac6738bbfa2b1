// zone: time zones by name (fixed offsets and the regions of the system's tz
// database) and the offset a zone has at an instant or for a local time.
#pragma once

#include "temporal/temporal.h"

#include <string>
#include <string_view>

namespace korve::temporal {

// A zone from its Cypher name: "Z", "+01", "+0100", "+01:00", "-02:05:07"
// (offsets up to 18 hours), or a region such as "Europe/Stockholm".
// Throws TemporalError: InvalidValue for a malformed offset, UnknownZone for
// a region the tz database lacks.
Zone zoneFromName(std::string_view name);
// A fixed-offset zone; throws TemporalError(InvalidValue) beyond +-18 hours.
Zone fixedZone(int64_t offsetSeconds);

// The zone's offset at a UTC instant.  Cannot fail.
int32_t offsetAt(const Zone &zone, int64_t epochSecond);
// The offset to use for a local date-time in the zone.  In a gap (clocks
// moved forward) the offset before the gap, which moves the time forward by
// the gap's length; in an overlap `preferred` when it is one of the two
// offsets, else the earlier one.  Cannot fail.
int32_t offsetForLocal(const Zone &zone, int64_t localEpochSecond, const int32_t *preferred = nullptr);

// A region's name, or the offset in canonical form.  Cannot fail.
std::string zoneName(const Zone &zone);
// "Z", "+01:00" or "+02:05:59".  Cannot fail.
std::string formatOffset(int32_t offsetSeconds);

} // namespace korve::temporal
