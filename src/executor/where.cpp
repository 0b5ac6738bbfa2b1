// where: evaluation of WHERE expressions over match records.
#include "executor/where.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "executor/result_info.h"
#include "foundation/numcompare.h"
#include "foundation/zmalloc.h"
#include "graph/clist.h"
#include "graph/pkv.h"

#include "executor/match.h"
#include "graph/pattern_match.h"

// ---- Values ------------------------------------------------------------------

namespace {

// Relies on zcalloc zeroing the struct: pointers start NULL and lengths 0, so a value whose
// payload is left unset can still be tested and released. The caller owns the result and releases
// it with where_value_free.
WhereValue *newValue(WhereValueType type) {
    auto *v = static_cast<WhereValue *>(zcalloc(sizeof(WhereValue)));
    v->type = type;
    return v;
}

// A copy of len elements, or NULL for len <= 0.
template <class T>
T *copyArray(const T *arr, int len) {
    // Callers derive the stored length from this NULL, so an array value never has a positive
    // length without storage.
    if (len <= 0 || !arr) return nullptr;
    auto *out = static_cast<T *>(zmalloc(sizeof(T) * static_cast<size_t>(len)));
    std::memcpy(out, arr, sizeof(T) * static_cast<size_t>(len));
    return out;
}

// Gives WHERE_INT whenever ast_number_integer accepts the number and WHERE_FLOAT otherwise. Number
// literals and arithmetic results both pass through here, so they share one rule for choosing the
// kind.
WhereValue *numberValue(ASTNumber n) {
    int64_t i;
    if (ast_number_integer(n, &i)) return where_value_create_int(i);
    return where_value_create_float(n.float_val);
}

// Booleans count as numbers, so they take part in numeric comparison, IN tests and arithmetic as 1
// or 0.
bool isNumeric(const WhereValue *v) {
    return v->type == WHERE_INT || v->type == WHERE_FLOAT || v->type == WHERE_BOOL;
}

// A numeric value (a boolean as 1 or 0) for exact comparison.
korve::Number numericValue(const WhereValue *v) {
    // Call only after isNumeric: the default branch reads bool_val whatever the type is, so a
    // string or array would yield a meaningless number.
    switch (v->type) {
        case WHERE_INT: return korve::Number::of(v->value.int_val);
        case WHERE_FLOAT: return korve::Number::of(v->value.float_val);
        default: return korve::Number::of(int64_t{v->value.bool_val ? 1 : 0});
    }
}

}  // namespace

// Folds any non-zero input to 1, so numericValue and the truth test see just 0 or 1.
WhereValue *where_value_create_bool(int b) {
    WhereValue *v = newValue(WHERE_BOOL);
    v->value.bool_val = b ? 1 : 0;
    return v;
}

WhereValue *where_value_create_int(int64_t i) {
    WhereValue *v = newValue(WHERE_INT);
    v->value.int_val = i;
    return v;
}

WhereValue *where_value_create_float(double f) {
    WhereValue *v = newValue(WHERE_FLOAT);
    v->value.float_val = f;
    return v;
}

// Duplicates the string, so the value can be freed without touching the property or literal it
// came from. A NULL input still gives a WHERE_STRING value, one that is false and fails every
// comparison.
WhereValue *where_value_create_string(sds s) {
    WhereValue *v = newValue(WHERE_STRING);
    v->value.str_val = s ? sdsdup(s) : nullptr;
    return v;
}

// Deep copy: the array and each string in it belong to the new value. NULL elements keep their
// position. With len <= 0 or no array, the value stays at NULL storage and length 0.
WhereValue *where_value_create_string_array(sds *arr, int len) {
    WhereValue *v = newValue(WHERE_STRING_ARRAY);
    if (len > 0 && arr) {
        v->value.str_arr.str_array = static_cast<sds *>(zmalloc(sizeof(sds) * static_cast<size_t>(len)));
        for (int i = 0; i < len; i++)
            v->value.str_arr.str_array[i] = arr[i] ? sdsdup(arr[i]) : nullptr;
        // Set only together with the storage, because where_value_free and the comparisons loop up
        // to array_len.
        v->value.str_arr.array_len = len;
    }
    return v;
}

