// value_rows: the protocol-1 result payload of rows of engine values.
#pragma once

#include <string>
#include <vector>

#include "foundation/sds.h"
#include "value/value.h"

namespace korve {

// The payload of `rows` in the format serializeReturnData writes.  Each value
// carries its own tag, so a column may hold different kinds row by row:
// nodes, relationships and paths as such; null as a missing value; booleans,
// numbers, strings and lists that a property can hold as that property value;
// a temporal value as the string of its canonical text; every other
// value (maps, lists mixing kinds or holding nulls, lists of lists or graph
// elements) as a string holding its literal text (see valueLiteral).
// Returns a new sds owned by the caller, or NULL when a count does not fit.
sds serializeValueRows(const std::vector<std::vector<Value>> &rows);

// Cypher literal text of a value: null, true, 42, 1.5, 'it\'s', [1, 'a'],
// {k: 1}; a node as (:L {k: 1}), a relationship as [:T {k: 1}], a path as
// <(...)-[...]->(...)>; a temporal value as its canonical text in quotes
// ('1984-10-11').  Cannot fail.
std::string valueLiteral(const Value &v);

}  // namespace korve
