// The scalar functions: lists, strings, numbers and conversions.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <numbers>
#include <random>

#include "value/conversion.h"
#include "value/function_table.h"
#include "value/operators.h"
#include "value/text.h"

namespace korve {

namespace {

using Args = std::vector<Value>;

// Returns a reference into v, so v must outlive its use. The code relies on badArgument not
// returning, as asList is only valid for a list.
const List &listArg(const char *function, const Value &v) {
    if (v.kind() != Kind::List) badArgument(function, v);
    return v.asList();
}

// The string counterpart of listArg, with the same lifetime rule. Numbers are not converted to
// text here; they are refused.
const std::string &stringArg(const char *function, const Value &v) {
    if (v.kind() != Kind::String) badArgument(function, v);
    return v.asString();
}

// Takes integers and floats alike and widens to double, so an integer beyond 2^53 may lose its
// lowest digits.
double numberArg(const char *function, const Value &v) {
    if (!v.isNumber()) badArgument(function, v);
    return v.asNumber();
}

// Strict about the kind: a float such as 2.0 is refused even though its value is whole.
int64_t integerArg(const char *function, const Value &v) {
    if (v.kind() != Kind::Int) badArgument(function, v);
    return v.asInt();
}

// A length or count argument: an integer >= 0.
size_t countArg(const char *function, const Value &v) {
    int64_t n = integerArg(function, v);
    if (n < 0)
        failValue(ErrorKind::Argument, "NegativeIntegerArgument",
                  std::string(function) + "() expects a non-negative length, got " + std::to_string(n));
    // The cast is sound because negative numbers were refused above; -1 would otherwise become a
    // huge count.
    return static_cast<size_t>(n);
}

// The code points [from, from + count) of s, clamped to its end.
std::string codePoints(const std::string &s, size_t from, size_t count) {
    // The offsets hold one entry more than there are code points, the last being the end of s.
    // That is why n is the size minus one and starts[to] is valid for to == n.
    std::vector<size_t> starts = codePointStarts(s);
    size_t n = starts.size() - 1;
    from = std::min(from, n);
    // Compares count with what is left instead of adding first, since from + count could wrap when
    // count is SIZE_MAX. For "hello" with from 3 and count 9, n - from is 2, so to becomes 5 and
    // the result is "lo".
    size_t to = count > n - from ? n : from + count;
    return s.substr(starts[from], starts[to] - starts[from]);
}

size_t codePointCount(const std::string &s) { return codePointStarts(s).size() - 1; }

// ---- lists ----

Value coalesce(const Args &args, FunctionContext &) {
    // Returns the first argument that is not null, whatever its kind; the arguments may be of
    // different kinds.
    for (const Value &v : args)
        if (!v.isNull()) return v;
    return Value::null();
}

// An empty list gives null rather than an error, so the result alone does not tell an empty list
// from one that starts with null.
Value head(const Value &v) {
    const List &l = listArg("head", v);
    return l.empty() ? Value::null() : l.front();
}

Value last(const Value &v) {
    const List &l = listArg("last", v);
    return l.empty() ? Value::null() : l.back();
}

// The empty case is split off because l.begin() + 1 would step past the end. A list of one element
// gives an empty list.
Value tail(const Value &v) {
    const List &l = listArg("tail", v);
    return l.empty() ? Value::list({}) : Value::list(List(l.begin() + 1, l.end()));
}

// Both ends are inclusive: range(10, 1, -3) has span 9 and stride 3, and gives 10, 7, 4, 1. The
// kind check covers all arguments before any is read, and a null argument fails it too.
Value range(const Args &args, FunctionContext &) {
    for (const Value &a : args)
        if (a.kind() != Kind::Int)
            failValue(ErrorKind::Argument, "InvalidArgumentType",
                      std::string("range() expects Integer arguments, got ") + kindName(a));
    int64_t from = args[0].asInt(), to = args[1].asInt(), step = args.size() > 2 ? args[2].asInt() : 1;
    if (step == 0) failValue(ErrorKind::Argument, "NumberOutOfRange", "range() step must not be zero");
    List out;
    // A step that leads away from the end gives an empty list, not an error. Returning here also
    // guarantees that the subtraction for the span goes from the larger number to the smaller.
    if ((step > 0 && from > to) || (step < 0 && from < to)) return Value::list(std::move(out));
    // Computed in unsigned arithmetic: the span may not fit a signed integer.
    uint64_t span = step > 0 ? static_cast<uint64_t>(to) - static_cast<uint64_t>(from)
                             : static_cast<uint64_t>(from) - static_cast<uint64_t>(to);
    // Negating in unsigned arithmetic gives the size of the step even for INT64_MIN, whose
    // positive counterpart does not fit a signed integer.
    uint64_t stride = step > 0 ? static_cast<uint64_t>(step) : 0 - static_cast<uint64_t>(step);
    uint64_t count = span / stride + 1;
    // A list is held whole in memory (about 56 bytes an element): the cap
    // keeps one call from taking the server's memory.
    constexpr uint64_t limit = 10'000'000;
    if (count > limit)
        failValue(ErrorKind::Argument, "NumberOutOfRange",
                  "range() would hold " + std::to_string(count) + " elements, more than " + std::to_string(limit));
    out.reserve(count);
    // Each element is computed from its index, so no running value steps past the end. With a
    // negative step the unsigned product wraps modulo 2^64, and adding it to from still lands on
    // the right number: 10 with step -3 and k = 2 gives 4.
    for (uint64_t k = 0; k < count; k++)
        out.push_back(Value::integer(static_cast<int64_t>(static_cast<uint64_t>(from) +
                                                          k * static_cast<uint64_t>(step))));
    return Value::list(std::move(out));
}

// Lists are copied and reversed in place. Strings are rebuilt one code point at a time from the
// back, because reversing the bytes would break multi-byte UTF-8 sequences.
Value reverse(const Value &v) {
    if (v.kind() == Kind::List) {
        List l = v.asList();
        std::reverse(l.begin(), l.end());
        return Value::list(std::move(l));
    }
    const std::string &s = stringArg("reverse", v);
    std::vector<size_t> starts = codePointStarts(s);
    std::string out;
    out.reserve(s.size());
    // Counts down to 1 and uses k - 1 as the start, so the unsigned index never goes below zero.
    // An empty string skips the loop.
    for (size_t k = starts.size() - 1; k > 0; k--) out.append(s, starts[k - 1], starts[k] - starts[k - 1]);
    return Value::string(std::move(out));
}

// Strings are measured in code points, not bytes, which matches the positions that substring, left
// and right use.
Value size(const Value &v) {
    if (v.kind() == Kind::List) return Value::integer(static_cast<int64_t>(v.asList().size()));
    return Value::integer(static_cast<int64_t>(codePointCount(stringArg("size", v))));
}

// ---- strings ----

Value toUpper(const Value &v) { return Value::string(upperCase(stringArg("toUpper", v))); }
Value toLower(const Value &v) { return Value::string(lowerCase(stringArg("toLower", v))); }

// ASCII blanks only, shared by the three trim functions. Searching bytes for them is correct in
// UTF-8, where ASCII bytes do not occur inside a multi-byte character.
constexpr const char *blanks = " \t\n\r\f\v";

Value trim(const Value &v) {
    const std::string &s = stringArg("trim", v);
    size_t b = s.find_first_not_of(blanks);
    // A string of nothing but blanks gives the empty string. Otherwise the second search is sure
    // to find something, at b or after it, so the length is at least 1.
    return Value::string(b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(blanks) - b + 1));
}

Value ltrim(const Value &v) {
    const std::string &s = stringArg("ltrim", v);
    size_t b = s.find_first_not_of(blanks);
    // The check for npos is needed because substr throws when its start lies past the end.
    return Value::string(b == std::string::npos ? "" : s.substr(b));
}

Value rtrim(const Value &v) {
    const std::string &s = stringArg("rtrim", v);
    size_t e = s.find_last_not_of(blanks);
    return Value::string(e == std::string::npos ? "" : s.substr(0, e + 1));
}

// Only a null text gives null. A null start or length reaches countArg and is refused there as not
// an integer.
Value substring(const Args &args, FunctionContext &) {
    if (args[0].isNull()) return Value::null();
    const std::string &s = stringArg("substring", args[0]);
    size_t from = countArg("substring", args[1]);
    // A missing length becomes SIZE_MAX, which codePoints clamps to the end of the text.
    size_t count = args.size() > 2 ? countArg("substring", args[2]) : SIZE_MAX;
    return Value::string(codePoints(s, from, count));
}

// Has no null check of its own and is registered through nullPropagating. A count longer than the
// text gives the whole text.
Value left(const Args &args) {
    return Value::string(codePoints(stringArg("left", args[0]), 0, countArg("left", args[1])));
}

Value right(const Args &args) {
    const std::string &s = stringArg("right", args[0]);
    size_t n = codePointCount(s), count = countArg("right", args[1]);
    // The comparison keeps n - count from wrapping below zero. right("hello", 3) starts at 5 - 3 =
    // 2 and gives "llo"; a count of 9 starts at 0 and gives the whole text.
    return Value::string(codePoints(s, count >= n ? 0 : n - count, count));
}

Value replace(const Args &args) {
    const std::string &s = stringArg("replace", args[0]);
    const std::string &from = stringArg("replace", args[1]);
    const std::string &to = stringArg("replace", args[2]);
    // Handled apart because find matches an empty string at every position, so the loops below
    // would never advance.
    if (from.empty()) {
        // Like Java: the replacement goes before every code point and at the end.
        std::vector<size_t> starts = codePointStarts(s);
        // starts holds one entry per code point plus the end, exactly the number of insertions.
        // For "ab" and "-" that is 2 + 3 * 1 = 5 bytes, the size of "-a-b-".
        checkTextSize(s.size() + starts.size() * to.size(), "replace()");
        std::string out;
        for (size_t k = 0; k + 1 < starts.size(); k++) out += to + s.substr(starts[k], starts[k + 1] - starts[k]);
        return Value::string(out + to);
    }
    // A first pass counts the matches so that the result's size can be checked before it is built.
    // Both passes resume after the match, so matches do not overlap: replacing "aa" with "b" in
    // "aaa" has one hit and gives "ba".
    size_t hits = 0;
    for (size_t hit = s.find(from); hit != std::string::npos; hit = s.find(from, hit + from.size())) hits++;
    // Only a longer replacement can make the text grow. The condition also keeps the unsigned
    // difference from wrapping.
    if (to.size() > from.size()) checkTextSize(s.size() + hits * (to.size() - from.size()), "replace()");
    std::string out;
    size_t at = 0;
    for (size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size())
        out.append(s, at, hit - at).append(to);
    // Appends what follows the last match, or the whole text when there was none.
    out.append(s, at);
    return Value::string(std::move(out));
}

Value split(const Args &args) {
    const std::string &s = stringArg("split", args[0]);
    const std::string &sep = stringArg("split", args[1]);
    List out;
    // An empty separator splits into single code points, so an empty text gives an empty list
    // here. With any other separator it gives a list holding one empty string.
    if (sep.empty()) {
        std::vector<size_t> starts = codePointStarts(s);
        for (size_t k = 0; k + 1 < starts.size(); k++)
            out.push_back(Value::string(s.substr(starts[k], starts[k + 1] - starts[k])));
        return Value::list(std::move(out));
    }
    size_t at = 0;
    for (size_t hit; (hit = s.find(sep, at)) != std::string::npos; at = hit + sep.size())
        out.push_back(Value::string(s.substr(at, hit - at)));
    // The piece after the last separator is added even when empty, so there is one piece more than
    // there are separators: "a,b," split at "," gives "a", "b" and "".
    out.push_back(Value::string(s.substr(at)));
    return Value::list(std::move(out));
}

// ---- numbers ----

Value abs(const Value &v) {
    if (v.kind() == Kind::Int) {
        // INT64_MIN has no positive counterpart in 64 bits, so negating it would be undefined
        // behaviour.
        if (v.asInt() == INT64_MIN) failIntegerOverflow("abs()");
        return Value::integer(v.asInt() < 0 ? -v.asInt() : v.asInt());
    }
    return Value::real(std::fabs(numberArg("abs", v)));
}

// The result is an integer for floats too. Widening a large integer to double may round it but
// does not change its sign.
Value sign(const Value &v) {
    double d = numberArg("sign", v);
    return Value::integer(d > 0 ? 1 : d < 0 ? -1 : 0);
}

// Java's rounding modes.
enum class Rounding { Up, Down, Ceiling, Floor, HalfUp, HalfDown, HalfEven };

// Matches names exactly, in upper case; round() converts the user's text before calling.
Rounding roundingMode(const std::string &name) {
    static const std::pair<const char *, Rounding> modes[] = {
        {"UP", Rounding::Up},          {"DOWN", Rounding::Down},          {"CEILING", Rounding::Ceiling},
        {"FLOOR", Rounding::Floor},    {"HALF_UP", Rounding::HalfUp},     {"HALF_DOWN", Rounding::HalfDown},
        {"HALF_EVEN", Rounding::HalfEven}};
    for (const auto &[n, m] : modes)
        if (name == n) return m;
    failValue(ErrorKind::Argument, "InvalidArgumentValue", "round() does not know the rounding mode '" + name + "'");
}

// Rounds d to `digits` decimals on the shortest decimal text of d (so 2.345
// is 2.345, not the binary value just below it), as Java's BigDecimal does.
double roundBy(double d, int64_t digits, Rounding mode) {
    // Infinity and NaN have no decimal digits to work on, and returning zero as it is keeps the
    // sign of -0.0.
    if (!std::isfinite(d) || d == 0) return d;
    // A double has at most 17 significant digits within 10^-324 .. 10^309:
    // beyond +-400 decimals the outcome no longer changes.
    digits = std::clamp<int64_t>(digits, -400, 400);
    char buf[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same double.
    // It writes no terminating zero, hence the string built from buf and end. The sign is dropped
    // here and restored by copysign at the end.
    auto end = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific).ptr;
    std::string sci(buf, end);
    size_t e = sci.find('e');
    int64_t exponent = std::atoll(sci.c_str() + e + 1);
    std::string mantissa = sci.substr(0, e);
    mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
    // Digits kept: those before the point and `digits` after it.
    int64_t keep = exponent + 1 + digits;
    // Nothing would be dropped, so d is returned untouched. For 1.5 at 3 decimals, keep is 0 + 1 +
    // 3 = 4 while the mantissa "15" has 2 digits.
    if (keep >= static_cast<int64_t>(mantissa.size())) return d;
    // Everything dropped lies below half a unit of the last kept place when
    // no digit at all is kept.
    std::string kept = keep > 0 ? mantissa.substr(0, static_cast<size_t>(keep)) : "0";
    // With a negative keep, the added "0" stands for the places between the rounding position and
    // the first digit, so the rest counts as below half. For 0.004 at 1 decimal, keep is -1 and
    // the rest is "04": HALF_UP gives 0, while UP still sees a nonzero rest and gives 0.1.
    std::string rest = keep >= 0 ? mantissa.substr(static_cast<size_t>(keep)) : "0" + mantissa;
    bool nonzero = rest.find_first_not_of('0') != std::string::npos;
    // A tie is a 5 followed by nothing but zeros. At 2 decimals 2.345 leaves "5", a tie, while
    // 2.3451 leaves "51", which is above half.
    bool aboveHalf = rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos);
    bool half = rest[0] == '5' && !aboveHalf;
    bool odd = (kept.back() - '0') % 2 == 1;
    bool up = false;  // away from zero
    // The decision is made on the magnitude, so CEILING and FLOOR look at the sign of d: moving
    // away from zero is upward for positive numbers only. For 2.345 at 2 decimals the kept digits
    // are "234": HALF_UP goes to 2.35, and HALF_EVEN stays at 2.34 because 4 is even.
    switch (mode) {
        case Rounding::Up: up = nonzero; break;
        case Rounding::Down: up = false; break;
        case Rounding::Ceiling: up = nonzero && d > 0; break;
        case Rounding::Floor: up = nonzero && d < 0; break;
        case Rounding::HalfUp: up = aboveHalf || half; break;
        case Rounding::HalfDown: up = aboveHalf; break;
        case Rounding::HalfEven: up = aboveHalf || (half && odd); break;
    }
    // The kept digits, at most 17, fit 64 bits. A carry needs no special care: 9.99 at 1 decimal
    // keeps "99", becomes 100, and "100e-1" reads as 10.
    uint64_t k = std::strtoull(kept.c_str(), nullptr, 10) + (up ? 1 : 0);
    double r = std::strtod((std::to_string(k) + "e" + std::to_string(-digits)).c_str(), nullptr);
    // Restores the sign even on a zero result, so -0.4 at 0 decimals gives -0.0.
    return std::copysign(r, d);
}

