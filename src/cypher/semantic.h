// semantic: the compile-time check of a parsed Cypher statement - variable
// scopes and kinds, aggregation rules, clause composition and the static
// errors the TCK names - and what it learns for the runtime: the variables in
// scope after every clause with their kinds.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cypher/ast.h"
#include "foundation/error.h"

namespace korve::cypher {

// What a variable holds, as far as the text tells.
enum class VarKind {
    Node,
    Relationship,
    RelationshipList,  // bound by a variable-length relationship pattern
    Path,
    Value,             // anything else (UNWIND, WITH expressions, YIELD)
};

const char *varKindName(VarKind kind);

struct ScopeEntry {
    std::string name;
    VarKind kind = VarKind::Value;
};

// The result of a successful check.  Keys point into the checked Statement,
// which must outlive the Analysis and stay unmodified.
struct Analysis {
    // Variables visible after each clause, in the order they were bound.
    // After WITH and RETURN these are exactly the projected columns, in
    // column order ('*' stands for the variables in scope in name order).
    std::unordered_map<const Clause *, std::vector<ScopeEntry>> scopeAfter;

    // The scope after clause c (empty when c was not part of the check).
    const std::vector<ScopeEntry> &scope(const Clause &c) const;
};

// How many arguments a function takes; maxArgs -1: any number.
struct FunctionArity {
    int minArgs = 0;
    int maxArgs = 0;
};

struct CheckOptions {
    // Looks up a function that does not aggregate by its lower-case name with
    // namespace ("tolower", "date.truncate"); nullopt when there is none.
    // When empty, function names and argument counts are not checked (the
    // function library lives above this layer).
    std::function<std::optional<FunctionArity>(std::string_view)> function;
};

// Checks statement.  Fails with a KorveError of kind Syntax or Semantic (the
// kind the TCK expects for the cause), a message, the byte position of the
// offending part, and the TCK detail code (UndefinedVariable,
// VariableAlreadyBound, VariableTypeConflict, InvalidAggregation, ...); the
// v1 status is one of UNDEFINED_VAR_ERR, DUP_VAR_NM_ERR,
// NO_SM_TYPE_ERR, NO_SUP_TYPE, WRON_EXP or SYNTAX_ERR.  Never throws
// (unless options.function does).
Expected<Analysis> check(const Statement &statement, const CheckOptions &options = {});

// True when e is an aggregating call itself (count(*), count, sum, collect, ...).
bool isAggregate(const Expression &e);
// True when e or anything below it (not inside a subquery) aggregates.
bool containsAggregate(const Expression &e);

// The scopes as text for tests: "a:node b:value | ..." with one group per
// clause of each single query, queries separated by " || ".  Cannot fail.
std::string dumpScopes(const Statement &statement, const Analysis &analysis);

}  // namespace korve::cypher
