// Tree-building steps of the grammar's actions.
#include "query/ast_build.h"

#include "foundation/zmalloc.h"
#include "query/parser.h"

namespace {

// Moves token text into a new sds.
sds takeText(char *text) {
    // sdsnew makes its own copy of the characters, so the token buffer can be freed straight
    // after. The order matters, and a caller must not touch its pointer again once it has been
    // passed here.
    sds s = sdsnew(text);
    zfree(text);
    return s;
}

}  // namespace

// ---- Lists -------------------------------------------------------------------

list *node_list_of(ASTNode *value) { return listAddNodeTail(listCreate(), value); }

// Hands back the list so that a grammar action can pass it on as its own value while the elements
// accumulate in source order.
list *node_list_append(list *l, ASTNode *value) { return listAddNodeTail(l, value); }

list *text_list_of(char *text) { return text_list_append(listCreate(), text); }

list *text_list_append(list *l, char *text) { return listAddNodeTail(l, takeText(text)); }

list *number_list_of(ASTNumber value) { return number_list_append(listCreate(), value); }

// A list node holds just a pointer, which is too small for an ASTNumber, so each number gets a
// heap cell of its own. The cells belong to the list until free_number_list releases them.
list *number_list_append(list *l, ASTNumber value) {
    auto *cell = static_cast<ASTNumber *>(zmalloc(sizeof(ASTNumber)));
    *cell = value;
    return listAddNodeTail(l, cell);
}

// The list has no free hook, so listRelease alone would drop the nodes and leak the strings; they
// have to go first.
void free_text_list(list *l) {
    if (!l) return;
    for (listNode *n = listFirst(l); n; n = listNextNode(n)) sdsfree(static_cast<sds>(listNodeValue(n)));
    listRelease(l);
}

// The counterpart of number_list_append: frees each boxed number, then the list. Don't use it on a
// list of strings, whose values need sdsfree.
void free_number_list(list *l) {
    if (!l) return;
    for (listNode *n = listFirst(l); n; n = listNextNode(n)) zfree(listNodeValue(n));
    listRelease(l);
}

// ---- Whole query -------------------------------------------------------------

void finish_clause_query(ParseResult *result, list *clauses) {
    ASTQuery *q = ast_create_query();
    // The constructor has already made an empty clause list. It must be released before the
    // pointer is overwritten, or it would leak.
    listRelease(q->clauses);
    q->clauses = clauses;
    result->query = q;
    result->error_code = OK;
}

// The command becomes the single entry of the clause list and belongs to the query from then on.
// Its cmd_type is copied to the query, so the kind of command can be read without opening the
// list.
void finish_command_query(ParseResult *result, ASTOuterCmd *command) {
    ASTQuery *q = ast_create_query();
    listAddNodeTail(q->clauses, node_of(command));
    q->cmd_type = command->cmd_type;
    result->query = q;
    result->error_code = OK;
}

void finish_empty_query(ParseResult *result) {
    // Success is not the only outcome without a syntax tree to show: here query is NULL, so code
    // that handles this result must look at error_code or the pointer before using it.
    result->query = nullptr;
    result->error_code = NO_Exp_ERR;
}

// ---- Clauses -------------------------------------------------------------------

ASTMerge *build_merge(ASTPattern *pattern) { return ast_create_merge(node_list_of(node_of(pattern))); }

// Takes skip before limit, both plain ints, so swapped arguments would compile unnoticed. Pass -1
// for an absent one and NULL for an absent order_by, the same values the constructor sets.
ASTReturn *build_return(int distinct, list *items, list *order_by, int skip, int limit) {
    ASTReturn *r = ast_create_return(items, distinct);
    r->order_by = order_by;
    r->skip_count = skip;
    r->limit_count = limit;
    return r;
}

ASTCall *build_call(char *name, char *member, list *arguments) {
    sds procedure = takeText(name);
    if (member) {
        // Appending may move the string, so the returned pointer has to replace the old one each
        // time. With name "db" and member "labels" the result grows from "db" to "db." to
        // "db.labels".
        procedure = sdscatlen(procedure, ".", 1);
        procedure = sdscat(procedure, member);
        zfree(member);
    }
    return ast_create_call(procedure, arguments);
}

ASTLoadCSV *build_load_csv_file(char *file, LoadCSVType type) {
    // This form has no row variable and no clause to run per row; it is fixed to files with
    // headers and '|' between fields.
    return ast_create_load_csv(takeText(file), nullptr, 1, '|', type, nullptr);
}