// The form with one argument and the form with digits break ties differently: round(-2.5) is -2,
// while round(-2.5, 0) uses HALF_UP, which goes away from zero, and gives -3.
Value round(const Args &args, FunctionContext &) {
    if (anyNull(args)) return Value::null();
    double d = numberArg("round", args[0]);
    // One argument: half toward positive infinity, like Java's Math.round.
    if (args.size() == 1) {
        double whole = std::floor(d);
        // Looks at the fraction instead of taking floor(d + 0.5), because that sum can itself
        // round up: the largest double below 0.5 would become 1. Infinities and NaN are returned
        // as they are.
        return Value::real(std::isfinite(d) ? (d - whole >= 0.5 ? whole + 1 : whole) : d);
    }
    int64_t digits = integerArg("round", args[1]);
    // The upper-casing makes mode names case-insensitive, so "half_even" is accepted.
    Rounding mode = args.size() > 2 ? roundingMode(upperCase(stringArg("round", args[2]))) : Rounding::HalfUp;
    return Value::real(roundBy(d, digits, mode));
}

// A function of one number giving a float.
Function math(std::string name, double (*f)(double)) {
    // The lambda keeps its own copy of the name, since it outlives this call and needs the name
    // for error messages. Results outside f's domain are not turned into errors: sqrt of -1 gives
    // NaN.
    return Function{name, 1, 1, [name, f](const Args &args, FunctionContext &) {
                        return args[0].isNull() ? Value::null() : Value::real(f(numberArg(name.c_str(), args[0])));
                    }};
}

