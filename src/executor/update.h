// update: DELETE, SET and REMOVE - change the elements bound in the match
// records.  Whatever a clause releases (deleted elements and their
// properties, replaced or removed property values, paths through deleted
// elements) becomes a missing (NULL) value in the match records and the
// return rows, so later clauses and the reply never reach released memory.
#pragma once

#include "executor/result_info.h"
#include "query/ast.h"

struct graphDb;

// Deletes the nodes and links bound to the clause's variables in every
// record, each once; DETACH deletes a node's links with it (not counted in
// ri->dlc).  Status 16 without variables or database; a node with links
// without DETACH stops the clause with 21, earlier deletions staying.
void execute_ast_delete(graphDb *db, ASTDelete *del, resultInfo *ri);

// Sets literal property values and adds labels (a label the node already
// carries is not added again) on the elements of every record; ri->mnc = the
// record count.  Status 16 without items; 3 (earlier changes staying) for a
// label item on a variable that is not a node column.
void execute_ast_set(graphDb *db, ASTSet *set, resultInfo *ri);

// Removes properties and labels (the node also leaves that label's index
// entry) from the elements of every record; ri->mnc = the record count.
// Status 16 without items; 3 for a label item on a variable that is not a
// node column.
void execute_ast_remove(graphDb *db, ASTRemove *remove, resultInfo *ri);