WhereValue *where_value_create_int_array(int64_t *arr, int len) {
    WhereValue *v = newValue(WHERE_INT_ARRAY);
    v->value.int_arr.int_array = copyArray(arr, len);
    // The length follows the copy, not the argument: a NULL arr with len 3 gives length 0, so
    // later loops do not read through a NULL pointer.
    v->value.int_arr.array_len = v->value.int_arr.int_array ? len : 0;
    return v;
}

WhereValue *where_value_create_float_array(double *arr, int len) {
    WhereValue *v = newValue(WHERE_FLOAT_ARRAY);
    v->value.float_arr.float_array = copyArray(arr, len);
    v->value.float_arr.array_len = v->value.float_arr.float_array ? len : 0;
    return v;
}

// Releases the payload its type owns, then the struct. NULL is accepted, which lets evaluators
// release operands without checking whether they were missing.
void where_value_free(WhereValue *v) {
    if (!v) return;
    switch (v->type) {
        case WHERE_STRING: sdsfree(v->value.str_val); break;
        case WHERE_STRING_ARRAY:
            if (v->value.str_arr.str_array) {
                // Elements may be NULL, which sdsfree accepts.
                for (int i = 0; i < v->value.str_arr.array_len; i++) sdsfree(v->value.str_arr.str_array[i]);
                zfree(v->value.str_arr.str_array);
            }
            break;
        case WHERE_INT_ARRAY: zfree(v->value.int_arr.int_array); break;
        case WHERE_FLOAT_ARRAY: zfree(v->value.float_arr.float_array); break;
        default: break;
    }
    zfree(v);
}

// Numbers are true when non-zero; strings and arrays are true when their storage exists. An empty
// but present string is therefore true, while an array built with length 0 has NULL storage and is
// false. A missing value (NULL) is false.
int where_value_truth(const WhereValue *v) {
    if (!v) return 0;
    switch (v->type) {
        case WHERE_BOOL: return v->value.bool_val != 0;
        case WHERE_INT: return v->value.int_val != 0;
        case WHERE_FLOAT: return v->value.float_val != 0.0;
        case WHERE_STRING: return v->value.str_val != nullptr;
        case WHERE_STRING_ARRAY: return v->value.str_arr.str_array != nullptr;
        case WHERE_INT_ARRAY: return v->value.int_arr.int_array != nullptr;
        case WHERE_FLOAT_ARRAY: return v->value.float_arr.float_array != nullptr;
    }
    return 0;
}

// Copies a stored property into a fresh value that the caller must free; the property itself is
// untouched. NULL means missing, both for an absent property and for a kind not listed here.
WhereValue *pkv_to_where_value(propertyKV *kv) {
    if (!kv) return nullptr;
    switch (kv->type) {
        case VO_STRING: return where_value_create_string(kv->value.str_val);
        case VO_INT: return where_value_create_int(kv->value.int_val);
        case VO_FLOAT: return where_value_create_float(kv->value.float_val);
        case VO_BOOL: return where_value_create_bool(kv->value.bool_val);
        case VO_STRING_ARRY:
            return where_value_create_string_array(kv->value.str_arr.str_array,
                                                   static_cast<int>(kv->value.str_arr.array_len));
        case VO_INT_ARRY:
            return where_value_create_int_array(kv->value.int_arr.int_array,
                                                static_cast<int>(kv->value.int_arr.array_len));
        case VO_FLOAT_ARRY:
            return where_value_create_float_array(kv->value.float_arr.float_array,
                                                  static_cast<int>(kv->value.float_arr.array_len));
        default: return nullptr;
    }
}

// ---- Record lookup -------------------------------------------------------------

namespace {

// The property named `name` (NUL-terminated) in a property list, or NULL.
pkv *findProperty(list *kvls, const char *name) {
    if (!kvls) return nullptr;
    size_t len = std::strlen(name);
    for (listNode *ln = listFirst(kvls); ln; ln = listNextNode(ln)) {
        auto *kv = static_cast<pkv *>(listNodeValue(ln));
        // Compares lengths first, so "age" does not match "ages" and memcmp stays within both
        // strings. The match is case-sensitive, and the first matching entry wins.
        if (kv->key && sdslen(kv->key) == len && std::memcmp(kv->key, name, len) == 0) return kv;
    }
    return nullptr;
}

// The value at a column's position in a record, or NULL.
void *recordValue(list *row, const matchColumnProxy *col) {
    // A record may be shorter than the column list; a column beyond its end reads as unbound
    // rather than as an error.
    if (col->index >= listLength(row)) return nullptr;
    listNode *ln = listIndex(row, static_cast<long>(col->index));
    return ln ? listNodeValue(ln) : nullptr;
}

}  // namespace

