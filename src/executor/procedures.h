// procedures: the CALL clause and its four built-in procedures describing
// the current database ("db.labels", "db.types", "db.nodeCount",
// "db.linkCount").
#pragma once

#include "executor/result_info.h"

struct graphDb;
struct ASTCall;

// Runs the procedure named in call against db and appends its rows to
// ri->returnList under one return column (created when missing).  Each row
// owns its single property value, key included.  db.labels and db.types add
// their row count to rc; db.nodeCount and db.linkCount set rc to 1.  Status
// NOT_SUPPORT for a missing clause or name, NO_PROC_ERR for any other name;
// ri is then otherwise unchanged.
void execute_ast_call(graphDb *db, ASTCall *call, resultInfo *ri);
