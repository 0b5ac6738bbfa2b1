// temporal_ops: the temporal cases of the value operators - arithmetic with
// durations, component access, the canonical text - and the translation of
// the temporal library's failures into the engine's error.
#pragma once

#include <string>
#include <string_view>

#include "temporal/temporal.h"
#include "value/value.h"

namespace korve {

// a + b, a - b, a * b, a / b and -a where an operand is temporal and neither
// is null: temporal ± duration (a duration on the left of + too), duration ±
// duration, duration * and / a number, number * duration.  Other pairings
// throw a Type error (InvalidArgumentType); results beyond the range an
// Argument error (NumberOutOfRange), division by zero DivisionByZero.
Value temporalAdd(const Value &a, const Value &b);
Value temporalSubtract(const Value &a, const Value &b);
Value temporalMultiply(const Value &a, const Value &b);
Value temporalDivide(const Value &a, const Value &b);
Value temporalNegate(const Value &a);

// t.key for a temporal t: d.year, dt.timezone, dur.minutesOfHour, ...  A
// name the type lacks throws an Argument error (InvalidArgumentValue).
Value temporalComponent(const Value &t, std::string_view key);

// The canonical text of a temporal value (1984-10-11, PT1H, ...).  Cannot fail.
std::string temporalText(const Value &t);

// Throws the KorveError for a failure of the temporal library: an Argument
// error with the library's message, detail NumberOutOfRange for Overflow and
// InvalidArgumentValue otherwise.
[[noreturn]] void failTemporal(const temporal::TemporalError &e);

// Runs body, turning a temporal::TemporalError into failTemporal's error.
template <class Body>
auto temporalCall(Body body) -> decltype(body()) {
    try {
        return body();
    } catch (const temporal::TemporalError &e) {
        failTemporal(e);
    }
}

}  // namespace korve