// Resolves the variable to a column, the column to the record's element, and the element to a
// value. Each failing step returns NULL, which callers treat as missing. A non-NULL result is a
// new value owned by the caller.
WhereValue *get_variable_value(list *result_row, list *matchColumns, const char *var_name,
                               const char *prop_name) {
    if (!result_row || !matchColumns || !var_name) return nullptr;
    matchColumnProxy *col = findVariableMapping(matchColumns, var_name);
    if (!col) return nullptr;
    void *value = recordValue(result_row, col);
    if (!value) return nullptr;
    switch (col->type) {
        case VO_NODE:
        case VO_LINK: {
            // Without a property name the value only tells that the variable is bound, so WHERE n
            // is true for a bound node or link.
            if (!prop_name) return where_value_create_bool(1);
            list *kvls = col->type == VO_NODE ? static_cast<cNode *>(value)->kvls
                                              : static_cast<cLink *>(value)->kvls;
            // findProperty returns NULL for an absent property and pkv_to_where_value passes that
            // on, so n.age on a node without age is missing, not 0.
            return pkv_to_where_value(findProperty(kvls, prop_name));
        }
        case VO_PATH: return where_value_create_bool(1);
        default: return nullptr;
    }
}

// ---- Comparison ------------------------------------------------------------------

namespace {

// A NULL string equals nothing here, not even another NULL; elementEqual treats that case
// differently.
bool sameString(sds a, sds b) { return a && b && sdscmp(a, b) == 0; }

// 1 when the string equals some present element of the array.
bool stringInArray(sds s, sds *arr, int len) {
    for (int i = 0; i < len; i++)
        if (sameString(s, arr[i])) return true;
    return false;
}

// Whether some element of the array equals x exactly.
template <class U>
bool numberInArray(korve::Number x, const U *arr, int len) {
    for (int i = 0; i < len; i++)
        if (x == korve::Number::of(arr[i])) return true;
    return false;
}

// The right side must be an array with storage. A scalar on the left is searched for in it; an
// array on the left passes when each of its elements occurs on the right, in any order and
// regardless of repeats: [2, 2] IN [1, 2] holds, [2, 3] IN [1, 2] does not.
int compareIn(const WhereValue *l, const WhereValue *r) {
    switch (r->type) {
        case WHERE_STRING_ARRAY: {
            sds *ra = r->value.str_arr.str_array;
            int rn = r->value.str_arr.array_len;
            if (!ra) return 0;
            if (l->type == WHERE_STRING) return l->value.str_val && stringInArray(l->value.str_val, ra, rn);
            if (l->type != WHERE_STRING_ARRAY || !l->value.str_arr.str_array) return 0;
            for (int i = 0; i < l->value.str_arr.array_len; i++) {
                sds s = l->value.str_arr.str_array[i];
                // NULL elements on the left are skipped, so they do not make the subset test fail.
                if (s && !stringInArray(s, ra, rn)) return 0;
            }
            return 1;
        }
        case WHERE_INT_ARRAY: {
            int64_t *ra = r->value.int_arr.int_array;
            int rn = r->value.int_arr.array_len;
            if (!ra) return 0;
            switch (l->type) {
                case WHERE_INT:
                case WHERE_FLOAT:
                // The comparison is by numeric value, not by type: 2.0 is found in [1, 2], while
                // 2.5 is not.
                case WHERE_BOOL: return numberInArray(numericValue(l), ra, rn);
                // An array on the left must be of the same kind as the one on the right; a float
                // or string array falls to the default and gives 0.
                case WHERE_INT_ARRAY:
                    if (!l->value.int_arr.int_array) return 0;
                    for (int i = 0; i < l->value.int_arr.array_len; i++)
                        if (!numberInArray(korve::Number::of(l->value.int_arr.int_array[i]), ra, rn)) return 0;
                    return 1;
                default: return 0;
            }
        }
        case WHERE_FLOAT_ARRAY: {
            double *ra = r->value.float_arr.float_array;
            int rn = r->value.float_arr.array_len;
            if (!ra) return 0;
            switch (l->type) {
                case WHERE_FLOAT:
                case WHERE_INT:
                case WHERE_BOOL: return numberInArray(numericValue(l), ra, rn);
                case WHERE_FLOAT_ARRAY:
                    if (!l->value.float_arr.float_array) return 0;
                    for (int i = 0; i < l->value.float_arr.array_len; i++)
                        if (!numberInArray(korve::Number::of(l->value.float_arr.float_array[i]), ra, rn)) return 0;
                    return 1;
                default: return 0;
            }
        }
        default: return 0;
    }
}

// Depends on the enum order: the operators that compareOrdered handles must stay contiguous from
// COP_EQ to COP_GE, and the text operators must stay outside that range.
bool isOrdering(CompareOp op) { return op >= COP_EQ && op <= COP_GE; }

template <class T>
bool elementEqual(const T &a, const T &b) {
    return a == b;
}
// Strings need this specialization because == on sds would compare pointers. Two NULL elements are
// equal here, so arrays with gaps in the same places compare equal.
template <>
bool elementEqual<sds>(const sds &a, const sds &b) {
    if (!a || !b) return !a && !b;
    return sdscmp(a, b) == 0;
}

// = and <> of two arrays of one kind: equal lengths and equal elements.
template <class T>
int compareArrays(const T *a, int an, const T *b, int bn, CompareOp op) {
    // Arrays have no order, so <, > and the other operators give 0 whatever the contents.
    if (op != COP_EQ && op != COP_NE) return 0;
    bool equal = an == bn;
    // Runs only while equal holds, so unequal lengths skip the loop and b is never read past its
    // end. Two empty arrays are equal without touching their NULL storage.
    for (int i = 0; equal && i < an; i++) equal = elementEqual(a[i], b[i]);
    return op == COP_EQ ? equal : !equal;
}

}  // namespace

