// return_clause: RETURN - projects the match records into return columns and
// rows (variables, node and link properties), removes duplicate rows for
// DISTINCT, orders them by properties, and applies SKIP and LIMIT.
#pragma once

#include "executor/result_info.h"
#include "foundation/adlist.h"
#include "graph/pkv.h"
#include "query/ast.h"

struct graphDb;

// Runs a RETURN clause over ri->matchResults, appending to ri->returnColumns
// and ri->returnList (created when missing).  Rows borrow their values from
// the records and the database.  Sets no status; nothing is added when there
// are no match records.
void execute_ast_return(graphDb *db, ASTReturn *ret, resultInfo *ri);

// For a result without rows whose query ends its clauses with a RETURN:
// names the return columns as that RETURN would with rows (variables,
// "variable.key"; the kinds MATCH left where it left them), so that a client
// reading column names gets them for an empty result too.  The payload of
// no rows is the same whatever the columns.  Nothing happens when the result
// failed, has rows or columns already.
void nameColumnsOfEmptyResult(resultInfo *ri, const ASTQuery *query);

// First property of kvlist whose key equals property_name (NUL-terminated
// comparison); NULL when none does or either argument is NULL.
pkv *extract_property_value(list *kvlist, const char *property_name);

// Orders rows (a list of rows) by the property `property` of the element that
// var_name binds in the match record each row was built from: records is a
// list of those records, position by position with rows, and is reordered
// with it.  Only present keys of one kind (string, int or float) are compared
// and a pair is exchanged only when out of order, so rows whose key is absent
// or of another kind than their neighbour's keep their place next to it;
// equal keys keep their order.  Nothing happens for fewer than two rows or
// when var_name is not a column of matchColumns.
void sort_results_by_property(list *rows, list *records, list *matchColumns, const char *var_name,
                              const char *property, int ascending);
