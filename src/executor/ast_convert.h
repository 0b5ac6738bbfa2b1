// ast_convert: turns syntax-tree pieces (node and relationship patterns,
// property maps, literals) into graph-store records, and the per-build table
// that keeps one node per pattern variable.
//
// Everything built here is new and owned by the caller and holds its own
// copies of every name: labels, link types and property keys are plain sds
// copies, never the database's dictionary strings, and nothing points into
// the syntax tree.  The database is never changed by a conversion; names are
// interned when the records join the database (graphDbJoinClist) or when a
// pattern passes ptnLbTpKnFilter.
#pragma once

#include "foundation/adlist.h"
#include "foundation/sds.h"
#include "graph/clist.h"
#include "graph/pkv.h"
#include "query/ast.h"

struct graphDb;

// One entry of a binding table: a pattern variable and the node it stands for.
struct VarBinding {
    sds var_name;  // owned
    cNode *node;   // borrowed; NULL while unbound
    cLink *link;   // always NULL: only nodes are bound
    int is_node;   // 1 for node variables
};

// The binding table of one build: its entries in order of first appearance
// (a list of VarBinding, free hook free_var_binding) and an index by name,
// so that builds over many variables stay linear.
struct VarBindingTable;

// New empty table.  Cannot fail.
VarBindingTable *var_binding_table_create();

// Releases the table with its entries (never the nodes); NULL is ignored.
void var_binding_table_free(VarBindingTable *bindings);

// The entry for (var_name, is_node), appending an unbound one when none
// exists.  NULL when either argument is NULL.  Cannot fail otherwise.
VarBinding *find_or_create_var_binding(VarBindingTable *bindings, sds var_name, int is_node);

// Free hook of the entry list: releases the name and the entry.
void free_var_binding(void *ptr);

// New node (id CLIST_ANY_ID) with copies of the pattern's labels and its
// literal properties.  NULL for a NULL pattern.  csv_row_variable: see
// ast_properties_to_pkvs.  db is not changed and may be NULL.
cNode *ast_node_pattern_to_cnode(ASTNodePattern *node_pattern, graphDb *db,
                                 const char *csv_row_variable = nullptr);

// New unconnected link (id CLIST_ANY_ID) typed with a copy of the pattern's
// first type (NULL without types; further types are ignored) and holding its
// literal properties.  NULL for a NULL pattern.
cLink *ast_rel_pattern_to_clink(ASTRelPattern *rel_pattern, graphDb *db,
                                const char *csv_row_variable = nullptr);

// New property list (free hook pkvFreeHook, keys are owned copies) of the
// literal properties of a property map, in order; never NULL (a NULL map
// gives an empty list).  A property written <var>.<column> becomes a
// placeholder for that CSV column (target VO_STRING) when <var> equals
// csv_row_variable, the row variable of the running LOAD CSV clause; every
// other non-literal value is left out, so outside an import no placeholder
// is ever made.
list *ast_properties_to_pkvs(list *ast_properties, graphDb *db, const char *csv_row_variable = nullptr);

// New property with a copy of key: strings, numbers (VO_INT for integers and
// for floats that are whole numbers within 32 bits, else VO_FLOAT), arrays,
// booleans; LIT_NULL and unknown kinds give an empty VO_STRING.  NULL for a
// NULL literal.
pkv *ast_literal_to_pkv(ASTLiteral *literal, char *key);

// The value a SET assignment stores: a literal (or an EXPR_LITERAL
// expression) converted as ast_literal_to_pkv does, except that LIT_NULL and
// unknown kinds give NULL.  Every other expression gives NULL.  On success
// the returned value takes `key`; on NULL the caller keeps it.  The record
// and the columns are not consulted.
pkv *evaluate_expression_to_pkv(ASTNode *expr_node, sds key, graphDb *db, list *record, list *matchColumns);