// Only the first character of the terminator counts: ";;" gives ';', while NULL or an empty text
// gives ','. Consumes all three texts and takes ownership of execute_clause.
ASTLoadCSV *build_load_csv_rows(char *file, int with_headers, char *row_variable,
                                char *terminator, ASTNode *execute_clause) {
    // Escapes are not interpreted: "\t" gives the backslash.
    char field_terminator = terminator && terminator[0] ? terminator[0] : ',';
    zfree(terminator);
    ASTLoadCSV *l = ast_create_load_csv(takeText(file), takeText(row_variable), with_headers,
                                        field_terminator, LOAD_CYPHER, nullptr);
    l->execute_clause = execute_clause;
    return l;
}

ASTOuterCmd *build_outer_cmd(int cmd_type, char *param1, char *param2) {
    return ast_create_outer_cmd(cmd_type, param1 ? takeText(param1) : nullptr,
                                param2 ? takeText(param2) : nullptr);
}

// ---- Patterns ------------------------------------------------------------------

list *build_shortest_path(ASTPattern *pattern, int kind) {
    // The elements alternate between nodes and relationships, so the type is checked before the
    // cast. For (a)-[r]->(b) only the middle element receives kind, 1 or 2 as listed at
    // is_shortest_path.
    for (listNode *n = listFirst(pattern->elements); n; n = listNextNode(n)) {
        auto *element = static_cast<ASTNode *>(listNodeValue(n));
        if (element->type == AST_REL_PATTERN) reinterpret_cast<ASTRelPattern *>(element)->is_shortest_path = kind;
    }
    return node_list_of(node_of(pattern));
}

ASTPattern *build_pattern(ASTNodePattern *node) { return ast_create_pattern(node_list_of(node_of(node))); }

ASTPattern *extend_pattern(ASTPattern *pattern, ASTRelPattern *rel, ASTNodePattern *node) {
    // The relationship goes in before its end node, which keeps the node, relationship, node
    // order. The list therefore grows from 1 element to 3, then 5, and always ends in a node.
    listAddNodeTail(pattern->elements, node_of(rel));
    listAddNodeTail(pattern->elements, node_of(node));
    return pattern;
}

ASTRelPattern *build_var_length_rel(ASTVariable *variable, list *types, int direction,
                                    int min_length, int max_length) {
    ASTRelPattern *r = ast_create_rel_pattern(variable, types, nullptr, direction);
    // Replaces the constructor's 1 to 1 range. A range of 2 to 5 hops is stored as 2 and 5; a
    // max_length of 0 means no upper bound.
    r->min_length = min_length;
    r->max_length = max_length;
    return r;
}

ASTVariable *build_variable(char *name) { return ast_create_variable(takeText(name)); }

ASTProperty *build_property(char *key, ASTNode *value) { return ast_create_property(takeText(key), value); }

// Handles a value such as row.name inside a property map: the property's value is then an
// expression rather than a literal.
ASTProperty *build_property_from_access(char *key, ASTVariable *object, char *property) {
    return build_property(key, node_of(expr_property_access(object, property)));
}

// Accepts only COP_EQ. For any other operator it frees key and value and returns NULL, so the
// arguments are consumed either way and the caller must check the result.
ASTProperty *build_property_assign(char *key, int op, ASTExpression *value) {
    if (op != COP_EQ) {
        zfree(key);
        ast_free_expression(value);
        return nullptr;
    }
    return build_property(key, node_of(value));
}

// ---- SET and REMOVE items --------------------------------------------------------

ASTPropertyAccess *build_remove_property(char *variable, char *property) {
    return ast_create_property_access_node(build_variable(variable), takeText(property));
}

ASTLabelRemoval *build_remove_labels(char *variable, list *labels) {
    return ast_create_label_removal(build_variable(variable), labels);
}

ASTPropertyAssignment *build_set_property(char *variable, char *property, int op,
                                          ASTExpression *value) {
    // On rejection all three owned arguments are released here, because no record exists yet that
    // could own them. The caller gets NULL and must not free them again.
    if (op != COP_EQ) {
        zfree(variable);
        zfree(property);
        ast_free_expression(value);
        return nullptr;
    }
    return ast_create_property_assignment(build_variable(variable), takeText(property), node_of(value));
}

ASTLabelAssignment *build_set_labels(char *variable, list *labels) {
    return ast_create_label_assignment(build_variable(variable), labels);
}

// ---- Expressions and literals ------------------------------------------------------

ASTExpression *expr_literal(ASTLiteral *literal) {
    ASTExpression *e = ast_create_expression(EXPR_LITERAL);
    // The union member written must match the expr_type given to the constructor, since that tag
    // is what tells a reader which member is valid.
    e->u.literal = literal;
    return e;
}