// Picks the rule in a fixed order: missing operands, IN, numbers, then operands of one type. IN
// and mixed numbers have to come before the type check, which would otherwise reject 1 IN [1, 2]
// and 1 = 1.0. Neither operand is changed or freed.
int compare_where_values(WhereValue *left, WhereValue *right, CompareOp op) {
    if (!left || !right) return 0;
    if (op == COP_IN) return compareIn(left, right);
    if (isNumeric(left) && isNumeric(right))
        return compareOrdered(korve::compareNumbers(numericValue(left), numericValue(right)), op);
    // Operands of unrelated types fail every remaining operator, <> included: both 5 = "5" and 5
    // <> "5" give 0.
    if (left->type != right->type) return 0;
    switch (left->type) {
        case WHERE_STRING: {
            sds l = left->value.str_val, r = right->value.str_val;
            if (!l || !r) return 0;
            // sdscmp returns a negative, zero or positive number, so comparing it with 0 under the
            // same operator orders the strings: for "a" < "b" it is negative, and negative < 0
            // holds.
            if (isOrdering(op)) return compareOrdered(sdscmp(l, r), 0, op);
            switch (op) {
                case COP_CONTAINS: return sdsContains(l, r) ? 1 : 0;
                case COP_STARTS_WITH: return sdsStartsWith(l, r) ? 1 : 0;
                case COP_ENDS_WITH: return sdsEndsWith(l, r) ? 1 : 0;
                case COP_REGEX_MATCH: return sdsRegexMatch(l, r) ? 1 : 0;
                default: return 0;
            }
        }
        case WHERE_STRING_ARRAY:
            return compareArrays(left->value.str_arr.str_array, left->value.str_arr.array_len,
                                 right->value.str_arr.str_array, right->value.str_arr.array_len, op);
        case WHERE_INT_ARRAY:
            return compareArrays(left->value.int_arr.int_array, left->value.int_arr.array_len,
                                 right->value.int_arr.int_array, right->value.int_arr.array_len, op);
        case WHERE_FLOAT_ARRAY:
            return compareArrays(left->value.float_arr.float_array, left->value.float_arr.array_len,
                                 right->value.float_arr.float_array, right->value.float_arr.array_len, op);
        default: return 0;
    }
}

// ---- Expressions ---------------------------------------------------------------------

