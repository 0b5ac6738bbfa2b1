// create_merge: CREATE and MERGE - build the new nodes and links of a
// clause's patterns and join them to the database.
#pragma once

#include "executor/result_info.h"
#include "foundation/adlist.h"
#include "graph/clist.h"
#include "query/ast.h"

struct graphDb;

// Runs CREATE: once per match record (reusing the record's nodes for bound
// node variables; the patterns of one record share their new nodes) when ri
// holds records, inside LOAD CSV ... AS row once per CSV row for patterns
// reading the row, otherwise once.  Counts the new
// nodes and links in ri->anc / ri->alc.  Status 11 without patterns; 3 (and
// a stop, earlier records' elements staying) when a pattern names a link
// variable as a node.
void execute_ast_create(graphDb *db, ASTCreate *create, resultInfo *ri);

// Runs MERGE: matches its single pattern; found records are combined with
// ri's records (cartesian product), otherwise the pattern is created.
// Status 11 without a pattern, 3 with more than one.
void execute_ast_merge(graphDb *db, ASTMerge *merge, resultInfo *ri);

// New clist of fresh elements for all patterns of one CREATE clause; one node
// per node variable across all patterns; each relationship pattern makes its
// own link.  NULL for a NULL or empty list.
clist *merge_ast_patterns_to_clist(list *patterns, graphDb *db);

