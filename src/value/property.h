// property: conversion between engine values and the stored property
// records (pkv) at the store boundary, and an owning handle for a record.
#pragma once

#include <memory>
#include <string_view>

#include "graph/pkv.h"
#include "foundation/error.h"
#include "value/value.h"

namespace korve {

struct PropertyFree {
    void operator()(pkv *kv) const { pkvFree(kv); }
};
// Owns a record's value, never its key (as pkvFree).
using PropertyPtr = std::unique_ptr<pkv, PropertyFree>;

// The value a stored record holds: strings, numbers, booleans, temporal
// values and arrays as lists.  A string record without text, a CSV placeholder and the result-only
// tags give null.  nullptr gives null.
Value fromProperty(const pkv *kv);

// The value of the record under `key` in a node's or link's kvls (may be
// NULL), null when there is none.
Value storedProperty(const list *kvls, std::string_view key);
// Every record of kvls as a map, in stored order, leaving out those that
// read as null (a property that is null does not exist).
Map storedProperties(const list *kvls);

// A new record under `key` (not taken, not copied) holding v; temporal
// values are stored in the temporal codec's bytes, integers as 64-bit
// integers; a list becomes an array of one element kind (strings;
// integers; numbers, as doubles once one is not an integer), the empty
// list an empty integer array, a list of temporal values of one type a
// temporal array.  Fails with a Type error for null, maps,
// nodes, relationships, paths and lists holding anything else (nulls, nested
// lists, strings mixed with numbers, booleans).
Expected<PropertyPtr> toProperty(sds key, const Value &v);

}  // namespace korve