namespace {

// The type tag must be checked before the cast. Any node that is not an expression evaluates to
// missing, as does a NULL operand.
WhereValue *evaluateNode(ASTNode *node, list *row, list *columns) {
    if (!node) return nullptr;
    if (node->type == AST_EXPRESSION)
        return evaluate_expression(reinterpret_cast<ASTExpression *>(node), row, columns);
    return nullptr;
}

// Builds a new value on each call, so the syntax tree keeps its own strings and arrays and can be
// evaluated again for the next record.
WhereValue *literalValue(const ASTLiteral *lit) {
    if (!lit) return nullptr;
    switch (lit->lit_type) {
        case LIT_STRING: return where_value_create_string(lit->value.str_val);
        case LIT_NUMBER: return numberValue(lit->value.num_val);
        case LIT_STRING_ARRAY:
            return where_value_create_string_array(lit->value.str_arr.str_array, lit->value.str_arr.array_len);
        case LIT_NUMBER_ARRAY: {
            const ASTNumber *nums = lit->value.num_arr.num_array;
            int len = lit->value.num_arr.array_len;
            if (!nums || len <= 0) return nullptr;
            // One non-integer element makes the whole array float: [1, 2] becomes an int array,
            // [1, 2.5] the float array 1.0, 2.5. The scan stops at the first such element.
            bool allInt = true;
            int64_t scratch;
            for (int i = 0; allInt && i < len; i++) allInt = ast_number_integer(nums[i], &scratch);
            if (!allInt) {
                WhereValue *v = newValue(WHERE_FLOAT_ARRAY);
                v->value.float_arr.float_array = static_cast<double *>(zmalloc(sizeof(double) * static_cast<size_t>(len)));
                for (int i = 0; i < len; i++) v->value.float_arr.float_array[i] = ast_number_double(nums[i]);
                v->value.float_arr.array_len = len;
                return v;
            }
            WhereValue *v = newValue(WHERE_INT_ARRAY);
            v->value.int_arr.int_array = static_cast<int64_t *>(zmalloc(sizeof(int64_t) * static_cast<size_t>(len)));
            // The return value can be ignored, since the scan above has already shown that each
            // element converts.
            for (int i = 0; i < len; i++) ast_number_integer(nums[i], &v->value.int_arr.int_array[i]);
            v->value.int_arr.array_len = len;
            return v;
        }
        case LIT_BOOLEAN: return where_value_create_bool(lit->value.bool_val);
        default: return nullptr;
    }
}

// NOT: false for a missing operand, otherwise the negated truth.
WhereValue *evaluateNot(ASTNode *operand, list *row, list *columns) {
    // A missing operand must be told apart from a false one, which is why operandTruth is not used
    // here. With no age property, NOT n.age gives false; NOT (n.age = 5) gives true, because the
    // comparison itself yields false and not missing.
    WhereValue *v = evaluateNode(operand, row, columns);
    if (!v) return where_value_create_bool(0);
    int truth = where_value_truth(v);
    where_value_free(v);
    return where_value_create_bool(!truth);
}

// Truth of an operand, which is released; a missing value is false.
int operandTruth(ASTNode *operand, list *row, list *columns) {
    WhereValue *v = evaluateNode(operand, row, columns);
    int truth = where_value_truth(v);
    where_value_free(v);
    return truth;
}

// AND and OR evaluate the right operand only when the left one does not settle the result, which
// can spare a costly pattern predicate. The result is a boolean, not the operand's value.
WhereValue *evaluateLogical(ASTExpression *expr, list *row, list *columns) {
    ASTNode *left = expr->u.logical.left, *right = expr->u.logical.right;
    switch (expr->u.logical.op) {
        case LOP_AND:
            if (!operandTruth(left, row, columns)) return where_value_create_bool(0);
            return where_value_create_bool(operandTruth(right, row, columns));
        case LOP_OR:
            if (operandTruth(left, row, columns)) return where_value_create_bool(1);
            return where_value_create_bool(operandTruth(right, row, columns));
        case LOP_XOR: {
            // XOR needs both operands, and keeps the values themselves because a missing one makes
            // the result false, even when the other is true.
            WhereValue *l = evaluateNode(left, row, columns);
            WhereValue *r = evaluateNode(right, row, columns);
            int result = l && r && (where_value_truth(l) != where_value_truth(r));
            where_value_free(l);
            where_value_free(r);
            return where_value_create_bool(result);
        }
        case LOP_NOT: return evaluateNot(left, row, columns);
    }
    return nullptr;
}

// Name of the variable a property access reads, or NULL.
const char *accessedVariable(ASTNode *object) {
    if (!object) return nullptr;
    // A variable can appear as a bare AST_VARIABLE node or wrapped in an expression; both shapes
    // lead to the same name. For other objects, such as a nested property access, NULL makes the
    // access missing. The name still belongs to the syntax tree.
    if (object->type == AST_VARIABLE) return reinterpret_cast<ASTVariable *>(object)->name;
    if (object->type == AST_EXPRESSION) {
        auto *e = reinterpret_cast<ASTExpression *>(object);
        if (e->expr_type == EXPR_VARIABLE && e->u.variable) return e->u.variable->name;
    }
    return nullptr;
}

}  // namespace

