/*
 * Turns temporal values into compact bytes and back: a type byte holding the variant index, then
 * the fields as varints. decode reads through a Reader that keeps the position, and raises Corrupt
 * for short input or fields outside their limits. The caller's view moves only once a whole value
 * has been read, and decodeAll loops on that movement. The case numbers and field order in decode
 * must match encode and the order of the alternatives in Value, or bytes written earlier change
 * their meaning.
 */
#include "temporal/codec.h"

#include "temporal/calendar.h"
#include "temporal/parts.h"
#include "temporal/zone.h"

namespace korve::temporal {

namespace {

void putVarint(std::string &out, int64_t v) {
    // Folds the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1 and
    // -3 become 0, 1, 2 and 5.
    uint64_t z = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
    while (z >= 0x80) {
        // Seven bits per byte, lowest first, with the high bit set while more follow: 75 folds to
        // 150 and is written as 0x96 0x01.
        out += static_cast<char>((z & 0x7f) | 0x80);
        z >>= 7;
    }
    out += static_cast<char>(z);
}

[[noreturn]] void corrupt(const char *what) {
    throw TemporalError(ErrorKind::Corrupt, std::string("malformed temporal value: ") + what);
}

// A cursor over borrowed bytes, which must outlive it; it works on its own copy of the view.
struct Reader {
    std::string_view s;
    size_t i = 0;

    uint8_t byte() {
        if (i >= s.size()) corrupt("cut short");
        return static_cast<uint8_t>(s[i++]);
    }
    int64_t varint() {
        uint64_t z = 0;
        // Ends after ten bytes, enough for 64 bits, so a run of continuation bytes cannot shift
        // past the width of z.
        for (int shift = 0; shift < 64; shift += 7) {
            const uint8_t b = byte();
            z |= static_cast<uint64_t>(b & 0x7f) << shift;
            // Undoes the folding: 5 gives 2 ^ -1 = -3.
            if (!(b & 0x80)) return static_cast<int64_t>(z >> 1) ^ -static_cast<int64_t>(z & 1);
        }
        corrupt("varint too long");
    }
    int64_t bounded(int64_t lo, int64_t hi, const char *what) {
        const int64_t v = varint();
        if (v < lo || v > hi) corrupt(what);
        return v;
    }
};

// Seconds, applied to both signs; the limit also keeps the casts to int32_t lossless.
constexpr int64_t MAX_OFFSET = 18 * 3600;

} // namespace

void encode(const Value &v, std::string &out) {
    out += static_cast<char>(v.index());
    std::visit(
        [&](const auto &x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Date>) {
                putVarint(out, x.epochDay);
            } else if constexpr (std::is_same_v<T, LocalTime>) {
                putVarint(out, x.nanoOfDay);
            } else if constexpr (std::is_same_v<T, Time>) {
                putVarint(out, x.nanoOfDay);
                putVarint(out, x.offsetSeconds);
            } else if constexpr (std::is_same_v<T, LocalDateTime>) {
                putVarint(out, x.epochDay);
                putVarint(out, x.nanoOfDay);
            } else if constexpr (std::is_same_v<T, DateTime>) {
                putVarint(out, x.epochSecond);
                putVarint(out, x.nano);
                // A region is written by name and a fixed offset as a number, after a marker byte
                // that decode branches on. The value's current offset is not written, since
                // atInstant gets only the instant and the zone.
                if (x.zone.isRegion()) {
                    const std::string name = zoneName(x.zone);
                    out += '\1';
                    putVarint(out, static_cast<int64_t>(name.size()));
                    out += name;
                } else {
                    out += '\0';
                    putVarint(out, x.zone.fixedOffset);
                }
            } else {
                putVarint(out, x.months);
                putVarint(out, x.days);
                putVarint(out, x.seconds);
                putVarint(out, x.nanos);
            }
        },
        v);
}

Value decode(std::string_view &in) {
    Reader r{in};
    static const int64_t firstDay = daysFromCivil(MIN_YEAR, 1, 1), lastDay = daysFromCivil(MAX_YEAR, 12, 31);
    Value v;
    switch (r.byte()) {
    case 0:
        v = Date{r.bounded(firstDay, lastDay, "date")};
        break;
    case 1:
        v = LocalTime{r.bounded(0, NANOS_PER_DAY - 1, "time")};
        break;
    case 2: {
        const int64_t t = r.bounded(0, NANOS_PER_DAY - 1, "time");
        v = Time{t, static_cast<int32_t>(r.bounded(-MAX_OFFSET, MAX_OFFSET, "offset"))};
        break;
    }
    case 3: {
        const int64_t d = r.bounded(firstDay, lastDay, "date");
        v = LocalDateTime{d, r.bounded(0, NANOS_PER_DAY - 1, "time")};
        break;
    }
    case 4: {
        // Wider than the local date range by a day at each end, because an offset can move the UTC
        // second of a valid local date into the neighbouring day.
        const int64_t sec = r.bounded((firstDay - 1) * SECONDS_PER_DAY, (lastDay + 2) * SECONDS_PER_DAY, "instant");
        const int64_t nano = r.bounded(0, NANOS_PER_SECOND - 1, "nanosecond");
        Zone zone;
        const uint8_t kind = r.byte();
        if (kind == 0) {
            zone = Zone{nullptr, static_cast<int32_t>(r.bounded(-MAX_OFFSET, MAX_OFFSET, "offset"))};
        } else if (kind == 1) {
            const int64_t len = r.bounded(1, 255, "zone name");
            // Needed because substr would silently shorten the name at the end of the input.
            if (r.s.size() - r.i < static_cast<size_t>(len)) corrupt("cut short");
            zone = zoneFromName(r.s.substr(r.i, len));
            r.i += len;
        } else {
            corrupt("zone kind");
        }
        // Reports a rejected instant as Corrupt, like the other malformed fields.
        try {
            v = atInstant(sec, nano, zone);
        } catch (const TemporalError &) {
            corrupt("instant");
        }
        break;
    }
    case 5: {
        Duration d;
        d.months = r.varint();
        d.days = r.varint();
        d.seconds = r.varint();
        // Nanoseconds are not negative here, so the sign sits in the seconds: -1.5 s is -2 and
        // 500000000.
        d.nanos = static_cast<int32_t>(r.bounded(0, NANOS_PER_SECOND - 1, "nanoseconds"));
        v = d;
        break;
    }
    default:
        corrupt("type");
    }
    in.remove_prefix(r.i);
    return v;
}

std::vector<Value> decodeAll(std::string_view in) {
    // Empty input is an error, so a returned vector holds at least one value.
    if (in.empty()) corrupt("no value");
    std::vector<Value> out;
    while (!in.empty()) out.push_back(decode(in));
    return out;
}

} // namespace korve::temporal
