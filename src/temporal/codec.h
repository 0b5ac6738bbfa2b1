// codec: the compact binary form of temporal values for storage.  A value is
// a type byte and zigzag varints; a DateTime in a region stores the region's
// name, so the bytes stay valid across tz database updates.
#pragma once

#include "temporal/temporal.h"

#include <string>
#include <string_view>
#include <vector>

namespace korve::temporal {

// Appends the encoding of v to out.  Cannot fail.
void encode(const Value &v, std::string &out);

// Decodes one value from the front of in and removes its bytes.  Throws
// TemporalError(Corrupt) for bytes that are cut short or malformed (in is
// then left as it was), UnknownZone for a region this machine lacks.
Value decode(std::string_view &in);

// Decodes values written back to back (a list of at least one) until the end
// of in.  Throws as decode does; an empty input is Corrupt.
std::vector<Value> decodeAll(std::string_view in);

} // namespace korve::temporal