// Recursive entry point: operands come back here through evaluateNode. It returns a new value the
// caller must free, or NULL for missing. Comparisons, logical operators and pattern predicates
// turn missing operands into a boolean, while variables, properties and arithmetic let NULL
// through.
WhereValue *evaluate_expression(ASTExpression *expr, list *result_row, list *matchColumns) {
    if (!expr) return nullptr;
    switch (expr->expr_type) {
        case EXPR_COMPARE: {
            WhereValue *l = evaluateNode(expr->u.compare.left, result_row, matchColumns);
            WhereValue *r = evaluateNode(expr->u.compare.right, result_row, matchColumns);
            // A missing operand makes any comparison false, <> included, so n.age <> 5 does not
            // hold for a node without age.
            int result = l && r && compare_where_values(l, r, expr->u.compare.op);
            where_value_free(l);
            where_value_free(r);
            return where_value_create_bool(result);
        }
        case EXPR_LOGICAL: return evaluateLogical(expr, result_row, matchColumns);
        case EXPR_ARITHMETIC: return evaluate_arithmetic(expr, result_row, matchColumns);
        case EXPR_PROPERTY_ACCESS: {
            const char *var = accessedVariable(expr->u.prop_access.object);
            if (!var || !expr->u.prop_access.property) return nullptr;
            return get_variable_value(result_row, matchColumns, var, expr->u.prop_access.property);
        }
        case EXPR_VARIABLE:
            if (!expr->u.variable) return nullptr;
            return get_variable_value(result_row, matchColumns, expr->u.variable->name, nullptr);
        case EXPR_LITERAL: return literalValue(expr->u.literal);
        case EXPR_UNARY:
            if (expr->u.unary.op != LOP_NOT) return nullptr;
            return evaluateNot(expr->u.unary.operand, result_row, matchColumns);
        case EXPR_PATTERN: return evaluate_pattern_expression(expr->u.pattern, result_row, matchColumns);
        default: return nullptr;
    }
}

// Computes in double and lets numberValue choose the kind of the result. 7 / 2 is 3.5, with no
// integer truncation. A missing or non-numeric operand gives NULL, so "a" + "b" is missing and a
// comparison using it is false.
WhereValue *evaluate_arithmetic(ASTExpression *expr, list *result_row, list *matchColumns) {
    if (!expr || expr->expr_type != EXPR_ARITHMETIC) return nullptr;
    WhereValue *l = evaluateNode(expr->u.arithmetic.left, result_row, matchColumns);
    WhereValue *r = evaluateNode(expr->u.arithmetic.right, result_row, matchColumns);
    WhereValue *result = nullptr;
    if (l && r && isNumeric(l) && isNumeric(r)) {
        double a = numericValue(l).asDouble(), b = numericValue(r).asDouble();
        switch (expr->u.arithmetic.op) {
            case AOP_ADD: result = numberValue(ast_float(a + b)); break;
            case AOP_SUB: result = numberValue(ast_float(a - b)); break;
            case AOP_MUL: result = numberValue(ast_float(a * b)); break;
            case AOP_DIV:
                // Division by zero leaves the result NULL, so the record simply fails the
                // comparison instead of comparing against infinity or NaN. MOD follows the same
                // rule.
                if (b != 0.0) result = numberValue(ast_float(a / b));
                break;
            case AOP_MOD:
                // fmod handles fractions and takes the sign of the dividend: 7.5 % 2 is 1.5 and -7
                // % 3 is -1.
                if (b != 0.0) result = numberValue(ast_float(std::fmod(a, b)));
                break;
        }
    }
    // Both operands are released on every path, including those where the result stays NULL.
    where_value_free(l);
    where_value_free(r);
    return result;
}

