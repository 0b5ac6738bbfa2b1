// ast_build: the tree-building steps behind the grammar's actions, one
// function per kind of rule, so the grammar file reads like the grammar.
//
// Token text arrives as zmalloc'd char strings (IDENTIFIER, STRING values);
// every builder takes ownership of each argument it is given, releases the
// token text once copied into an sds, and cannot fail unless it says so.
#pragma once

#include "query/ast.h"

struct ParseResult;

// ---- Lists built while parsing ---------------------------------------------

// A new list holding value / the list with value appended.
list *node_list_of(ASTNode *value);
list *node_list_append(list *l, ASTNode *value);
// The same for token text, stored as sds copies.
list *text_list_of(char *text);
list *text_list_append(list *l, char *text);
// The same for numbers, stored as zmalloc'd ASTNumber records.
list *number_list_of(ASTNumber value);
list *number_list_append(list *l, ASTNumber value);

// Release a list of each kind together with its values (parser clean-up of
// values abandoned by a syntax error; node lists use ast_free_node_list).
// NULL is ignored.
void free_text_list(list *l);
void free_number_list(list *l);

// ---- Whole query -----------------------------------------------------------

// Stores a query of these clauses in result; outcome 1.
void finish_clause_query(ParseResult *result, list *clauses);
// Stores a query holding the one command, with its cmd_type; outcome 1.
void finish_command_query(ParseResult *result, ASTOuterCmd *command);
// No tree; outcome 4.
void finish_empty_query(ParseResult *result);

// ---- Clauses ---------------------------------------------------------------

ASTMerge *build_merge(ASTPattern *pattern);
// order_by may be NULL; skip and limit are -1 when absent.
ASTReturn *build_return(int distinct, list *items, list *order_by, int skip, int limit);
// The procedure is name, or "name.member" when member is not NULL; arguments
// NULL for an empty argument list.
ASTCall *build_call(char *name, char *member, list *arguments);
// LOAD CSV ... NODES / RELATIONSHIPS: headers, terminator '|'.
ASTLoadCSV *build_load_csv_file(char *file, LoadCSVType type);
// LOAD CSV ... AS row: terminator is NULL for ',' (an empty one gives ',' too);
// execute_clause is the updating clause written after it, or NULL.
ASTLoadCSV *build_load_csv_rows(char *file, int with_headers, char *row_variable,
                                char *terminator, ASTNode *execute_clause);
ASTOuterCmd *build_outer_cmd(int cmd_type, char *param1, char *param2);

// ---- Patterns ----------------------------------------------------------------

// A new list holding the pattern, each of its relationships marked with kind
// (1 ALLSHORTESTPATHS, 2 SHORTESTPATH).
list *build_shortest_path(ASTPattern *pattern, int kind);
// A new pattern of one node / the pattern extended by a link and a node.
ASTPattern *build_pattern(ASTNodePattern *node);
ASTPattern *extend_pattern(ASTPattern *pattern, ASTRelPattern *rel, ASTNodePattern *node);
// A variable-length relationship; max_length 0 means no upper bound.
ASTRelPattern *build_var_length_rel(ASTVariable *variable, list *types, int direction,
                                    int min_length, int max_length);
ASTVariable *build_variable(char *name);

// key: literal (or key: expression).
ASTProperty *build_property(char *key, ASTNode *value);
// key: variable.name
ASTProperty *build_property_from_access(char *key, ASTVariable *object, char *property);
// key = expression.  Returns NULL, with everything released, unless op is COP_EQ.
ASTProperty *build_property_assign(char *key, int op, ASTExpression *value);

// ---- SET and REMOVE items --------------------------------------------------

ASTPropertyAccess *build_remove_property(char *variable, char *property);
ASTLabelRemoval *build_remove_labels(char *variable, list *labels);
// variable.property = expression.  Returns NULL, with everything released,
// unless op is COP_EQ.
ASTPropertyAssignment *build_set_property(char *variable, char *property, int op,
                                          ASTExpression *value);
ASTLabelAssignment *build_set_labels(char *variable, list *labels);

// ---- Expressions and literals ---------------------------------------------

ASTExpression *expr_literal(ASTLiteral *literal);
ASTExpression *expr_variable(ASTVariable *variable);
ASTExpression *expr_property_access(ASTVariable *object, char *property);
ASTExpression *expr_compare(ASTExpression *left, ASTExpression *right, CompareOp op);
// left IN [numbers] / left IN [strings]
ASTExpression *expr_in_numbers(ASTExpression *left, list *numbers);
ASTExpression *expr_in_strings(ASTExpression *left, list *strings);
// right is NULL for NOT.
ASTExpression *expr_logical(ASTExpression *left, ASTExpression *right, LogicalOp op);
ASTExpression *expr_pattern(ASTPattern *pattern);

ASTLiteral *literal_number(ASTNumber value);
ASTLiteral *literal_string(char *text);
ASTLiteral *literal_boolean(int value);
// A $name to be bound before the query runs; takes the name.
ASTLiteral *literal_parameter(char *name);
ASTLiteral *literal_null();
// Arrays made from the lists, which are released.
ASTLiteral *literal_numbers(list *numbers);
ASTLiteral *literal_strings(list *strings);
// "[]": a string array with no array.
ASTLiteral *literal_empty_list();
