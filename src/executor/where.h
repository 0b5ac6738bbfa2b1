// where: evaluates a WHERE expression against match records - the value type
// of one evaluation step, property lookup in a record, comparisons, logic,
// arithmetic, pattern predicates - and the filter that keeps the records for
// which the expression holds.
#pragma once

#include "foundation/adlist.h"
#include "foundation/sds.h"
#include "query/ast.h"

struct propertyKV;

enum WhereValueType : int {
    WHERE_STRING = 1,
    WHERE_INT = 2,
    WHERE_FLOAT = 3,
    WHERE_BOOL = 4,
    WHERE_STRING_ARRAY = 5,
    WHERE_INT_ARRAY = 6,
    WHERE_FLOAT_ARRAY = 7,
};

// One value produced by an evaluation step.  Owns its string or array (and
// each string of a string array, any of which may be NULL).  An array value
// of length 0 holds a NULL array pointer.  NULL (no value) stands for a
// missing variable or property, an unsupported expression or a failed
// computation.
struct WhereValue {
    WhereValueType type;
    union {
        sds str_val;  // may be NULL
        int64_t int_val;
        double float_val;
        int bool_val;
        struct {
            sds *str_array;
            int array_len;
        } str_arr;
        struct {
            int64_t *int_array;
            int array_len;
        } int_arr;
        struct {
            double *float_array;
            int array_len;
        } float_arr;
    } value;
};

// Constructors: each returns a new value that the caller releases with
// where_value_free.  Strings and arrays are copied (NULL strings stay NULL); a
// count of 0 or less gives a NULL array.  Cannot fail.
WhereValue *where_value_create_bool(int b);
WhereValue *where_value_create_int(int64_t i);
WhereValue *where_value_create_float(double f);
WhereValue *where_value_create_string(sds s);
WhereValue *where_value_create_string_array(sds *arr, int len);
WhereValue *where_value_create_int_array(int64_t *arr, int len);
WhereValue *where_value_create_float_array(double *arr, int len);

// Releases the value with its string or array; NULL is ignored.
void where_value_free(WhereValue *v);

// Truth of a value used as a condition: a boolean, integer or float is true
// when non-zero; a string is true when its text is present; an array is true
// when it holds elements.  NULL (no value) is false.
int where_value_truth(const WhereValue *v);

// A copy of a stored property as a value (strings and arrays copied).  NULL
// for a NULL property and for kinds other than the seven value kinds.
WhereValue *pkv_to_where_value(propertyKV *kv);

// The value of var_name (or of its property prop_name, when not NULL) in one
// match record: a node or link column gives the property's value (NULL when
// the element lacks it) or, without a property, true; a path column gives
// true.  NULL when any argument but prop_name is NULL, when no column has the
// name, when the record holds no value there, and for other column kinds.
WhereValue *get_variable_value(list *result_row, list *matchColumns, const char *var_name,
                               const char *prop_name);

// Compares two values with op; returns 1 or 0 (0 when either is NULL).
// Numbers and booleans (true 1, false 0) compare exactly by value; strings
// byte for byte; arrays of one kind element by element (= and <> only); IN tests
// membership (an array on the left: every element).  Values of different
// kinds never compare true, whatever the operator, <> included.
int compare_where_values(WhereValue *left, WhereValue *right, CompareOp op);

// Evaluates expr against one record.  Returns a new value or NULL.  AND and
// OR evaluate their right operand only when the left one does not decide;
// a comparison with a missing operand, and NOT of a missing value, are false.
WhereValue *evaluate_expression(ASTExpression *expr, list *result_row, list *matchColumns);

// An EXPR_ARITHMETIC expression: both operands must be numbers or booleans;
// computed in double precision, an integer result when it fits 32 bits.
// NULL for a missing or non-numeric operand, division or remainder by zero
// and unknown operators.
WhereValue *evaluate_arithmetic(ASTExpression *expr, list *result_row, list *matchColumns);

// A pattern used as a predicate, e.g. (a)-[:KNOWS]->(b:Person).  True (a
// boolean value) when the pattern has an embedding in the database in which
// every variable that the record binds stands for its bound element; the
// search starts at the first node pattern whose variable the record binds to
// a node.  Unbound variables match anything; an undirected relationship
// matches either direction, a relationship or node with alternatives any of
// them.  False when no node variable of the pattern is bound, or a variable
// is bound to an element of another kind (a node variable to a link or
// path).  Never NULL.
WhereValue *evaluate_pattern_expression(ASTPattern *pattern, list *result_row, list *matchColumns);

// Keeps the records of matchResults for which where_expr is true.  Returns
// matchResults itself, unchanged, when any argument is NULL.  Otherwise
// returns a new record list (matchRecordListCreate) holding the kept records
// (the same record lists, moved), in order; the dropped records are released
// together with the paths in their VO_PATH columns that no kept record holds
// (matchRecordsFreePaths), and matchResults is left empty with its hooks:
// the caller releases it with listRelease.  Cannot fail.
list *filter_results_by_where(list *matchResults, list *matchColumns, ASTExpression *where_expr);
