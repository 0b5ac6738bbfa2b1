// Property values: records, copies, rendering, list operations and matching.
#include "graph/pkv.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "foundation/numcompare.h"
#include "foundation/zmalloc.h"
#include "temporal/codec.h"
#include "temporal/operations.h"

namespace {

using Value = decltype(pkv::value);

// A record with an all-zero value.
pkv *newRecord(sds key, DataType type) {
    // Zeroed memory matters: pkvDup relies on it for tags it doesn't copy, and a pointer member
    // that hasn't been set yet reads as NULL.
    auto *kv = static_cast<pkv *>(zcalloc(sizeof(pkv)));
    kv->key = key;
    kv->type = type;
    return kv;
}

// A record whose value member `member` is v.
template <typename M>
pkv *newRecord(sds key, DataType type, M Value::*member, std::type_identity_t<M> v) {
    // The member pointer alone fixes M. The std::type_identity_t on v keeps it out of deduction,
    // which is what lets the array and placeholder constructors pass a braced pair such as
    // {str_array, array_len}.
    pkv *kv = newRecord(key, type);
    kv->value.*member = v;
    return kv;
}

// Copies elements as raw bytes, so it suits numbers only. Strings are pointers, and a byte copy
// would leave two records owning the same text, so pkvDup duplicates them one by one. An empty or
// missing source gives NULL, and the caller must then store length 0.
template <typename T>
T *copyArray(const T *src, uint32_t len) {
    if (!src || len == 0) return nullptr;
    auto *dst = static_cast<T *>(zmalloc(sizeof(T) * len));
    std::memcpy(dst, src, sizeof(T) * len);
    return dst;
}

// Same pointer, or both set and equal byte for byte over their full lengths.
bool sameSds(sds a, sds b) {
    // Lengths are compared before memcmp, so it never reads past the shorter string, and text
    // holding NUL bytes compares in full. A NULL string equals only another NULL, not "".
    return a == b || (a && b && sdslen(a) == sdslen(b) && std::memcmp(a, b, sdslen(a)) == 0);
}

// Keys are mostly the database's interned strings, so a pass comparing
// pointers finds them without touching the text; a list holds each key once.
listNode *findKey(list *kvls, sds key) {
    if (!kvls) return nullptr;
    for (listNode *ln = listFirst(kvls); ln; ln = listNextNode(ln))
        if (static_cast<pkv *>(listNodeValue(ln))->key == key) return ln;
    // Reached when no pointer matched, since the caller's key may be a separate copy of the same
    // text. A key that is absent costs both passes.
    for (listNode *ln = listFirst(kvls); ln; ln = listNextNode(ln))
        if (sameSds(static_cast<pkv *>(listNodeValue(ln))->key, key)) return ln;
    return nullptr;
}

using korve::Number;

// Arrays compare as sets of equal length: every element of the first has an
// equal element in the second (order and repetitions ignored).
template <typename At1, typename At2, typename Eq>
int setMatch(uint32_t n1, At1 at1, uint32_t n2, At2 at2, Eq eq) {
    // Equal lengths are required first, so [1] never matches [1,1]. Beyond that only membership
    // counts: [1,2,2] matches [2,1,1]. Two empty arrays match because the loop finds nothing to
    // refute.
    if (n1 != n2) return 0;
    for (uint32_t i = 0; i < n1; i++) {
        bool found = false;
        for (uint32_t j = 0; j < n2 && !found; j++) found = eq(at1(i), at2(j));
        if (!found) return 0;
    }
    return 1;
}

// Elements of an int or float array as numbers.
struct NumArray {
    // At most one of the two pointers is set, and a non-NULL ints selects the integer reading. An
    // empty int array may leave both NULL, which is harmless because len is 0 and no element is
    // then read.
    const int64_t *ints;
    const double *doubles;
    uint32_t len;
    Number operator()(uint32_t i) const { return ints ? Number::of(ints[i]) : Number::of(doubles[i]); }
};

// Callers check the tag first: whatever isn't VO_INT_ARRY is read through the float member of the
// union. The result borrows the record's array and must not outlive it.
NumArray numArray(const pkv *kv) {
    if (kv->type == VO_INT_ARRY) return {kv->value.int_arr.int_array, nullptr, kv->value.int_arr.array_len};
    return {nullptr, kv->value.float_arr.float_array, kv->value.float_arr.array_len};
}

const char *targetTypeWord(DataType t) {
    switch (t) {
        case VO_STRING: return "string";
        case VO_INT: return "int";
        case VO_FLOAT: return "float";
        case VO_BOOL: return "bool";
        default: return "unknown";
    }
}

}  // namespace

