// Value construction, the recursive-descent parser of the kit's notation,
// canonical keys and rendering.
#include "value.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "foundation/utf8.h"

namespace tck {

Value Value::null() { return Value{}; }

Value Value::ofBool(bool b) {
    Value v;
    v.kind = Kind::Boolean;
    v.boolean = b;
    return v;
}

Value Value::ofInt(int64_t i) {
    Value v;
    v.kind = Kind::Integer;
    v.integer = i;
    return v;
}

Value Value::ofFloat(double d) {
    Value v;
    v.kind = Kind::Float;
    v.real = d;
    return v;
}

Value Value::ofString(std::string s) {
    Value v;
    v.kind = Kind::String;
    v.text = std::move(s);
    return v;
}

Value Value::ofList(std::vector<Value> items) {
    Value v;
    v.kind = Kind::List;
    v.items = std::move(items);
    return v;
}

namespace {

// Brings entries into one normal form, sorted by key with each key once, so that values written in
// different orders compare equal. {b: 1, a: 2, b: 3} becomes {a: 2, b: 3}.
Entries sortedEntries(Entries entries) {
    // Stable, so that of two equal keys the later one ends up last and wins.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Property &a, const Property &b) { return a.key < b.key; });
    Entries out;
    for (auto &e : entries) {
        if (!out.empty() && out.back().key == e.key)
            out.back().value = std::move(e.value);
        else
            out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

Value Value::ofMap(Entries entries) {
    Value v;
    v.kind = Kind::Map;
    v.entries = sortedEntries(std::move(entries));
    return v;
}

// Labels form a set, so (:B:A:A) and (:A:B) must give the same value. Sorting comes first because
// std::unique drops only neighbouring duplicates.
Value Value::ofNode(std::vector<std::string> labels, Entries properties) {
    Value v;
    v.kind = Kind::Node;
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    v.labels = std::move(labels);
    v.entries = sortedEntries(std::move(properties));
    return v;
}

// The type is kept in `text`, the field strings use as well. Direction is not set here; the path
// parser fills in `forward` afterwards.
Value Value::ofRelationship(std::string type, Entries properties) {
    Value v;
    v.kind = Kind::Relationship;
    v.text = std::move(type);
    v.entries = sortedEntries(std::move(properties));
    return v;
}

// Items run node, relationship, node and so on, starting and ending with a node. An empty list has
// an even size and is refused too, so a path built here has a first node, which render() relies
// on.
Value Value::ofPath(std::vector<Value> items) {
    if (items.size() % 2 == 0) throw std::invalid_argument("a path holds an odd number of elements");
    for (size_t i = 0; i < items.size(); i++) {
        Kind want = i % 2 == 0 ? Kind::Node : Kind::Relationship;
        if (items[i].kind != want) throw std::invalid_argument("a path alternates nodes and relationships");
    }
    Value v;
    v.kind = Kind::Path;
    v.items = std::move(items);
    return v;
}

namespace {

// Recursive descent over one text, with pos_ as the only moving state. Tokens are tested through
// peek(), which skips blanks first, so blanks may stand between tokens. The first error throws;
// there is no recovery.
class ValueParser {
public:
    explicit ValueParser(std::string_view s) : s_(s) {}

    Value whole() {
        Value v = value();
        blanks();
        // Without this check "1 2" would be read as 1 and the remainder silently lost.
        if (pos_ != s_.size()) fail("text after the value");
        return v;
    }

private:
    // The offset reported is the current pos_, which is why number() moves back to its start
    // before some of its failures.
    [[noreturn]] void fail(const std::string &why) const {
        throw ValueSyntaxError(why + " at offset " + std::to_string(pos_) + " of: " + std::string(s_));
    }

    void blanks() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            pos_++;
    }

    // Skips blanks even when the answer is no, so pos_ may move on a false result. Near the end
    // substr() returns a shorter piece, which simply compares unequal.
    bool peek(std::string_view t) {
        blanks();
        return s_.substr(pos_, t.size()) == t;
    }

    bool accept(std::string_view t) {
        if (!peek(t)) return false;
        pos_ += t.size();
        return true;
    }

    void expect(std::string_view t) {
        if (!accept(t)) fail("expected '" + std::string(t) + "'");
    }

    // A word matched as a whole: "null" but not the start of "nullable".
    bool acceptWord(std::string_view w) {
        if (!peek(w)) return false;
        // Looks at the character after the word. For "nullable" it is 'a', so the word is refused
        // and pos_ stays on the 'n'.
        size_t end = pos_ + w.size();
        if (end < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[end])) || s_[end] == '_')) return false;
        pos_ = end;
        return true;
    }

