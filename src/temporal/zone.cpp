/*
 * Turns zone names into Zone values, finds the offset a zone has at an instant or for a local
 * time, and writes zones back as text. Fixed offsets are answered from the Zone itself, while
 * regions go to the date library's tz database, with far-off times clamped first. Offsets read
 * from text pass through parseOffset for their form and then fixedZone for their range.
 */
#include "temporal/zone.h"

#include "temporal/calendar.h"

#include <date/tz.h>

#include <algorithm>
#include <stdexcept>

namespace korve::temporal {

namespace {

constexpr int64_t MAX_OFFSET = 18 * 3600;

// The tz database knows years up to a few thousand; farther instants take
// the offset of the nearest one it can answer for.
int64_t clampForTzdb(int64_t epochSecond) {
    // Worked out once, on the first call, and used for UTC and local seconds alike.
    static const int64_t first = daysFromCivil(1, 1, 1) * SECONDS_PER_DAY;
    static const int64_t last = daysFromCivil(9999, 12, 31) * SECONDS_PER_DAY;
    return std::clamp(epochSecond, first, last);
}

bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Needs two characters already known to be digits.
int twoDigits(std::string_view s) { return (s[0] - '0') * 10 + (s[1] - '0'); }

// "+HH", "+HHMM", "+HH:MM", "+HHMMSS", "+HH:MM:SS"; false when malformed.
bool parseOffset(std::string_view s, int64_t &out) {
    if (s.size() < 3 || (s[0] != '+' && s[0] != '-')) return false;
    const int64_t sign = s[0] == '-' ? -1 : 1;
    std::string_view rest = s.substr(1);
    int parts[3] = {0, 0, 0};
    int n = 0;
    // The first separator decides for the whole text, so mixed forms such as +01:0000 and +0100:00
    // are rejected.
    const bool extended = rest.size() > 2 && rest[2] == ':';
    while (!rest.empty()) {
        // The test of n comes first and keeps a fourth pair from being written past the end of
        // parts.
        if (n == 3 || rest.size() < 2 || !digits(rest.substr(0, 2))) return false;
        parts[n++] = twoDigits(rest);
        rest.remove_prefix(2);
        if (extended && !rest.empty()) {
            if (rest[0] != ':') return false;
            rest.remove_prefix(1);
            // Without this a trailing colon, as in "+01:", would end the loop and be accepted.
            if (rest.empty()) return false;
        }
    }
    // Hours are not limited here; +99 passes and is turned away by fixedZone.
    if (parts[1] > 59 || parts[2] > 59) return false;
    // The sign covers all three parts: -02:05:07 is -7,507 seconds.
    out = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
}

} // namespace

Zone fixedZone(int64_t offsetSeconds) {
    if (offsetSeconds < -MAX_OFFSET || offsetSeconds > MAX_OFFSET)
        throw TemporalError(ErrorKind::InvalidValue, "zone offset out of range: " + std::to_string(offsetSeconds) + " s");
    return Zone{nullptr, static_cast<int32_t>(offsetSeconds)};
}

Zone zoneFromName(std::string_view name) {
    if (name == "Z" || name == "z") return Zone{};
    // A leading sign settles that this is an offset, so a malformed one is never looked up as a
    // region.
    if (!name.empty() && (name[0] == '+' || name[0] == '-')) {
        int64_t offset = 0;
        if (!parseOffset(name, offset))
            throw TemporalError(ErrorKind::InvalidValue, "invalid zone offset: '" + std::string(name) + "'");
        return fixedZone(offset);
    }
    // Translates the library's exception, so that an unknown region reaches callers as a
    // TemporalError.
    try {
        return Zone{date::locate_zone(name), 0};
    } catch (const std::runtime_error &) {
        throw TemporalError(ErrorKind::UnknownZone, "unknown time zone: '" + std::string(name) + "'");
    }
}

int32_t offsetAt(const Zone &zone, int64_t epochSecond) {
    if (!zone.isRegion()) return zone.fixedOffset;
    const auto info = zone.region->get_info(date::sys_seconds{std::chrono::seconds{clampForTzdb(epochSecond)}});
    return static_cast<int32_t>(info.offset.count());
}

int32_t offsetForLocal(const Zone &zone, int64_t localEpochSecond, const int32_t *preferred) {
    if (!zone.isRegion()) return zone.fixedOffset;
    const auto info = zone.region->get_info(date::local_seconds{std::chrono::seconds{clampForTzdb(localEpochSecond)}});
    const auto first = static_cast<int32_t>(info.first.offset.count());
    switch (info.result) {
    case date::local_info::unique:
        return first;
    case date::local_info::nonexistent:
        // For a skipped local time, first holds the offset in force before the change.
        return first;
    default: {
        const auto second = static_cast<int32_t>(info.second.offset.count());
        // In an overlap first is the offset before the clocks go back, +02:00 for Stockholm in
        // October, and second is +01:00. A preferred value that matches neither is ignored.
        if (preferred && *preferred == second) return second;
        return first;
    }
    }
}

std::string zoneName(const Zone &zone) {
    return zone.isRegion() ? std::string(zone.region->name()) : formatOffset(zone.fixedOffset);
}

std::string formatOffset(int32_t offsetSeconds) {
    if (offsetSeconds == 0) return "Z";
    // The sign is split off before dividing; otherwise -1,800 would give hour 0 and its minus
    // would be lost, where "-00:30" is wanted.
    const int32_t a = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    char buf[16];
    const int h = a / 3600, m = a / 60 % 60, s = a % 60;
    if (s != 0) {
        snprintf(buf, sizeof buf, "%c%02d:%02d:%02d", offsetSeconds < 0 ? '-' : '+', h, m, s);
    } else {
        snprintf(buf, sizeof buf, "%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', h, m);
    }
    return buf;
}

} // namespace korve::temporal
