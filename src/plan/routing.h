// routing: which engine answers a text the first grammar accepts.  Such a
// text keeps the old executor's answer except in the classes where the
// Cypher runtime's differs (the README's table), decided on the two parse
// trees: a cheap test on the grammar's tree first, so that ordinary texts
// are parsed once, then rules on the Cypher tree.
#pragma once

#include <functional>

#include "cypher/ast.h"
#include "query/ast.h"

namespace korve::plan {

// Whether test holds for an expression of the statement or one below it,
// subqueries included.  Cannot fail.
bool anyExpression(const cypher::Statement &statement, const std::function<bool(const cypher::Expression &)> &test);

// Whether the grammar's tree may be one that routeAccepted sends to the
// Cypher runtime (a superset of its rules): only then is the text parsed
// again by the Cypher front end.  False for what only the executor runs
// (index statements, LOAD CSV other than a row form followed by RETURN).
// Cannot fail.
bool mayRunOnCypher(const ASTQuery &query);

// Where an accepted text runs.  Executor: there.  Cypher: on the Cypher
// runtime, and what the Cypher check refuses fails as a binding does (the
// executor's answer is plainly wrong there).  CypherWhenValid: on the
// Cypher runtime when its check accepts the text, else on the executor,
// whose answer such a text always had.
enum class Route { Executor, Cypher, CypherWhenValid };

// The route of an accepted text, from its Cypher tree and the grammar's
// tree of the same text.  Cannot fail.
Route routeAccepted(const cypher::Statement &statement, const ASTQuery &grammarTree);

}  // namespace korve::plan
