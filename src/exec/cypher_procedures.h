// cypher_procedures: the procedures CALL can run - the built-in ones that
// describe the database, and those an embedding program defines - with their
// typed inputs and outputs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "exec/cypher_row.h"

namespace korve::exec {

struct ProcedureField {
    std::string name;
    std::string type;  // as declared: INTEGER?, STRING?, NUMBER?, FLOAT?, BOOLEAN?, ANY?, ...
};

struct Procedure {
    std::string name;  // with its namespace: "db.labels"
    std::vector<ProcedureField> inputs;
    std::vector<ProcedureField> outputs;
    // The output rows (one value per output) for arguments that match the
    // inputs.  Throws KorveError.
    std::function<std::vector<Row>(const std::vector<Value> &args, Context &ctx)> call;
};

using ProcedureTable = std::vector<Procedure>;

// The procedure of that name: one of `defined` (may be NULL), else a
// built-in one (db.labels, db.relationshipTypes and db.types; names of those
// compared without case); nullptr when there is none.
const Procedure *findProcedure(const ProcedureTable *defined, std::string_view name);

// Whether v may be passed for an input of that declared type (null only to
// a type ending in '?'; an integer also to FLOAT).  Unknown types take any
// value.  Cannot fail.
bool acceptsType(const std::string &type, const Value &v);

}  // namespace korve::exec
