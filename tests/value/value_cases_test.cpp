// Runs the cases of tests/value/cases/*.cases: each line calls an operator,
// a function or an aggregator on literal values and states the result or
// the error kind and detail.
//
//   @add(1, 2.5) => 3.5                  operator (names in operatorTable)
//   toUpper('a') => 'A'                  function, found by findFunction
//   sqrt(2.0) =>~ 1.41421356             float result within 1e-9 relative
//   aggregate sum distinct: [1], [1], [2] => 3    one list of arguments per row
//   @divide(1, 0) !! ArithmeticError DivisionByZero
//   @sliceFrom(l, 1)                     l[1..]; sliceTo l[..2], sliceAll l[..]
//   @add(date('2024-01-31'), duration('P1M')) => date('2024-02-29')   calls nest
//
// Literals are Cypher's (null, true, 1, -1.5e3, nan, inf, 'text', [..],
// {k: ..}) plus the graph of GraphFixture: nodes a, b, relationship r (a to
// b) and path p = (a)-[r]->(b).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "graph/clist.h"
#include "test_support.h"
#include "value/aggregate.h"
#include "value/conversion.h"
#include "value/functions.h"
#include "value/operators.h"
#include "value/value_error.h"

namespace korve {
namespace {

// (a:A:B {name: 'Ann', age: 30})-[r:KNOWS {since: 2020}]->(b {tags: ['x', 'y']}); a lists label A twice.
class GraphFixture {
public:
    // Builds the graph from the inside out: label and property lists, then the entities that take
    // them over, then the container. Nothing is freed here, because the destructor releases it all
    // through graph_.
    GraphFixture() : graph_(clistCreate()) {
        list *labels = listCreate();
        for (const char *l : {"A", "B", "A"}) listAddNodeTail(labels, sdsnew(l));
        // `gone` is a string record without text, which reads as null.
        a_ = cNodeCreate(labels, properties({pkvCreateStr(sdsnew("name"), sdsnew("Ann")),
                                              pkvCreateStr(sdsnew("gone"), nullptr), pkvCreateInt(sdsnew("age"), 30)}),
                         1);
        sds *tags = static_cast<sds *>(zmalloc(2 * sizeof(sds)));
        tags[0] = sdsnew("x"), tags[1] = sdsnew("y");
        // b has no label list at all, so label functions can be tried on a node with null labels
        // as well as on a with three entries.
        b_ = cNodeCreate(nullptr, properties({pkvCreateStrArray(sdsnew("tags"), tags, 2)}), 2);
        r_ = cLinkCreate(sdsnew("KNOWS"), properties({pkvCreateInt(sdsnew("since"), 2020)}), 7);
        // Both nodes join the graph before the relationship that connects them.
        clistAddNode(graph_, a_);
        clistAddNode(graph_, b_);
        clistAddLink(graph_, a_, b_, r_);
    }
    // Releases the nodes, the relationship and their lists along with the container. The memory
    // check in the test would report whatever this missed.
    ~GraphFixture() { clistDeepRelease(graph_); }
    // A copy would hold the same graph_ and release it a second time.
    GraphFixture(const GraphFixture &) = delete;
    GraphFixture &operator=(const GraphFixture &) = delete;

    // The value a fixture name stands for; false when it names nothing.
    bool lookup(const std::string &name, Value &out) const {
        if (name == "a") out = Value::node(a_);
        else if (name == "b") out = Value::node(b_);
        else if (name == "r") out = Value::relationship(r_);
        else if (name == "p") out = Value::path(Path{{a_, b_}, {r_}});
        else return false;
        // Reached by every matched name; out is left untouched when the name is unknown.
        return true;
    }

private:
    // The list takes over the records passed in, so callers create them inline and never free
    // them.
    static list *properties(std::initializer_list<pkv *> kvs) {
        list *l = listCreate();
        for (pkv *kv : kvs) listAddNodeTail(l, kv);
        return l;
    }
    clist *graph_;
    // These point into graph_, which owns what they refer to.
    cNode *a_, *b_;
    cLink *r_;
};

// Reads the literals, calls and expectations of one case line.
class LineParser {
public:
    // Keeps references only, so the line and the fixture must outlive the parser.
    LineParser(const std::string &text, const GraphFixture &graph) : s_(text), graph_(graph) {}

