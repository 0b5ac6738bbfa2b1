/*
 * Evaluates short text expressions over temporal values, so that tests can state calls, arithmetic
 * and comparisons as strings. Parsing and computing happen in one pass without a syntax tree: each
 * precedence level calls the next tighter one and combines the results at once, down to literals
 * and function calls that go to the temporal library. The levels share one read position, which
 * moves forward except for a short step back while a dotted function name is read. Nothing here
 * catches exceptions, so those of the library reach the caller. The result can then be rendered as
 * text for comparison.
 */
#include "expr.h"

#include <cctype>
#include <stdexcept>

namespace korve::temporal::test {

namespace {

// An object serves for one run, because the read position is not reset.
class Parser {
public:
    Parser(const std::string &s, const DateTime &now) : s_(s), now_(now) {}

    // Comparison is the loosest level and takes at most one operator, so in "a < b < c" the second
    // "<" is left over and reported here as trailing text.
    EvalValue run() {
        EvalValue v = comparison();
        skip();
        if (i_ != s_.size()) fail("trailing text");
        return v;
    }

private:
    // Being noreturn lets functions such as call and arith end in fail without a return statement.
    [[noreturn]] void fail(const std::string &why) const {
        throw std::runtime_error(why + " at " + std::to_string(i_) + " in: " + s_);
    }
    void skip() {
        while (i_ < s_.size() && isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    // Blanks are skipped even when the token does not match. At the end of the text the comparison
    // sees an empty piece, which differs from the token, so no range check is needed.
    bool eat(const std::string &tok) {
        skip();
        if (s_.compare(i_, tok.size(), tok) != 0) return false;
        i_ += tok.size();
        return true;
    }
    void expect(const std::string &tok) {
        if (!eat(tok)) fail("expected " + tok);
    }
    // The dot is not part of a name; postfix and primary handle it themselves.
    std::string ident() {
        skip();
        const size_t start = i_;
        while (i_ < s_.size() && (isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
        if (start == i_) fail("expected a name");
        return s_.substr(start, i_ - start);
    }

    EvalValue comparison() {
        EvalValue a = additive();
        // The two-character operators come first: if "<" were tried before "<=", it would match
        // and leave "=" at the start of the right operand.
        for (const char *op : {"<>", "<=", ">=", "=", "<", ">"}) {
            if (eat(op)) return compareValues(a, additive(), op);
        }
        return a;
    }
    // Folding into a as it goes makes the operators group from the left: x - y - z is computed as
    // (x - y) - z.
    EvalValue additive() {
        EvalValue a = multiplicative();
        for (;;) {
            if (eat("+")) {
                a = arith(a, multiplicative(), '+');
            } else if (eat("-")) {
                a = arith(a, multiplicative(), '-');
            } else {
                return a;
            }
        }
    }
    EvalValue multiplicative() {
        EvalValue a = postfix();
        for (;;) {
            if (eat("*")) {
                a = arith(a, postfix(), '*');
            } else if (eat("/")) {
                a = arith(a, postfix(), '/');
            } else {
                return a;
            }
        }
    }
    // Each step replaces v with the component, a number or a string, so a second dot after it
    // fails as non-temporal.
    EvalValue postfix() {
        EvalValue v = primary();
        while (eat(".")) {
            const std::string name = ident();
            const auto *t = std::get_if<Value>(&v.v);
            if (!t) fail("component of a non-temporal value");
            const Component c = component(*t, name);
            if (const auto *n = std::get_if<int64_t>(&c)) {
                v = EvalValue{*n};
            } else {
                v = EvalValue{std::get<std::string>(c)};
            }
        }
        return v;
    }
    EvalValue primary() {
        skip();
        if (i_ >= s_.size()) fail("unexpected end");
        const char c = s_[i_];
        if (c == '(') {
            ++i_;
            EvalValue v = comparison();
            expect(")");
            return v;
        }
        // There are no escapes: the string ends at the next quote and so cannot contain one.
        if (c == '\'') {
            const size_t end = s_.find('\'', i_ + 1);
            if (end == std::string::npos) fail("open string");
            std::string str = s_.substr(i_ + 1, end - i_ - 1);
            i_ = end + 1;
            return EvalValue{str};
        }
        if (c == '{') return mapLiteral();
        if (c == '[') {
            ++i_;
            auto list = std::make_shared<EvalList>();
            // The empty list is tested first, because comparison would fail on the closing
            // bracket.
            if (!eat("]")) {
                do list->push_back(comparison());
                while (eat(","));
                expect("]");
            }
            return EvalValue{list};
        }
        if (isdigit(static_cast<unsigned char>(c)) || c == '-') return number();
        std::string name = ident();
        if (name == "null") return EvalValue{};
        if (name == "true" || name == "false") return EvalValue{name == "true"};
        skip();
        // A dot here may belong to a function name such as duration.between. It is joined to the
        // name only if "(" follows; a dot after a finished call, as in date('...').year, is left
        // to postfix.
        if (s_.compare(i_, 1, ".") == 0) {
            const size_t save = i_;
            ++i_;
            const std::string rest = ident();
            if (eat("(")) {
                // Puts the parenthesis back, since the expect below consumes it for plain and
                // dotted names alike.
                i_ -= 1;
                name += "." + rest;
            } else {
                // Returns to the dot, so the expect below fails at that position.
                i_ = save;
            }
        }
        expect("(");
        std::vector<EvalValue> args;
        if (!eat(")")) {
            do args.push_back(comparison());
            while (eat(","));
            expect(")");
        }
        return call(name, args);
    }
    // A point right after the leading digits decides the kind: "12.5" is read as a double, "12" as
    // an integer. The conversion reports through used how many characters it took.
    EvalValue number() {
        size_t used = 0;
        const std::string rest = s_.substr(i_);
        const size_t digitsEnd = rest.find_first_not_of("-0123456789");
        if (digitsEnd != std::string::npos && rest[digitsEnd] == '.') {
            const double d = std::stod(rest, &used);
            i_ += used;
            return EvalValue{d};
        }
        const long long n = std::stoll(rest, &used);
        i_ += used;
        return EvalValue{static_cast<int64_t>(n)};
    }
    EvalValue mapLiteral() {
        expect("{");
        auto map = std::make_shared<EvalMap>();
        if (!eat("}")) {
            do {
                const std::string key = ident();
                expect(":");
                // Entries keep their written order, and a repeated key is appended again, not
                // merged.
                map->emplace_back(key, comparison());
            } while (eat(","));
            expect("}");
        }
        return EvalValue{map};
    }

    static Type typeNamed(const std::string &name) {
        // The loop relies on Duration being the last enumerator and on the values running from
        // zero without gaps.
        for (int t = 0; t <= static_cast<int>(Type::Duration); ++t)
            if (name == typeName(static_cast<Type>(t))) return static_cast<Type>(t);
        throw std::runtime_error("unknown function " + name);
    }

    // The library's map view of an evaluated map; the strings stay owned by `m`.
    static std::vector<Field> fields(const EvalMap &m) {
        std::vector<Field> out;
        for (const auto &[key, value] : m) {
            Arg arg;
            if (const auto *i = std::get_if<int64_t>(&value.v)) {
                arg = *i;
            } else if (const auto *d = std::get_if<double>(&value.v)) {
                arg = *d;
            } else if (const auto *s = std::get_if<std::string>(&value.v)) {
                arg = std::string_view(*s);
            } else if (const auto *t = std::get_if<Value>(&value.v)) {
                arg = *t;
            } else {
                // Reached for null, boolean, list and nested map entries.
                throw std::runtime_error("map entry " + key + " has no temporal use");
            }
            out.push_back(Field{key, arg});
        }
        return out;
    }

    // The reference points into v and is valid only as long as that argument.
    const Value &temporalArg(const EvalValue &v) const {
        const auto *t = std::get_if<Value>(&v.v);
        if (!t) fail("expected a temporal argument");
        return *t;
    }

    // A null argument makes the whole call null before the name is even looked at. Nulls inside a
    // map argument are not seen by this loop; they reach fields, which throws.
    EvalValue call(const std::string &name, const std::vector<EvalValue> &args) {
        for (const auto &a : args)
            if (std::holds_alternative<std::monostate>(a.v)) return EvalValue{};
        // Using at makes a missing argument throw std::out_of_range instead of reading past the
        // end.
        if (name == "toString") return EvalValue{toString(temporalArg(args.at(0)))};
        if (name == "datetime.fromepoch")
            return EvalValue{Value(fromEpoch(std::get<int64_t>(args.at(0).v), std::get<int64_t>(args.at(1).v)))};
        if (name == "datetime.fromepochmillis") return EvalValue{Value(fromEpochMillis(std::get<int64_t>(args.at(0).v)))};
        // The prefix has nine characters, which is what substr(9) removes: "duration.between"
        // gives "between". Any other suffix fails inside this branch, so "duration.truncate" does
        // not reach the truncate case below.
        if (name.rfind("duration.", 0) == 0 && name != "duration.") {
            const std::string fn = name.substr(9);
            const Value &a = temporalArg(args.at(0)), &b = temporalArg(args.at(1));
            if (fn == "between") return EvalValue{Value(between(a, b))};
            if (fn == "inMonths") return EvalValue{Value(inMonths(a, b))};
            if (fn == "inDays") return EvalValue{Value(inDays(a, b))};
            if (fn == "inSeconds") return EvalValue{Value(inSeconds(a, b))};
            fail("unknown function " + name);
        }
        const size_t dot = name.find('.');
        // "date.truncate" splits at the dot into the type "date" and the function; another suffix
        // falls through to typeNamed, which throws for the full name.
        if (dot != std::string::npos && name.substr(dot + 1) == "truncate") {
            const Type type = typeNamed(name.substr(0, dot));
            std::vector<Field> f;
            // Shares ownership of the map while f, whose strings point into it, is in use.
            std::shared_ptr<EvalMap> keep;
            if (args.size() > 2) {
                keep = std::get<std::shared_ptr<EvalMap>>(args[2].v);
                f = fields(*keep);
            }
            return EvalValue{truncate(type, std::get<std::string>(args.at(0).v), temporalArg(args.at(1)), f)};
        }
        const Type type = typeNamed(name);
        // Uses the supplied moment and not the system clock, so results are repeatable.
        if (args.empty()) return EvalValue{current(type, now_)};
        // From here the kind of the first argument picks the operation: a string is parsed, a
        // temporal value converted, a map used to construct.
        const EvalValue &a = args[0];
        if (const auto *s = std::get_if<std::string>(&a.v)) return EvalValue{parse(type, *s)};
        if (const auto *t = std::get_if<Value>(&a.v)) return EvalValue{convert(type, *t)};
        if (const auto *m = std::get_if<std::shared_ptr<EvalMap>>(&a.v)) {
            const std::vector<Field> f = fields(**m);
            return EvalValue{construct(type, f, &now_)};
        }
        fail("bad argument to " + name);
    }

    EvalValue arith(const EvalValue &a, const EvalValue &b, char op) {
        const auto *ta = std::get_if<Value>(&a.v);
        const auto *tb = std::get_if<Value>(&b.v);
        if (ta && tb) {
            const auto *da = std::get_if<Duration>(ta);
            const auto *db = std::get_if<Duration>(tb);
            // Must precede the cases below, whose conditions a pair of durations would also meet.
            if (db && da) return EvalValue{Value(op == '+' ? add(*da, *db) : subtract(*da, *db))};
            if (db && op == '+') return EvalValue{add(*ta, *db)};
            if (db && op == '-') return EvalValue{subtract(*ta, *db)};
            // The operands are swapped because addition works either way round; a duration minus a
            // point in time has no such case and fails.
            if (da && op == '+') return EvalValue{add(*tb, *da)};
            fail("operator not defined on these temporal values");
        }
        // t is the temporal operand on whichever side it stands. With two plain numbers
        // temporalArg fails, so "1 + 2" is not supported.
        const Value &t = ta ? *ta : temporalArg(b);
        const EvalValue &n = ta ? b : a;
        const auto *d = std::get_if<Duration>(&t);
        if (!d) fail("only durations scale");
        if (op == '*') {
            // Integers are passed on as they are, since a double cannot hold every integer above
            // 2^53 exactly.
            if (const auto *i = std::get_if<int64_t>(&n.v)) return EvalValue{Value(multiply(*d, *i))};
            return EvalValue{Value(multiply(*d, std::get<double>(n.v)))};
        }
        // Requiring ta keeps the duration on the left: a duration divided by 2 works, 2 divided by
        // a duration fails.
        if (op == '/' && ta) {
            const double x = std::holds_alternative<int64_t>(n.v) ? static_cast<double>(std::get<int64_t>(n.v))
                                                                  : std::get<double>(n.v);
            return EvalValue{Value(divide(*d, x))};
        }
        fail("operator not defined");
    }

    // Equality gives true or false, while the ordering operators give null when compare has no
    // answer for the two values.
    EvalValue compareValues(const EvalValue &a, const EvalValue &b, const std::string &op) {
        const Value &x = temporalArg(a), &y = temporalArg(b);
        if (op == "=") return EvalValue{equals(x, y)};
        if (op == "<>") return EvalValue{!equals(x, y)};
        const std::optional<int> c = compare(x, y);
        if (!c) return EvalValue{};
        if (op == "<") return EvalValue{*c < 0};
        if (op == ">") return EvalValue{*c > 0};
        if (op == "<=") return EvalValue{*c <= 0};
        // The caller passes one of six operators, so ">=" is the one left.
        return EvalValue{*c >= 0};
    }

    // A reference, so the text must outlive the parser; evaluate ensures this by finishing the run
    // within one expression.
    const std::string &s_;
    size_t i_ = 0;
    DateTime now_;
};

} // namespace

EvalValue evaluate(const std::string &text, const DateTime &now) { return Parser(text, now).run(); }

// std::visit needs an overload for each alternative, so a new kind of result must be added here to
// compile.
std::string render(const EvalValue &v) {
    struct {
        std::string operator()(std::monostate) const { return "null"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        // std::to_string prints six decimals, so 0.5 becomes "0.500000".
        std::string operator()(double d) const { return std::to_string(d); }
        std::string operator()(const std::string &s) const { return "'" + s + "'"; }
        // Quoted like a string, so expected texts look the same for a temporal value and its
        // string form.
        std::string operator()(const Value &t) const { return "'" + toString(t) + "'"; }
        std::string operator()(const std::shared_ptr<EvalList> &l) const {
            std::string out = "[";
            for (size_t i = 0; i < l->size(); ++i) out += (i ? ", " : "") + render((*l)[i]);
            return out + "]";
        }
        // The entries are not shown, so two different maps render alike.
        std::string operator()(const std::shared_ptr<EvalMap> &) const { return "{map}"; }
    } visitor;
    return std::visit(visitor, v.v);
}

} // namespace korve::temporal::test
