// index_cmd: the index statements - CREATE INDEX, DROP INDEX and SHOW
// INDEXES - against the current database.
#pragma once

#include "executor/result_info.h"

struct graphDb;
struct ASTIndexCmd;

// CREATE and DROP are writes (cmdType CMD_WRITE): status OK and `wrote` set
// when the index was created / dropped, CLIST_OPR_ERR when it exists already
// / does not exist (nothing changed), UNDEFINED_VAR_ERR when the FOR form names another
// variable before the key than in its pattern.  SHOW INDEXES is a read: one
// row per index in creation order with the columns "label" and "property",
// rc the number of rows.  NOT_SUPPORT without a database or statement.
void execute_ast_index(graphDb *db, ASTIndexCmd *cmd, resultInfo *ri);