    // The cast matters because isspace is undefined for negative char values, which bytes outside
    // ASCII can be.
    void skipBlanks() {
        while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) at_++;
    }
    // Skips blanks even when the token is absent, but consumes nothing else then, so callers can
    // try one token after another. It compares a plain prefix: "=>" also matches the start of
    // "=>~", and the longer token has to be tried first.
    bool eat(std::string_view token) {
        skipBlanks();
        if (s_.compare(at_, token.size(), token) != 0) return false;
        at_ += token.size();
        return true;
    }
    void expect(std::string_view token) {
        if (!eat(token)) fail("expected '" + std::string(token) + "'");
    }
    bool atEnd() {
        skipBlanks();
        return at_ == s_.size();
    }
    // Dots count as part of a name, so duration.between is one word. A parenthesis or colon ends
    // it.
    std::string word() {
        skipBlanks();
        size_t start = at_;
        while (at_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[at_])) || s_[at_] == '_' || s_[at_] == '.'))
            at_++;
        if (start == at_) fail("expected a name");
        return s_.substr(start, at_ - start);
    }
    std::string rest() {
        skipBlanks();
        return s_.substr(at_);
    }

    // Comma-separated literals up to `close` (consumed).
    List values(char close) {
        List out;
        // The empty list is handled first, because the loop below demands a value before it looks
        // for a comma. For the same reason a trailing comma is an error.
        if (eat(std::string(1, close))) return out;
        do out.push_back(value());
        while (eat(","));
        expect(std::string(1, close));
        return out;
    }

    // Chooses by the first character: brackets, braces, quotes, then digits or a minus sign.
    // Whatever is left is a word, tried as a literal, a fixture name and last a function call.
    // Lists, maps and calls recurse through here, so they nest freely.
    Value value() {
        skipBlanks();
        if (at_ >= s_.size()) fail("expected a value");
        char c = s_[at_];
        // The comma operator steps past the bracket before values starts to read.
        if (c == '[') return at_++, Value::list(values(']'));
        if (c == '{') {
            at_++;
            Map entries;
            if (eat("}")) return Value::map(std::move(entries));
            do {
                std::string key = word();
                expect(":");
                entries.push_back(MapEntry{key, value()});
            } while (eat(","));
            expect("}");
            return Value::map(std::move(entries));
        }
        if (c == '\'') return Value::string(quoted());
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) return number();
        std::string w = word();
        Value v;
        if (w == "null") return Value::null();
        if (w == "true" || w == "false") return Value::boolean(w == "true");
        if (w == "nan") return Value::real(std::nan(""));
        if (w == "inf") return Value::real(INFINITY);
        // Fixture names win over functions, so a function named like one of them could not be
        // called from a case.
        if (graph_.lookup(w, v)) return v;
        if (eat("(")) return callFunction(w, values(')'));  // a nested call: date('2024-01-31')
        fail("unknown name '" + w + "'");
    }

    // Calls the function of that name, found by findFunction.
    Value callFunction(const std::string &name, const List &args) {
        const Function *f = findFunction(name);
        if (!f) fail("unknown function " + name);
        auto n = static_cast<int>(args.size());
        // A count outside the function's range is a mistake in the case, not an error to expect.
        // Checking it here also keeps the function from indexing arguments that are not there.
        if (n < f->minArgs || (f->maxArgs >= 0 && n > f->maxArgs)) fail("wrong number of arguments");
        FunctionContext ctx;
        // Both clocks get the same fixed instant, so functions that read the time give results a
        // case can state.
        ctx.statementEpochNanos = ctx.transactionEpochNanos = STATEMENT_CLOCK;
        return f->call(args, ctx);
    }

    // The statement clock of every call: 2024-02-29T12:34:56.789Z.
    static constexpr int64_t STATEMENT_CLOCK = 1709210096789000000;

    // Throws a runtime_error rather than a KorveError, so runLine does not mistake a malformed
    // line for an expected error; the test reports it as a bad case. Columns count from 1.
    [[noreturn]] void fail(const std::string &why) const {
        throw std::runtime_error(why + " at column " + std::to_string(at_ + 1));
    }

