// ast: the syntax-tree records of a query, their constructors, complete
// release functions and deep copies.
//
// Ownership.  Every record exclusively owns everything it points to: child
// records, sds strings, lists and arrays.  Lists in the tree are created
// without dup/free/match hooks; the record holding a list releases the list's
// values itself.  Nothing in a tree is shared, so:
//   - ast_free_node releases any record together with its whole subtree (every
//     kind, including MERGE/DELETE/SET/REMOVE/LOAD CSV clauses, ORDER BY
//     items, SET and REMOVE items and the pattern of an EXPR_PATTERN);
//   - ast_dup_node / ast_dup return an independent deep copy that the
//     same release functions free;
//   - to change a copy (for example to put a CSV row's value in place of a
//     row.column access), release the child being replaced with ast_free_node
//     and store a newly constructed record in its slot.
// Release and copy walk the tree with an explicit work stack, so arbitrarily
// deep trees (a = b = c = ... over a megabyte of text) never exhaust the C
// stack.  All records come from the counting allocator (zmalloc).
//
// C++ reserves `operator`, so the operator member of the expression unions is
// called `op`.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>

#include "foundation/adlist.h"
#include "foundation/sds.h"

enum ASTNodeType : int32_t {
    AST_QUERY = 0,
    AST_MATCH = 1,
    AST_CREATE = 2,
    AST_MERGE = 3,
    AST_DELETE = 4,
    AST_SET = 5,
    AST_REMOVE = 6,
    AST_RETURN = 7,
    AST_WHERE = 8,     // no record of its own; never produced
    AST_ORDER_BY = 9,  // ASTOrderItem
    AST_LIMIT = 10,    // no record of its own; never produced
    AST_SKIP = 11,     // no record of its own; never produced
    AST_CALL = 12,
    AST_LOAD_CSV = 13,
    AST_PATTERN = 14,
    AST_NODE_PATTERN = 15,
    AST_REL_PATTERN = 16,
    AST_PROPERTY = 17,
    AST_LITERAL = 18,
    AST_VARIABLE = 19,
    AST_EXPRESSION = 20,
    AST_PROPERTY_ACCESS = 21,
    AST_LABEL_REMOVAL = 22,
    AST_PROPERTY_ASSIGNMENT = 23,
    AST_LABEL_ASSIGNMENT = 24,
    // Administration commands (ASTOuterCmd): kind = cmd_type + 23.
    AST_CREATE_DB = 25,
    AST_DROP_DB = 26,
    AST_USE_DB = 27,
    AST_SHOW_DBS = 28,
    AST_SAVE_DB = 29,
    AST_SHUTDOWN = 30,
    AST_ALTER_DB = 31,
    AST_SHOW_REMARKS = 32,
    AST_SYNC_REMARKS = 33,
    AST_SLAVEOF_REMARKS = 34,
    AST_INDEX_CMD = 35,  // ASTIndexCmd
};

inline constexpr int AST_OUTER_CMD_KIND_OFFSET = 23;

enum LoadCSVType : int32_t {
    LOAD_CYPHER = 0,         // each row is bound to the row variable
    LOAD_NODES = 1,
    LOAD_RELATIONSHIPS = 2,
};

enum LiteralType : int32_t {
    LIT_STRING = 1,
    LIT_NUMBER = 2,
    LIT_STRING_ARRAY = 3,
    LIT_NUMBER_ARRAY = 4,
    LIT_BOOLEAN = 5,
    LIT_NULL = 6,
    LIT_PARAMETER = 7,  // $name: str_val holds the name until parameters are bound
};

enum ExprType : int32_t {
    EXPR_COMPARE = 0,
    EXPR_LOGICAL = 1,
    EXPR_ARITHMETIC = 2,  // never produced by the parser
    EXPR_PROPERTY_ACCESS = 3,
    EXPR_FUNCTION = 4,    // never produced by the parser
    EXPR_VARIABLE = 5,
    EXPR_LITERAL = 6,
    EXPR_UNARY = 7,       // never produced by the parser
    EXPR_PATTERN = 8,
};

enum CompareOp : int32_t {
    COP_EQ = 0,
    COP_NE = 1,
    COP_LT = 2,
    COP_LE = 3,
    COP_GT = 4,
    COP_GE = 5,
    COP_IN = 6,
    COP_CONTAINS = 7,
    COP_STARTS_WITH = 8,
    COP_ENDS_WITH = 9,
    COP_REGEX_MATCH = 10,
};

// An ordering operator (=, <>, <, <=, >, >=) applied to a and b; false for
// any other operator.  Strings compare their sdscmp result with 0.
template <class T>
bool compareOrdered(T a, T b, CompareOp op) {
    switch (op) {
        case COP_EQ: return a == b;
        case COP_NE: return a != b;
        case COP_LT: return a < b;
        case COP_LE: return a <= b;
        case COP_GT: return a > b;
        case COP_GE: return a >= b;
        default: return false;
    }
}

