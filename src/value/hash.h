// hash: a hash of values that agrees with the equivalence of the global
// sort order (equivalent values hash alike: 1 and 1.0, NaN and NaN, maps
// in any entry order), for hash-based DISTINCT and grouping.
#pragma once

#include <cstddef>

#include "value/value.h"

namespace korve {

// The hash of v; equivalent(a, b) implies hashValue(a) == hashValue(b).
// Cannot fail.
size_t hashValue(const Value &v);

struct ValueHash {
    size_t operator()(const Value &v) const { return hashValue(v); }
};
struct ValueEquivalent {
    bool operator()(const Value &a, const Value &b) const { return equivalent(a, b); }
};

}  // namespace korve
