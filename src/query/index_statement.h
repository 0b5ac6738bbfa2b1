// index_statement: recognises the index statements - CREATE INDEX, DROP
// INDEX, SHOW INDEXES - in a query text, token by token, ahead of the
// grammar, so that the grammar and every outcome it gives stay as they are.
#pragma once

#include "query/ast.h"

// The index statement the whole text is, as a new record owned by the
// caller (release with ast_free_node), or NULL when the text is not exactly
// one of
//   CREATE INDEX ON :Label(key)
//   CREATE INDEX FOR (v:Label) ON (v.key)
//   DROP INDEX ON :Label(key)
//   SHOW INDEXES
// (INDEX, INDEXES and FOR in any case; they are names everywhere else).
// Cannot fail otherwise.
ASTIndexCmd *parse_index_statement(const char *text);
