// Literals of the syntax tree as stored property values.
#include "exec/literal.h"

#include <cstdint>

#include "foundation/zmalloc.h"

namespace korve::exec {

namespace {

// Turns a literal of the syntax tree into a newly created property record, choosing integer or
// float form for numbers by what ast_number_integer accepts and copying arrays into buffers of
// their own.
pkv *numberToPkv(sds key, ASTNumber v) {
    int64_t i;
    return ast_number_integer(v, &i) ? pkvCreateInt(key, i) : pkvCreateFloat(key, v.float_val);
}

pkv *numberArrayToPkv(sds key, const ASTNumber *values, int len) {
    uint32_t n = len > 0 ? static_cast<uint32_t>(len) : 0;
    bool allInts = true;
    int64_t scratch;
    for (uint32_t i = 0; i < n; i++) allInts = allInts && ast_number_integer(values[i], &scratch);
    // One element that is not accepted as an integer makes the whole array float: [1, 2.5] is
    // stored as 1.0 and 2.5. An empty array keeps allInts true and becomes an integer array of
    // length 0, so the float branch has at least one element.
    if (allInts) {
        int64_t *ints = n ? static_cast<int64_t *>(zmalloc(n * sizeof(int64_t))) : nullptr;
        for (uint32_t i = 0; i < n; i++) ast_number_integer(values[i], &ints[i]);
        return pkvCreateIntArray(key, ints, n);
    }
    auto *copy = static_cast<double *>(zmalloc(n * sizeof(double)));
    for (uint32_t i = 0; i < n; i++) copy[i] = ast_number_double(values[i]);
    return pkvCreateFloatArray(key, copy, n);
}

pkv *stringArrayToPkv(sds key, sds *values, int len) {
    // A missing array or a negative length counts as empty; null elements stay null in the copy.
    uint32_t n = len > 0 && values ? static_cast<uint32_t>(len) : 0;
    sds *copy = n ? static_cast<sds *>(zmalloc(n * sizeof(sds))) : nullptr;
    for (uint32_t i = 0; i < n; i++) copy[i] = values[i] ? sdsdup(values[i]) : nullptr;
    return pkvCreateStrArray(key, copy, n);
}

}  // namespace

pkv *literalProperty(const ASTLiteral *lit, sds key) {
    switch (lit->lit_type) {
        case LIT_STRING: return pkvCreateStr(key, sdsnew(lit->value.str_val));
        case LIT_NUMBER: return numberToPkv(key, lit->value.num_val);
        case LIT_STRING_ARRAY: return stringArrayToPkv(key, lit->value.str_arr.str_array, lit->value.str_arr.array_len);
        case LIT_NUMBER_ARRAY: return numberArrayToPkv(key, lit->value.num_arr.num_array, lit->value.num_arr.array_len);
        case LIT_BOOLEAN: return pkvCreateBool(key, lit->value.bool_val);
        default: return nullptr;
    }
}

}  // namespace korve::exec
