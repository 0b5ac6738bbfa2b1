// cypher_plan: runs a checked Cypher statement - plans each single query
// into a chain of row operators (compiling every expression once), pulls its
// rows, joins UNION parts and applies the deletions at the end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cypher/ast.h"
#include "exec/cypher_procedures.h"
#include "exec/cypher_row.h"
#include "foundation/status.h"
#include "foundation/error.h"

namespace korve::exec {

struct CypherResult {
    std::vector<std::string> columns;
    std::vector<Row> rows;  // one value per column
    WriteCounters counters;
    bool wrote = false;  // a clause that can change the graph ran (also when an error followed)
    std::optional<KorveError> error;  // set when the statement failed; columns and rows are then empty
    bool failedInPlanning = false;    // the error came before anything ran
    std::string profile;  // PROFILE: the plan with each operator's rows and time (empty after an error)
};

// The status a reply gives the result: OK, or its error's status (WRON_EXP
// when the error names none).  Cannot fail.
int resultStatus(const CypherResult &r);

// The seven counters of a result header, in order: rows, nodes created,
// relationships created, properties and labels changed, 0, nodes deleted,
// relationships deleted.  Cannot fail.
std::array<uint32_t, 7> resultCounters(const CypherResult &r);

// Runs statement on db with the request's parameters (NULL: the request has
// none, so a $name is an error) and, besides the built-in procedures, those
// of `procedures` (may be NULL; borrowed).  Cannot fail: a failure is in the result's
// error, and what ran before it stays done (there is no rollback), except
// that no queued deletion happens.
CypherResult runStatement(graphDb *db, const cypher::Statement &statement, const ParamMap *params,
                          const ProcedureTable *procedures = nullptr);

// PROFILE: runs statement as runStatement does (its writes happen, its rows
// and counters come back) with every operator measured, and sets the
// result's profile (planText's form; a UNION's parts under a "Union" line).
// Cannot fail, as runStatement.
CypherResult profileStatement(graphDb *db, const cypher::Statement &statement, const ParamMap *params,
                              const ProcedureTable *procedures = nullptr);

// EXPLAIN: the plan runStatement would run, as text (db, which may be NULL,
// decides index seeks); runs and writes nothing.  Fails with the error
// planning finds (an unknown procedure, a bad SKIP, a missing parameter).
Expected<std::string> explainStatement(const graphDb *db, const cypher::Statement &statement, const ParamMap *params,
                                       const ProcedureTable *procedures = nullptr);

}  // namespace korve::exec
