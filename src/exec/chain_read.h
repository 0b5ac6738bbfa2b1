// chain_read: the streaming reader for `MATCH <chain> RETURN <items>`: one
// pattern that is a chain of nodes and directed, fixed-length links with
// distinct variables, label and type alternatives and literal property maps,
// filtered by a WHERE condition (see predicate.h) and returned without
// DISTINCT or ORDER BY.  It walks
// the embeddings one at a time in the clause executor's order and keeps
// only the rows it returns, and answers exactly as the clause executor does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ASTQuery;
struct graphDb;

namespace korve::exec {

// One returned column: caption (none for an unbound variable or a literal)
// and DataType (VO_NODE, VO_LINK, VO_PKV, VO_STRING for an unsupported
// expression, 0 for none).
struct Column {
    std::optional<std::string> caption;
    int type;
};

// What the query answers.  Row values are borrowed from the database: cNode
// and cLink for element columns, pkv for property columns, NULL for none.
// No column and no row when nothing matched, as the executor's RETURN after
// an empty MATCH.
struct ChainAnswer {
    int status = 1;        // OK, or NO_MEM_ERR when the rows outgrew the request's memory limit (then none)
    uint32_t records = 0;  // embeddings of the pattern (the reply's result count)
    std::vector<Column> columns;
    std::vector<std::vector<void *>> rows;
};

// The answer when the query is one this reader covers (see above), else
// nullopt, and the caller runs it through the clause executor.  Cannot fail
// otherwise.
std::optional<ChainAnswer> readChain(graphDb *db, const ASTQuery &query);

}  // namespace korve::exec