pkv *pkvCreateStr(sds key, sds str_val) { return newRecord(key, VO_STRING, &Value::str_val, str_val); }

pkv *pkvCreateInt(sds key, int64_t int_val) { return newRecord(key, VO_INT, &Value::int_val, int_val); }

pkv *pkvCreateFloat(sds key, double float_val) { return newRecord(key, VO_FLOAT, &Value::float_val, float_val); }

pkv *pkvCreateBool(sds key, int bool_val) { return newRecord(key, VO_BOOL, &Value::bool_val, bool_val); }

pkv *pkvCreateStrArray(sds key, sds *str_array, uint32_t array_len) {
    return newRecord(key, VO_STRING_ARRY, &Value::str_arr, {str_array, array_len});
}

pkv *pkvCreateIntArray(sds key, int64_t *int_array, uint32_t array_len) {
    return newRecord(key, VO_INT_ARRY, &Value::int_arr, {int_array, array_len});
}

pkv *pkvCreateFloatArray(sds key, double *float_array, uint32_t array_len) {
    return newRecord(key, VO_FLOAT_ARRY, &Value::float_arr, {float_array, array_len});
}

// Single temporal values and temporal arrays use the same union member, so only the tag tells them
// apart. Code that frees, copies or decodes them can treat both alike.
pkv *pkvCreateTemporal(sds key, sds bytes) { return newRecord(key, VO_TEMPORAL, &Value::temporal_val, bytes); }

pkv *pkvCreateTemporalArray(sds key, sds bytes) {
    return newRecord(key, VO_TEMPORAL_ARRY, &Value::temporal_val, bytes);
}

pkv *pkvCreatePlaceholder(sds key, const char *csv_column, DataType target_type) {
    return newRecord(key, VO_PLACEHOLDER, &Value::placeholder, {zstrdup(csv_column), target_type});
}

void pkvFree(pkv *kv) {
    if (!kv) return;
    // The tag decides which union member is read, so type must still describe the value when the
    // record is released. Integers, floats and booleans own nothing and fall to the default.
    switch (kv->type) {
        case VO_STRING: sdsfree(kv->value.str_val); break;
        case VO_TEMPORAL:
        case VO_TEMPORAL_ARRY: sdsfree(kv->value.temporal_val); break;
        case VO_STRING_ARRY:
            // The strings go first, since their pointers live in the array released right after.
            // The check covers a record that has a length but no array.
            if (kv->value.str_arr.str_array)
                for (uint32_t i = 0; i < kv->value.str_arr.array_len; i++) sdsfree(kv->value.str_arr.str_array[i]);
            zfree(kv->value.str_arr.str_array);
            break;
        case VO_INT_ARRY: zfree(kv->value.int_arr.int_array); break;
        case VO_FLOAT_ARRY: zfree(kv->value.float_arr.float_array); break;
        case VO_PLACEHOLDER: zfree(kv->value.placeholder.csv_column); break;
        default: break;
    }
    zfree(kv);
}

void pkvDeepFree(pkv *kv) {
    if (!kv) return;
    // The key has to go before pkvFree, which releases the record that holds the pointer. Use this
    // only where the record owns its key, as after pkvDeepDup; after pkvDup the key still belongs
    // to the source's owner.
    sdsfree(kv->key);
    pkvFree(kv);
}

void pkvFreeHook(void *kv) { pkvFree(static_cast<pkv *>(kv)); }

