// Equality, comparison and sort order of engine values.
#include "value/value.h"

#include <algorithm>
#include <cmath>

#include "foundation/numcompare.h"
#include "graph/clist.h"
#include "temporal/operations.h"

namespace korve {

namespace {

// Needs only operator<, and reports Equal when neither side is less. Do not use it for doubles:
// NaN would come out Equal to everything.
template <class T>
Cmp threeWay(const T &a, const T &b) {
    if (a < b) return Cmp::Less;
    if (b < a) return Cmp::Greater;
    return Cmp::Equal;
}

Number numberOf(const Value &v) { return v.kind() == Kind::Int ? Number::of(v.asInt()) : Number::of(v.asFloat()); }

// Integers and doubles without rounding the integer; Unordered for NaN.
Cmp compareNumbers(const Value &a, const Value &b) {
    // Goes through Number so that an Int is not first turned into a double: 9007199254740993
    // against 9007199254740992.0 is Greater, though rounding would make them equal.
    std::partial_ordering c = korve::compareNumbers(numberOf(a), numberOf(b));
    if (c == std::partial_ordering::unordered) return Cmp::Unordered;
    return c < 0 ? Cmp::Less : c > 0 ? Cmp::Greater : Cmp::Equal;
}

// Combines element results: any False decides, else any Null makes Null.
Tri equalsAll(size_t n, const auto &pairAt) {
    // A Null must not end the loop, because a later False still decides: [null, 1] = [null, 2] is
    // False, while [null, 1] = [null, 1] is Null. With no elements the result is True.
    bool unknown = false;
    for (size_t i = 0; i < n; i++) {
        Tri t = pairAt(i);
        if (t == Tri::False) return Tri::False;
        if (t == Tri::Null) unknown = true;
    }
    return unknown ? Tri::Null : Tri::True;
}

Tri equalMaps(const Map &a, const Map &b) {
    // Since keys are unique within a map, equal sizes plus finding each key of a in b prove that
    // the key sets match, so b need not be searched in a. A missing key gives False even after a
    // Null.
    if (a.size() != b.size()) return Tri::False;
    bool unknown = false;
    for (const MapEntry &e : a) {
        auto other = std::find_if(b.begin(), b.end(), [&](const MapEntry &f) { return f.key == e.key; });
        if (other == b.end()) return Tri::False;
        Tri t = equals(e.value, other->value);
        if (t == Tri::False) return Tri::False;
        if (t == Tri::Null) unknown = true;
    }
    return unknown ? Tri::Null : Tri::True;
}

bool samePath(const Path &a, const Path &b) { return a.nodes == b.nodes && a.links == b.links; }

// Rank of a kind in the global sort order.
int orderRank(Kind k) {
    // These ranks, not the order of the Kind enumerators, decide how different kinds sort. Int and
    // Float share a rank so that orderCompare goes on to compare them by value.
    switch (k) {
        case Kind::Map: return 0;
        case Kind::Node: return 1;
        case Kind::Relationship: return 2;
        case Kind::List: return 3;
        case Kind::Path: return 4;
        case Kind::DateTime: return 5;
        case Kind::LocalDateTime: return 6;
        case Kind::Date: return 7;
        case Kind::Time: return 8;
        case Kind::LocalTime: return 9;
        case Kind::Duration: return 10;
        case Kind::String: return 11;
        case Kind::Bool: return 12;
        case Kind::Int:
        case Kind::Float: return 13;
        case Kind::Null: return 14;
    }
    return 14;
}

// Unordered and Null both collapse to 0, which would read as equal, so callers have to rule them
// out beforehand.
int sign(Cmp c) { return c == Cmp::Less ? -1 : c == Cmp::Greater ? 1 : 0; }

// The first unequal pair decides, and length counts only when one sequence is a prefix of the
// other: [2] sorts after [1, 9], and [1] before [1, 9].
template <class T>
int orderSequences(const std::vector<T> &a, const std::vector<T> &b, const auto &elementOrder) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++)
        if (int c = elementOrder(a[i], b[i])) return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Sorting by key makes the order of two maps independent of insertion order. The pointers refer to
// entries of m, which must outlive the result.
std::vector<const MapEntry *> sortedEntries(const Map &m) {
    std::vector<const MapEntry *> out;
    out.reserve(m.size());
    for (const MapEntry &e : m) out.push_back(&e);
    std::sort(out.begin(), out.end(), [](const MapEntry *x, const MapEntry *y) { return x->key < y->key; });
    return out;
}

// Compares instead of subtracting, since the difference of unsigned ids wraps: 1 - 2 would be a
// huge positive number.
int orderIds(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

// Each alternative is copied into the library's variant. A value that is not temporal throws the
// same exception as the other accessors.
temporal::Value Value::asTemporal() const {
    switch (kind()) {
        case Kind::Date: return std::get<temporal::Date>(rep_);
        case Kind::LocalTime: return std::get<temporal::LocalTime>(rep_);
        case Kind::Time: return std::get<temporal::Time>(rep_);
        case Kind::LocalDateTime: return std::get<temporal::LocalDateTime>(rep_);
        case Kind::DateTime: return std::get<temporal::DateTime>(rep_);
        case Kind::Duration: return std::get<temporal::Duration>(rep_);
        default: throw std::bad_variant_access();
    }
}

Value Value::map(Map entries) {
    Map unique;
    unique.reserve(entries.size());
    for (MapEntry &e : entries) {
        auto same = std::find_if(unique.begin(), unique.end(), [&](const MapEntry &u) { return u.key == e.key; });
        // A repeated key replaces the value but keeps the first position: a:1, b:2, a:3 becomes
        // a:3, b:2. equalMaps and get rely on the uniqueness this establishes.
        if (same != unique.end())
            same->value = std::move(e.value);
        else
            unique.push_back(std::move(e));
    }
    return Value(Rep(std::move(unique)));
}

// A key that is present with a null value gives a pointer to that null, whereas nullptr means
// there is no such key or the value is not a map. The pointer refers to storage inside this Value.
const Value *Value::get(const std::string &key) const {
    if (kind() != Kind::Map) return nullptr;
    for (const MapEntry &e : asMap())
        if (e.key == key) return &e.value;
    return nullptr;
}

Tri equals(const Value &a, const Value &b) {
    // The order of these tests matters: null comes first so that null = null is Null, and numbers
    // come before the kind test so that 1 = 1.0 is True.
    if (a.isNull() || b.isNull()) return Tri::Null;
    if (a.isNumber() && b.isNumber()) return compareNumbers(a, b) == Cmp::Equal ? Tri::True : Tri::False;
    if (a.kind() != b.kind()) return Tri::False;
    auto truth = [](bool x) { return x ? Tri::True : Tri::False; };
    switch (a.kind()) {
        case Kind::Bool: return truth(a.asBool() == b.asBool());
        case Kind::String: return truth(a.asString() == b.asString());
        case Kind::List: {
            const List &x = a.asList(), &y = b.asList();
            // Differing lengths settle the matter before any element is looked at, so [null] = [1,
            // 2] is False, not Null.
            if (x.size() != y.size()) return Tri::False;
            return equalsAll(x.size(), [&](size_t i) { return equals(x[i], y[i]); });
        }
        case Kind::Map: return equalMaps(a.asMap(), b.asMap());
        case Kind::Node: return truth(a.asNode() == b.asNode());
        case Kind::Relationship: return truth(a.asRelationship() == b.asRelationship());
        case Kind::Path: return truth(samePath(a.asPath(), b.asPath()));
        default:
            if (a.isTemporal()) return truth(temporal::equals(a.asTemporal(), b.asTemporal()));
            return Tri::False;
    }
}

Cmp compare(const Value &a, const Value &b) {
    if (a.isNull() || b.isNull()) return Cmp::Null;
    if (a.isNumber() && b.isNumber()) return compareNumbers(a, b);
    if (a.kind() != b.kind()) return Cmp::Null;
    switch (a.kind()) {
        case Kind::Bool: return threeWay(a.asBool(), b.asBool());
        case Kind::String: return threeWay(a.asString(), b.asString());
        case Kind::List: {
            const List &x = a.asList(), &y = b.asList();
            size_t n = std::min(x.size(), y.size());
            for (size_t i = 0; i < n; i++) {
                // Any result but Equal ends the comparison, Null and Unordered included. So [1,
                // null] against [2, 0] is Less, decided by the first pair, while [null, 1] against
                // [null, 2] is Null.
                Cmp c = compare(x[i], y[i]);
                if (c != Cmp::Equal) return c;
            }
            return threeWay(x.size(), y.size());
        }
        default: {
            // Maps, nodes, relationships and paths have no order under < and end here;
            // orderCompare still gives them one for sorting.
            if (!a.isTemporal()) return Cmp::Null;
            std::optional<int> c = temporal::compare(a.asTemporal(), b.asTemporal());
            if (!c) return Cmp::Null;
            return *c < 0 ? Cmp::Less : *c > 0 ? Cmp::Greater : Cmp::Equal;
        }
    }
}

int orderCompare(const Value &a, const Value &b) {
    int ra = orderRank(a.kind()), rb = orderRank(b.kind());
    // From here on both values have the same rank, so apart from an Int paired with a Float they
    // are of the same kind and the accessors below match.
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (a.kind()) {
        case Kind::Null: return 0;
        case Kind::Bool:
        // Two booleans or two strings never compare as Null or Unordered, so sign loses nothing.
        case Kind::String: return sign(compare(a, b));
        case Kind::Int:
        case Kind::Float: {
            // NaN has to be settled before compareNumbers, whose Unordered would become 0 and make
            // NaN equivalent to every number. Two NaNs are equivalent here, although equals says
            // False for them.
            bool nanA = a.kind() == Kind::Float && std::isnan(a.asFloat());
            bool nanB = b.kind() == Kind::Float && std::isnan(b.asFloat());
            if (nanA || nanB) return nanA == nanB ? 0 : nanA ? 1 : -1;
            return sign(compareNumbers(a, b));
        }
        // Elements recurse through orderCompare and not compare, so nulls and mixed kinds inside
        // lists also get a definite place.
        case Kind::List: return orderSequences(a.asList(), b.asList(), orderCompare);
        case Kind::Map: {
            // {a: 2} sorts before {b: 1} because keys are compared first. Once they tie, both
            // entry lists have the same keys in the same positions, so the value pass pairs
            // matching entries.
            auto x = sortedEntries(a.asMap()), y = sortedEntries(b.asMap());
            // Keys first, then the values in key order.
            int keys = orderSequences(x, y, [](const MapEntry *p, const MapEntry *q) {
                return p->key < q->key ? -1 : p->key > q->key ? 1 : 0;
            });
            if (keys) return keys;
            return orderSequences(x, y, [](const MapEntry *p, const MapEntry *q) {
                return orderCompare(p->value, q->value);
            });
        }
        // Sorting uses the stored id, while equals compares pointers, so the node must still be
        // alive here.
        case Kind::Node: return orderIds(a.asNode()->id, b.asNode()->id);
        case Kind::Relationship: return orderIds(a.asRelationship()->id, b.asRelationship()->id);
        case Kind::Path: {
            const Path &x = a.asPath(), &y = b.asPath();
            // All nodes are compared before any link. The links then separate paths that visit the
            // same nodes over different relationships.
            int nodes = orderSequences(x.nodes, y.nodes, [](const cNode *p, const cNode *q) {
                return orderIds(p->id, q->id);
            });
            if (nodes) return nodes;
            return orderSequences(x.links, y.links, [](const cLink *p, const cLink *q) {
                return orderIds(p->id, q->id);
            });
        }
        case Kind::Date:
        case Kind::LocalTime:
        case Kind::Time:
        case Kind::LocalDateTime:
        case Kind::DateTime:
        case Kind::Duration: return temporal::orderCompare(a.asTemporal(), b.asTemporal());
    }
    return 0;
}

}  // namespace korve
