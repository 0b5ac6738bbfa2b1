// operators: Cypher's operators on values - arithmetic with its integer and
// float rules, property access, indexing and slicing, IN, the string
// predicates, regular expressions and boolean logic - all null-aware.
#pragma once

#include <optional>
#include <string_view>

#include "foundation/error.h"
#include "value/value.h"

namespace korve {

// Arithmetic.  Null on either side gives null.  Integer results that do not
// fit 64 bits and integer division by zero throw an Arithmetic error; float
// division follows IEEE (Inf, NaN).  Kinds without the operator throw a
// Type error with detail InvalidArgumentType.
// add also concatenates strings (a number beside a string joins as its
// text; past maxTextBytes a Limit error) and lists (a non-list operand
// joins as one element).  Temporal
// operands follow temporal_ops.h (temporal ± duration, duration * number).
Value add(const Value &a, const Value &b);
Value subtract(const Value &a, const Value &b);
Value multiply(const Value &a, const Value &b);
Value divide(const Value &a, const Value &b);   // integers truncate toward zero
Value modulo(const Value &a, const Value &b);   // the sign of the dividend
Value power(const Value &a, const Value &b);    // always a float
Value negate(const Value &a);

// object.key: a map's entry, a node's or relationship's stored property, a
// temporal value's component (d.year); missing keys and a null object give
// null.  Other kinds throw a Type error.
Value property(const Value &object, std::string_view key);

// container[at]: a list by integer (negative counts from the end, out of
// range gives null), a map, node or relationship by string.  Null on either
// side gives null.  Wrong kinds throw a Type error.
Value index(const Value &container, const Value &at);

// list[from..to]: a bound left out (nullopt) is open; negative bounds count
// from the end; both are clamped.  A null list or a null bound gives null;
// non-integer bounds throw a Type error.
Value slice(const Value &list, const std::optional<Value> &from, const std::optional<Value> &to);

// element IN list, three-valued: True when an element equals it, Null when
// none does but a comparison was undecided or the list is null.  A non-list
// right side throws a Type error.
Tri in(const Value &element, const Value &list);

// STARTS WITH, ENDS WITH, CONTAINS: Null unless both sides are strings.
Tri startsWith(const Value &text, const Value &prefix);
Tri endsWith(const Value &text, const Value &suffix);
Tri contains(const Value &text, const Value &part);

// text =~ pattern: whole-string match with Java's syntax (value/regex.h);
// Null unless both are strings.  An invalid pattern or a match over its
// work limit throws an Argument error.
Tri regexMatch(const Value &text, const Value &pattern);

// The truth of a boolean operand: null gives Null; other kinds throw a Type
// error with detail InvalidArgumentType.
Tri truthOf(const Value &v);
// A Tri as a value (Null as null).
Value fromTri(Tri t);
Tri logicalNot(Tri a);
Tri logicalAnd(Tri a, Tri b);
Tri logicalOr(Tri a, Tri b);
Tri logicalXor(Tri a, Tri b);

}  // namespace korve