ASTExpression *expr_variable(ASTVariable *variable) {
    ASTExpression *e = ast_create_expression(EXPR_VARIABLE);
    e->u.variable = variable;
    return e;
}

ASTExpression *expr_property_access(ASTVariable *object, char *property) {
    ASTExpression *e = ast_create_expression(EXPR_PROPERTY_ACCESS);
    e->u.prop_access.object = node_of(object);
    e->u.prop_access.property = takeText(property);
    return e;
}

ASTExpression *expr_compare(ASTExpression *left, ASTExpression *right, CompareOp op) {
    ASTExpression *e = ast_create_expression(EXPR_COMPARE);
    e->u.compare.left = node_of(left);
    e->u.compare.right = node_of(right);
    e->u.compare.op = op;
    return e;
}

// Turns x IN [1, 2] into a comparison with x on the left and a number array literal on the right.
// The list is used up in the process.
ASTExpression *expr_in_numbers(ASTExpression *left, list *numbers) {
    return expr_compare(left, expr_literal(literal_numbers(numbers)), COP_IN);
}

ASTExpression *expr_in_strings(ASTExpression *left, list *strings) {
    return expr_compare(left, expr_literal(literal_strings(strings)), COP_IN);
}

// For NOT, pass the operand as left and NULL as right; node_of keeps the NULL.
ASTExpression *expr_logical(ASTExpression *left, ASTExpression *right, LogicalOp op) {
    ASTExpression *e = ast_create_expression(EXPR_LOGICAL);
    e->u.logical.left = node_of(left);
    e->u.logical.right = node_of(right);
    e->u.logical.op = op;
    return e;
}

ASTExpression *expr_pattern(ASTPattern *pattern) {
    ASTExpression *e = ast_create_expression(EXPR_PATTERN);
    e->u.pattern = pattern;
    return e;
}

ASTLiteral *literal_number(ASTNumber value) {
    ASTLiteral *l = ast_create_literal(LIT_NUMBER);
    l->value.num_val = value;
    return l;
}

ASTLiteral *literal_string(char *text) {
    ASTLiteral *l = ast_create_literal(LIT_STRING);
    l->value.str_val = takeText(text);
    return l;
}

ASTLiteral *literal_parameter(char *name) {
    ASTLiteral *l = ast_create_literal(LIT_PARAMETER);
    // Shares str_val with string literals, so only lit_type distinguishes the parameter $a from
    // the string "a".
    l->value.str_val = takeText(name);
    return l;
}

ASTLiteral *literal_boolean(int value) {
    ASTLiteral *l = ast_create_literal(LIT_BOOLEAN);
    l->value.bool_val = value;
    return l;
}

ASTLiteral *literal_null() { return ast_create_literal(LIT_NULL); }

// Flattens the boxed numbers into one array in list order. Each is copied whole, so an integer
// keeps its exact value beside a float: [1, 2.5] becomes an int_val of 1 and a float_val of 2.5.
// The cells and the list are then freed.
ASTLiteral *literal_numbers(list *numbers) {
    ASTLiteral *l = ast_create_literal(LIT_NUMBER_ARRAY);
    int len = static_cast<int>(listLength(numbers));
    l->value.num_arr.num_array = static_cast<ASTNumber *>(zmalloc(sizeof(ASTNumber) * len));
    l->value.num_arr.array_len = len;
    int i = 0;
    for (listNode *n = listFirst(numbers); n; n = listNextNode(n))
        l->value.num_arr.num_array[i++] = *static_cast<ASTNumber *>(listNodeValue(n));
    free_number_list(numbers);
    return l;
}

// Unlike the number version, this moves pointers rather than values. Only the list itself may be
// released afterwards; free_text_list would free strings the array now owns.
ASTLiteral *literal_strings(list *strings) {
    ASTLiteral *l = ast_create_literal(LIT_STRING_ARRAY);
    int len = static_cast<int>(listLength(strings));
    l->value.str_arr.str_array = static_cast<sds *>(zmalloc(sizeof(sds) * len));
    l->value.str_arr.array_len = len;
    int i = 0;
    for (listNode *n = listFirst(strings); n; n = listNextNode(n))
        l->value.str_arr.str_array[i++] = static_cast<sds>(listNodeValue(n));
    listRelease(strings);  // the strings moved into the array
    return l;
}

// With no element to show a type, "[]" is stored as a string array. The constructor's zeroed union
// already means a NULL array of length 0.
ASTLiteral *literal_empty_list() { return ast_create_literal(LIT_STRING_ARRAY); }
