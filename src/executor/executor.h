// executor: the entry into the query executor - run a parsed request's
// clauses against a database and return the result record.
#pragma once

#include "executor/result_info.h"

struct graphDb;
struct ASTQuery;

namespace korve::plan {
class Request;
}

// Runs a parsed request against db.  Returns a new result (never NULL) that
// the caller releases with resultInfoFree: for a rejected text only its
// status and cursor, for a query what execute_ast_query gives.
// Administration commands are the server's (it dispatches them from the
// request's statement); here they end with NOT_SUPPORT.  Nothing in the
// result points into the request's tree.
resultInfo *executeRequest(graphDb *db, const korve::plan::Request &request);

// executeRequest of the parse of cmd (NULL reads as the empty text), for
// callers that hold only the text.
resultInfo *cypher_exec(graphDb *db, const char *cmd);

// Runs the clauses of a parsed query in order until one fails.  Returns a
// new result (never NULL); a query without clauses gives status NO_Exp_ERR.
resultInfo *execute_ast_query(graphDb *db, ASTQuery *query);
