// cypher_ops: the row operators of the Cypher runtime apart from pattern
// matching - the argument row, filter, projection, UNWIND, SKIP/LIMIT, sort,
// distinct, aggregation, optional application, eager buffering and a
// per-row step for the updating clauses.  They stream; sort, distinct,
// aggregation and Eager hold what they must.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "exec/cypher_row.h"
#include "foundation/error.h"

namespace korve::exec {

// Yields the row *source holds, once per reset (a fresh operator is reset).
// The source is shared with whoever sets it: an Apply-like parent.
OpPtr makeArgument(std::shared_ptr<Row> source);

// Rows of child for which pred is true (null and false drop the row).
OpPtr makeFilter(OpPtr child, Eval pred);

struct Assignment {
    int slot;
    Eval value;
};
// Each child row with every assignment's value in its slot (all values are
// computed before any is stored).
OpPtr makeProject(OpPtr child, std::vector<Assignment> items);

// One row per element of list (null: none; another value: itself once),
// the element in slot.
OpPtr makeUnwind(OpPtr child, Eval list, int slot);

// Drops the first `skip` rows, then stops after `limit` rows (-1: no limit).
// pullFirst: LIMIT 0 still pulls the child once, so that an Eager child runs
// the writes before it.
OpPtr makeSkipLimit(OpPtr child, int64_t skip, int64_t limit, bool pullFirst);

struct SortKey {
    Eval value;
    bool descending = false;
};
// All rows of child in the global sort order of the keys (stable).
OpPtr makeSort(OpPtr child, std::vector<SortKey> keys);

// The first row for each distinct combination of the slots' values.
OpPtr makeDistinct(OpPtr child, std::vector<int> slots);

struct AggregateCall {
    int slot;                  // where the group's result goes
    std::string name;          // lower case: count, sum, ..., "count(*)"
    bool distinct = false;
    std::vector<Eval> args;
};
// One row per group of equal key values (in the order groups first appear):
// the group's first row with each key in its slot and each call's result in
// its slot.  Without keys there is exactly one group, also for no rows.
OpPtr makeAggregate(OpPtr child, std::vector<Assignment> keys, std::vector<AggregateCall> calls);

// For each row of outer: the rows of inner run with that row as its
// argument; when inner gives none and `optional`, the outer row once with
// nullSlots set to null.
OpPtr makeApply(OpPtr outer, OpPtr inner, std::shared_ptr<Row> argument, bool optional, std::vector<int> nullSlots);

// Reads all of child before giving the first row, so that writes after it
// cannot change what the reads before it see.
OpPtr makeEager(OpPtr child);

// Throws error when first pulled (for a failure found while planning that
// belongs to the run, as a bad parameter value).
OpPtr makeFailure(KorveError error);

// Runs step on each row of child (which it may change) and passes it on.
using RowStep = std::function<void(Row &, Context &)>;
OpPtr makeStep(OpPtr child, RowStep step);

// For each row of child, the rows expand appends (none drops the row).
// inner (may be NULL) is an operator expand runs for each row, shown as an
// input by EXPLAIN and PROFILE.
using RowExpand = std::function<void(const Row &, Context &, std::vector<Row> &)>;
OpPtr makeExpand(OpPtr child, RowExpand expand, std::shared_ptr<const Op> inner = nullptr);


}  // namespace korve::exec
