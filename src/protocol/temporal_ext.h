// temporal_ext: the MessagePack extension values of temporal values (types
// 16 to 21, docs/protocol.md) - their payload from a value, and a value from
// a payload with every field checked - shared by the server and the console
// client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "temporal/temporal.h"

namespace korve::protocol {

// The payload of value's extension (type V2_EXT_DATE + its type index): an
// array of its fields.  Cannot fail.
std::string temporalPayload(const temporal::Value &value);

// The value of an extension of `type` with `payload`.  Throws
// temporal::TemporalError (Corrupt) for a type outside 16 to 21 or a payload
// that is not its array of integer fields (a zone name or nil for a
// date-time), and the library's error for a field out of range (a date
// beyond the years, a time of day past 24 hours, an offset past 18 hours, a
// zone the tz database lacks).  A date-time's offset is the zone's at that
// instant.
temporal::Value temporalFromExt(int8_t type, std::string_view payload);

}  // namespace korve::protocol
