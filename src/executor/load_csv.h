// load_csv: the LOAD CSV clause in its four forms (NODES, RELATIONSHIPS, a
// row variable with CREATE or MERGE, a row variable with further clauses),
// CSV cell lookup and conversion, the placeholders that CREATE fills per CSV
// row, and the per-row copies of syntax-tree parts with row.column values put
// in.
#pragma once

#include "csv/csv_reader.h"
#include "executor/result_info.h"
#include "foundation/sds.h"
#include "graph/clist.h"
#include "graph/pkv.h"
#include "query/ast.h"

struct graphDb;

// Runs a LOAD CSV clause, the clause at 0-based position current_clause_index
// of query.  The file is read from the import folder (no name reaches a file
// outside it).  NODES and RELATIONSHIPS add nodes / links without touching
// the counters; with a row variable, the CREATE or MERGE clause given with it
// runs for every row, or else every clause of query after this one runs once
// per row, on copies in which row.column reads the row's cell as a string.
// Counters, match records and return rows of the per-row runs are gathered
// in ri; a run that deletes elements, or changes properties while returning
// property values, drops the records and rows of the runs before it (they
// could point at what it released).  Statuses: NOT_SUPPORT (no clause, file or row variable, or an
// updating clause other than CREATE or MERGE), CSV_FILE_ERR (file refused,
// unreadable or unparsable), CSV_ROW_VAR_ERR (file name without the '_'
// separators of the label or type), CSV_COL_NAME_ERR (RELATIONSHIPS header
// without "label.key"); the first failing per-row run stops the import with
// its status.  What was added before a failure stays.
void execute_ast_load_csv(graphDb *db, ASTLoadCSV *load_csv, resultInfo *ri, ASTQuery *query,
                          int current_clause_index);

// The cell of a row: with headers, of the first column whose header equals
// column_name; without, of the column whose 0-based number column_name spells
// in decimal digits.  Borrowed from the table; NULL when the table is NULL,
// the row or column does not exist.
const char *get_csv_field_value(CSVTable *csv_table, int row_index, const char *column_name);

// A new property holding csv_value converted to target_type: VO_INT (strtoll:
// leading digits, 64 bits, saturating), VO_FLOAT (atof), VO_BOOL (true for
// exactly "true", "1" or "yes"), else
// VO_STRING (a copy).  A NULL value gives the empty string.  key becomes the
// property's key (not copied, and, as for every property, not owned).
// Cannot fail.
pkv *convert_csv_value_to_pkv(sds key, const char *csv_value, DataType target_type);

// 1 when any property of a node or link of the clist is a placeholder, else
// 0 (also for NULL).
int clist_has_placeholders(clist *template_cl);

// Replaces every placeholder of the clist's nodes and links by the value of
// its column in row row_index, converted to the placeholder's target type
// (the empty string when the row lacks the cell); the new property keeps the
// placeholder's key.  Returns 1, or 0 (nothing changed) when cl or
// csv_table is NULL.
int replace_placeholders_in_clist(clist *cl, CSVTable *csv_table, int row_index);

// Per-row copies: each returns an independent deep copy of its argument (to
// be released with ast_free_node) in which every property access
// <row_var_name>.column of a pattern property, a WHERE condition or a SET
// value has become the string literal of that row's cell (the empty string
// when there is none).  Clauses without such places (RETURN, DELETE, REMOVE,
// CALL, ...) are copied unchanged.  NULL gives NULL, as does a pattern
// without an element list.  Cannot fail.
ASTNode *substitute_csv_row_in_ast_node(ASTNode *node, CSVTable *csv_table, int row_index,
                                        const char *row_var_name);
ASTPattern *substitute_csv_row_in_pattern(ASTPattern *pattern, CSVTable *csv_table, int row_index,
                                          const char *row_var_name);
ASTNodePattern *substitute_csv_row_in_node_pattern(ASTNodePattern *node_pattern, CSVTable *csv_table,
                                                   int row_index, const char *row_var_name);
ASTRelPattern *substitute_csv_row_in_rel_pattern(ASTRelPattern *rel_pattern, CSVTable *csv_table,
                                                 int row_index, const char *row_var_name);
ASTProperty *substitute_csv_row_in_property(ASTProperty *property, CSVTable *csv_table, int row_index,
                                            const char *row_var_name);
ASTExpression *substitute_csv_row_in_expression(ASTExpression *expr, CSVTable *csv_table, int row_index,
                                                const char *row_var_name);
