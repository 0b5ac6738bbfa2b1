// Hashing values in step with their equivalence.
#include "value/hash.h"

#include <cmath>
#include <functional>
#include <string_view>

#include "graph/clist.h"

namespace korve {

namespace {

size_t mix(size_t seed, size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

// splitmix64's finaliser: std::hash of an integer is the integer itself,
// which would put small numbers, ids and kind tags on top of each other.
size_t hashInt(int64_t i) {
    auto x = static_cast<uint64_t>(i);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<size_t>(x ^ (x >> 31));
}

// Numbers that compare equal hash alike: an integral float as the integer it
// equals, NaN as one value.
size_t hashNumber(const Value &v) {
    if (v.kind() == Kind::Int) return hashInt(v.asInt());
    double d = v.asFloat();
    if (std::isnan(d)) return hashInt(0x7ff8000000000000);
    constexpr double two63 = 9223372036854775808.0;
    if (d == std::floor(d) && d >= -two63 && d < two63) return hashInt(static_cast<int64_t>(d));
    return std::hash<double>{}(d);
}

size_t hashTemporal(const Value &v) {
    // Only what equivalence requires to be equal: for times and date-times
    // the instant (the zone refines the order but may differ).
    return std::visit(
        [](const auto &t) -> size_t {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, temporal::Date>) return hashInt(t.epochDay);
            if constexpr (std::is_same_v<T, temporal::LocalTime>) return hashInt(t.nanoOfDay);
            if constexpr (std::is_same_v<T, temporal::Time>) return mix(hashInt(t.nanoOfDay), hashInt(t.offsetSeconds));
            if constexpr (std::is_same_v<T, temporal::LocalDateTime>) return mix(hashInt(t.epochDay), hashInt(t.nanoOfDay));
            if constexpr (std::is_same_v<T, temporal::DateTime>) return mix(hashInt(t.epochSecond), hashInt(t.nano));
            if constexpr (std::is_same_v<T, temporal::Duration>)
                return mix(mix(hashInt(t.months), hashInt(t.days)), mix(hashInt(t.seconds), hashInt(t.nanos)));
        },
        v.asTemporal());
}

}  // namespace

size_t hashValue(const Value &v) {
    // Int and Float share one space; every other kind starts from its own.
    size_t seed = v.isNumber() ? 0 : hashInt(-1 - static_cast<int64_t>(v.kind()));
    switch (v.kind()) {
        case Kind::Null: return seed;
        case Kind::Bool: return mix(seed, hashInt(v.asBool()));
        case Kind::Int:
        case Kind::Float: return hashNumber(v);
        case Kind::String: return mix(seed, std::hash<std::string_view>{}(v.asString()));
        case Kind::List:
            for (const Value &e : v.asList()) seed = mix(seed, hashValue(e));
            return seed;
        case Kind::Map: {
            // Entry order does not matter to equivalence, so entries add up.
            size_t sum = 0;
            for (const MapEntry &e : v.asMap()) sum += mix(std::hash<std::string>{}(e.key), hashValue(e.value));
            return mix(seed, sum);
        }
        case Kind::Node: return mix(seed, hashInt(static_cast<int64_t>(v.asNode()->id)));
        case Kind::Relationship: return mix(seed, hashInt(static_cast<int64_t>(v.asRelationship()->id)));
        case Kind::Path:
            for (const cNode *n : v.asPath().nodes) seed = mix(seed, hashInt(static_cast<int64_t>(n->id)));
            for (const cLink *l : v.asPath().links) seed = mix(seed, hashInt(static_cast<int64_t>(l->id)));
            return seed;
        default: return mix(seed, hashTemporal(v));
    }
}

}  // namespace korve