private:
    std::string quoted() {
        std::string out;
        // Starts on the opening quote and steps over it. The loop ends at the closing quote or at
        // the end of the line, which the check after it tells apart.
        for (at_++; at_ < s_.size() && s_[at_] != '\''; at_++) {
            // A backslash that ends the line has no partner and is taken as it stands; the missing
            // quote is reported below.
            if (s_[at_] == '\\' && at_ + 1 < s_.size()) {
                // \n, \r, \t, \\ and \' as in Cypher; any other escape stays as written (regex classes).
                char e = s_[++at_];
                if (e == 'n') out += '\n';
                else if (e == 'r') out += '\r';
                else if (e == 't') out += '\t';
                else if (e == '\\' || e == '\'') out += e;
                else out += std::string{'\\', e};
            } else {
                out += s_[at_];
            }
        }
        if (at_ >= s_.size()) fail("unterminated string");
        at_++;
        return out;
    }

    Value number() {
        // Comes before the digit loop, which would stop at the "i" and leave a lone minus sign.
        if (s_.compare(at_, 4, "-inf") == 0) return at_ += 4, Value::real(-INFINITY);
        size_t start = at_;
        if (s_[at_] == '-') at_++;
        bool real = false;
        // A sign is accepted only right after an e or E, so "1.5e-3" is one number while "1-3"
        // stops after the 1.
        while (at_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[at_])) || std::strchr(".eE", s_[at_]) ||
                                   ((s_[at_] == '-' || s_[at_] == '+') && std::strchr("eE", s_[at_ - 1])))) {
            // Any character but a digit makes the number a float: 1000 is an integer, 1e3 is the
            // float 1000.0.
            real = real || !std::isdigit(static_cast<unsigned char>(s_[at_]));
            at_++;
        }
        std::string text = s_.substr(start, at_ - start);
        // strtod and strtoll set errno on failure but do not clear it on success, so an old value
        // would look like a range error. 9223372036854775808 is one past the largest integer and
        // is refused this way instead of being clamped.
        errno = 0;
        Value v = real ? Value::real(std::strtod(text.c_str(), nullptr))
                       : Value::integer(std::strtoll(text.c_str(), nullptr, 10));
        if (errno) fail("number out of range: " + text);
        return v;
    }

    const std::string &s_;
    const GraphFixture &graph_;
    // The next unread position. It only moves forward; no method goes back over text it has
    // consumed.
    size_t at_ = 0;
};

using Operator = std::function<Value(const List &)>;

// Turns a three-valued result into a Value, so predicates fit the same table as the arithmetic
// operators.
Value tri(Tri t) { return fromTri(t); }

// Maps a name to its operand count and its function. The functions index their list unchecked, so
// the count must be compared before one is called, as call does. A new entry needs the right
// count.
const std::map<std::string, std::pair<size_t, Operator>> &operatorTable() {
    static const std::map<std::string, std::pair<size_t, Operator>> table = {
        {"add", {2, [](const List &a) { return add(a[0], a[1]); }}},
        {"subtract", {2, [](const List &a) { return subtract(a[0], a[1]); }}},
        {"multiply", {2, [](const List &a) { return multiply(a[0], a[1]); }}},
        {"divide", {2, [](const List &a) { return divide(a[0], a[1]); }}},
        {"modulo", {2, [](const List &a) { return modulo(a[0], a[1]); }}},
        {"power", {2, [](const List &a) { return power(a[0], a[1]); }}},
        {"negate", {1, [](const List &a) { return negate(a[0]); }}},
        {"property", {2, [](const List &a) { return property(a[0], a[1].asString()); }}},
        {"index", {2, [](const List &a) { return index(a[0], a[1]); }}},
        {"slice", {3, [](const List &a) { return slice(a[0], a[1], a[2]); }}},
        {"sliceFrom", {2, [](const List &a) { return slice(a[0], a[1], std::nullopt); }}},
        {"sliceTo", {2, [](const List &a) { return slice(a[0], std::nullopt, a[1]); }}},
        {"sliceAll", {1, [](const List &a) { return slice(a[0], std::nullopt, std::nullopt); }}},
        {"in", {2, [](const List &a) { return tri(in(a[0], a[1])); }}},
        {"startsWith", {2, [](const List &a) { return tri(startsWith(a[0], a[1])); }}},
        {"endsWith", {2, [](const List &a) { return tri(endsWith(a[0], a[1])); }}},
        {"contains", {2, [](const List &a) { return tri(contains(a[0], a[1])); }}},
        {"regex", {2, [](const List &a) { return tri(regexMatch(a[0], a[1])); }}},
        {"not", {1, [](const List &a) { return tri(logicalNot(truthOf(a[0]))); }}},
        {"and", {2, [](const List &a) { return tri(logicalAnd(truthOf(a[0]), truthOf(a[1]))); }}},
        {"or", {2, [](const List &a) { return tri(logicalOr(truthOf(a[0]), truthOf(a[1]))); }}},
        {"xor", {2, [](const List &a) { return tri(logicalXor(truthOf(a[0]), truthOf(a[1]))); }}},
    };
    return table;
}

