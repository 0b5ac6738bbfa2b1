// planner: binds a parsed query's variables to slots and turns its clauses
// into a tree of logical operators, as the executor runs them.
#pragma once

#include <string>

#include "foundation/error.h"
#include "plan/logical.h"

struct ASTQuery;
struct graphDb;

namespace korve::plan {

// The plan of a query.  Fails (a SemanticError whose status is the one the
// executor answers the same statement with) for clauses the executor refuses before running anything
// of them: a MATCH, CREATE or MERGE without patterns (NOT_PATTERN_ERR), a MERGE
// of several patterns, labels set on or removed from a relationship or path
// variable, CREATE naming a relationship variable as a node (SYNTAX_ERR), a
// DELETE, SET, REMOVE, CALL or LOAD CSV without its list, name or file, an
// updating clause other than CREATE or MERGE after LOAD CSV ... AS row, and
// clause kinds without an executor (NOT_SUPPORT).  An administration
// command has no plan (NOT_SUPPORT).  With a database, a node scan that a
// property index of that database serves (one label, a literal property of
// an indexed key) is a NodeIndexSeek, as the matcher then seeks.
Expected<LogicalPlan> planQuery(const ASTQuery &query, const graphDb *db = nullptr);

// EXPLAIN's answer for a query: explainText of its plan, or planQuery's error.
Expected<std::string> explainQuery(const ASTQuery &query, const graphDb *db = nullptr);

}  // namespace korve::plan
