// Type conversions and the text of numbers.
#include "value/conversion.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/error.h"
#include "value/temporal_ops.h"
#include "value/value_error.h"

namespace korve {

namespace {

// Converts values to integers, floats, text and booleans by switching on their kind. Null passes
// through, an unreadable string becomes null, and a kind with no conversion throws through one
// shared helper. Strings are trimmed before they are parsed, and toInteger falls back on the same
// double reader that toFloat uses. numberText lays out numbers for toText, and orNull wraps a
// conversion to turn its error into null.
[[noreturn]] void invalid(const char *function, const Value &v) {
    failValue(ErrorKind::Type, "InvalidArgumentValue",
              std::string(function) + "() cannot convert a value of type " + kindName(v));
}

std::string_view trimmed(std::string_view s) {
    const char *blanks = " \t\n\r\f\v";
    size_t b = s.find_first_not_of(blanks);
    // An all-blank string has no first position to cut from, so it becomes an empty view.
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// A string read as a whole double, as Java reads one; false when it is not
// one.  strtod also takes "inf", "nan(...)" and the like, Java only
// "Infinity" and "NaN".
bool readDouble(std::string_view s, double &out) {
    s = trimmed(s);
    if (s.empty()) return false;
    std::string copy(s);  // strtod needs a terminated string
    char *end = nullptr;
    out = std::strtod(copy.c_str(), &end);
    // Requires the whole text to be consumed, so "12abc" is refused rather than read as 12.
    if (end != copy.c_str() + copy.size()) return false;
    // Only infinities and NaN go on to the spelling check below.
    if (std::isfinite(out)) return true;
    // The sign is removed first so that "-Infinity" matches the bare word.
    std::string_view word = s.front() == '+' || s.front() == '-' ? s.substr(1) : s;
    // Digits beyond a double's range read as infinity, as in Java.
    bool numeral = !word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '.');
    // "1e999" starts with a digit and is kept as infinity, while "inf" is refused although strtod
    // read it.
    return numeral || word == "Infinity" || word == "NaN";
}

// A double truncated to an integer the way a Java cast does.
int64_t truncateSaturating(double d) {
    // Casting NaN or an out-of-range double to an integer is undefined in C++, so these cases must
    // be settled before the cast.
    if (std::isnan(d)) return 0;
    // As a double this literal rounds up to 2^63, the first value that no longer fits; hence >=
    // and not >.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

bool equalsIgnoringCase(std::string_view a, const char *b) {
    // The lengths are compared first because a view need not be terminated, and a mere prefix such
    // as "tru" must not match.
    return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

}  // namespace

std::string numberText(const Value &number) {
    if (number.kind() == Kind::Int) return std::to_string(number.asInt());
    double d = number.asFloat();
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    // Zero is handled apart to keep its sign, which a comparison with 0 cannot see.
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    // Shortest digits and exponent, then laid out as Java does: plain
    // between 10^-3 and 10^7, else d.dddE<exp>.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    // The sign is set aside so that the digit positions below count from the first digit; it is
    // put back at the end.
    bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    size_t e = sci.find('e');
    int exponent = std::atoi(sci.c_str() + e + 1);
    // Drops the point and keeps the bare digits: 1234.5 is "1.2345e+03", giving "12345" and
    // exponent 3.
    std::string digits = sci.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    std::string out;
    if (exponent >= -3 && exponent < 7) {
        if (exponent < 0) {
            // 0.00123 has digits "123" and exponent -3, so two zeros go in after "0.".
            out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
        } else {
            auto whole = static_cast<size_t>(exponent + 1);
            // Pads until at least one digit follows the point: 100.0 has digits "1" and whole = 3,
            // becomes "1000" and is split into "100.0".
            if (digits.size() <= whole) digits.append(whole - digits.size() + 1, '0');
            out = digits.substr(0, whole) + "." + digits.substr(whole);
        }
    } else {
        // A lone digit gets a zero fraction, so 1e20 becomes "1.0E20".
        out = digits.substr(0, 1) + "." + (digits.size() > 1 ? digits.substr(1) : "0") + "E" +
              std::to_string(exponent);
    }
    return negative ? "-" + out : out;
}

Value toInteger(const Value &v) {
    switch (v.kind()) {
        case Kind::Null:
        case Kind::Int: return v;
        case Kind::Float: return Value::integer(truncateSaturating(v.asFloat()));
        case Kind::Bool: return Value::integer(v.asBool() ? 1 : 0);
        case Kind::String: {
            std::string_view s = trimmed(v.asString());
            int64_t i = 0;
            auto r = std::from_chars(s.data(), s.data() + s.size(), i);
            // Tried before the double so that large integers keep every digit. Partial reads such
            // as "12.7" and integers out of range fail here.
            if (!s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size()) return Value::integer(i);
            double d = 0;
            // "12.7" gives 12 and "9223372036854775808" saturates to the largest integer;
            // infinities and NaN in text become null, unlike the same values held as floats.
            if (readDouble(s, d) && std::isfinite(d)) return Value::integer(truncateSaturating(d));
            return Value::null();
        }
        default: invalid("toInteger", v);
    }
}

Value toFloat(const Value &v) {
    switch (v.kind()) {
        case Kind::Null:
        case Kind::Float: return v;
        case Kind::Int: return Value::real(static_cast<double>(v.asInt()));
        case Kind::String: {
            double d = 0;
            // Unlike toInteger, this lets "Infinity" and "NaN" through as floats.
            return readDouble(v.asString(), d) ? Value::real(d) : Value::null();
        }
        default: invalid("toFloat", v);
    }
}

Value toText(const Value &v) {
    switch (v.kind()) {
        case Kind::Null:
        case Kind::String: return v;
        case Kind::Int:
        case Kind::Float: return Value::string(numberText(v));
        case Kind::Bool: return Value::string(v.asBool() ? "true" : "false");
        default:
            // Temporal kinds are tested as a group here, before the remaining kinds are refused.
            if (v.isTemporal()) return Value::string(temporalText(v));
            invalid("toString", v);
    }
}

Value toBoolean(const Value &v) {
    switch (v.kind()) {
        case Kind::Null:
        case Kind::Bool: return v;
        case Kind::Int: return Value::boolean(v.asInt() != 0);
        case Kind::String: {
            std::string_view s = trimmed(v.asString());
            if (equalsIgnoringCase(s, "true")) return Value::boolean(true);
            if (equalsIgnoringCase(s, "false")) return Value::boolean(false);
            // Only the two words count, so the string "1" gives null while the integer 1 gives
            // true.
            return Value::null();
        }
        default: invalid("toBoolean", v);
    }
}

Value orNull(Value (*convert)(const Value &), const Value &v) {
    try {
        return convert(v);
    } catch (const KorveError &) {
        return Value::null();
    }
}

}  // namespace korve