// Same kinds all the way down and equal values; NaN matches NaN.  `close`
// lets floats differ by a relative 1e-9.
bool same(const Value &got, const Value &want, bool close) {
    // Kinds are compared first, so an expected 1 does not accept 1.0, which numeric equality
    // would.
    if (got.kind() != want.kind()) return false;
    switch (got.kind()) {
        case Kind::Float: {
            double x = got.asFloat(), y = want.asFloat();
            // NaN equals nothing, itself included, so it needs its own test before the comparisons
            // below.
            if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
            // The tolerance follows the expected value but never drops below 1e-9: for 2000.0 it
            // is 2e-6, for 0.001 it stays 1e-9.
            if (close) return std::fabs(x - y) <= 1e-9 * std::max(1.0, std::fabs(y));
            return x == y;
        }
        case Kind::List: {
            const List &x = got.asList(), &y = want.asList();
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); i++)
                if (!same(x[i], y[i], close)) return false;
            return true;
        }
        case Kind::Map: {
            const Map &x = got.asMap(), &y = want.asMap();
            // Equal sizes and a match for every wanted key are enough, so the order of entries
            // does not matter.
            if (x.size() != y.size()) return false;
            for (const MapEntry &e : y) {
                const Value *v = got.get(e.key);
                if (!v || !same(*v, e.value, close)) return false;
            }
            return true;
        }
        // Equivalence gives a plain yes or no, also for two nulls, where Cypher's own equality
        // would be unknown.
        default: return equivalent(got, want);
    }
}

// A value as a case line would write it, for failure messages.
std::string show(const Value &v) {
    switch (v.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return v.asBool() ? "true" : "false";
        case Kind::Int:
        // Floats keep a fraction in this text, so a failure that is only about the kind shows as 1
        // against 1.0.
        case Kind::Float: return numberText(v);
        case Kind::String: return "'" + v.asString() + "'";
        case Kind::List: {
            std::string out = "[";
            // out starts as the bracket alone, so its length exceeds 1 only once an element has
            // been written, and the first gets no comma.
            for (const Value &e : v.asList()) out += (out.size() > 1 ? ", " : "") + show(e);
            return out + "]";
        }
        case Kind::Map: {
            std::string out = "{";
            for (const MapEntry &e : v.asMap()) out += (out.size() > 1 ? ", " : "") + e.key + ": " + show(e.value);
            return out + "}";
        }
        case Kind::Node: return "node " + std::to_string(v.asNode()->id);
        case Kind::Relationship: return "relationship " + std::to_string(v.asRelationship()->id);
        case Kind::Path: return "path of " + std::to_string(v.asPath().links.size());
        case Kind::Date:
        case Kind::LocalTime:
        case Kind::Time:
        case Kind::LocalDateTime:
        case Kind::DateTime:
        case Kind::Duration: return std::string(kindName(v)) + " " + toText(v).asString();
    }
    return "?";
}

// Evaluates the call at the start of the line.
Value call(LineParser &p) {
    if (p.eat("aggregate")) {
        std::string name = p.word();
        // Lets a case write the aggregator in any case, while makeAggregator is asked for the
        // lower-case name.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        // word stops at the parenthesis, so the star form is read separately and joined on:
        // "count(*)" becomes the name count(*).
        if (p.eat("(*)")) name += "(*)";
        bool distinct = p.eat("distinct");
        p.expect(":");
        std::unique_ptr<Aggregator> agg = makeAggregator(name, distinct);
        if (!agg) p.fail("unknown aggregator " + name);
        // At least one row is required. For "sum distinct: [1], [1], [2]" add runs three times
        // with one argument each, and the repeated 1 counts once, giving 3.
        do {
            p.expect("[");
            agg->add(p.values(']'));
        } while (p.eat(","));
        return agg->result();
    }
    bool op = p.eat("@");
    std::string name = p.word();
    p.expect("(");
    // All arguments are read before the operator or function runs. An error thrown by that outer
    // call therefore leaves the parser right at the expectation.
    List args = p.values(')');
    if (op) {
        auto it = operatorTable().find(name);
        if (it == operatorTable().end()) p.fail("unknown operator " + name);
        // Guards the unchecked indexing in the table's functions.
        if (args.size() != it->second.first) p.fail("wrong number of operands");
        return it->second.second(args);
    }
    return p.callFunction(name, args);
}

