// pkv: typed property values (one key, one value) and the property lists of
// nodes and links: construction, release, copying, rendering, lookup and the
// equality test that pattern matching applies.
#pragma once

#include <cstdint>

#include <vector>

#include "foundation/adlist.h"
#include "foundation/numcompare.h"
#include "foundation/sds.h"
#include "temporal/temporal.h"

// Value type tags.  The numbers are stored in database files and sent in
// result sets, so they never change.  A property record holds only 1-7, 13,
// 15 and 16; a stored element only 1-7, 15 and 16 (pkvIsStoredType).
enum DataType : int32_t {
    VO_STRING = 1,        // sds
    VO_INT = 2,           // 64-bit signed
    VO_FLOAT = 3,         // double
    VO_BOOL = 4,          // int: 0 false, non-zero true
    VO_STRING_ARRY = 5,   // array of sds
    VO_INT_ARRY = 6,      // array of int64_t
    VO_FLOAT_ARRY = 7,    // array of double
    VO_NODE = 8,          // result values only
    VO_LINK = 9,          // result values only
    VO_PATH = 10,         // result values only
    VO_PLACEHOLDER = 13,  // a CSV column, resolved per CSV row
    VO_PKV = 14,          // result values only
    VO_TEMPORAL = 15,       // sds: a date, time, date-time or duration in the temporal codec's bytes
    VO_TEMPORAL_ARRY = 16,  // sds: one or more values of one temporal type, encoded back to back
};

inline bool pkvIsStoredType(int64_t type) {
    return (type >= VO_STRING && type <= VO_FLOAT_ARRY) || type == VO_TEMPORAL || type == VO_TEMPORAL_ARRY;
}

// One property.  The record owns its value (string, array and its strings,
// column name) but never its key: keys of stored elements are the database's
// shared dictionary strings.  Arrays are zmalloc blocks of array_len elements.
typedef struct propertyKV {
    sds key;
    DataType type;
    union {
        sds str_val;       // may be NULL
        sds temporal_val;  // VO_TEMPORAL and VO_TEMPORAL_ARRY: temporal::encode's bytes, never NULL
        int64_t int_val;
        double float_val;
        int bool_val;
        struct {
            sds *str_array;
            uint32_t array_len;
        } str_arr;
        struct {
            int64_t *int_array;
            uint32_t array_len;
        } int_arr;
        struct {
            double *float_array;
            uint32_t array_len;
        } float_arr;
        struct {
            char *csv_column;      // NUL-terminated, may be NULL
            DataType target_type;  // VO_STRING..VO_BOOL
        } placeholder;
    } value;
} pkv;

// Constructors: a new record holding `key` (not owned) and the value, whose
// ownership passes to the record.  Cannot fail (the allocator aborts).
pkv *pkvCreateStr(sds key, sds str_val);
pkv *pkvCreateInt(sds key, int64_t int_val);
pkv *pkvCreateFloat(sds key, double float_val);
pkv *pkvCreateBool(sds key, int bool_val);
pkv *pkvCreateStrArray(sds key, sds *str_array, uint32_t array_len);
pkv *pkvCreateIntArray(sds key, int64_t *int_array, uint32_t array_len);
pkv *pkvCreateFloatArray(sds key, double *float_array, uint32_t array_len);
// `bytes` holds one value as temporal::encode writes it, or (array) one or
// more values of one type back to back; the record takes it.
pkv *pkvCreateTemporal(sds key, sds bytes);
pkv *pkvCreateTemporalArray(sds key, sds bytes);
// The column name is copied (NULL stays NULL), not taken.
pkv *pkvCreatePlaceholder(sds key, const char *csv_column, DataType target_type);

// Releases the value (by tag) and the record, never the key; NULL is ignored.
void pkvFree(pkv *kv);
// Releases the key as well, then as pkvFree; NULL is ignored.
void pkvDeepFree(pkv *kv);
// List free hooks calling pkvFree / pkvDeepFree on a pkv value.
void pkvFreeHook(void *kv);
void pkvDeepFreeHook(void *kv);
// New record sharing kv's key with a copy of the value (strings and arrays
// duplicated, column name copied); tags 8, 9, 10, 14 and unknown tags give an
// all-zero value.  NULL gives NULL.
pkv *pkvDup(const pkv *kv);
// As pkvDup with a copy of the key too; release with pkvDeepFree.
pkv *pkvDeepDup(const pkv *kv);

// First record of kvls whose key is the same pointer as `key` or equal byte
// for byte (both sds); NULL for a NULL or empty list or when none matches.
pkv *pkvListGet(list *kvls, sds key);
// Removes the first record with that key (the list's free hook, when set,
// releases it).  Always returns 1, also when nothing was removed.
int pkvListRemove(list *kvls, sds key);
// Replaces the record with kv's key, if any, and appends kv at the tail (the
// list takes kv).  Returns 0 for a NULL list (kv not taken), else 1.  Setting
// a record that is already in the list moves it to the tail.
int pkvListSet(list *kvls, pkv *kv);

// "key:" (when the key is set) followed by the value's text, e.g. ids:[1,2],
// w:2.500000, name:"Ann", age:${age->int}, at:2024-01-31 (a temporal value
// in its canonical text, "invalid" for undecodable bytes).  New sds; cannot fail.
sds pkvToString(const pkv *kv);
// pkvToString of every record joined by ","; "" for an empty or NULL list.
sds pkvListToString(list *l);

// The value of a VO_TEMPORAL record, and the values of a VO_TEMPORAL or
// VO_TEMPORAL_ARRY record, decoded from its bytes.  False, *out unspecified,
// when they do not decode (stored before the tz database lost a region).
bool pkvTemporalValue(const pkv *kv, korve::temporal::Value *out);
bool pkvTemporalValues(const pkv *kv, std::vector<korve::temporal::Value> *out);

// The canonical text of a VO_TEMPORAL record (2024-01-31, P1DT2H, ...), of a
// VO_TEMPORAL_ARRY record as [a,b], or "invalid" for bytes that do not
// decode.  New sds; cannot fail.
sds pkvTemporalToString(const pkv *kv);

// Whether stored value kv1 equals pattern value kv2 (keys ignored): numbers
// and booleans (as 1 and 0) compare exactly by value, strings byte for byte,
// arrays as sets of equal length (temporal arrays too), temporal values as
// Cypher's = does.  Anything else is 0.
// Both NULL is 1.
int isPkvMatch(const pkv *kv1, const pkv *kv2);
// The number isPkvMatch compares (exactly) for an integer, float or boolean
// record (a boolean as 0 or 1) in *out; false for any other type.
inline bool pkvScalarNumber(const pkv *kv, korve::Number *out) {
    switch (kv->type) {
        case VO_INT: *out = korve::Number::of(kv->value.int_val); return true;
        case VO_FLOAT: *out = korve::Number::of(kv->value.float_val); return true;
        case VO_BOOL: *out = korve::Number::of(int64_t{kv->value.bool_val ? 1 : 0}); return true;
        default: return false;
    }
}
// Whether stored list kvls1 satisfies every record of pattern list kvls2.
// A NULL pattern is 1; a NULL stored list holds no properties (links loaded
// from a file without any have none).
int isPkvListMatch(list *kvls1, list *kvls2);
