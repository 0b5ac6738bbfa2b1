// Literals of the syntax tree as stored property values.
#include "exec/literal.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "foundation/zmalloc.h"

namespace korve::exec {

namespace {

// Whether a number is a whole value that a signed 32-bit integer holds.
bool isInt32(double v) {
    return v >= static_cast<double>(INT32_MIN) && v <= static_cast<double>(INT32_MAX) && std::trunc(v) == v;
}

pkv *numberToPkv(sds key, double v) {
    return isInt32(v) ? pkvCreateInt(key, static_cast<int>(v)) : pkvCreateFloat(key, v);
}

pkv *numberArrayToPkv(sds key, const double *values, int len) {
    uint32_t n = len > 0 ? static_cast<uint32_t>(len) : 0;
    bool allInts = true;
    for (uint32_t i = 0; i < n; i++) allInts = allInts && isInt32(values[i]);
    if (allInts) {
        int *ints = n ? static_cast<int *>(zmalloc(n * sizeof(int))) : nullptr;
        for (uint32_t i = 0; i < n; i++) ints[i] = static_cast<int>(values[i]);
        return pkvCreateIntArray(key, ints, n);
    }
    auto *copy = static_cast<double *>(zmalloc(n * sizeof(double)));
    std::memcpy(copy, values, n * sizeof(double));
    return pkvCreateFloatArray(key, copy, n);
}

pkv *stringArrayToPkv(sds key, sds *values, int len) {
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