void pkvDeepFreeHook(void *kv) { pkvDeepFree(static_cast<pkv *>(kv)); }

pkv *pkvDup(const pkv *kv) {
    if (!kv) return nullptr;
    pkv *copy = newRecord(kv->key, kv->type);
    switch (kv->type) {
        case VO_STRING: copy->value.str_val = kv->value.str_val ? sdsdup(kv->value.str_val) : nullptr; break;
        case VO_TEMPORAL:
        case VO_TEMPORAL_ARRY: copy->value.temporal_val = sdsdup(kv->value.temporal_val); break;
        case VO_INT:
        case VO_FLOAT:
        // Copying the whole union is enough here because these three tags hold no pointer.
        case VO_BOOL: copy->value = kv->value; break;
        case VO_STRING_ARRY: {
            uint32_t len = kv->value.str_arr.array_len;
            const sds *src = kv->value.str_arr.str_array;
            sds *dst = nullptr;
            if (src && len) {
                dst = static_cast<sds *>(zmalloc(sizeof(sds) * len));
                // NULL elements stay NULL, so the copy matches the source under sameSds, which
                // tells NULL from "".
                for (uint32_t i = 0; i < len; i++) dst[i] = src[i] ? sdsdup(src[i]) : nullptr;
            }
            copy->value.str_arr.str_array = dst;
            // Pointer and length are kept in step: a source with length 3 but no array is copied
            // as NULL and 0, so loops over the copy never index a NULL array. The number arrays
            // below follow the same rule.
            copy->value.str_arr.array_len = dst ? len : 0;
            break;
        }
        case VO_INT_ARRY:
            copy->value.int_arr.int_array = copyArray(kv->value.int_arr.int_array, kv->value.int_arr.array_len);
            copy->value.int_arr.array_len = copy->value.int_arr.int_array ? kv->value.int_arr.array_len : 0;
            break;
        case VO_FLOAT_ARRY:
            copy->value.float_arr.float_array =
                copyArray(kv->value.float_arr.float_array, kv->value.float_arr.array_len);
            copy->value.float_arr.array_len = copy->value.float_arr.float_array ? kv->value.float_arr.array_len : 0;
            break;
        case VO_PLACEHOLDER:
            copy->value.placeholder.csv_column = zstrdup(kv->value.placeholder.csv_column);
            copy->value.placeholder.target_type = kv->value.placeholder.target_type;
            break;
        default: break;  // result-only tags carry no copyable value
    }
    return copy;
}

pkv *pkvDeepDup(const pkv *kv) {
    pkv *copy = pkvDup(kv);
    // Swaps the shared key for a private copy. Without this, pkvDeepFree on the copy would release
    // the source's key.
    if (copy && copy->key) copy->key = sdsdup(copy->key);
    return copy;
}

pkv *pkvListGet(list *kvls, sds key) {
    listNode *ln = findKey(kvls, key);
    // The record is borrowed: it stays owned by the list and is gone once pkvListRemove or
    // pkvListSet drops it from a list with a free hook.
    return ln ? static_cast<pkv *>(listNodeValue(ln)) : nullptr;
}

int pkvListRemove(list *kvls, sds key) {
    listNode *ln = findKey(kvls, key);
    // A NULL list is covered too, because findKey then returns NULL and kvls is not touched.
    if (ln) listDelNode(kvls, ln);
    return 1;
}

int pkvListSet(list *kvls, pkv *kv) {
    if (!kvls) return 0;
    listNode *ln = findKey(kvls, kv->key);
    if (ln && listNodeValue(ln) == kv) {
        // Already held: releasing it would free the record being set.
        listNodeResetPosition(kvls, listLast(kvls), ln, 1);
        return 1;
    }
    // The old record is dropped and the new one appended, so a replaced key loses its place:
    // setting b in a,b,c leaves a,c,b. Removing first also keeps each key in the list once, which
    // findKey counts on.
    if (ln) listDelNode(kvls, ln);
    listAddNodeTail(kvls, kv);
    return 1;
}