// The same for numbers compared exactly: c is the outcome of comparing the
// left operand with the right one; as IEEE comparisons do for NaN, only <>
// holds when they are unordered.
inline bool compareOrdered(std::partial_ordering c, CompareOp op) {
    switch (op) {
        case COP_EQ: return c == 0;
        case COP_NE: return c != 0;
        case COP_LT: return c < 0;
        case COP_LE: return c <= 0;
        case COP_GT: return c > 0;
        case COP_GE: return c >= 0;
        default: return false;
    }
}

enum LogicalOp : int32_t {
    LOP_AND = 0,
    LOP_OR = 1,
    LOP_XOR = 2,  // never produced
    LOP_NOT = 3,
};

enum ArithmeticOp : int32_t {
    AOP_ADD = 0,
    AOP_SUB = 1,
    AOP_MUL = 2,
    AOP_DIV = 3,
    AOP_MOD = 4,  // never produced
};

// Header shared by every record; records can be handed around as ASTNode*.
struct ASTNode {
    ASTNodeType type;
    int location;  // always 0
};

struct ASTExpression;
struct ASTPattern;
struct ASTVariable;
struct ASTLiteral;

// ---- Query and clauses ---------------------------------------------------

struct ASTQuery {
    ASTNode base;
    list *clauses;  // of ASTNode* clause records, in the order written
    int cmd_type;   // administration command type, else 0
};

struct ASTMatch {
    ASTNode base;
    list *patterns;        // of ASTPattern*
    ASTExpression *where;  // or NULL
    int optional;          // 1 for OPTIONAL MATCH
};

struct ASTCreate {
    ASTNode base;
    list *patterns;  // of ASTPattern*
};

struct ASTMerge {
    ASTNode base;
    list *patterns;   // exactly one ASTPattern*
    list *on_create;  // always NULL from the parser; released as a list of ASTNode*
    list *on_match;   // always NULL from the parser; released as a list of ASTNode*
};

struct ASTDelete {
    ASTNode base;
    list *variables;  // of ASTVariable*
    int detach;       // 1 for DETACH DELETE
};

struct ASTSet {
    ASTNode base;
    list *assignments;  // of ASTPropertyAssignment*, ASTLabelAssignment* or ASTProperty*
};

struct ASTRemove {
    ASTNode base;
    list *items;  // of ASTPropertyAccess* or ASTLabelRemoval*
};

struct ASTReturn {
    ASTNode base;
    list *items;      // of ASTExpression*
    int distinct;     // 1 for RETURN DISTINCT
    list *order_by;   // of ASTOrderItem*, or NULL
    int limit_count;  // -1 without LIMIT
    int skip_count;   // -1 without SKIP
};

struct ASTOrderItem {  // kind AST_ORDER_BY
    ASTNode base;
    ASTNode *expr;  // an ASTExpression
    int ascending;  // 1 ascending, 0 descending
};

struct ASTCall {
    ASTNode base;
    sds procedure_name;  // "db.labels" when written with a dot
    list *arguments;     // of ASTExpression*, or NULL for "()"
    list *yield_items;   // of ASTVariable*; always NULL from the parser
};

struct ASTLoadCSV {
    ASTNode base;
    sds file_path;
    sds row_variable;  // or NULL
    int with_headers;
    char field_terminator;
    LoadCSVType load_type;
    ASTNode *where_clause;    // always NULL from the parser
    ASTNode *execute_clause;  // the updating clause after the row variable, or NULL
};

struct ASTOuterCmd {
    ASTNode base;  // kind cmd_type + 23
    int cmd_type;
    sds param1;  // or NULL
    sds param2;  // or NULL
};

// What an index statement does.
enum IndexCmdOp : int32_t {
    INDEX_CREATE = 0,  // CREATE INDEX ON :L(k) / CREATE INDEX FOR (n:L) ON (n.k)
    INDEX_DROP = 1,    // DROP INDEX ON :L(k)
    INDEX_SHOW = 2,    // SHOW INDEXES
};

// An index statement; it stands alone.  The FOR form names a variable twice
// (bound_variable in the pattern, key_variable before the key), which must
// agree; both NULL for the other forms.
struct ASTIndexCmd {
    ASTNode base;
    IndexCmdOp op;
    sds label;           // NULL for INDEX_SHOW
    sds key;             // NULL for INDEX_SHOW
    sds bound_variable;  // or NULL
    sds key_variable;    // or NULL
};

// ---- Patterns --------------------------------------------------------------

struct ASTPattern {
    ASTNode base;
    list *elements;  // ASTNodePattern*, ASTRelPattern*, ASTNodePattern*, ...
};

