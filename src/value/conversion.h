// conversion: Cypher's type conversion functions and the text of numbers
// as Cypher writes them (shared by toString and string concatenation).
#pragma once

#include <string>

#include "value/value.h"

namespace korve {

// The text of an Int or Float: integers in decimal, floats as the shortest
// text that reads back to the same double, always with a fraction or an
// exponent ("1.0", "0.001", "1.0E-4", "1.0E20"), "NaN", "Infinity".
std::string numberText(const Value &number);

// toInteger: integers as they are, floats truncated toward zero (saturating
// at the 64-bit limits, NaN gives 0), booleans as 0 / 1, strings read as an
// integer or a float (null when they are neither).  Null gives null; lists,
// maps and graph values throw a Type error (InvalidArgumentValue).
Value toInteger(const Value &v);
// toFloat: numbers and numeric strings as a float, other strings null.
// Null gives null; other kinds throw a Type error (InvalidArgumentValue).
Value toFloat(const Value &v);
// toString: numbers, booleans, strings and temporal values (canonical) as
// text.  Null gives null; other
// kinds throw a Type error (InvalidArgumentValue).
Value toText(const Value &v);
// toBoolean: booleans as they are, "true"/"false" in any case (around
// blanks) as booleans, integers as value != 0, other strings null.  Null
// gives null; other kinds throw a Type error (InvalidArgumentValue).
Value toBoolean(const Value &v);

// The OrNull forms: null instead of the Type error.
Value orNull(Value (*convert)(const Value &), const Value &v);

}  // namespace korve