// Runs one line; returns the failure text, empty when it passes.
std::string runLine(const std::string &line, const GraphFixture &graph) {
    LineParser p(line, graph);
    Value got;
    std::string error;
    try {
        // The outcome is kept, not judged, because the expectation that follows on the line has
        // not been read yet. Only a KorveError counts as an outcome; other exceptions pass on to
        // the test.
        got = call(p);
    } catch (const KorveError &e) {
        error = std::string(errorKindName(e.kind)) + " " + e.detail;
        // An error without a message fails the line even where the kind and detail are the
        // expected ones.
        if (e.message.empty()) return "error without a message: " + error;
    }
    if (p.eat("!!")) {
        // The rest of the line is compared as it stands, so blanks after the detail would count.
        std::string want = p.rest();
        if (error.empty()) return "expected " + want + ", got " + show(got);
        return error == want ? "" : "expected " + want + ", got " + error;
    }
    // The longer token has to be tried first; "=>" would match its start and leave the "~" behind.
    bool close = p.eat("=>~");
    if (!close) p.expect("=>");
    // The expectation is read by the same parser as the arguments, so it may itself be a call,
    // such as date('2024-02-29').
    Value want = p.value();
    // Checked before the outcome, so leftover text is reported as a bad case whether or not the
    // values agree.
    if (!p.atEnd()) p.fail("text after the expected value");
    if (!error.empty()) return "expected " + show(want) + ", got " + error;
    return same(got, want, close) ? "" : "expected " + show(want) + ", got " + show(got);
}

// The environment variable wins over the folder fixed at build time, so a moved source tree can
// still be tested.
std::string casesFolder() {
    const char *src = std::getenv("KORVE_SOURCE_DIR");
    return std::string(src ? src : KORVE_DEFAULT_SOURCE_DIR) + "/tests/value/cases";
}

std::vector<std::string> caseFiles() {
    std::vector<std::string> out;
    for (const auto &entry : std::filesystem::directory_iterator(casesFolder()))
        if (entry.path().extension() == ".cases") out.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting gives the tests the same order everywhere.
    std::sort(out.begin(), out.end());
    return out;
}

class ValueCases : public ::testing::TestWithParam<std::string> {};

TEST_P(ValueCases, EveryLine) {
    // Taken before the fixture exists and compared after the inner block has destroyed it, so a
    // leak in any line of the file, error paths included, fails the test.
    korvetest::MemoryBaseline memory;
    {
        GraphFixture graph;
        std::ifstream in(casesFolder() + "/" + GetParam());
        // Fatal, since without the file there is nothing to run.
        ASSERT_TRUE(in) << GetParam();
        std::string line;
        int number = 0, run = 0;
        while (std::getline(in, line)) {
            number++;
            // Blanks before a "#" are allowed, and lines of blanks only are skipped like empty
            // ones.
            size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '#') continue;
            run++;
            std::string failure;
            try {
                // Whatever goes wrong on a line ends up as failure text, so one broken case does
                // not keep the later ones from running.
                failure = runLine(line, graph);
            } catch (const std::exception &e) {
                failure = std::string("bad case: ") + e.what();
            }
            if (!failure.empty()) ADD_FAILURE() << GetParam() << ":" << number << ": " << line << "\n  " << failure;
        }
        // Without this, a file of nothing but comments would pass.
        EXPECT_GT(run, 0) << GetParam() << " holds no case";
    }
    memory.expectBalanced();
}

// GoogleTest allows only letters, digits and underscores in these names, so the extension has to
// go: "lists.cases" becomes "lists". Files must differ before their first dot, or their names
// would clash.
std::string fileName(const ::testing::TestParamInfo<std::string> &info) {
    return info.param.substr(0, info.param.find('.'));
}

// The folder is listed when the tests are registered, so a new .cases file is picked up without a
// rebuild.
INSTANTIATE_TEST_SUITE_P(Value, ValueCases, ::testing::ValuesIn(caseFiles()), fileName);

}  // namespace
}  // namespace korve