Value atan2(const Args &args) { return Value::real(std::atan2(numberArg("atan2", args[0]), numberArg("atan2", args[1]))); }

Value rand(const Args &, FunctionContext &) {
    // One engine per thread, seeded on that thread's first call, so no lock is needed. The
    // distribution includes 0 and excludes 1.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return Value::real(std::uniform_real_distribution<double>(0.0, 1.0)(engine));
}

// The conversion is a template argument, so each instance is a plain function of one value and can
// be registered with unary just like the conversion it wraps.
template <Value (*Convert)(const Value &)>
Value convertOrNull(const Value &v) {
    return orNull(Convert, v);
}

}  // namespace

// The two numbers in a Function entry bound its argument count, and the functions rely on them:
// range reads args[0] and args[1] unchecked and tests the size only for the third. The -1 of
// coalesce goes with a loop that takes any number of arguments. Names are entered in lower case.
// Entries written as a plain Function, such as substring and round, deal with null themselves, so
// changing how one is registered can change what it does with null.
std::vector<Function> scalarFunctions() {
    return {
        Function{"coalesce", 1, -1, coalesce},
        unary("head", head),
        unary("last", last),
        unary("tail", tail),
        Function{"range", 2, 3, range},
        unary("reverse", reverse),
        unary("size", size),
        unary("tointeger", toInteger),
        unary("tofloat", toFloat),
        unary("tostring", toText),
        unary("toboolean", toBoolean),
        unary("tointegerornull", convertOrNull<toInteger>),
        unary("tofloatornull", convertOrNull<toFloat>),
        unary("tostringornull", convertOrNull<toText>),
        unary("tobooleanornull", convertOrNull<toBoolean>),
        unary("toupper", toUpper),
        unary("tolower", toLower),
        unary("trim", trim),
        unary("ltrim", ltrim),
        unary("rtrim", rtrim),
        Function{"substring", 2, 3, substring},
        nullPropagating("left", 2, left),
        nullPropagating("right", 2, right),
        nullPropagating("replace", 3, replace),
        nullPropagating("split", 2, split),
        unary("abs", abs),
        math("ceil", [](double x) { return std::ceil(x); }),
        math("floor", [](double x) { return std::floor(x); }),
        Function{"round", 1, 3, round},
        unary("sign", sign),
        math("sqrt", [](double x) { return std::sqrt(x); }),
        math("exp", [](double x) { return std::exp(x); }),
        math("log", [](double x) { return std::log(x); }),
        math("log10", [](double x) { return std::log10(x); }),
        math("sin", [](double x) { return std::sin(x); }),
        math("cos", [](double x) { return std::cos(x); }),
        math("tan", [](double x) { return std::tan(x); }),
        math("asin", [](double x) { return std::asin(x); }),
        math("acos", [](double x) { return std::acos(x); }),
        math("atan", [](double x) { return std::atan(x); }),
        nullPropagating("atan2", 2, atan2),
        math("cot", [](double x) { return 1.0 / std::tan(x); }),
        math("degrees", [](double x) { return x * 180.0 / std::numbers::pi; }),
        math("radians", [](double x) { return x * std::numbers::pi / 180.0; }),
        math("haversin", [](double x) { return (1.0 - std::cos(x)) / 2.0; }),
        Function{"pi", 0, 0, [](const Args &, FunctionContext &) { return Value::real(std::numbers::pi); }},
        Function{"e", 0, 0, [](const Args &, FunctionContext &) { return Value::real(std::numbers::e); }},
        Function{"rand", 0, 0, rand},
    };
}

}  // namespace korve
