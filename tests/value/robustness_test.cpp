// Every function and operator over every combination of a pool of argument
// kinds: each either gives a value or throws KorveError - never another
// exception, and never undefined behaviour (the tests run under ASan+UBSan).
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "graph/clist.h"
#include "value/aggregate.h"
#include "value/functions.h"
#include "value/operators.h"

namespace korve {
namespace {

// A node, a relationship between it and itself, and a path over it.
struct Graph {
    // The null arguments leave the node without labels and properties and the relationship without
    // a type and properties, so graph functions also meet entities that lack them.
    cNode *n = cNodeCreate(nullptr, nullptr, 1);
    cLink *r = cLinkCreate(nullptr, nullptr, 2);
    Graph() {
        // Both ends are set by hand since no graph container links them here; a function that
        // follows either end arrives at the same node.
        r->hnode = n;
        r->tnode = n;
    }
    ~Graph() {
        // The relationship goes first, while the node it points to still exists.
        cLinkFree(r);
        cNodeFree(n);
    }
};

std::vector<Value> pool(const Graph &g) {
    FunctionContext ctx;
    auto temporal = [&](const char *f, const char *text) { return findFunction(f)->call({Value::string(text)}, ctx); };
    // The values sit at edges. The smallest integer divided or multiplied by -1 overflows,
    // "a\xff\xc3" is not valid UTF-8, "9223372036854775808" is one past the largest integer, and
    // "-1e400" is beyond a double. The graph values are built from g's pointers, so g must outlive
    // the pool.
    return {
        Value::null(), Value::boolean(true), Value::integer(0), Value::integer(-1),
        Value::integer(std::numeric_limits<int64_t>::min()), Value::integer(std::numeric_limits<int64_t>::max()),
        Value::real(1.5), Value::real(-0.0), Value::real(std::nan("")), Value::real(INFINITY), Value::string(""),
        Value::string("a\xff\xc3"), Value::string("HALF_EVEN"), Value::string("9223372036854775808"),
        Value::string("-1e400"), Value::string("0x1p3"), Value::real(1e308), Value::real(5e-324), Value::list({}),
        Value::list({Value::integer(1), Value::string("x"), Value::null()}), Value::map({}),
        Value::map({MapEntry{"k", Value::integer(1)}}), Value::node(g.n), Value::relationship(g.r),
        Value::path(Path{{g.n, g.n}, {g.r}}), temporal("date", "2015-07-21"), temporal("duration", "P1M2DT3S"),
        temporal("datetime", "2015-07-21T21:40:32+01:00"),
    };
}

// Calls `body` for every tuple of `arity` pool values.
void eachTuple(const std::vector<Value> &values, int arity, const std::function<void(const std::vector<Value> &)> &body) {
    // at holds one pool index per argument and counts like an odometer whose first place turns
    // fastest. With 28 values, {27, 0} is followed by {0, 1}. The pool must not be empty, since
    // index 0 is read before any bound is checked.
    std::vector<size_t> at(static_cast<size_t>(arity), 0);
    std::vector<Value> args(static_cast<size_t>(arity));
    while (true) {
        for (size_t i = 0; i < at.size(); i++) args[i] = values[at[i]];
        body(args);
        size_t i = 0;
        while (i < at.size() && ++at[i] == values.size()) at[i++] = 0;
        // Every place has wrapped, so all tuples were seen. For arity 0 this holds at once, after
        // a single call with no arguments.
        if (i == at.size()) return;
    }
}

// Runs f; fails the test on any exception that is not a KorveError.
void onlyKorveErrors(const std::string &what, const std::function<void()> &f) {
    // The order of the handlers matters: a KorveError is an accepted outcome and is swallowed
    // before the general handler can report it. The failure is not fatal, so the remaining tuples
    // still run.
    try {
        f();
    } catch (const KorveError &) {
    } catch (const std::exception &e) {
        ADD_FAILURE() << what << " threw " << e.what();
    }
}

TEST(Robustness, FunctionsGiveAValueOrAKorveError) {
    Graph g;
    std::vector<Value> values = pool(g);
    for (auto table : {scalarFunctions, graphFunctions, temporalFunctions})
        for (const Function &f : table()) {
            // A negative maxArgs means no upper limit. Stopping at three arguments bounds the
            // work: 28 values give 28^3 = 21952 calls at that arity.
            int most = f.maxArgs < 0 ? 3 : std::min(f.maxArgs, 3);
            for (int arity = f.minArgs; arity <= most; arity++)
                eachTuple(values, arity, [&](const std::vector<Value> &args) {
                    // A new context for each call keeps anything a function leaves in it from
                    // reaching the next one.
                    FunctionContext ctx;
                    onlyKorveErrors(f.name, [&] { f.call(args, ctx); });
                });
        }
}

TEST(Robustness, OperatorsAndAggregatorsGiveAValueOrAKorveError) {
    Graph g;
    std::vector<Value> values = pool(g);
    using Binary = Value (*)(const Value &, const Value &);
    // The casts name the exact signature, which also picks the overload where a name has several.
    for (Binary op : {Binary(add), Binary(subtract), Binary(multiply), Binary(divide), Binary(modulo), Binary(power),
                      Binary(index)})
        eachTuple(values, 2, [&](const std::vector<Value> &a) { onlyKorveErrors("operator", [&] { op(a[0], a[1]); }); });
    using Test = Tri (*)(const Value &, const Value &);
    for (Test t : {Test(in), Test(startsWith), Test(endsWith), Test(contains), Test(regexMatch)})
        eachTuple(values, 2, [&](const std::vector<Value> &a) { onlyKorveErrors("predicate", [&] { t(a[0], a[1]); }); });
    // Both bounds are present here, though they may be null values; leaving a bound out is a
    // different call.
    eachTuple(values, 3, [&](const std::vector<Value> &a) { onlyKorveErrors("slice", [&] { slice(a[0], a[1], a[2]); }); });
    eachTuple(values, 1, [&](const std::vector<Value> &a) {
        onlyKorveErrors("negate", [&] { negate(a[0]); });
        onlyKorveErrors("truthOf", [&] { truthOf(a[0]); });
        // property takes its key as a plain string, so only the pool's strings can serve as keys,
        // the empty and the malformed one included.
        for (const Value &key : values)
            if (key.kind() == Kind::String) onlyKorveErrors("property", [&] { property(a[0], key.asString()); });
    });
    for (const char *name : {"count", "sum", "avg", "min", "max", "collect", "percentilecont", "percentiledisc",
                             "stdev", "stdevp"})
        for (bool distinct : {false, true})
            eachTuple(values, 2, [&](const std::vector<Value> &a) {
                // Each pair gets a fresh aggregator and feeds it twice, the second time swapped.
                // The state built from one kind of value thus meets another, such as a string
                // after a number, before result is asked for.
                onlyKorveErrors(name, [&] {
                    auto agg = makeAggregator(name, distinct);
                    agg->add(a);
                    agg->add({a[1], a[0]});
                    agg->result();
                });
            });
}

}  // namespace
}  // namespace korve
