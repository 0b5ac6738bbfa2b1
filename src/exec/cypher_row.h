// cypher_row: what the Cypher operators pass along and share - rows of
// values by slot, the per-statement context (database, parameters, write
// counters, deletions waiting for the statement's end), compiled
// expressions and the pull interface of an operator.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "query/params.h"
#include "value/functions.h"
#include "value/hash.h"
#include "value/value.h"

struct graphDb;
struct cNode;
struct cLink;

namespace korve::exec {

// One row: the value of each variable by its slot.  Slots past the end read
// as null; writing one grows the row.
using Row = std::vector<Value>;

inline const Value &slotOf(const Row &row, int slot) {
    static const Value none;
    return static_cast<size_t>(slot) < row.size() ? row[static_cast<size_t>(slot)] : none;
}
inline void setSlot(Row &row, int slot, Value v) {
    if (static_cast<size_t>(slot) >= row.size()) row.resize(static_cast<size_t>(slot) + 1);
    row[static_cast<size_t>(slot)] = std::move(v);
}

// Several values taken together as one key - DISTINCT, grouping and UNION
// rows: keys are the same when every value is equivalent (the global sort
// order's equality), and hash alike then.
struct ValuesHash {
    size_t operator()(const std::vector<Value> &values) const {
        size_t h = values.size();
        for (const Value &v : values) h = h * 1000003u ^ hashValue(v);
        return h;
    }
};
struct ValuesEquivalent {
    bool operator()(const std::vector<Value> &a, const std::vector<Value> &b) const {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); i++)
            if (!equivalent(a[i], b[i])) return false;
        return true;
    }
};
using ValuesSet = std::unordered_set<std::vector<Value>, ValuesHash, ValuesEquivalent>;
template <class T>
using ValuesMap = std::unordered_map<std::vector<Value>, T, ValuesHash, ValuesEquivalent>;

// What a statement changed.
struct WriteCounters {
    uint32_t nodesCreated = 0;
    uint32_t relationshipsCreated = 0;
    uint32_t nodesDeleted = 0;
    uint32_t relationshipsDeleted = 0;
    uint32_t propertiesSet = 0;  // set or removed
    uint32_t labelsAdded = 0;
    uint32_t labelsRemoved = 0;

    bool any() const {
        return nodesCreated || relationshipsCreated || nodesDeleted || relationshipsDeleted || propertiesSet ||
               labelsAdded || labelsRemoved;
    }
};

// State of one statement's run.  The database and parameters are borrowed.
struct Context {
    graphDb *db = nullptr;
    const ParamMap *params = nullptr;  // NULL: the request has no parameters
    FunctionContext functions;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    uint32_t steps = 0;     // limit checks so far (the clock is read on some)
    bool profiling = false;  // PROFILE: operators count rows and read the clock
    size_t heldBytes = 0;   // what the materialising operators hold (cypher_limits)
    WriteCounters counters;
    bool wrote = false;  // a clause that can change the graph has run
    // DELETE takes effect when the statement's rows are complete, so that no
    // row refers to a released element while the statement runs.
    std::vector<cNode *> deleteNodes;
    std::unordered_set<const cNode *> detachNodes;  // of deleteNodes: with DETACH
    std::vector<cLink *> deleteLinks;
    std::unordered_set<const void *> deleted;  // every element queued above
};

// A compiled expression: evaluates against a row.  Throws KorveError.
using Eval = std::function<Value(const Row &, Context &)>;

// What PROFILE measured of one operator: the rows it gave and the time
// spent in it, inclusive of the operators it pulls from.
struct OpStats {
    uint64_t rows = 0;
    uint64_t nanos = 0;
};

// One line of EXPLAIN and PROFILE: an operator's name and what it works
// with (a label, a predicate, columns...), and what PROFILE measured.
struct OpLine {
    std::string name;
    std::string details;
    std::optional<OpStats> stats;  // only when profiled
};

// A pull operator: next() fills `row` with the next row and returns true,
// or returns false once it has no more.  reset() starts it over (for
// operators run once per row of an outer one).  Throws KorveError.
class Op {
public:
    virtual ~Op() = default;
    virtual bool next(Row &row, Context &ctx) = 0;
    virtual void reset() {}
    // The operators it pulls rows from, for EXPLAIN and PROFILE (borrowed).
    virtual std::vector<const Op *> inputs() const { return {}; }
    // The lines it shows, the one nearest its inputs first: its own `line`,
    // or one per step for an operator that does several (a pattern match).
    // db (may be NULL) is the database it runs on, which decides index seeks.
    virtual std::vector<OpLine> describe(const graphDb *) const { return {line}; }
    OpLine line;  // named by the planner; an unnamed operator shows only its inputs
};
using OpPtr = std::unique_ptr<Op>;

}  // namespace korve::exec