    Value value() {
        blanks();
        if (pos_ >= s_.size()) fail("expected a value");
        char c = s_[pos_];
        if (c == '\'' || c == '"') return Value::ofString(quoted());
        if (c == '[') return peekRelationship() ? relationship() : list();
        if (c == '{') return Value::ofMap(map());
        if (c == '(') return node();
        if (c == '<') return path();
        if (acceptWord("null")) return Value::null();
        if (acceptWord("true")) return Value::ofBool(true);
        if (acceptWord("false")) return Value::ofBool(false);
        if (acceptWord("NaN")) return Value::ofFloat(std::numeric_limits<double>::quiet_NaN());
        if (acceptWord("Infinity")) return Value::ofFloat(std::numeric_limits<double>::infinity());
        // Has to be tried before number(), which would take the minus sign and then fail for lack
        // of digits.
        if (acceptWord("-Infinity")) return Value::ofFloat(-std::numeric_limits<double>::infinity());
        return number();
    }

    // The form decides the kind: "5" is an integer, while "5.", ".5" and "5e0" are floats. Text
    // that begins like no known value also ends up here, so this is where "expected a value" is
    // raised for it.
    Value number() {
        size_t start = pos_;
        if (pos_ < s_.size() && (s_[pos_] == '-' || s_[pos_] == '+')) pos_++;
        // Taken after the sign, so that a lone "-" does not count as having digits.
        size_t digitsAt = pos_;
        bool isFloat = false;
        while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) pos_++;
        bool intDigits = pos_ > digitsAt;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            isFloat = true;
            pos_++;
            size_t fracAt = pos_;
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) pos_++;
            if (!intDigits && pos_ == fracAt) fail("expected a value");
        } else if (!intDigits) {
            pos_ = start;
            fail("expected a value");
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            isFloat = true;
            pos_++;
            if (pos_ < s_.size() && (s_[pos_] == '-' || s_[pos_] == '+')) pos_++;
            size_t expAt = pos_;
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) pos_++;
            if (pos_ == expAt) fail("exponent without digits");
        }
        // The C conversion functions need a terminated string, which a view into the middle of the
        // text is not.
        std::string lit(s_.substr(start, pos_ - start));
        // strtoll sets errno on overflow but does not clear it on success, so a value left by an
        // earlier call would be mistaken for an error here.
        errno = 0;
        char *end = nullptr;
        if (isFloat) {
            double d = std::strtod(lit.c_str(), &end);
            return Value::ofFloat(d);
        }
        long long i = std::strtoll(lit.c_str(), &end, 10);
        // The sign is part of the literal, so -9223372036854775808 is accepted while
        // 9223372036854775808 is out of range.
        if (errno == ERANGE) {
            pos_ = start;
            fail("integer out of range");
        }
        return Value::ofInt(i);
    }


    // Called with pos_ on the opening quote. That same character closes the string, so the other
    // kind may appear inside unescaped, as in "it's".
    std::string quoted() {
        char quote = s_[pos_++];
        std::string out;
        while (true) {
            if (pos_ >= s_.size()) fail("string not closed");
            char c = s_[pos_++];
            if (c == quote) return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) fail("string not closed");
            char e = s_[pos_++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    if (pos_ + 4 > s_.size()) fail("\\u needs four hex digits");
                    std::string hex(s_.substr(pos_, 4));
                    // strtoul would skip blanks, accept a sign or stop early at a bad character,
                    // so all four characters are checked beforehand.
                    if (!std::all_of(hex.begin(), hex.end(), [](char h) { return std::isxdigit(static_cast<unsigned char>(h)); }))
                        fail("\\u needs four hex digits");
                    korve::appendUtf8(out, static_cast<char32_t>(std::strtoul(hex.c_str(), nullptr, 16)));
                    pos_ += 4;
                    break;
                }
                default: out += e; break;  // \' \" \\ and anything else: the character itself
            }
        }
    }

    // A label, type or key: letters, digits and '_', or `back-quoted`.
    std::string name() {
        blanks();
        if (pos_ < s_.size() && s_[pos_] == '`') {
            // Nothing is escaped inside back quotes: the next one ends the name, and blanks or
            // punctuation before it belong to the name.
            size_t end = s_.find('`', pos_ + 1);
            if (end == std::string_view::npos) fail("name not closed");
            std::string n(s_.substr(pos_ + 1, end - pos_ - 1));
            pos_ = end + 1;
            return n;
        }
        size_t start = pos_;
        // Bytes from 0x80 up are accepted so that UTF-8 letters can be part of a name. The casts
        // matter because isalnum is undefined for a negative char.
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_' ||
                                    static_cast<unsigned char>(s_[pos_]) >= 0x80))
            pos_++;
        if (pos_ == start) fail("expected a name");
        return std::string(s_.substr(start, pos_ - start));
    }

    Value list() {
        expect("[");
        std::vector<Value> items;
        // The empty list is handled first because value() cannot read "]". For the same reason
        // "[1,]" fails: a comma must be followed by a value.
        if (!accept("]")) {
            do {
                items.push_back(value());
            } while (accept(","));
            expect("]");
        }
        return Value::ofList(std::move(items));
    }

    // Keeps repeated keys in the order written; the Value constructors sort them and let the last
    // one win.
    Entries map() {
        expect("{");
        Entries entries;
        if (accept("}")) return entries;
        do {
            std::string key = name();
            expect(":");
            entries.push_back({std::move(key), value()});
        } while (accept(","));
        expect("}");
        return entries;
    }

    // "[:" opens a relationship, any other "[" a list.
    bool peekRelationship() {
        // Looks past the bracket, allowing blanks before the colon, then restores pos_ so that
        // list() or relationship() can consume the "[" itself. No value starts with ":", so the
        // two forms cannot be confused.
        size_t save = pos_;
        pos_++;
        bool rel = peek(":");
        pos_ = save;
        return rel;
    }

    // Labels come first, then properties, and both are optional: "()" is a node with neither.
    Value node() {
        expect("(");
        std::vector<std::string> labels;
        while (accept(":")) labels.push_back(name());
        Entries props;
        if (peek("{")) props = map();
        expect(")");
        return Value::ofNode(std::move(labels), std::move(props));
    }

    Value relationship() {
        expect("[");
        expect(":");
        std::string type = name();
        Entries props;
        if (peek("{")) props = map();
        expect("]");
        return Value::ofRelationship(std::move(type), std::move(props));
    }

    // Reads a node, then relationship and node pairs until ">". <(:A)-[:R]->(:B)<-[:S]-(:C)> gives
    // five items, with forward true for R and false for S.
    Value path() {
        expect("<");
        std::vector<Value> items;
        items.push_back(node());
        while (!accept(">")) {
            bool forward;
            if (accept("<-")) {
                forward = false;
            } else {
                expect("-");
                forward = true;
            }
            Value rel = relationship();
            rel.forward = forward;
            // A relationship opened with "-" must close with "->", so one without an arrowhead, as
            // in (:A)-[:R]-(:B), is refused.
            expect(forward ? "->" : "-");
            items.push_back(std::move(rel));
            items.push_back(node());
        }
        return Value::ofPath(std::move(items));
    }

    std::string_view s_;
    size_t pos_ = 0;
};