// ---- Pattern predicates ---------------------------------------------------------------

namespace {

// What the record binds a variable to: its column kind and element, or
// kind 0 when the record leaves it unbound.
struct Binding {
    int kind = 0;
    void *element = nullptr;
};

// A NULL name (an anonymous element), an unknown variable and a column without a value in this
// record all come back as kind 0. The element is borrowed from the record and must not be freed.
Binding boundValue(list *row, list *columns, const char *name) {
    Binding b;
    if (!name) return b;
    matchColumnProxy *col = findVariableMapping(columns, name);
    if (!col) return b;
    void *value = recordValue(row, col);
    if (!value) return b;
    b.kind = col->type;
    b.element = value;
    return b;
}

// Pins every pattern element whose variable the record binds to the bound
// element's id.  Returns the pattern node of the anchor variable (the first
// node pattern, in writing order, bound to a node) and its data node through
// the out parameters; false when a variable is bound to an element of
// another kind, which no embedding can satisfy.
bool pinBoundElements(ASTPattern *pattern, clist *cl, list *scratchColumns, list *row, list *columns,
                      cNode **anchorPattern, cNode **anchorData) {
    *anchorPattern = nullptr;
    *anchorData = nullptr;
    list *order = simpleDFSTraverse(cl);
    if (!order) return false;
    bool ok = true;
    // The scratch columns were appended in the traversal order of the clist.
    listNode *ce = listFirst(scratchColumns);
    // Walks both lists in step: position i in one describes the same element as position i in the
    // other. If either order changed, ids would be pinned to the wrong elements.
    for (listNode *oe = listFirst(order); ok && oe && ce; oe = listNextNode(oe), ce = listNextNode(ce)) {
        auto *col = static_cast<matchColumnProxy *>(listNodeValue(ce));
        Binding b = boundValue(row, columns, col->varName);
        // Variables the record does not bind stay free, so the predicate may match any element
        // there.
        if (!b.kind) continue;
        // For example, a variable bound to a link in the record but written as a node in the
        // predicate makes the whole predicate false.
        if (b.kind != col->type) {
            ok = false;
        } else if (col->type == VO_NODE) {
            // Only the scratch pattern built for this predicate is written to; the data element
            // just supplies its id.
            static_cast<cNode *>(listNodeValue(oe))->id = static_cast<cNode *>(b.element)->id;
        } else if (col->type == VO_LINK) {
            static_cast<cLink *>(listNodeValue(oe))->id = static_cast<cLink *>(b.element)->id;
        } else {
            ok = false;
        }
    }
    if (ok) {
        // The anchor: the first node pattern, in writing order, bound to a node.
        for (listNode *pe = listFirst(pattern->elements); pe && !*anchorData; pe = listNextNode(pe)) {
            auto *np = static_cast<ASTNode *>(listNodeValue(pe));
            if (np->type != AST_NODE_PATTERN) continue;
            ASTVariable *var = reinterpret_cast<ASTNodePattern *>(np)->variable;
            if (!var) continue;
            Binding b = boundValue(row, columns, var->name);
            if (b.kind != VO_NODE) continue;
            listNode *oe = listFirst(order);
            // Searches the same paired lists for the variable's column, to find the pattern node
            // standing at that position.
            for (listNode *c = listFirst(scratchColumns); c && oe; c = listNextNode(c), oe = listNextNode(oe)) {
                auto *col = static_cast<matchColumnProxy *>(listNodeValue(c));
                if (col->type == VO_NODE && col->varName && std::strcmp(col->varName, var->name) == 0) {
                    *anchorPattern = static_cast<cNode *>(listNodeValue(oe));
                    *anchorData = static_cast<cNode *>(b.element);
                    break;
                }
            }
        }
    }
    // The list only refers to the pattern's elements: the anchor pointer taken from it is still
    // used after this release.
    listRelease(order);
    // Without an anchor there is no data node to start from, so a predicate that shares no bound
    // node with the record counts as not holding.
    return ok && *anchorData;
}

// Whether one fixed variant (no alternatives, no undirected relationship)
// has an embedding that agrees with the record.
bool variantHolds(ASTPattern *variant, list *row, list *columns) {
    // Everything here is built per record and per variant, because pinBoundElements writes the
    // record's ids into the pattern.
    bool found = false;
    list *scratchColumns = matchColumnListCreate();
    clist *cl = ast_pattern_to_clist(variant, nullptr, scratchColumns);
    if (cl && listLength(cl->nlist) > 0) {
        cNode *anchorPattern, *anchorData;
        if (pinBoundElements(variant, cl, scratchColumns, row, columns, &anchorPattern, &anchorData)) {
            // Counts nodes plus relationships: (a)-[r]->(b) gives 2 + 1 = 3.
            int len = static_cast<int>(listLength(cl->nlist) + listLength(cl->llist));
            // The search starts at the node the record already binds, and one embedding is enough
            // for the predicate to hold.
            list *embeddings = startNodePatternMatch(anchorData, anchorPattern, len);
            found = embeddings && listLength(embeddings) > 0;
            if (embeddings) listRelease(embeddings);
        }
    }
    // Built without a database, the pattern owns its names.
    clistDeepRelease(cl);
    listRelease(scratchColumns);
    return found;
}

}  // namespace