struct ASTNodePattern {
    ASTNode base;
    ASTVariable *variable;  // or NULL
    list *labels;           // of sds, or NULL
    list *properties;       // of ASTProperty*, or NULL
};

struct ASTRelPattern {
    ASTNode base;
    ASTVariable *variable;  // or NULL
    list *types;            // of sds, or NULL
    list *properties;       // of ASTProperty*, or NULL
    int direction;          // 1 left to right, -1 right to left, 0 either
    int min_length;
    int max_length;         // 0: no upper bound
    int is_shortest_path;   // 0 ordinary, 1 ALLSHORTESTPATHS, 2 SHORTESTPATH
};

struct ASTProperty {
    ASTNode base;
    sds key;
    ASTNode *value;  // an ASTLiteral or an ASTExpression
};

// ---- SET and REMOVE items --------------------------------------------------

struct ASTPropertyAccess {
    ASTNode base;
    ASTVariable *variable;
    sds property;
};

struct ASTLabelRemoval {
    ASTNode base;
    ASTVariable *variable;
    list *labels;  // of sds
};

struct ASTPropertyAssignment {
    ASTNode base;
    ASTVariable *variable;
    sds property;
    ASTNode *value;  // an ASTExpression
};

struct ASTLabelAssignment {
    ASTNode base;
    ASTVariable *variable;
    list *labels;  // of sds
};

// ---- Values ----------------------------------------------------------------

struct ASTVariable {
    ASTNode base;
    sds name;
};

// A number literal: an integer keeps its exact 64-bit value, so that 2^53 + 1
// is not rounded on its way to the store.
struct ASTNumber {
    int is_int;        // 1: int_val holds it; 0: float_val does
    int64_t int_val;
    double float_val;
};

inline ASTNumber ast_integer(int64_t v) { return ASTNumber{1, v, 0}; }
inline ASTNumber ast_float(double v) { return ASTNumber{0, 0, v}; }

// The integer a number literal stores as: an integer literal, or a float
// literal whose value is a whole number within 32 bits (3.0 is stored as 3).
// False for other floats.  Cannot fail.
bool ast_number_integer(ASTNumber n, int64_t *out);

// The number as a double (an integer beyond 2^53 rounded).
inline double ast_number_double(ASTNumber n) { return n.is_int ? static_cast<double>(n.int_val) : n.float_val; }

struct ASTLiteral {
    ASTNode base;
    LiteralType lit_type;
    union {
        sds str_val;     // LIT_STRING; the name for LIT_PARAMETER
        ASTNumber num_val;  // LIT_NUMBER
        struct {
            sds *str_array;  // NULL for "[]"
            int array_len;
        } str_arr;           // LIT_STRING_ARRAY
        struct {
            ASTNumber *num_array;
            int array_len;
        } num_arr;           // LIT_NUMBER_ARRAY
        int bool_val;        // LIT_BOOLEAN
    } value;
};

struct ASTExpression {
    ASTNode base;
    ExprType expr_type;
    union {
        // The three two-operand members share one layout (left, right, op),
        // so left and right read the same through any of them.
        struct {
            ASTNode *left;
            ASTNode *right;
            CompareOp op;
        } compare;  // EXPR_COMPARE
        struct {
            ASTNode *left;
            ASTNode *right;  // NULL for NOT
            LogicalOp op;
        } logical;  // EXPR_LOGICAL (NOT: operand in left)
        struct {
            ASTNode *left;
            ASTNode *right;
            ArithmeticOp op;
        } arithmetic;  // EXPR_ARITHMETIC
        struct {
            ASTNode *object;  // an ASTVariable
            sds property;
        } prop_access;  // EXPR_PROPERTY_ACCESS
        struct {
            sds func_name;
            list *args;  // of ASTNode*
        } function;  // EXPR_FUNCTION
        struct {
            ASTNode *operand;
            LogicalOp op;
        } unary;                // EXPR_UNARY
        ASTVariable *variable;  // EXPR_VARIABLE
        ASTLiteral *literal;    // EXPR_LITERAL
        ASTPattern *pattern;    // EXPR_PATTERN
    } u;
};

// The record's header, for handing any record around as an ASTNode*; NULL
// gives NULL.
template <class Record>
ASTNode *node_of(Record *record) {
    return record ? &record->base : nullptr;
}
template <class Record>
const ASTNode *node_of(const Record *record) {
    return record ? &record->base : nullptr;
}
inline ASTNode *node_of(ASTNode *node) { return node; }

// The operator as query text ("=", "STARTS WITH", "AND", "+"); "?" for a
// value outside the enumeration.
const char *compare_op_text(CompareOp op);
const char *logical_op_text(LogicalOp op);
const char *arithmetic_op_text(ArithmeticOp op);

