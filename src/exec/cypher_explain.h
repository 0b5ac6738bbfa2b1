// cypher_explain: EXPLAIN and PROFILE of the Cypher runtime - the operator
// tree as text, and the wrapper that measures an operator under PROFILE.
#pragma once

#include <string>

#include "exec/cypher_row.h"

namespace korve::exec {

// PROFILE's wrapper of op: counts the rows op gives and the time spent in
// its next() (inclusive of its inputs), and shows op's lines with them.
// Only PROFILE wraps, so a plain run reads no clock.  Cannot fail.
OpPtr makeProfiled(OpPtr op);

// The time since `since` in nanoseconds (PROFILE's clock).  Cannot fail.
uint64_t nanosSince(std::chrono::steady_clock::time_point since);

// The plan below root as EXPLAIN and PROFILE show it: one line per
// operator, "Name details", its inputs indented by two more spaces under
// it; a measured line ends in "  rows=N  time=T ms" (T with three decimals,
// inclusive of the lines below it).  db (may be NULL) is the database the
// plan runs on.  Cannot fail.
std::string planText(const Op &root, const graphDb *db);

// A UNION's plans, each as planText gives it, under one line: "Union", or
// "Union all" (all), measured with total when given (the result's rows and
// the whole run's time; NULL under EXPLAIN).  Cannot fail.
std::string unionText(const std::vector<const Op *> &parts, bool all, const graphDb *db, const OpStats *total);

}  // namespace korve::exec