WhereValue *evaluate_pattern_expression(ASTPattern *pattern, list *result_row, list *matchColumns) {
    // Returns false rather than NULL, so NOT over such a predicate gives true instead of the false
    // that a missing operand would give.
    if (!pattern || !pattern->elements || !result_row || !matchColumns) return where_value_create_bool(0);
    bool found = false;
    // The predicate holds when any variant does: undirected relationships in
    // either direction, each alternative type and label.
    PatternExpandInfo info = analyze_pattern_expansions(pattern);
    // The flags are rebuilt from the counts, replacing whatever the analysis put there, so that
    // only these three kinds of expansion are requested.
    info.expand_types = PATTERN_EXPAND_NONE;
    if (info.undirected_count > 0) info.expand_types |= PATTERN_EXPAND_UNDIRECTED;
    if (info.multi_type_count > 0) info.expand_types |= PATTERN_EXPAND_MULTI_TYPE;
    if (info.multi_label_count > 0) info.expand_types |= PATTERN_EXPAND_MULTI_LABEL;
    list *variants = expand_pattern_non_path_combinations(pattern, info, nullptr, nullptr);
    // Stops at the first variant that holds, as the rest cannot change the answer.
    for (listNode *ln = variants ? listFirst(variants) : nullptr; ln && !found; ln = listNextNode(ln)) {
        auto *step = static_cast<ExtendedPattern *>(listNodeValue(ln));
        if (step->pattern) found = variantHolds(step->pattern, result_row, matchColumns);
    }
    if (variants) listRelease(variants);
    return where_value_create_bool(found);
}

// ---- Filter ------------------------------------------------------------------------------

list *filter_results_by_where(list *matchResults, list *matchColumns, ASTExpression *where_expr) {
    // Without an expression nothing is filtered and the caller gets its own list back. Otherwise
    // the result is a new list, so callers must continue with the returned pointer.
    if (!matchResults || !matchColumns || !where_expr) return matchResults;
    list *kept = matchRecordListCreate();
    list *dropped = matchRecordListCreate();
    for (listNode *ln = listFirst(matchResults); ln; ln = listNextNode(ln)) {
        auto *record = static_cast<list *>(listNodeValue(ln));
        WhereValue *v = evaluate_expression(where_expr, record, matchColumns);
        // Each record goes to exactly one of the two lists, in its original order. A missing value
        // counts as false and drops the record.
        listAddNodeTail(where_value_truth(v) ? kept : dropped, record);
        where_value_free(v);
    }
    // Paths of dropped records go with them, unless a kept record holds the
    // same path list (records of a cartesian product share them).
    matchRecordsFreePaths(dropped, matchColumns, kept);
    // Must come after the paths are freed, since matchRecordsFreePaths reads them out of these
    // records.
    listRelease(dropped);

    // The records now belong to `kept`: empty the old list without its hook.
    void (*hook)(void *) = matchResults->free;
    // With the hook still set, listEmpty would run it on each record, both those now in kept and
    // those already released with dropped.
    listSetFreeMethod(matchResults, nullptr);
    listEmpty(matchResults);
    // The old list is left empty but not released, with its hook back in place for any later use
    // by its owner.
    listSetFreeMethod(matchResults, hook);
    return kept;
}
