// expr: a small evaluator of Cypher temporal expressions (literals, maps,
// lists, the temporal functions, components, + - * /, comparisons) over the
// temporal library, so that test tables can be written as Cypher text.
#pragma once

#include "temporal/operations.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace korve::temporal::test {

struct EvalValue;
using EvalList = std::vector<EvalValue>;
using EvalMap = std::vector<std::pair<std::string, EvalValue>>;

struct EvalValue {
    std::variant<std::monostate, bool, int64_t, double, std::string, Value, std::shared_ptr<EvalList>,
                 std::shared_ptr<EvalMap>>
        v;
};

// Evaluates `text`; the clock of date(), datetime() etc. is `now`.  Throws
// TemporalError from the library, std::runtime_error for text it cannot read.
EvalValue evaluate(const std::string &text, const DateTime &now);

// The value as the tables write it: '1984-10-11', 12, true, null, [...].
std::string render(const EvalValue &v);

} // namespace korve::temporal::test