std::string floatText(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    // Shortest text that reads back as the same double, as a float literal.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, res.ptr);
    // Keeps floats apart from integers: 1.0 prints as "1" and becomes "1.0", while "0.5" and
    // "1e+30" are already recognisable and stay as they are.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Escapes just the two characters that quoted() would misread. A newline is written raw, and
// quoted() takes it back unchanged.
std::string quote(const std::string &s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// The length in front makes joined parts unambiguous: labels A and B give "1:A1:B", a single label
// AB gives "2:AB". Text containing brackets or colons cannot pass for structure either.
void keyed(std::string &out, const std::string &s) { out += std::to_string(s.size()) + ":" + s; }

void canonicalInto(std::string &out, const Value &v, ListOrder order);

// Relies on the entries being sorted and free of duplicates already; it does not sort them itself.
void canonicalEntries(std::string &out, const Entries &entries, ListOrder order) {
    out += '{';
    for (const auto &[k, val] : entries) {
        keyed(out, k);
        canonicalInto(out, val, order);
    }
    out += '}';
}

// Each kind begins with its own letter, so values of different kinds never share a key: 1 gives
// "i1;" and 1.0 gives "f1.0;". Two values count as equal exactly when these texts match.
void canonicalInto(std::string &out, const Value &v, ListOrder order) {
    using K = Value::Kind;
    switch (v.kind) {
        case K::Null: out += 'N'; break;
        case K::Boolean: out += v.boolean ? 'T' : 'F'; break;
        case K::Integer: out += 'i' + std::to_string(v.integer) + ';'; break;
        // -0.0 compares equal to 0 and is replaced by 0.0, so both zeros share a key. NaN is
        // always written "NaN" and so matches itself, unlike with ==.
        case K::Float: out += 'f' + floatText(v.real == 0 ? 0.0 : v.real) + ';'; break;
        case K::String: out += 's'; keyed(out, v.text); break;
        case K::List: {
            std::vector<std::string> keys;
            for (const Value &item : v.items) keys.push_back(canonicalKey(item, order));
            // Sorting the finished keys makes [2, 1] and [1, 2] both "l2[3:i1;3:i2;]". Repeated
            // items stay, so [1, 1] still differs from [1]. The order setting is passed down, so
            // nested lists are treated the same way.
            if (order == ListOrder::Ignored) std::sort(keys.begin(), keys.end());
            out += 'l' + std::to_string(keys.size()) + '[';
            for (const std::string &k : keys) keyed(out, k);
            out += ']';
            break;
        }
        case K::Map: out += 'm'; canonicalEntries(out, v.entries, order); break;
        case K::Node:
            out += 'n' + std::to_string(v.labels.size());
            for (const std::string &l : v.labels) keyed(out, l);
            canonicalEntries(out, v.entries, order);
            break;
        case K::Relationship:
            out += 'r';
            keyed(out, v.text);
            canonicalEntries(out, v.entries, order);
            break;
        case K::Path:
            out += 'p' + std::to_string(v.items.size()) + '<';
            for (const Value &item : v.items) {
                // Direction counts only inside a path; a relationship standing alone has the same
                // key whatever `forward` holds.
                if (item.kind == K::Relationship) out += item.forward ? '>' : '<';
                canonicalInto(out, item, order);
            }
            out += '>';
            break;
    }
}

void renderEntries(std::string &out, const Entries &entries) {
    out += '{';
    for (size_t i = 0; i < entries.size(); i++) {
        if (i) out += ", ";
        out += entries[i].key + ": " + render(entries[i].value);
    }
    out += '}';
}

std::string renderElement(const Value &v) {
    std::string out;
    if (v.kind == Value::Kind::Node) {
        out += '(';
        for (const std::string &l : v.labels) out += ':' + l;
    } else {
        out += "[:" + v.text;
    }
    if (!v.entries.empty()) {
        // The size is 1 only for a node without labels, giving ({x: 1}); otherwise a space
        // separates the names from the map, as in (:A {x: 1}).
        if (out.size() > 1) out += ' ';
        renderEntries(out, v.entries);
    }
    out += v.kind == Value::Kind::Node ? ')' : ']';
    return out;
}

}  // namespace

Value parseValue(std::string_view text) { return ValueParser(text).whole(); }

std::string canonicalKey(const Value &v, ListOrder order) {
    std::string out;
    canonicalInto(out, v, order);
    return out;
}

// Goes by key, so null equals null and NaN equals NaN, as a check of expected rows needs.
bool equalValues(const Value &a, const Value &b, ListOrder order) {
    return canonicalKey(a, order) == canonicalKey(b, order);
}

std::string render(const Value &v) {
    using K = Value::Kind;
    switch (v.kind) {
        case K::Null: return "null";
        case K::Boolean: return v.boolean ? "true" : "false";
        case K::Integer: return std::to_string(v.integer);
        case K::Float: return floatText(v.real);
        case K::String: return quote(v.text);
        case K::List: {
            std::string out = "[";
            for (size_t i = 0; i < v.items.size(); i++) out += (i ? ", " : "") + render(v.items[i]);
            return out + "]";
        }
        case K::Map: {
            std::string out;
            renderEntries(out, v.entries);
            return out;
        }
        case K::Node:
        case K::Relationship: return renderElement(v);
        case K::Path: {
            std::string out = "<" + renderElement(v.items[0]);
            // Each turn takes a relationship and the node after it. A path of a single node skips
            // the loop and prints as "<()>" when that node is bare.
            for (size_t i = 1; i + 1 < v.items.size(); i += 2) {
                const Value &rel = v.items[i];
                out += (rel.forward ? "-" : "<-") + renderElement(rel) + (rel.forward ? "->" : "-");
                out += renderElement(v.items[i + 1]);
            }
            return out + ">";
        }
    }
    return "?";
}

}  // namespace tck
