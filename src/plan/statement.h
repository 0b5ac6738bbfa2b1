// statement: the binder's view of one parsed request - a query that only
// reads, a query that writes, or an administration command with its
// parameters - decided once from the syntax tree.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/sds.h"
#include "foundation/status.h"

struct ASTQuery;
namespace korve::cypher {
struct Statement;
}

namespace korve::plan {

enum class Access : uint8_t { Read, Write };

// An administration command.  The parameters are borrowed from the syntax
// tree (NULL when the command has none) and live as long as the tree.
struct AdminCommand {
    CommandType type;
    sds param1;
    sds param2;
};

struct Statement {
    // Write: the request changes data, so a slave refuses it from its own
    // clients, a master forwards it and the server saves after it.
    Access access = Access::Read;
    // A LOAD CSV clause reads import files: running the text again later
    // need not give the same change.
    bool readsFiles = false;
    std::optional<AdminCommand> admin;  // set for an administration command

    bool writes() const { return access == Access::Write; }
    // CMD_READ or CMD_WRITE for a query, the command's own type for an
    // administration command.
    CommandType commandType() const {
        if (admin) return admin->type;
        return writes() ? CMD_WRITE : CMD_READ;
    }
};

// Whether a clause of this kind can change data: CREATE, MERGE, DELETE, SET,
// REMOVE and LOAD CSV (which runs the clauses after it).
bool clauseWrites(int clauseKind);

// Classifies a parsed query: a query writes when any of its clauses is
// CREATE, MERGE, DELETE, SET, REMOVE, LOAD CSV, CREATE INDEX or DROP INDEX,
// wherever it stands; CREATE, DROP and ALTER DATABASE write (slaves receive
// them), the other administration commands read.  A query whose first clause is an
// administration command is that command.  Cannot fail.
Statement bind(const ASTQuery &query);

// Classifies a statement of the Cypher front end: it writes when any of its
// clauses is CREATE, MERGE, SET, REMOVE or DELETE.  Cannot fail.
Statement bind(const cypher::Statement &statement);

}  // namespace korve::plan