sds pkvToString(const pkv *kv) {
    sds s = sdsempty();
    if (!kv) return s;
    if (kv->key) s = sdscatprintf(s, "%s:", kv->key);
    switch (kv->type) {
        case VO_STRING: s = sdscatprintf(s, "\"%s\"", kv->value.str_val ? kv->value.str_val : ""); break;
        case VO_INT: s = sdscatprintf(s, "%lld", static_cast<long long>(kv->value.int_val)); break;
        // Prints six digits after the point, so 0.0000001 comes out as 0.000000. The text is for
        // display and can't be relied on to restore the value.
        case VO_FLOAT: s = sdscatprintf(s, "%lf", kv->value.float_val); break;
        case VO_BOOL: s = sdscat(s, kv->value.bool_val ? "true" : "false"); break;
        case VO_STRING_ARRY:
            s = sdscat(s, "[");
            for (uint32_t i = 0; i < kv->value.str_arr.array_len; i++) {
                // A NULL element prints as "", the same as an empty string.
                sds e = kv->value.str_arr.str_array[i];
                s = sdscatprintf(s, "%s\"%s\"", i ? "," : "", e ? e : "");
            }
            s = sdscat(s, "]");
            break;
        case VO_INT_ARRY:
            s = sdscat(s, "[");
            for (uint32_t i = 0; i < kv->value.int_arr.array_len; i++)
                s = sdscatprintf(s, "%s%lld", i ? "," : "", static_cast<long long>(kv->value.int_arr.int_array[i]));
            s = sdscat(s, "]");
            break;
        case VO_FLOAT_ARRY:
            s = sdscat(s, "[");
            for (uint32_t i = 0; i < kv->value.float_arr.array_len; i++)
                s = sdscatprintf(s, "%s%lf", i ? "," : "", kv->value.float_arr.float_array[i]);
            s = sdscat(s, "]");
            break;
        case VO_TEMPORAL:
        case VO_TEMPORAL_ARRY: {
            // The temporal text arrives as a separate sds, which has to be freed once appended.
            sds text = pkvTemporalToString(kv);
            s = sdscatlen(s, text, sdslen(text));
            sdsfree(text);
            break;
        }
        case VO_PLACEHOLDER: {
            const char *column = kv->value.placeholder.csv_column;
            s = sdscatprintf(s, "${%s->%s}", column ? column : "null",
                             targetTypeWord(kv->value.placeholder.target_type));
            break;
        }
        default: s = sdscat(s, "unknown"); break;
    }
    return s;
}

bool pkvTemporalValue(const pkv *kv, korve::temporal::Value *out) {
    // The view takes its length from the sds, because encoded bytes may include NUL. The record
    // must carry a temporal tag, as the union member is read unchecked.
    std::string_view bytes(kv->value.temporal_val, sdslen(kv->value.temporal_val));
    try {
        *out = korve::temporal::decode(bytes);
        return true;
    } catch (const korve::temporal::TemporalError &) {
        // Only decoding errors become false; any other exception passes through to the caller.
        return false;
    }
}

bool pkvTemporalValues(const pkv *kv, std::vector<korve::temporal::Value> *out) {
    try {
        *out = korve::temporal::decodeAll({kv->value.temporal_val, sdslen(kv->value.temporal_val)});
        return true;
    } catch (const korve::temporal::TemporalError &) {
        return false;
    }
}

sds pkvTemporalToString(const pkv *kv) {
    std::vector<korve::temporal::Value> values;
    // One undecodable element makes the whole array print as "invalid", not just that element.
    if (!pkvTemporalValues(kv, &values)) return sdsnew("invalid");
    // Brackets follow the tag, not the count: an array of one date prints as [2024-01-31], a
    // single date as 2024-01-31.
    bool list = kv->type == VO_TEMPORAL_ARRY;
    std::string text = list ? "[" : "";
    for (size_t i = 0; i < values.size(); i++) text += (i ? "," : "") + korve::temporal::toString(values[i]);
    if (list) text += "]";
    return sdsnewlen(text.data(), text.size());
}

