// numcompare: exact comparison of numbers that are 64-bit integers or
// doubles, shared by the value type, the property indexes, pattern matching
// and WHERE.
#pragma once

#include <cmath>
#include <compare>
#include <cstdint>

namespace korve {

// i against d without rounding i to a double (2^53 + 1 stays above 2^53);
// unordered when d is NaN.  Cannot fail.
inline std::partial_ordering compareIntDouble(int64_t i, double d) {
    if (std::isnan(d)) return std::partial_ordering::unordered;
    // 2^63 is exact as a double; every double at or beyond it is above any int64.
    constexpr double two63 = 9223372036854775808.0;
    if (d >= two63) return std::partial_ordering::less;
    if (d < -two63) return std::partial_ordering::greater;
    double whole = std::floor(d);
    auto w = static_cast<int64_t>(whole);  // in range: -2^63 <= whole < 2^63
    if (i != w) return i <=> w;
    return whole == d ? std::partial_ordering::equivalent : std::partial_ordering::less;
}

// A number that is either an integer (isInt) or a double.
struct Number {
    bool isInt;
    int64_t i;
    double d;
    static Number of(int64_t v) { return {true, v, 0}; }
    static Number of(double v) { return {false, 0, v}; }
    // The value as a double (an integer beyond 2^53 rounded).
    double asDouble() const { return isInt ? static_cast<double>(i) : d; }
};

// a against b, exactly; unordered when either is NaN.  Cannot fail.
inline std::partial_ordering compareNumbers(Number a, Number b) {
    if (a.isInt && b.isInt) return a.i <=> b.i;
    if (a.isInt) return compareIntDouble(a.i, b.d);
    if (b.isInt) return 0 <=> compareIntDouble(b.i, a.d);
    return a.d <=> b.d;
}

inline bool operator==(Number a, Number b) { return compareNumbers(a, b) == 0; }

}  // namespace korve