// ---- Constructors ------------------------------------------------------------
// Each allocates the record (base.location 0), stores its arguments and takes
// ownership of every pointer argument.  Cannot fail (the allocator aborts).

// New query with an empty clause list and cmd_type 0.
ASTQuery *ast_create_query();
ASTMatch *ast_create_match(list *patterns, ASTExpression *where, int optional);
ASTCreate *ast_create_create(list *patterns);
// on_create and on_match are NULL.
ASTMerge *ast_create_merge(list *patterns);
ASTDelete *ast_create_delete(list *variables, int detach);
ASTSet *ast_create_set(list *assignments);
ASTRemove *ast_create_remove(list *items);
// order_by NULL, limit_count and skip_count -1.
ASTReturn *ast_create_return(list *items, int distinct);
ASTOrderItem *ast_create_order_item(ASTNode *expr, int ascending);
// yield_items NULL.
ASTCall *ast_create_call(sds procedure_name, list *arguments);
// execute_clause NULL.
ASTLoadCSV *ast_create_load_csv(sds file_path, sds row_variable, int with_headers,
                                char field_terminator, LoadCSVType loadType,
                                ASTNode *where_clause);
// Kind cmd_type + 23.
ASTOuterCmd *ast_create_outer_cmd(int cmd_type, sds param1, sds param2);
// Takes every text given.
ASTIndexCmd *ast_create_index_cmd(IndexCmdOp op, sds label, sds key, sds bound_variable, sds key_variable);
ASTPattern *ast_create_pattern(list *elements);
ASTNodePattern *ast_create_node_pattern(ASTVariable *var, list *labels, list *properties);
// min_length 1, max_length 1, is_shortest_path 0.
ASTRelPattern *ast_create_rel_pattern(ASTVariable *var, list *types, list *properties,
                                      int direction);
// The union is zeroed.
ASTExpression *ast_create_expression(ExprType type);
// The union is zeroed.
ASTLiteral *ast_create_literal(LiteralType type);
ASTVariable *ast_create_variable(sds name);
ASTProperty *ast_create_property(sds key, ASTNode *value);
ASTPropertyAccess *ast_create_property_access_node(ASTVariable *variable, sds property);
ASTLabelRemoval *ast_create_label_removal(ASTVariable *variable, list *labels);
ASTPropertyAssignment *ast_create_property_assignment(ASTVariable *variable, sds property,
                                                      ASTNode *value);
ASTLabelAssignment *ast_create_label_assignment(ASTVariable *variable, list *labels);

// ---- Release ------------------------------------------------------------------
// Each accepts NULL and then does nothing; each releases the record with
// everything it owns.  They never recurse, whatever the depth of the tree.

// Releases any record, of any kind, with its whole subtree.
void ast_free_node(ASTNode *node);
// Releases a list whose values are records (ASTNode*), each with its subtree.
void ast_free_node_list(list *nodes);
void ast_free_query(ASTQuery *query);
void ast_free_match(ASTMatch *match);
void ast_free_create(ASTCreate *create);
void ast_free_return(ASTReturn *ret);
void ast_free_call(ASTCall *call);
void ast_free_outer_cmd(ASTOuterCmd *cmd);
void ast_free_pattern(ASTPattern *pattern);
void ast_free_node_pattern(ASTNodePattern *node_pattern);
void ast_free_rel_pattern(ASTRelPattern *rel_pattern);
void ast_free_property(ASTProperty *property);
void ast_free_variable(ASTVariable *variable);
void ast_free_literal(ASTLiteral *literal);
void ast_free_expression(ASTExpression *expression);

// ---- Depth ---------------------------------------------------------------------

// Records on the longest path from node down to a leaf record (1 for a lone
// record, 0 for NULL).  Walks with an explicit stack; cannot fail.
int ast_tree_depth(const ASTNode *node);

// ---- Walk ----------------------------------------------------------------------

// Calls visit for every record of the tree (parents before their children),
// without recursion; visit may change the record it is given but not its
// children's slots.  Stops at, and returns false for, the first call that
// returns false; true when every record was visited.
bool ast_walk(ASTNode *root, const std::function<bool(ASTNode *)> &visit);

// ---- Deep copy -----------------------------------------------------------------

// Returns an independent deep copy of node and its subtree (new records,
// strings, lists and arrays; nothing shared with the original), to be
// released with ast_free_node.  NULL gives NULL.  Cannot fail.
ASTNode *ast_dup_node(const ASTNode *node);
// Typed form of ast_dup_node: ast_dup(match) returns an ASTMatch*.
template <class Record>
Record *ast_dup(const Record *record) {
    return reinterpret_cast<Record *>(ast_dup_node(node_of(record)));
}
