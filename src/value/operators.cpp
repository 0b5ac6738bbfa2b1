// Cypher's operators on engine values.
#include "value/operators.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/clist.h"
#include "value/conversion.h"
#include "value/property.h"
#include "value/regex.h"
#include "value/temporal_ops.h"
#include "value/value_error.h"

namespace korve {

namespace {

// Applies an arithmetic operator to two numbers: intOp on two integers
// (returning false on overflow), floatOp otherwise.
template <class IntOp, class FloatOp>
Value arithmetic(const char *op, const Value &a, const Value &b, IntOp intOp, FloatOp floatOp) {
    // Tested before the kinds, so null with an unsuitable operand gives null rather than an error.
    if (a.isNull() || b.isNull()) return Value::null();
    if (!a.isNumber() || !b.isNumber()) failNoOperator(op, a, b);
    // Only two integers stay in integer arithmetic: 5 / 2 is 2, but 5 / 2.0 is 2.5.
    if (a.kind() == Kind::Int && b.kind() == Kind::Int) {
        int64_t out = 0;
        if (!intOp(a.asInt(), b.asInt(), out)) failIntegerOverflow(op);
        return Value::integer(out);
    }
    return Value::real(floatOp(a.asNumber(), b.asNumber()));
}

Value listAppend(List items, const Value &tail) {
    // A list is joined one level deep, anything else becomes a single item: [1] + [2, 3] is [1, 2,
    // 3], and [1] + [[2]] is [1, [2]].
    if (tail.kind() == Kind::List)
        items.insert(items.end(), tail.asList().begin(), tail.asList().end());
    else
        items.push_back(tail);
    return Value::list(std::move(items));
}

Tri truth(bool b) { return b ? Tri::True : Tri::False; }

// Whether both operands are strings.
bool bothStrings(const Value &a, const Value &b) { return a.kind() == Kind::String && b.kind() == Kind::String; }

}  // namespace

Value add(const Value &a, const Value &b) {
    // The order of the cases decides the meaning of +. Null wins over everything, then lists, then
    // text, then temporal values, then plain numbers; so "a" + [1] is a list and null + [1] is
    // null.
    if (a.isNull() || b.isNull()) return Value::null();
    if (a.kind() == Kind::List) return listAppend(a.asList(), b);
    if (b.kind() == Kind::List) {
        // The left operand becomes the first item, so 1 + [2, 3] gives [1, 2, 3].
        List items{a};
        items.insert(items.end(), b.asList().begin(), b.asList().end());
        return Value::list(std::move(items));
    }
    // At least one side must be a string and the other a string or a number. Two numbers fall
    // through to arithmetic.
    if ((a.kind() == Kind::String && (b.kind() == Kind::String || b.isNumber())) ||
        (b.kind() == Kind::String && a.isNumber())) {
        // These own the text of a converted number, because x and y are references that must stay
        // valid until the append.
        std::string numberA, numberB;
        const std::string &x = a.isNumber() ? (numberA = numberText(a)) : a.asString();
        const std::string &y = b.isNumber() ? (numberB = numberText(b)) : b.asString();
        // Checked before the reserve, so an oversized result is refused before memory is claimed
        // for it.
        checkTextSize(x.size() + y.size(), "+");
        std::string out;
        out.reserve(x.size() + y.size());
        return Value::string(out.append(x).append(y));
    }
    // One temporal operand is enough to send the pair to temporalAdd, which then deals with the
    // other operand.
    if (a.isTemporal() || b.isTemporal()) return temporalAdd(a, b);
    return arithmetic(
        "+", a, b, [](int64_t x, int64_t y, int64_t &o) { return !__builtin_add_overflow(x, y, &o); },
        [](double x, double y) { return x + y; });
}

Value subtract(const Value &a, const Value &b) {
    // Nulls are kept away from the temporal code and fall through to arithmetic, which returns
    // null. Multiply and divide follow the same pattern.
    if ((a.isTemporal() || b.isTemporal()) && !a.isNull() && !b.isNull()) return temporalSubtract(a, b);
    return arithmetic(
        "-", a, b, [](int64_t x, int64_t y, int64_t &o) { return !__builtin_sub_overflow(x, y, &o); },
        [](double x, double y) { return x - y; });
}

Value multiply(const Value &a, const Value &b) {
    if ((a.isTemporal() || b.isTemporal()) && !a.isNull() && !b.isNull()) return temporalMultiply(a, b);
    return arithmetic(
        "*", a, b, [](int64_t x, int64_t y, int64_t &o) { return !__builtin_mul_overflow(x, y, &o); },
        [](double x, double y) { return x * y; });
}

Value divide(const Value &a, const Value &b) {
    if ((a.isTemporal() || b.isTemporal()) && !a.isNull() && !b.isNull()) return temporalDivide(a, b);
    return arithmetic(
        "/", a, b,
        [](int64_t x, int64_t y, int64_t &o) {
            // Only integer division throws on zero; with a float operand, 1 / 0.0 gives infinity.
            if (y == 0) failDivisionByZero();
            // The one quotient that does not fit: 2^63 is one more than the largest integer.
            // Returning false reports it as an overflow.
            if (x == INT64_MIN && y == -1) return false;
            o = x / y;
            return true;
        },
        [](double x, double y) { return x / y; });
}

Value modulo(const Value &a, const Value &b) {
    return arithmetic(
        "%", a, b,
        [](int64_t x, int64_t y, int64_t &o) {
            if (y == 0) failDivisionByZero();
            // Any integer modulo -1 is 0, but computing INT64_MIN % -1 overflows, so it is
            // answered directly. Otherwise the sign follows the left operand: -7 % 3 is -1.
            o = y == -1 ? 0 : x % y;
            return true;
        },
        [](double x, double y) { return std::fmod(x, y); });
}

Value power(const Value &a, const Value &b) {
    if (a.isNull() || b.isNull()) return Value::null();
    if (!a.isNumber() || !b.isNumber()) failNoOperator("^", a, b);
    // The result is a float even for integers, so 2 ^ 3 is 8.0 and integer overflow cannot arise.
    return Value::real(std::pow(a.asNumber(), b.asNumber()));
}

Value negate(const Value &a) {
    switch (a.kind()) {
        case Kind::Null: return a;
        case Kind::Int:
            // The smallest integer has no positive counterpart in 64 bits.
            if (a.asInt() == INT64_MIN) failIntegerOverflow("-");
            return Value::integer(-a.asInt());
        case Kind::Float: return Value::real(-a.asFloat());
        case Kind::Duration: return temporalNegate(a);
        default:
            failValue(ErrorKind::Type, "InvalidArgumentType", std::string("cannot negate ") + kindName(a));
    }
}

Value property(const Value &object, std::string_view key) {
    switch (object.kind()) {
        case Kind::Null: return object;
        case Kind::Map:
            for (const MapEntry &e : object.asMap())
                if (e.key == key) return e.value;
            // A missing key reads as null, not as an error.
            return Value::null();
        case Kind::Node: return storedProperty(object.asNode()->kvls, key);
        case Kind::Relationship: return storedProperty(object.asRelationship()->kvls, key);
        default:
            if (object.isTemporal()) return temporalComponent(object, key);
            failValue(ErrorKind::Type, "InvalidArgumentType",
                      std::string("cannot read property '") + std::string(key) + "' of " + kindName(object));
    }
}

Value index(const Value &container, const Value &at) {
    // Either null settles the result before any kind is checked, so even an unsuitable container
    // gives null with a null index.
    if (container.isNull() || at.isNull()) return Value::null();
    switch (container.kind()) {
        case Kind::List: {
            if (at.kind() != Kind::Int) failArgumentType("a list index", "an Integer", at);
            const List &items = container.asList();
            int64_t i = at.asInt(), n = static_cast<int64_t>(items.size());
            // Negative positions count from the end: in a list of three, -1 becomes 2, the last
            // item. -4 becomes -1, which is still out of range and gives null.
            if (i < 0) i += n;
            return i >= 0 && i < n ? items[static_cast<size_t>(i)] : Value::null();
        }
        case Kind::Map:
        case Kind::Node:
        case Kind::Relationship:
            if (at.kind() != Kind::String)
                failValue(ErrorKind::Type, "MapElementAccessByNonString",
                          std::string("a map key must be a String, got ") + kindName(at));
            // From here on a string index behaves just like reading the property of that name.
            return property(container, at.asString());
        default: failArgumentType("indexing", "a List or a Map", container);
    }
}

Value slice(const Value &list, const std::optional<Value> &from, const std::optional<Value> &to) {
    // An absent bound and a null bound differ: the absent one leaves that side open, the null one
    // makes the whole slice null.
    if (list.isNull() || (from && from->isNull()) || (to && to->isNull())) return Value::null();
    if (list.kind() != Kind::List) failArgumentType("slicing", "a List", list);
    const List &items = list.asList();
    auto n = static_cast<int64_t>(items.size());
    auto bound = [n](const std::optional<Value> &v, int64_t open) -> int64_t {
        if (!v) return open;
        if (v->kind() != Kind::Int) failArgumentType("a slice bound", "an Integer", *v);
        // Clamping rather than failing lets bounds run past the list. With five items, -2 becomes
        // 3 and 10 becomes 5, so that slice holds the last two.
        int64_t i = v->asInt() < 0 ? v->asInt() + n : v->asInt();
        return std::clamp<int64_t>(i, 0, n);
    };
    int64_t lo = bound(from, 0), hi = bound(to, n);
    // Crossed bounds must stop here, since building a list from a reversed iterator range is
    // undefined.
    if (lo >= hi) return Value::list({});
    return Value::list(List(items.begin() + lo, items.begin() + hi));
}

Tri in(const Value &element, const Value &list) {
    if (list.isNull()) return Tri::Null;
    if (list.kind() != Kind::List) failArgumentType("IN", "a List", list);
    bool unknown = false;
    for (const Value &item : list.asList()) {
        Tri t = equals(element, item);
        if (t == Tri::True) return Tri::True;
        // An unknown comparison is only remembered, because a later item may still match. A match
        // wins over it, and without one the answer is Null. An empty list gives False, even for a
        // null element.
        if (t == Tri::Null) unknown = true;
    }
    return unknown ? Tri::Null : Tri::False;
}

Tri startsWith(const Value &text, const Value &prefix) {
    // A null or any other non-string operand gives Null instead of an error; the other text
    // predicates below do the same.
    if (!bothStrings(text, prefix)) return Tri::Null;
    return truth(text.asString().starts_with(prefix.asString()));
}

Tri endsWith(const Value &text, const Value &suffix) {
    if (!bothStrings(text, suffix)) return Tri::Null;
    return truth(text.asString().ends_with(suffix.asString()));
}

Tri contains(const Value &text, const Value &part) {
    if (!bothStrings(text, part)) return Tri::Null;
    // An empty part is found at position 0, so it is contained in every string.
    return truth(text.asString().find(part.asString()) != std::string::npos);
}

Tri regexMatch(const Value &text, const Value &pattern) {
    if (!bothStrings(text, pattern)) return Tri::Null;
    return truth(regexMatches(text.asString(), pattern.asString()));
}

Tri truthOf(const Value &v) {
    if (v.isNull()) return Tri::Null;
    // Numbers and strings are not read as truth values; they throw.
    if (v.kind() != Kind::Bool) failArgumentType("a boolean operator", "a Boolean", v);
    return truth(v.asBool());
}

// The way back from three-valued logic to a value, turning Tri::Null into null.
Value fromTri(Tri t) { return t == Tri::Null ? Value::null() : Value::boolean(t == Tri::True); }

Tri logicalNot(Tri a) { return a == Tri::Null ? a : truth(a == Tri::False); }

Tri logicalAnd(Tri a, Tri b) {
    // False decides the result whatever the other side is, so it is tested before Null: False and
    // Null is False, True and Null is Null.
    if (a == Tri::False || b == Tri::False) return Tri::False;
    return a == Tri::Null || b == Tri::Null ? Tri::Null : Tri::True;
}

Tri logicalOr(Tri a, Tri b) {
    // The mirror image of logicalAnd: here True decides, so True or Null is True.
    if (a == Tri::True || b == Tri::True) return Tri::True;
    return a == Tri::Null || b == Tri::Null ? Tri::Null : Tri::False;
}

Tri logicalXor(Tri a, Tri b) {
    // Neither value can decide alone, so one Null makes the result Null.
    if (a == Tri::Null || b == Tri::Null) return Tri::Null;
    return truth(a != b);
}

}  // namespace korve
