// cypher_count: count(*) of one label's nodes under conditions on one
// indexed property, answered by the index's counts instead of reading the
// nodes - where that count is the one the scan would give.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cypher/ast.h"
#include "exec/cypher_row.h"
#include "exec/cypher_seek.h"

namespace korve::exec {

// A query of the form
//   MATCH (n:Label {key: v}) WHERE <conditions on n.key> RETURN count(*)
// (or count(n), under any column name): the label and the restrictions, all
// on one key and with values that read no variable - one =, IN or STARTS
// WITH, or at most one lower and one upper bound.
struct CountShape {
    std::string label;
    std::vector<SeekTerm> terms;
};

// The shape of q, or nullopt when q is anything else (another clause, a
// second pattern, label or condition, DISTINCT, ORDER BY, SKIP, LIMIT, ...).
// Cannot fail.
std::optional<CountShape> countShape(const cypher::SingleQuery &q);

// The query's one row with the count in slot, taken from the index on
// (label, the seeks' key) when the seeks' values let the index count
// exactly what the scan would; otherwise the rows of scan, the query
// planned as usual.  Throws what scan throws.
OpPtr makeIndexCount(OpPtr scan, std::string label, std::vector<Seek> seeks, int slot);

}  // namespace korve::exec
