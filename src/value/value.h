// value: the one value type of the query engine (null, boolean, 64-bit
// integer, double, string, list, map, node, relationship, path, and the six
// temporal kinds) with Cypher's equality (three-valued), comparison and
// global sort order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "temporal/temporal.h"

struct cNode;
struct cLink;

namespace korve {

// The order of the kinds is the variant's; the temporal kinds after Path
// follow the order of temporal::Value's alternatives.
enum class Kind : uint8_t {
    Null, Bool, Int, Float, String, List, Map, Node, Relationship, Path,
    Date, LocalTime, Time, LocalDateTime, DateTime, Duration,
};

class Value;
using List = std::vector<Value>;
struct MapEntry;
// Entries in insertion order with unique keys; Value::map keeps them unique.
using Map = std::vector<MapEntry>;

// A walk through the graph: nodes.size() == links.size() + 1, links[i]
// joins nodes[i] and nodes[i + 1].  Elements are borrowed from the database.
struct Path {
    std::vector<const cNode *> nodes;
    std::vector<const cLink *> links;
};

// Outcome of equality: Cypher's = is null when it cannot decide.
enum class Tri : uint8_t { False, True, Null };

// Outcome of an ordering comparison (<, <=, >, >=): Unordered makes every
// comparison false (NaN), Null makes it null (null operand, kinds that
// cannot be compared).
enum class Cmp : uint8_t { Less, Equal, Greater, Unordered, Null };

// A value.  Nodes, relationships and path elements are borrowed: a Value
// holding them must not outlive the database change that releases them.
class Value {
public:
    Value() = default;
    static Value null();
    static Value boolean(bool b);
    static Value integer(int64_t i);
    static Value real(double d);
    static Value string(std::string s);
    static Value list(List items);
    // Later entries win over earlier ones with the same key.
    static Value map(Map entries);
    static Value node(const cNode *n);
    static Value relationship(const cLink *l);
    static Value path(Path p);
    static Value temporal(const temporal::Value &t);

    Kind kind() const { return static_cast<Kind>(rep_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isNumber() const { return kind() == Kind::Int || kind() == Kind::Float; }
    bool isTemporal() const { return kind() >= Kind::Date; }

    // Accessors; each requires the matching kind (std::bad_variant_access otherwise).
    bool asBool() const;
    int64_t asInt() const;
    double asFloat() const;
    // An Int or Float as a double (an Int may round).
    double asNumber() const { return kind() == Kind::Int ? static_cast<double>(asInt()) : asFloat(); }
    const std::string &asString() const;
    const List &asList() const;
    const Map &asMap() const;
    const cNode *asNode() const;
    const cLink *asRelationship() const;
    const Path &asPath() const;
    // Any of the six temporal kinds as the temporal library's value.
    temporal::Value asTemporal() const;

    // The entry of `key` in a Map value, or nullptr.
    const Value *get(const std::string &key) const;

private:
    using Rep = std::variant<std::monostate, bool, int64_t, double, std::string, List, Map, const cNode *,
                             const cLink *, Path, temporal::Date, temporal::LocalTime, temporal::Time,
                             temporal::LocalDateTime, temporal::DateTime, temporal::Duration>;
    explicit Value(Rep rep);
    Rep rep_;
};

struct MapEntry {
    std::string key;
    Value value;
};

inline Value::Value(Rep rep) : rep_(std::move(rep)) {}
inline Value Value::null() { return Value(); }
inline Value Value::boolean(bool b) { return Value(Rep(b)); }
inline Value Value::integer(int64_t i) { return Value(Rep(i)); }
inline Value Value::real(double d) { return Value(Rep(d)); }
inline Value Value::string(std::string s) { return Value(Rep(std::move(s))); }
inline Value Value::list(List items) { return Value(Rep(std::move(items))); }
inline Value Value::node(const cNode *n) { return Value(Rep(n)); }
inline Value Value::relationship(const cLink *l) { return Value(Rep(l)); }
inline Value Value::path(Path p) { return Value(Rep(std::move(p))); }
inline bool Value::asBool() const { return std::get<bool>(rep_); }
inline int64_t Value::asInt() const { return std::get<int64_t>(rep_); }
inline double Value::asFloat() const { return std::get<double>(rep_); }
inline const std::string &Value::asString() const { return std::get<std::string>(rep_); }
inline const List &Value::asList() const { return std::get<List>(rep_); }
inline const Map &Value::asMap() const { return std::get<Map>(rep_); }
inline const cNode *Value::asNode() const { return std::get<const cNode *>(rep_); }
inline const cLink *Value::asRelationship() const { return std::get<const cLink *>(rep_); }
inline const Path &Value::asPath() const { return std::get<Path>(rep_); }
inline Value Value::temporal(const temporal::Value &t) {
    return std::visit([](const auto &x) { return Value(Rep(x)); }, t);
}

// Cypher's =: null when either side is null or a list/map holds a null that
// decides; numbers compare by value across Int and Float (exactly, without
// rounding the integer); NaN equals nothing; other kinds never equal each
// other (true is not 1); nodes and relationships by identity.
Tri equals(const Value &a, const Value &b);

// Cypher's <, <=, >, >= as one comparison: numbers across Int and Float,
// strings by code point (byte order of UTF-8), booleans false < true, lists
// lexicographically, two temporal values of one kind other than Duration
// chronologically.  Any other pairing is Null.
Cmp compare(const Value &a, const Value &b);

// The global sort order of ORDER BY: a total order over every value,
// negative / 0 / positive.  Kinds in ascending order: map, node,
// relationship, list, path, date-time, local date-time, date, time, local
// time, duration, string, boolean, number, null; numbers by value
// with NaN above every number; lists and paths element by element, the
// shorter first on a tie.  Values that are equal by it are equivalent for
// DISTINCT and grouping (so null is equivalent to null there).
int orderCompare(const Value &a, const Value &b);

// Equivalence used by DISTINCT: orderCompare(a, b) == 0.
inline bool equivalent(const Value &a, const Value &b) { return orderCompare(a, b) == 0; }

}  // namespace korve
