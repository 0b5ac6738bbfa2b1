// executor: the entry into the query executor - parse a request, run its
// clauses against a database, and return the result record.
#pragma once

#include "executor/result_info.h"
#include "foundation/error.h"
#include "query/params.h"

struct graphDb;
struct ASTQuery;
struct ASTOuterCmd;

// Parses and runs one request against db.  Returns a new result (never
// NULL) that the caller releases with resultInfoFree; a parse error gives
// only type and cursor.  Nothing in the result points into the syntax tree.
resultInfo *cypher_exec(graphDb *db, char *cmd);

// Parses text with $name parameters allowed, binds them from params and
// runs the query against db (NULL: only administration commands run, any
// other query fails with a DatabaseError "no database selected").  Returns
// a new result as cypher_exec does, or NULL with *error set when the text
// does not parse (the parser's message and position, status SYNTAX_ERR or
// NO_MEM_ERR; an empty text gives NO_Exp_ERR) or a parameter does not bind.
resultInfo *cypher_exec_params(graphDb *db, const char *text, const ParamMap &params, KorveError *error);

// Runs the clauses of a parsed query in order until one fails.  Returns a
// new result (never NULL); a query without clauses gives status NO_Exp_ERR.
resultInfo *execute_ast_query(graphDb *db, ASTQuery *query);

// Copies an administration command (type and parameters) into ri.
void execute_ast_outer_cmd(graphDb *db, ASTOuterCmd *cmd, resultInfo *ri);
