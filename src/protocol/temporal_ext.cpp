// Temporal values as MessagePack extension payloads.
#include "protocol/temporal_ext.h"

#include <msgpack.hpp>

#include <limits>

#include "protocol/format.h"
#include "temporal/codec.h"
#include "temporal/zone.h"

namespace korve::protocol {

namespace {

// Being noreturn, it can close a branch that has no value to give, as in field(), where v would
// otherwise be left unset.
[[noreturn]] void malformed(const std::string &why) {
    throw temporal::TemporalError(temporal::ErrorKind::Corrupt, "a malformed temporal value: " + why);
}

// Integer field i of the payload array f, within [lo, hi].
int64_t field(const msgpack::object &f, uint32_t i, int64_t lo = std::numeric_limits<int64_t>::min(),
              int64_t hi = std::numeric_limits<int64_t>::max()) {
    // The index is not checked here: temporalFromExt has compared the array's size with FIELDS
    // before it asks for a field.
    const msgpack::object &x = f.via.array.ptr[i];
    int64_t v;
    // msgpack-cxx keeps negative integers in i64 and the others in u64. The unsigned value is
    // compared with hi before the cast, since 2^63 would otherwise turn negative; this needs hi to
    // be zero or more, as it is in the calls below.
    if (x.type == msgpack::type::NEGATIVE_INTEGER)
        v = x.via.i64;
    else if (x.type == msgpack::type::POSITIVE_INTEGER && x.via.u64 <= static_cast<uint64_t>(hi))
        v = static_cast<int64_t>(x.via.u64);
    else
        malformed("a field that is no integer in range");
    // The branches above do not look at lo, so the lower bound is enforced here for both signs.
    if (v < lo || v > hi) malformed("a field out of range");
    return v;
}

}  // namespace

// The array sizes written here are the ones FIELDS demands when reading, and the order of the
// fields is the order of the field() indexes there. A change to one side needs the same change to
// the other.
std::string temporalPayload(const temporal::Value &value) {
    msgpack::sbuffer buf;
    msgpack::packer<msgpack::sbuffer> pk(buf);
    if (const auto *d = std::get_if<temporal::Date>(&value)) {
        pk.pack_array(1).pack_int64(d->epochDay);
    } else if (const auto *lt = std::get_if<temporal::LocalTime>(&value)) {
        pk.pack_array(1).pack_int64(lt->nanoOfDay);
    } else if (const auto *tm = std::get_if<temporal::Time>(&value)) {
        pk.pack_array(2).pack_int64(tm->nanoOfDay).pack_int32(tm->offsetSeconds);
    } else if (const auto *ldt = std::get_if<temporal::LocalDateTime>(&value)) {
        // Day and time of day are joined into whole seconds plus a nanosecond rest: day 1 with
        // 1,500,000,000 ns gives 86,401 seconds and 500,000,000 ns.
        pk.pack_array(2).pack_int64(ldt->epochDay * temporal::SECONDS_PER_DAY + ldt->nanoOfDay / temporal::NANOS_PER_SECOND);
        pk.pack_int32(static_cast<int32_t>(ldt->nanoOfDay % temporal::NANOS_PER_SECOND));
    } else if (const auto *dt = std::get_if<temporal::DateTime>(&value)) {
        pk.pack_array(4).pack_int64(dt->epochSecond).pack_int32(dt->nano).pack_int32(dt->offsetSeconds);
        // A region travels by name, as its offset can differ from one instant to another. For a
        // fixed offset nil is enough, because the reader builds the zone from the third field.
        if (dt->zone.isRegion())
            pk.pack(temporal::zoneName(dt->zone));
        else
            pk.pack_nil();
    } else {
        const auto &du = std::get<temporal::Duration>(value);
        pk.pack_array(4).pack_int64(du.months).pack_int64(du.days).pack_int64(du.seconds).pack_int32(du.nanos);
    }
    return std::string(buf.data(), buf.size());
}

temporal::Value temporalFromExt(int8_t type, std::string_view payload) {
    // This test must come first: the difference below serves as an index into FIELDS, from 0 for
    // type 16 to 5 for type 21.
    if (type < V2_EXT_DATE || type > V2_EXT_DURATION) malformed("extension type " + std::to_string(type));
    const auto which = static_cast<size_t>(type - V2_EXT_DATE);
    msgpack::object_handle handle;
    try {
        // The handle owns the memory that f and the zone name point into, so it has to live until
        // the value is built.
        handle = msgpack::unpack(payload.data(), payload.size());
    } catch (const std::exception &) {
        // Library exceptions are turned into a TemporalError, so a caller has one error type to
        // catch for a bad payload.
        malformed("a payload that is not MessagePack");
    }
    static constexpr uint32_t FIELDS[] = {1, 1, 2, 2, 4, 4};
    const msgpack::object &f = handle.get();
    if (f.type != msgpack::type::ARRAY || f.via.array.size != FIELDS[which]) malformed("the wrong fields");
    constexpr int64_t I32_MIN = std::numeric_limits<int32_t>::min(), I32_MAX = std::numeric_limits<int32_t>::max();
    constexpr int64_t NANO_MAX = temporal::NANOS_PER_SECOND - 1;
    temporal::Value v;
    switch (which) {
    case 0: v = temporal::Date{field(f, 0)}; break;
    case 1: v = temporal::LocalTime{field(f, 0)}; break;
    case 2: v = temporal::Time{field(f, 0), static_cast<int32_t>(field(f, 1, I32_MIN, I32_MAX))}; break;
    case 3: {
        const int64_t seconds = field(f, 0), nano = field(f, 1, 0, NANO_MAX);
        // Division in C++ rounds towards zero, so a negative rest moves the day back by one. For
        // seconds = -1 the quotient is 0 and the rest -1, giving day -1; the next line then leaves
        // 86,399 seconds as the time of day, never a negative one.
        const int64_t day = seconds / temporal::SECONDS_PER_DAY - (seconds % temporal::SECONDS_PER_DAY < 0 ? 1 : 0);
        v = temporal::LocalDateTime{day, (seconds - day * temporal::SECONDS_PER_DAY) * temporal::NANOS_PER_SECOND + nano};
        break;
    }
    case 4: {
        const msgpack::object &name = f.via.array.ptr[3];
        if (!name.is_nil() && name.type != msgpack::type::STR) malformed("a zone that is no name");
        const int64_t seconds = field(f, 0);
        const auto nano = static_cast<int32_t>(field(f, 1, 0, NANO_MAX));
        // The offset field is read only when the zone is nil. With a zone name it is ignored,
        // whatever it holds.
        temporal::Zone zone = name.is_nil() ? temporal::fixedZone(field(f, 2, I32_MIN, I32_MAX))
                                            : temporal::zoneFromName({name.via.str.ptr, name.via.str.size});
        // The offset is worked out from the zone and the instant, so a value cannot carry an
        // offset that disagrees with its zone.
        v = temporal::DateTime{seconds, nano, temporal::offsetAt(zone, seconds), zone};
        break;
    }
    default:
        v = temporal::Duration{field(f, 0), field(f, 1), field(f, 2), static_cast<int32_t>(field(f, 3, 0, NANO_MAX))};
    }
    // The codec's reader checks every range; a value it refuses is refused here.
    std::string bytes;
    temporal::encode(v, bytes);
    std::string_view check(bytes);
    return temporal::decode(check);
}

}  // namespace korve::protocol