sds pkvListToString(list *l) {
    sds s = sdsempty();
    if (!l) return s;
    for (listNode *ln = listFirst(l); ln; ln = listNextNode(ln)) {
        sds one = pkvToString(static_cast<pkv *>(listNodeValue(ln)));
        if (ln != listFirst(l)) s = sdscat(s, ",");
        s = sdscatlen(s, one, sdslen(one));
        sdsfree(one);
    }
    return s;
}

namespace {

// isPkvMatch for the types other than scalar numbers and strings, kept out
// of line so that a scan's common comparisons stay cheap.
__attribute__((noinline)) int isCompositeMatch(const pkv *kv1, const pkv *kv2) {
    DataType t1 = kv1->type, t2 = kv2->type;
    // Both tags must agree, so a single date never matches an array holding just that date.
    if ((t1 == VO_TEMPORAL && t2 == VO_TEMPORAL) || (t1 == VO_TEMPORAL_ARRY && t2 == VO_TEMPORAL_ARRY)) {
        std::vector<korve::temporal::Value> a, b;
        // Bytes that don't decode match nothing, not even an identical record.
        if (!pkvTemporalValues(kv1, &a) || !pkvTemporalValues(kv2, &b)) return 0;
        // For two single values both lengths are 1, so this comes down to one equals call.
        return setMatch(
            static_cast<uint32_t>(a.size()), [&a](uint32_t i) { return a[i]; }, static_cast<uint32_t>(b.size()),
            [&b](uint32_t i) { return b[i]; }, korve::temporal::equals);
    }
    if (t1 == VO_STRING_ARRY && t2 == VO_STRING_ARRY) {
        const sds *a = kv1->value.str_arr.str_array, *b = kv2->value.str_arr.str_array;
        return setMatch(
            kv1->value.str_arr.array_len, [a](uint32_t i) { return a[i]; }, kv2->value.str_arr.array_len,
            [b](uint32_t i) { return b[i]; }, sameSds);
    }
    bool num1 = t1 == VO_INT_ARRY || t1 == VO_FLOAT_ARRY;
    bool num2 = t2 == VO_INT_ARRY || t2 == VO_FLOAT_ARRY;
    if (num1 && num2) {
        // Integer and float arrays may be mixed, since elements compare as numbers: [1,2] matches
        // [2.0,1.0].
        NumArray a = numArray(kv1), b = numArray(kv2);
        return setMatch(a.len, a, b.len, b, [](Number x, Number y) { return x == y; });
    }
    // Pairs of unlike types end here, such as the string "1" against the number 1, or 1 against
    // [1].
    return 0;
}

}  // namespace

int isPkvMatch(const pkv *kv1, const pkv *kv2) {
    if (!kv1 && !kv2) return 1;
    if (!kv1 || !kv2) return 0;
    korve::Number a, b;
    // Both sides must be scalar numbers, so true matches 1 and 1.0. When only one is, the pair
    // falls through and ends as 0 in isCompositeMatch.
    if (pkvScalarNumber(kv1, &a) && pkvScalarNumber(kv2, &b)) return a == b;
    if (kv1->type == VO_STRING && kv2->type == VO_STRING) return sameSds(kv1->value.str_val, kv2->value.str_val);
    return isCompositeMatch(kv1, kv2);
}

int isPkvListMatch(list *kvls1, list *kvls2) {
    if (!kvls2) return 1;
    for (listNode *ln = listFirst(kvls2); ln; ln = listNextNode(ln)) {
        auto *want = static_cast<pkv *>(listNodeValue(ln));
        // Only the pattern's keys are looked up, so extra stored properties don't matter: stored
        // a:1,b:2 satisfies pattern a:1, but not the other way round. With a NULL stored list the
        // lookup gives NULL, so the first pattern record already fails, while an empty pattern
        // still matches.
        pkv *have = pkvListGet(kvls1, want->key);
        if (!have || !isPkvMatch(have, want)) return 0;
    }
    return 1;
}
