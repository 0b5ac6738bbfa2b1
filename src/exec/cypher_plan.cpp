// Planning a checked Cypher statement into row operators and running it.
// Every variable gets a slot when it is introduced; WITH and RETURN give
// their items new slots and narrow the scope to them.
#include "exec/cypher_plan.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <new>
#include <set>
#include <unordered_map>
#include <utility>

#include "cypher/semantic.h"
#include "cypher/text.h"
#include "exec/cypher_count.h"
#include "exec/cypher_csv.h"
#include "exec/cypher_explain.h"
#include "exec/cypher_limits.h"
#include "exec/cypher_match.h"
#include "exec/cypher_ops.h"
#include "exec/cypher_procedures.h"
#include "exec/cypher_write.h"
#include "graph/graphdb.h"
#include "temporal/codec.h"
#include "value/aggregate.h"
#include "value/operators.h"
#include "value/property.h"
#include "value/text.h"

namespace korve::exec {

namespace {

using cypher::ClauseKind;
using cypher::ExprKind;
using cypher::Expression;
using cypher::Operator;

// The one way this code reports a failure, while planning and while rows are evaluated. It does
// not return, so callers may go on as if their check had passed. The thrown KorveError is caught
// by failureOf, which run and explainStatement wrap around their work. The status is WRON_EXP
// unless the caller gives another.
[[noreturn]] void fail(ErrorKind kind, std::string message, const char *detail = "", int status = WRON_EXP) {
    throw KorveError{kind, std::move(message), status, -1, detail};
}

std::string lower(std::string s) { return lowerCase(s); }

// Converts recursively, so a list of maps becomes a Value of the same nesting. Planning calls this
// once per use of a parameter and keeps the result as a constant, so a plan is tied to the
// parameter values it was made with.
Value fromParam(const ParamValue &p) {
    switch (p.kind) {
        case ParamValue::Null: return Value::null();
        case ParamValue::Bool: return Value::boolean(p.boolean);
        case ParamValue::Int: return Value::integer(p.integer);
        case ParamValue::Float: return Value::real(p.number);
        case ParamValue::String:
        // Text and bytes both become a string Value, so a query cannot tell which of the two was
        // sent.
        case ParamValue::Bytes: return Value::string(p.text);
        case ParamValue::List: {
            List items;
            for (const ParamValue &e : p.items) items.push_back(fromParam(e));
            return Value::list(std::move(items));
        }
        case ParamValue::Map: {
            Map m;
            // Keys and items are parallel vectors. The loop ends with the shorter one, so a
            // surplus key or item is dropped instead of being read out of bounds.
            for (size_t i = 0; i < p.items.size() && i < p.keys.size(); i++)
                m.push_back({p.keys[i], fromParam(p.items[i])});
            return Value::map(std::move(m));
        }
        case ParamValue::Temporal: {
            std::string_view bytes(p.text);
            return Value::temporal(temporal::decode(bytes));  // checked when the request was decoded
        }
    }
    return Value::null();
}

// Whether a projection item (nullptr: a variable of RETURN *) aggregates.
bool containsAggregate(const Expression *e) { return e && cypher::containsAggregate(*e); }

// One link of a comparison chain. Equality has its own three-valued functions and leaves early.
// The four orderings share one compare call, whose Null becomes Null and whose Unordered (two
// values without an order between them) becomes False whichever ordering was asked for.
Tri chainLink(Operator op, const Value &a, const Value &b) {
    if (op == Operator::Equal) return equals(a, b);
    if (op == Operator::NotEqual) return logicalNot(equals(a, b));
    Cmp c = compare(a, b);
    if (c == Cmp::Null) return Tri::Null;
    if (c == Cmp::Unordered) return Tri::False;
    bool r = false;
    switch (op) {
        case Operator::Less: r = c == Cmp::Less; break;
        // Testing for not Greater is enough only because Null and Unordered have already returned
        // above. For 3 <= 3 compare gives neither Less nor Greater, so r is true; the same
        // reasoning holds for GreaterEqual.
        case Operator::LessEqual: r = c != Cmp::Greater; break;
        case Operator::Greater: r = c == Cmp::Greater; break;
        case Operator::GreaterEqual: r = c != Cmp::Less; break;
        default: break;
    }
    return r ? Tri::True : Tri::False;
}

Dir dirOf(cypher::Direction d) {
    switch (d) {
        case cypher::Direction::Outgoing: return Dir::Out;
        case cypher::Direction::Incoming: return Dir::In;
        case cypher::Direction::Both: return Dir::Both;
    }
    return Dir::Both;
}

using Scope = std::unordered_map<std::string, int>;

// Where the aggregating calls of a RETURN or WITH item go while it compiles.
struct AggregateSink {
    // Points at a vector local to projection, which appends to it while items and ORDER BY compile
    // and then moves it into the Aggregate operator. The compiled expressions keep a slot number,
    // not this pointer, so nothing refers to the sink once the projection is planned.
    std::vector<AggregateCall> *calls;
    // The scope before the projection. Arguments of aggregates are resolved in it even when the
    // call stands in ORDER BY, because they are computed from the rows that enter the grouping and
    // not from the projected items.
    const Scope *inputScope;
};

// Plans one single query. Slot numbers, the scope and the flags below belong to that query alone,
// so planStatement makes a fresh Planner for each part of a UNION. Planning goes clause by clause:
// each clause wraps the operator made so far, and expressions are compiled into closures that read
// slots by number.
class Planner {
public:
    // describing: EXPLAIN or PROFILE, the operators get their lines;
    // profiling: PROFILE, every operator is measured.  A plain run spends
    // nothing on either.
    Planner(const ParamMap *params, const ProcedureTable *procedures, bool describing = false, bool profiling = false)
        : params_(params), procedures_(procedures), describing_(describing || profiling), profiling_(profiling) {}

    // The operators of one single query; its result columns and their slots.
    OpPtr plan(const cypher::SingleQuery &q, std::vector<std::string> &columns, std::vector<int> &slots) {
        // An empty row handed out once gives the first clause exactly one row to work on, so a
        // leading CREATE runs once and a leading MATCH has something to start from.
        auto once = std::make_shared<Row>();
        OpPtr op = makeArgument(once);
        Scope scope;
        standalone_ = q.clauses.size() == 1 && q.clauses[0].kind == ClauseKind::Call;
        // These two cover only the clauses since the last Eager, unlike wrote_, which stays set
        // for the rest of the query.
        bool read = false, written = false;
        for (const cypher::Clause &c : q.clauses) {
            bool writes = c.kind == ClauseKind::Create || c.kind == ClauseKind::Merge || c.kind == ClauseKind::Set ||
                          c.kind == ClauseKind::Remove || c.kind == ClauseKind::Delete;
            bool reads = c.kind == ClauseKind::Match || c.kind == ClauseKind::Merge;
            // Writes must not change what the reads before them still
            // have to find, and reads after writes see all of them.
            if ((writes && read) || (reads && written)) {
                // In MATCH (n) CREATE (m), read is set when CREATE arrives, so all matches are
                // collected before the first node is made. Two CREATE clauses in a row need no
                // barrier. MERGE both reads and writes, so it gets one after any earlier read or
                // write. The flags start afresh because the barrier separates all that came
                // before.
                op = named(makeEager(std::move(op)), "Eager");
                read = written = false;
            }
            read = read || reads;
            written = written || writes;
            wrote_ = wrote_ || writes;
            op = clause(std::move(op), c, scope, columns, slots);
        }
        // A count the index may give without the rows.
        if (std::optional<CountShape> shape = countShape(q)) {
            // The seek values are compiled with an empty scope, as there is no row to take
            // variables from. A term that reads a variable would be refused here as undefined.
            std::vector<Seek> seeks;
            for (const SeekTerm &t : shape->terms)
                seeks.push_back({t.op, t.key, compile(*t.value, Scope{}), describing_ ? cypher::expressionText(*t.value) : ""});
            // Done last, because the ordinary plan goes in as the child and slots must already
            // have been filled by RETURN: slots.at(0) is the slot of the first result column,
            // where the count belongs.
            op = named(makeIndexCount(std::move(op), std::move(shape->label), std::move(seeks), slots.at(0)),
                       "NodeIndexCount", [&] { return q.clauses[0].pattern[0].nodes[0].variable; });
        }
        return op;
    }

private:
    // Numbers rise from 0 and are not given out twice by one Planner, not even after WITH has
    // narrowed the scope. That is why a list variable or an element of an EXISTS pattern can live
    // in a copy of the outer row without overwriting a value still needed there.
    int newSlot() { return next_++; }

    // op with the line EXPLAIN shows for it (details() gives what it works
    // with, asked only when describing); measured under PROFILE.
    template <class Details>
    OpPtr named(OpPtr op, const char *name, Details details) {
        // The line is set on the operator itself, before measured may wrap it. details runs at
        // once, so it may capture locals by reference. It runs after the operator was built,
        // though, so it must not read anything that was moved into that operator.
        if (describing_) op->line = {name, details(), std::nullopt};
        return measured(std::move(op));
    }
    OpPtr named(OpPtr op, const char *name) {
        return named(std::move(op), name, [] { return std::string(); });
    }
    // A measured operator that shows no line of its own (a pattern match,
    // whose steps are its lines).
    OpPtr measured(OpPtr op) { return profiling_ ? makeProfiled(std::move(op)) : std::move(op); }

    // ---- expressions ----------------------------------------------------

    Eval compile(const Expression &e, const Scope &scope, const AggregateSink *agg = nullptr) {
        // Walks the expression once while planning and returns a closure made of the closures of
        // its parts. They hold copies and not references to e, so evaluation does not go back to
        // the syntax tree. Passing the sink down lets an aggregate inside a larger expression, as
        // in count(n) + 1, reach the projection that collects it.
        auto sub = [&](const std::unique_ptr<Expression> &x) { return compile(*x, scope, agg); };
        switch (e.kind) {
            case ExprKind::Null: return [](const Row &, Context &) { return Value::null(); };
            case ExprKind::Boolean: return constant(Value::boolean(e.boolean));
            case ExprKind::Integer:
                // Refused while planning, so the statement fails even when the literal stands in a
                // CASE branch that would not be taken.
                if (e.overflow) fail(ErrorKind::Syntax, "integer literal too large", "IntegerOverflow", SYNTAX_ERR);
                return constant(Value::integer(e.integer));
            case ExprKind::Float: return constant(Value::real(e.number));
            case ExprKind::String: return constant(Value::string(e.text));
            case ExprKind::List: {
                std::vector<Eval> items;
                for (const auto &i : e.items) items.push_back(sub(i));
                return [items](const Row &r, Context &c) {
                    List out;
                    out.reserve(items.size());
                    for (const Eval &i : items) out.push_back(i(r, c));
                    return Value::list(std::move(out));
                };
            }
            case ExprKind::Map: {
                std::vector<std::pair<std::string, Eval>> entries;
                for (const auto &m : e.entries) entries.emplace_back(m.key, sub(m.value));
                return [entries](const Row &r, Context &c) {
                    Map out;
                    for (const auto &[k, v] : entries) out.push_back({k, v(r, c)});
                    return Value::map(std::move(out));
                };
            }
            case ExprKind::Parameter: {
                // Without a parameter map the iterator is only a placeholder; the next test looks
                // at params_ first and so does not compare it. A parameter that is present with a
                // null value passes and becomes the constant null. Only an absent one is an error.
                auto it = params_ ? params_->find(e.text) : ParamMap::const_iterator();
                if (!params_ || it == params_->end())
                    fail(ErrorKind::ParameterMissing, "the parameter $" + e.text + " has no value", "MissingParameter",
                         UNDEFINED_VAR_ERR);
                return constant(fromParam(it->second));
            }
            case ExprKind::Variable: {
                // The name is resolved here, once. At run time only the slot number is left, so a
                // missing variable is a planning failure and not one that depends on the rows.
                int slot = lookup(scope, e.text);
                return [slot](const Row &r, Context &) { return slotOf(r, slot); };
            }
            case ExprKind::Property: {
                Eval object = sub(e.subject);
                std::string key = e.text;
                return [object, key](const Row &r, Context &c) { return property(object(r, c), key); };
            }
            case ExprKind::Index: {
                Eval object = sub(e.subject), at = sub(e.lhs);
                return [object, at](const Row &r, Context &c) { return index(object(r, c), at(r, c)); };
            }
            case ExprKind::Slice: {
                // A bound left out is open; one that evaluates to null makes the slice null.
                Eval object = sub(e.subject);
                Eval from = e.lhs ? sub(e.lhs) : nullptr, to = e.rhs ? sub(e.rhs) : nullptr;
                return [object, from, to](const Row &r, Context &c) {
                    // Two kinds of absence are kept apart: an empty closure gives nullopt, a bound
                    // that evaluates to null gives an optional holding null. For list[1..] from
                    // holds 1 and to is nullopt.
                    auto bound = [&](const Eval &b) { return b ? std::optional<Value>(b(r, c)) : std::nullopt; };
                    return slice(object(r, c), bound(from), bound(to));
                };
            }
            case ExprKind::Unary: return unary(e.op, sub(e.lhs));
            case ExprKind::Binary: return binary(e.op, sub(e.lhs), sub(e.rhs));
            case ExprKind::Comparison: {
                std::vector<Eval> items;
                for (const auto &i : e.items) items.push_back(sub(i));
                std::vector<Operator> ops = e.ops;
                return [items, ops](const Row &r, Context &c) {
                    // For 1 < x < 10 there are three items and two operators, so items must be one
                    // longer than ops. With x = 12 the links give True and False, and the chain is
                    // False. Each operand is evaluated once and moves from right to left for the
                    // next link. The loop does not stop early, so an error in a later operand is
                    // raised even after a False.
                    Tri result = Tri::True;
                    Value left = items[0](r, c);
                    for (size_t i = 0; i < ops.size(); i++) {
                        Value right = items[i + 1](r, c);
                        result = logicalAnd(result, chainLink(ops[i], left, right));
                        left = std::move(right);
                    }
                    return fromTri(result);
                };
            }
            case ExprKind::IsNull:
            case ExprKind::IsNotNull: {
                Eval v = sub(e.lhs);
                bool want = e.kind == ExprKind::IsNull;
                return [v, want](const Row &r, Context &c) { return Value::boolean(v(r, c).isNull() == want); };
            }
            case ExprKind::HasLabels: {
                Eval v = sub(e.lhs);
                std::vector<std::string> labels = e.labels;
                return [v, labels](const Row &r, Context &c) {
                    Value n = v(r, c);
                    // A null, as an unmatched OPTIONAL MATCH leaves behind, gives null instead of
                    // a type error. Only a value that is neither null nor a node is refused.
                    if (n.isNull()) return Value::null();
                    if (n.kind() != Kind::Node) fail(ErrorKind::Type, "labels can only be tested on nodes", "InvalidArgumentType");
                    return Value::boolean(hasLabels(n.asNode(), labels));
                };
            }
            case ExprKind::Case: return caseOf(e, scope, agg);
            case ExprKind::CountStar:
            case ExprKind::FunctionCall:
                // Tested before the function lookup in call, because an aggregate is not evaluated
                // for a row: it is handed to the sink, and this place in the expression only reads
                // the finished result.
                if (cypher::isAggregate(e)) return aggregate(e, agg);
                return call(e, scope, agg);
            case ExprKind::ListComprehension:
            case ExprKind::Quantifier:
            case ExprKind::Reduce: return iteration(e, scope, agg);
            case ExprKind::PatternComprehension:
            case ExprKind::PatternPredicate:
            // No sink is passed, so an aggregate written directly inside a pattern's properties or
            // its WHERE is refused. A RETURN or WITH within an EXISTS query sets up a sink of its
            // own.
            case ExprKind::Exists: return patternExpression(e, scope);
            case ExprKind::MapProjection: return mapProjection(e, scope, agg);
        }
        fail(ErrorKind::Semantic, "this expression is not supported", "", NOT_SUPPORT);
    }

    static Eval constant(Value v) {
        return [v](const Row &, Context &) { return v; };
    }

    // The value of an expression made only of literals and parameters (as
    // compile would produce it), or nothing for any other.  Run after
    // compile, which has refused what cannot be evaluated.
    std::optional<Value> literalValue(const Expression &e) const {
        switch (e.kind) {
            case ExprKind::Null: return Value::null();
            case ExprKind::Boolean: return Value::boolean(e.boolean);
            case ExprKind::Integer: return Value::integer(e.integer);
            case ExprKind::Float: return Value::real(e.number);
            case ExprKind::String: return Value::string(e.text);
            // Relies on compile having run first on the same expression: it has thrown for a
            // missing map or a missing name. Called the other way round, this would follow a null
            // pointer or throw out_of_range.
            case ExprKind::Parameter: return fromParam(params_->at(e.text));
            case ExprKind::List: {
                List out;
                for (const auto &i : e.items) {
                    std::optional<Value> v = literalValue(*i);
                    // One part that is not fixed makes the whole value not fixed: [1, $p] gives a
                    // list, while [1, n.x] gives nothing, even though its first element is known.
                    if (!v) return std::nullopt;
                    out.push_back(std::move(*v));
                }
                return Value::list(std::move(out));
            }
            case ExprKind::Map: {
                Map out;
                for (const auto &m : e.entries) {
                    std::optional<Value> v = literalValue(*m.value);
                    if (!v) return std::nullopt;
                    out.push_back({m.key, std::move(*v)});
                }
                return Value::map(std::move(out));
            }
            // Operators are not folded, so 1 + 1 counts as not literal although it reads no
            // variable. Callers then have only the compiled form to work with.
            default: return std::nullopt;
        }
    }

    // Throws when the name is unknown, so the returned slot needs no check. Since WITH replaces
    // the scope, a variable it did not carry on is unknown here, even though its old slot may
    // still hold a value in the rows.
    static int lookup(const Scope &scope, const std::string &name) {
        auto it = scope.find(name);
        if (it == scope.end())
            fail(ErrorKind::Semantic, "variable `" + name + "` not defined", "UndefinedVariable", UNDEFINED_VAR_ERR);
        return it->second;
    }

    static Eval unary(Operator op, Eval v) {
        switch (op) {
            case Operator::Minus: return [v](const Row &r, Context &c) { return negate(v(r, c)); };
            case Operator::Not: return [v](const Row &r, Context &c) { return fromTri(logicalNot(truthOf(v(r, c)))); };
            default:
                // Reached for unary plus, and for any operator other than the two above. It
                // changes nothing and exists for the type check: numbers and null pass through,
                // anything else is an error.
                return [v](const Row &r, Context &c) {
                    Value x = v(r, c);
                    if (!x.isNull() && !x.isNumber()) fail(ErrorKind::Type, "unary + needs a number", "InvalidArgumentType");
                    return x;
                };
        }
    }

    // Sorts the operators into three groups by the signature of the function that does the work:
    // value operators give a Value, tests give a Tri, connectives take two Tri. Only a plain
    // function pointer is captured, chosen once while planning.
    static Eval binary(Operator op, Eval a, Eval b) {
        using F = Value (*)(const Value &, const Value &);
        F arithmetic = nullptr;
        switch (op) {
            case Operator::Add: arithmetic = add; break;
            case Operator::Subtract: arithmetic = subtract; break;
            case Operator::Multiply: arithmetic = multiply; break;
            case Operator::Divide: arithmetic = divide; break;
            case Operator::Modulo: arithmetic = modulo; break;
            case Operator::Power: arithmetic = power; break;
            default: break;
        }
        if (arithmetic) return [a, b, arithmetic](const Row &r, Context &c) { return arithmetic(a(r, c), b(r, c)); };
        using T = Tri (*)(const Value &, const Value &);
        T test = nullptr;
        switch (op) {
            case Operator::In: test = in; break;
            case Operator::StartsWith: test = startsWith; break;
            case Operator::EndsWith: test = endsWith; break;
            case Operator::Contains: test = contains; break;
            case Operator::Regex: test = regexMatch; break;
            default: break;
        }
        if (test) return [a, b, test](const Row &r, Context &c) { return fromTri(test(a(r, c), b(r, c))); };
        using L = Tri (*)(Tri, Tri);
        // What neither switch recognised is taken to be a connective, with xor as the last resort.
        // A new binary operator therefore has to be entered in one of the switches above, or it
        // would be evaluated as xor.
        L logic = op == Operator::And ? logicalAnd : op == Operator::Or ? logicalOr : logicalXor;
        return [a, b, logic](const Row &r, Context &c) {
            // Both sides are evaluated, the left one first, even when it already decides the
            // result. An error on the right is thus raised in false AND <right> as well.
            Tri x = truthOf(a(r, c));
            return fromTri(logic(x, truthOf(b(r, c))));
        };
    }

    Eval caseOf(const Expression &e, const Scope &scope, const AggregateSink *agg) {
        // An empty closure marks the form without a subject, CASE WHEN condition THEN, and the
        // evaluation below tests for it. A missing ELSE becomes the constant null, so otherwise
        // can be called without a check.
        Eval subject = e.subject ? compile(*e.subject, scope, agg) : Eval();
        std::vector<std::pair<Eval, Eval>> alts;
        for (const auto &a : e.alternatives) alts.emplace_back(compile(*a.when, scope, agg), compile(*a.then, scope, agg));
        Eval otherwise = e.rhs ? compile(*e.rhs, scope, agg) : constant(Value::null());
        return [subject, alts, otherwise](const Row &r, Context &c) {
            Value s = subject ? subject(r, c) : Value();
            for (const auto &[when, then] : alts) {
                Value w = when(r, c);
                // With a subject, only a definite True of equals is a hit, so a comparison that
                // comes out as Null moves on to the next alternative. Without one, WHEN must give
                // the boolean true; null and values of other kinds are no hit and no error.
                // Alternatives after the first hit are not evaluated.
                bool hit = subject ? equals(s, w) == Tri::True : (w.kind() == Kind::Bool && w.asBool());
                if (hit) return then(r, c);
            }
            return otherwise(r, c);
        };
    }

    Eval aggregate(const Expression &e, const AggregateSink *agg) {
        if (!agg)
            fail(ErrorKind::Semantic, "aggregation is not allowed here", "InvalidAggregation", WRON_EXP);
        AggregateCall callInfo;
        // The call's result gets a slot of its own, apart from the item's. For MATCH (n) RETURN
        // count(n) + 1 AS c, n has slot 0, c has slot 1 and the call has slot 2: the Aggregate
        // operator fills 2, and the projection after it stores the value of slot 2 plus 1 in slot
        // 1.
        callInfo.slot = newSlot();
        callInfo.name = e.kind == ExprKind::CountStar ? "count(*)" : lower(e.text);
        callInfo.distinct = e.distinct;
        // Compiled without a sink, so an aggregate inside an aggregate, as sum(count(n)), ends in
        // the failure above.
        for (const auto &a : e.items) callInfo.args.push_back(compile(*a, *agg->inputScope));
        int slot = callInfo.slot;
        agg->calls->push_back(std::move(callInfo));
        return [slot](const Row &r, Context &) { return slotOf(r, slot); };
    }

    Eval call(const Expression &e, const Scope &scope, const AggregateSink *agg) {
        // exists() of a pattern is the pattern's own test.
        if (e.items.size() == 1 && e.items[0]->kind == ExprKind::PatternPredicate && lower(e.text) == "exists")
            return compile(*e.items[0], scope, agg);
        const Function *f = findFunction(e.text);
        if (!f) fail(ErrorKind::Semantic, "unknown function '" + e.text + "'", "UnknownFunction", WRON_EXP);
        int n = static_cast<int>(e.items.size());
        // A negative maxArgs means there is no upper bound. As the number is checked while
        // planning, a function that is called has a number of values within its own limits.
        if (n < f->minArgs || (f->maxArgs >= 0 && n > f->maxArgs))
            fail(ErrorKind::Semantic, "wrong number of arguments for " + e.text, "InvalidNumberOfArguments", WRON_EXP);
        std::vector<Eval> args;
        for (const auto &a : e.items) args.push_back(compile(*a, scope, agg));
        return [f, args](const Row &r, Context &c) {
            // The arguments are evaluated in order and all handed over, nulls included; what a
            // null means is left to the function. The captured pointer f must stay valid for as
            // long as the plan does.
            std::vector<Value> values;
            values.reserve(args.size());
            for (const Eval &a : args) values.push_back(a(r, c));
            return f->call(values, c.functions);
        };
    }

    // List comprehensions, quantifiers and reduce: a variable per element.
    Eval iteration(const Expression &e, const Scope &scope, const AggregateSink *agg) {
        // The list and the start value of reduce are compiled in the outer scope and with the
        // sink, the condition and the body in the inner scope without it. So size([x IN collect(n)
        // | x]) can aggregate in its list, but an aggregate in the part evaluated per element is
        // refused.
        Eval list = compile(*e.lhs, scope, agg);
        // A copy, so the element variable hides an outer variable of the same name only within
        // this expression and is gone after it.
        Scope inner = scope;
        int var = newSlot();
        inner[e.variable] = var;
        int acc = -1;
        Eval init;
        if (e.kind == ExprKind::Reduce) {
            init = compile(*e.rhs, scope, agg);
            acc = newSlot();
            inner[e.accumulator] = acc;
        }
        Eval where = e.where ? compile(*e.where, inner) : Eval();
        Eval body;
        if (e.kind == ExprKind::ListComprehension && e.rhs) body = compile(*e.rhs, inner);
        if (e.kind == ExprKind::Reduce) body = compile(*e.items[0], inner);
        ExprKind kind = e.kind;
        cypher::QuantifierKind q = e.quantifier;
        return [=](const Row &r, Context &c) {
            Value l = list(r, c);
            if (l.isNull()) return Value::null();
            if (l.kind() != Kind::List) fail(ErrorKind::Type, "expected a list", "InvalidArgumentType");
            // The incoming row is const and belongs to the caller. The element and the accumulator
            // are written to this copy, which is made once per evaluation and reused for all
            // elements.
            Row row = r;
            if (kind == ExprKind::Reduce) {
                setSlot(row, acc, init(r, c));
                for (const Value &x : l.asList()) {
                    checkLimits(c);
                    setSlot(row, var, x);
                    // The body is evaluated with the old accumulator and then replaces it. For
                    // reduce(t = 0, x IN [1, 2, 3] | t + x) the slot goes 0, 1, 3, 6. An empty
                    // list gives the start value.
                    setSlot(row, acc, body(row, c));
                }
                return slotOf(row, acc);
            }
            List out;
            HeldBytes held;  // of out, while it grows
            size_t trues = 0, nulls = 0;
            for (const Value &x : l.asList()) {
                checkLimits(c);
                setSlot(row, var, x);
                // A missing condition counts as True, so a comprehension without WHERE keeps each
                // element. Where there is one, an element for which it is null is dropped from a
                // comprehension but counted apart for a quantifier.
                Tri t = where ? truthOf(where(row, c)) : Tri::True;
                if (kind == ExprKind::ListComprehension) {
                    if (t == Tri::True) {
                        out.push_back(body ? body(row, c) : x);
                        held.add(c, valueBytes(out.back()));
                    }
                    continue;
                }
                trues += t == Tri::True;
                nulls += t == Tri::Null;
            }
            if (kind == ExprKind::ListComprehension) return Value::list(std::move(out));
            // The answer comes from three counts after the whole list was seen. For x > 2 over [1,
            // null, 5] there is one of each: all is false, any is true, none is false, and single
            // is null, because the unknown element might be a second hit. For an empty list all
            // and none are true, any and single are false.
            size_t total = l.asList().size(), falses = total - trues - nulls;
            switch (q) {
                case cypher::QuantifierKind::All:
                    return falses ? Value::boolean(false) : nulls ? Value::null() : Value::boolean(true);
                case cypher::QuantifierKind::Any:
                    return trues ? Value::boolean(true) : nulls ? Value::null() : Value::boolean(false);
                case cypher::QuantifierKind::None:
                    return trues ? Value::boolean(false) : nulls ? Value::null() : Value::boolean(true);
                case cypher::QuantifierKind::Single:
                    if (trues > 1) return Value::boolean(false);
                    return nulls ? Value::null() : Value::boolean(trues == 1);
            }
            return Value::null();
        };
    }

    // Pattern predicates, EXISTS and pattern comprehensions: the pattern
    // matched from the current row.
    Eval patternExpression(const Expression &e, const Scope &scope) {
        if (e.subquery) return existsSubquery(*e.subquery, scope);
        // The link between the closure and the operator tree: each evaluation stores the current
        // row here and the argument operator hands it to the pattern. The closure must be copyable
        // while an OpPtr is not, hence the shared pointers; copies of the closure work on the same
        // operators.
        auto argument = std::make_shared<Row>();
        // Variables that first appear in the pattern are added to this copy only, so the rest of
        // the query does not see them.
        Scope inner = scope;
        std::vector<int> introduced;
        std::string pathVariable = e.kind == ExprKind::PatternComprehension ? e.pathVariable : std::string();
        OpPtr op = match(makeArgument(argument), e.pattern, inner, introduced, pathVariable);
        if (e.where) op = makeFilter(std::move(op), compile(*e.where, inner));
        std::shared_ptr<Op> shared(std::move(op));
        if (e.kind != ExprKind::PatternComprehension)
            return [shared, argument](const Row &r, Context &c) {
                *argument = r;
                // Comes after the row was stored and before the first pull. The previous
                // evaluation may have stopped at its first match, and without the reset the
                // pattern would continue from there with the old row.
                shared->reset();
                Row out;
                // One pull answers the question, so the remaining matches are not looked for.
                return Value::boolean(shared->next(out, c));
            };
        Eval body = e.rhs ? compile(*e.rhs, inner) : Eval();
        int pathSlot = pathVariable.empty() ? -1 : inner[pathVariable];
        return [shared, argument, body, pathSlot](const Row &r, Context &c) {
            *argument = r;
            shared->reset();
            Row out;
            List items;
            HeldBytes held;  // of items, while it grows
            while (shared->next(out, c)) {
                // Without a body the element is the matched path itself. Its slot was entered in
                // the inner scope by partSteps, which received the name as extraPath.
                items.push_back(body ? body(out, c) : slotOf(out, pathSlot));
                held.add(c, valueBytes(items.back()));
            }
            return Value::list(std::move(items));
        };
    }

    // EXISTS { query }: whether the query, run from the current row (its
    // variables in scope), yields a row - in any branch of a UNION.
    Eval existsSubquery(const cypher::Statement &query, const Scope &scope) {
        struct Branch {
            std::shared_ptr<Row> argument;
            std::shared_ptr<Op> op;
        };
        // Each branch has its own argument row and its own copy of the scope, so the branches do
        // not see each other's variables. Clauses are planned one after another without the Eager
        // and index count steps of plan. Columns and slots are collected only because clause asks
        // for them, and are dropped.
        std::vector<Branch> branches;
        for (const cypher::SingleQuery &q : query.queries) {
            Branch b{std::make_shared<Row>(), nullptr};
            Scope inner = scope;
            std::vector<std::string> columns;
            std::vector<int> slots;
            OpPtr op = makeArgument(b.argument);
            for (const cypher::Clause &c : q.clauses) op = clause(std::move(op), c, inner, columns, slots);
            b.op = std::move(op);
            branches.push_back(std::move(b));
        }
        return [branches](const Row &r, Context &c) {
            for (const Branch &b : branches) {
                *b.argument = r;
                b.op->reset();
                Row out;
                // Stops at the first row of the first branch that has one, and later branches are
                // not run. Since only existence counts, duplicates between the branches do not
                // matter.
                if (b.op->next(out, c)) return Value::boolean(true);
            }
            return Value::boolean(false);
        };
    }

    Eval mapProjection(const Expression &e, const Scope &scope, const AggregateSink *agg) {
        int subject = lookup(scope, e.text);
        struct Item {
            cypher::MapProjectionItem::Kind kind;
            std::string key;
            Eval value;
        };
        std::vector<Item> items;
        for (const auto &p : e.projections) {
            // The closure stays empty for the property and all-properties kinds, which read from
            // the subject when evaluated. Only the default case below calls it, for the literal
            // and variable kinds, where it is set.
            Item item{p.kind, p.key, {}};
            if (p.kind == cypher::MapProjectionItem::Kind::Literal) item.value = compile(*p.value, scope, agg);
            if (p.kind == cypher::MapProjectionItem::Kind::Variable) {
                int slot = lookup(scope, p.key);
                item.value = [slot](const Row &r, Context &) { return slotOf(r, slot); };
            }
            items.push_back(std::move(item));
        }
        return [subject, items](const Row &r, Context &c) {
            const Value &v = slotOf(r, subject);
            if (v.isNull()) return Value::null();
            Map out;
            for (const Item &i : items) {
                switch (i.kind) {
                    case cypher::MapProjectionItem::Kind::Property: out.push_back({i.key, property(v, i.key)}); break;
                    case cypher::MapProjectionItem::Kind::AllProperties: {
                        // Goes through the same function a query can call, so both list the same
                        // properties. The lookup's result is used unchecked, so properties must
                        // stay in the function table. The entries are appended at this item's
                        // position, before those of the items written after it.
                        Value all = findFunction("properties")->call({v}, c.functions);
                        for (const MapEntry &m : all.asMap()) out.push_back(m);
                        break;
                    }
                    default: out.push_back({i.key, i.value(r, c)}); break;
                }
            }
            return Value::map(std::move(out));
        };
    }

    // ---- patterns -------------------------------------------------------

    // The element's slot: the bound one, or a new one that the scope gains
    // when the element is named.
    int elementSlot(const std::string &name, Scope &scope, std::vector<int> &introduced, bool &bound) {
        // An unnamed element gets a new slot each time and does not enter the scope. A name seen
        // for the second time gives the first slot with bound set: in (a)-->(a) the second node
        // must be the one already found. New slots are also noted in introduced, from which
        // OPTIONAL MATCH learns what to set to null.
        bound = false;
        if (!name.empty()) {
            auto it = scope.find(name);
            if (it != scope.end()) {
                bound = true;
                return it->second;
            }
        }
        int slot = newSlot();
        if (!name.empty()) scope[name] = slot;
        introduced.push_back(slot);
        return slot;
    }

    // The index seeks that may start node pattern np: its restrictions whose
    // value reads only what was bound before the pattern.
    std::vector<Seek> seeks(const cypher::NodePattern &np, const Expression *where, const Scope &before,
                            const Scope &scope) {
        // Tested against the scope from before the pattern, because a seek gives the pattern's
        // starting nodes before anything else in it is matched. In MATCH (a)-->(b {k: a.k}) the
        // value for b depends on a, which is not yet there when a search would start at b.
        auto known = [&](const std::string &name) { return before.count(name) > 0; };
        std::vector<Seek> out;
        for (const SeekTerm &t : seekTerms(np, where, [&](const Expression &e) { return seekValueUsable(e, known); }))
            out.push_back({t.op, t.key, compile(*t.value, scope), describing_ ? cypher::expressionText(*t.value) : ""});
        return out;
    }

    std::vector<PartStep> partSteps(const cypher::Pattern &pattern, Scope &scope, std::vector<int> &introduced,
                                    const std::string &extraPath = {}, const Expression *where = nullptr) {
        // Copied before the loop, since elementSlot adds to scope with each new element, and seeks
        // needs to know which names existed earlier.
        const Scope before = scope;
        std::vector<PartStep> parts;
        for (const cypher::PatternPart &part : pattern) {
            PartStep ps;
            if (describing_) ps.text = cypher::patternText(part);
            for (size_t i = 0; i < part.nodes.size(); i++) {
                const cypher::NodePattern &np = part.nodes[i];
                NodeStep n;
                n.labels = np.labels;
                n.variable = np.variable;
                if (describing_) n.text = cypher::nodeText(np);
                if (np.properties) {
                    // Compiled before the element gets its slot, so a new element cannot refer to
                    // itself in its own properties: for an n not bound before, (n {x: n.y}) fails
                    // in lookup.
                    n.properties = compile(*np.properties, scope);
                    n.fixedProperties = literalValue(*np.properties);
                }
                n.slot = elementSlot(np.variable, scope, introduced, n.bound);
                // Seeks are collected only for the nodes at the ends. In a part with four nodes
                // these are i = 0 and i = 3; the two in between get none. For a shortest path
                // search only the first node counts.
                bool start = i == 0 || (i + 1 == part.nodes.size() && part.search != cypher::PathSearch::None);
                // A bound node is already given by the row and needs no search, and a node without
                // a label gets no seeks either.
                if (start && !n.bound && !n.labels.empty()) n.seeks = seeks(np, where, before, scope);
                ps.nodes.push_back(std::move(n));
                // There is one relationship fewer than there are nodes, so the last node ends its
                // round here. With three nodes, relationships 0 and 1 are read and i = 2 stops.
                if (i >= part.relationships.size()) continue;
                const cypher::RelationshipPattern &rp = part.relationships[i];
                RelStep r;
                r.types = rp.types;
                if (describing_) r.text = cypher::relationshipText(rp);
                r.dir = dirOf(rp.direction);
                r.variableLength = rp.variableLength;
                if (rp.variableLength) {
                    // Limits left out get Cypher's defaults: * becomes 1 to -1, where -1 stands
                    // for no upper limit, *..3 becomes 1 to 3, and *2.. becomes 2 to -1.
                    r.minHops = rp.minHops.value_or(1);
                    r.maxHops = rp.maxHops.value_or(-1);
                }
                if (rp.properties) {
                    r.properties = compile(*rp.properties, scope);
                    r.fixedProperties = literalValue(*rp.properties);
                }
                r.slot = elementSlot(rp.variable, scope, introduced, r.bound);
                ps.rels.push_back(std::move(r));
            }
            ps.search = part.search == cypher::PathSearch::Shortest      ? Search::Shortest
                        : part.search == cypher::PathSearch::AllShortest ? Search::AllShortest
                                                                         : Search::None;
            std::string pathName = !part.pathVariable.empty() ? part.pathVariable : extraPath;
            // A shortest path search needs a place for its path even when the query does not name
            // it. elementSlot then gets an empty name and returns a slot that the scope does not
            // know. A name written in the pattern takes precedence over extraPath.
            if (!pathName.empty() || ps.search != Search::None) {
                bool bound;
                ps.pathSlot = elementSlot(pathName, scope, introduced, bound);
            }
            parts.push_back(std::move(ps));
        }
        return parts;
    }

    OpPtr match(OpPtr in, const cypher::Pattern &pattern, Scope &scope, std::vector<int> &introduced,
                const std::string &extraPath = {}, const Expression *where = nullptr) {
        return measured(makeMatch(std::move(in), partSteps(pattern, scope, introduced, extraPath, where)));
    }

    // ---- clauses --------------------------------------------------------

    OpPtr clause(OpPtr in, const cypher::Clause &c, Scope &scope, std::vector<std::string> &columns,
                 std::vector<int> &slots) {
        switch (c.kind) {
            case ClauseKind::Match: {
                if (!c.optional) {
                    std::vector<int> introduced;
                    // The condition is used twice. Here it only offers seeks that may narrow where
                    // the match starts; the filter on the next line still tests it in full, so a
                    // seek need not cover the whole condition.
                    OpPtr op = match(std::move(in), c.pattern, scope, introduced, {}, c.where.get());
                    if (c.where) op = filter(std::move(op), *c.where, scope);
                    return op;
                }
                auto argument = std::make_shared<Row>();
                std::vector<int> introduced;
                OpPtr inner = match(makeArgument(argument), c.pattern, scope, introduced, {}, c.where.get());
                // The filter belongs inside the Apply. When WHERE rejects all matches of a row,
                // the inner side is empty and the row goes on with its new slots set to null;
                // placed after the Apply, the filter would drop that row.
                if (c.where) inner = filter(std::move(inner), *c.where, scope);
                return named(makeApply(std::move(in), std::move(inner), argument, true, introduced), "Optional");
            }
            case ClauseKind::Unwind: {
                // Compiled before the variable enters the scope, so UNWIND x AS x reads the
                // earlier x and gives its elements the same name under a new slot.
                Eval list = compile(*c.expression, scope);
                int slot = newSlot();
                scope[c.variable] = slot;
                return named(makeUnwind(std::move(in), std::move(list), slot), "Unwind", [&] {
                    return cypher::expressionText(*c.expression) + " AS " + cypher::nameText(c.variable);
                });
            }
            case ClauseKind::LoadCsv: {
                CsvClause csv{compile(*c.expression, scope), newSlot(), c.withHeaders, c.fieldTerminator};
                scope[c.variable] = csv.slot;
                return named(makeLoadCsv(std::move(in), std::move(csv)), "LoadCsv", [&] {
                    std::string details = (c.withHeaders ? "WITH HEADERS FROM " : "FROM ") +
                                          cypher::expressionText(*c.expression) + " AS " + cypher::nameText(c.variable);
                    if (c.fieldTerminator != ',')
                        details += " FIELDTERMINATOR '" + std::string(1, c.fieldTerminator) + "'";
                    return details;
                });
            }
            case ClauseKind::With: return projection(std::move(in), c.projection, c.where.get(), scope, nullptr, nullptr);
            case ClauseKind::Return: return projection(std::move(in), c.projection, nullptr, scope, &columns, &slots);
            case ClauseKind::Create: return create(std::move(in), c.pattern, scope);
            case ClauseKind::Merge: return merge(std::move(in), c, scope);
            case ClauseKind::Set: {
                // For one row the steps run in the order written, and all of them run before the
                // row is passed on.
                auto steps = setSteps(c.setItems, scope);
                return named(makeStep(std::move(in),
                                      [steps](Row &r, Context &ctx) {
                                          for (const RowStep &s : steps) s(r, ctx);
                                      }),
                             "Set", [&] { return setText(c.setItems); });
            }
            case ClauseKind::Remove: return remove(std::move(in), c, scope);
            case ClauseKind::Delete: {
                std::vector<Eval> targets;
                for (const auto &t : c.targets) targets.push_back(compile(*t, scope));
                bool detach = c.detach;
                return named(makeStep(std::move(in),
                                      [targets, detach](Row &r, Context &ctx) {
                                          // Deletes are only queued while rows flow. run applies
                                          // them after the last row of the statement, so clauses
                                          // that follow can still hold the element. The final rows
                                          // then show null in its place.
                                          for (const Eval &t : targets) queueDelete(ctx, t(r, ctx), detach);
                                      }),
                             detach ? "DetachDelete" : "Delete", [&] {
                                 std::string text;
                                 for (const auto &t : c.targets) addItem(text, cypher::expressionText(*t));
                                 return text;
                             });
            }
            case ClauseKind::Call: return callProcedure(std::move(in), c, scope, columns, slots);
        }
        fail(ErrorKind::Semantic, "this clause is not supported", "", NOT_SUPPORT);
    }

    // An integer SKIP or LIMIT, computed once (it may not read variables).
    int64_t count(const Expression *e, const char *what) {
        // -1 stands for absent. projection reads it as no limit, or as nothing to skip.
        if (!e) return -1;
        Eval v = compile(*e, Scope{});
        // There is no run yet, so the context carries only the parameters, without a database. The
        // empty scope above refuses variables, so the expression cannot depend on a row.
        Context ctx;
        ctx.params = params_;
        Value n = v(Row{}, ctx);
        const char *detail = n.kind() != Kind::Int ? "InvalidArgumentType" : n.asInt() < 0 ? "NegativeIntegerArgument" : "";
        if (!*detail) return n.asInt();
        KorveError error{ErrorKind::Syntax,
                         std::string(what) + (n.kind() != Kind::Int ? " needs an integer" : " cannot be negative"),
                         SYNTAX_ERR, -1, detail};
        // A parameter's value is the run's failure, a literal the text's.
        if (e->kind != ExprKind::Parameter) throw error;
        // Planning goes on as if the clause were absent; projection then looks at deferred_ and
        // places the failure in the plan. Should both SKIP and LIMIT have a bad parameter, LIMIT
        // is evaluated second and its error is the one kept.
        deferred_ = std::move(error);
        return -1;
    }

    OpPtr projection(OpPtr in, const cypher::Projection &p, const Expression *where, Scope &scope,
                     std::vector<std::string> *columns, std::vector<int> *slots) {
        struct Item {
            std::string name;
            const Expression *expr;  // nullptr: the variable of that name (from *)
        };
        std::vector<Item> items;
        if (p.star) {
            // The scope is an unordered map, so the names are sorted to give RETURN * a fixed
            // column order. Empty names and names that begin with a space are not shown. Items
            // written next to the star follow after it.
            std::vector<std::string> names;
            for (const auto &[name, slot] : scope)
                if (!name.empty() && name[0] != ' ') names.push_back(name);
            std::sort(names.begin(), names.end());
            for (const std::string &n : names) items.push_back({n, nullptr});
        }
        for (const auto &i : p.items) items.push_back({i.name(), i.expression.get()});

        bool aggregating = false;
        // A single aggregate changes the meaning of the whole projection: the items without one
        // become the grouping keys. In RETURN n.city, count(*) the city is the key.
        for (const Item &i : items) aggregating = aggregating || containsAggregate(i.expr);
        Scope out;
        std::vector<int> itemSlots;
        std::vector<Assignment> keys, post;
        std::vector<AggregateCall> calls;
        // The sink is still written to while ORDER BY compiles further down, so calls must not be
        // moved into the Aggregate operator before that.
        AggregateSink sink{&calls, &scope};
        for (const Item &i : items) {
            int slot = newSlot();
            Eval value;
            if (!i.expr) {
                int from = scope.at(i.name);
                value = [from](const Row &r, Context &) { return slotOf(r, from); };
            } else if (aggregating && containsAggregate(i.expr)) {
                // Such an item can be computed only after the grouping, from the row the Aggregate
                // operator gives for the group. It goes to post and not to keys. Variables outside
                // the aggregates are read from the group's first row.
                post.push_back({slot, compile(*i.expr, scope, &sink)});
                value = nullptr;
            } else {
                value = compile(*i.expr, scope);
            }
            if (value) keys.push_back({slot, std::move(value)});
            out[i.name] = slot;
            itemSlots.push_back(slot);
        }
        // ORDER BY and WITH's WHERE see the items and, under them, what
        // came before (from the first row of a group).  An ORDER BY item
        // may aggregate too: its calls join the projection's.
        Scope wide = scope;
        for (const auto &[name, slot] : out) wide[name] = slot;
        std::vector<SortKey> sortKeys;
        // The sink is withheld when no item aggregates, so ORDER BY count(n) is refused there
        // instead of turning the projection into a grouping. Otherwise its calls are computed by
        // the same Aggregate operator and the sort reads their slots.
        for (const auto &s : p.orderBy)
            sortKeys.push_back({compile(*s.expression, wide, aggregating ? &sink : nullptr), s.descending});
        // What EXPLAIN shows: the items, grouping keys apart from aggregates.
        std::string itemsText, keysText, aggregatesText;
        // The loop does not run for a plain statement, so no text is built then. An alias is added
        // only where the item's name differs from its text.
        for (size_t n = 0; describing_ && n < items.size(); n++) {
            const Item &i = items[n];
            std::string text = i.expr ? cypher::expressionText(*i.expr) : cypher::nameText(i.name);
            if (i.expr && text != i.name) text += " AS " + cypher::nameText(i.name);
            addItem(itemsText, text);
            addItem(aggregating && containsAggregate(i.expr) ? aggregatesText : keysText, text);
        }
        auto itemsLine = [&] { return itemsText; };
        // From here the operators are stacked in the order the clauses take effect: grouping or
        // projection, DISTINCT, ORDER BY, SKIP and LIMIT, then WHERE. Each one reads the slots the
        // earlier ones filled, so they cannot change places.
        if (aggregating) {
            in = named(makeAggregate(std::move(in), std::move(keys), std::move(calls)), "Aggregate", [&] {
                return "keys: " + (keysText.empty() ? std::string("none") : keysText) + "; aggregates: " + aggregatesText;
            });
            // The aggregates' results are the Aggregate line's own.
            if (!post.empty()) in = measured(makeProject(std::move(in), std::move(post)));
        } else {
            in = named(makeProject(std::move(in), std::move(keys)), "Project", itemsLine);
        }
        // Only the slots of the items are compared. The rows still carry older variables in other
        // slots, which do not make two rows distinct, and a following sort sees those of the first
        // row kept.
        if (p.distinct) in = named(makeDistinct(std::move(in), itemSlots), "Distinct", itemsLine);
        if (!sortKeys.empty()) {
            in = named(makeSort(std::move(in), std::move(sortKeys)), "Sort", [&] {
                std::string text;
                for (const auto &k : p.orderBy) addItem(text, cypher::expressionText(*k.expression) + (k.descending ? " DESC" : ""));
                return text;
            });
        }
        int64_t skip = count(p.skip.get(), "SKIP"), limit = count(p.limit.get(), "LIMIT");
        // SKIP 0 alone and a missing clause add no operator, while LIMIT 0 does, since it must
        // hold back all rows. An absent skip is -1 and is raised to 0 for the operator.
        if (skip > 0 || limit >= 0) {
            // Every write before runs for every row, whatever LIMIT keeps.
            if (wrote_) in = named(makeEager(std::move(in)), "Eager");
            in = named(makeSkipLimit(std::move(in), std::max<int64_t>(skip, 0), limit, wrote_),
                       p.limit ? "Limit" : "Skip", [&] {
                           std::string text = cypher::expressionText(p.limit ? *p.limit : *p.skip);
                           if (p.limit && p.skip) text += " after SKIP " + cypher::expressionText(*p.skip);
                           return text;
                       });
        }
        // The failure takes no child: it replaces the plan built so far, which is destroyed
        // without having run, so the writes before this projection do not happen either. The
        // exchange empties deferred_, so a later projection of the same query does not see it
        // again.
        if (deferred_) in = named(makeFailure(*std::exchange(deferred_, std::nullopt)), "Failure");
        // Placed after SKIP and LIMIT: WITH n LIMIT 3 WHERE n.x > 1 takes three rows and then
        // filters them, so fewer than three may remain.
        if (where) in = filter(std::move(in), *where, wide);
        // From here later clauses can name only the items. Their slots are new ones, and the rows
        // may still carry the old values, unreachable by name.
        scope = out;
        if (columns) {
            for (const Item &i : items) columns->push_back(i.name);
            *slots = itemSlots;
        }
        return in;
    }

    // The nodes and relationships of a CREATE or MERGE pattern that are not
    // bound, made for one row.
    struct CreatePart {
        // The order in nodes and rels is that of the pattern: rels[i - 1] joins nodes[i - 1] and
        // nodes[i], which createRow relies on. A bound node is taken from the row, any other is
        // created and stored in its slot.
        struct Node {
            int slot;
            bool bound;
            std::vector<std::string> labels;
            Eval properties;
        };
        struct Rel {
            int slot;
            std::string type;
            bool forward;
            Eval properties;
        };
        std::vector<Node> nodes;
        std::vector<Rel> rels;
        int pathSlot = -1;
    };

    std::vector<CreatePart> createParts(const cypher::Pattern &pattern, Scope &scope) {
        std::vector<CreatePart> parts;
        for (const cypher::PatternPart &part : pattern) {
            CreatePart cp;
            for (size_t i = 0; i < part.nodes.size(); i++) {
                const cypher::NodePattern &np = part.nodes[i];
                CreatePart::Node n;
                n.labels = np.labels;
                // As in partSteps, compiled before the node's own slot exists. Names of elements
                // further left are already in scope, so CREATE (a {x: 1}), (b {x: a.x}) can read
                // from the node just made.
                if (np.properties) n.properties = compile(*np.properties, scope);
                std::vector<int> introduced;
                n.slot = elementSlot(np.variable, scope, introduced, n.bound);
                // A variable bound earlier in this pattern is that node too.
                for (const CreatePart &earlier : parts)
                    for (const auto &en : earlier.nodes) n.bound = n.bound || (en.slot == n.slot);
                for (const auto &en : cp.nodes) n.bound = n.bound || (en.slot == n.slot);
                cp.nodes.push_back(std::move(n));
                if (i >= part.relationships.size()) continue;
                const cypher::RelationshipPattern &rp = part.relationships[i];
                CreatePart::Rel r;
                r.type = rp.types.empty() ? std::string() : rp.types[0];
                // Only an arrow to the left turns the ends around. A relationship without a
                // direction, which MERGE may contain, is made from left to right.
                r.forward = rp.direction != cypher::Direction::Incoming;
                if (rp.properties) r.properties = compile(*rp.properties, scope);
                bool bound;
                std::vector<int> introduced2;
                r.slot = elementSlot(rp.variable, scope, introduced2, bound);
                cp.rels.push_back(std::move(r));
            }
            if (!part.pathVariable.empty()) {
                cp.pathSlot = newSlot();
                scope[part.pathVariable] = cp.pathSlot;
            }
            parts.push_back(std::move(cp));
        }
        return parts;
    }

    // The properties of an element to create; MERGE (merging) refuses a
    // null one, which no element it could have found has.
    static Value createProperties(const Eval &properties, const Row &row, Context &ctx, bool merging) {
        // An element written without properties gives null here, and createNode or createLink
        // receives that null as it stands.
        Value props = properties ? properties(row, ctx) : Value::null();
        if (merging && props.kind() == Kind::Map)
            for (const MapEntry &e : props.asMap())
                if (e.value.isNull())
                    fail(ErrorKind::Semantic, "MERGE cannot use the null value of property " + e.key,
                         "MergeReadOwnWrites");
        return props;
    }

    // Works from left to right and stores each element in the row at once, so that properties
    // further on can read it. A link is made when the node on its right is there. For
    // (a)-[:T]->(b)<-[:U]-(c) the order is a, b, the link from a to b, c, the link from c to b.
    static void createRow(const std::vector<CreatePart> &parts, Row &row, Context &ctx, bool merging = false) {
        for (const CreatePart &part : parts) {
            Path path;
            for (size_t i = 0; i < part.nodes.size(); i++) {
                const CreatePart::Node &n = part.nodes[i];
                if (n.bound) {
                    // A variable may be bound and still hold null, for instance after an OPTIONAL
                    // MATCH without a result. It must be refused here, before asNode is called on
                    // it.
                    const Value &v = slotOf(row, n.slot);
                    if (v.kind() != Kind::Node)
                        fail(ErrorKind::Semantic, "a node to connect is null or not a node", "", WRON_EXP);
                } else {
                    Value props = createProperties(n.properties, row, ctx, merging);
                    setSlot(row, n.slot, Value::node(createNode(ctx, n.labels, props)));
                }
                path.nodes.push_back(slotOf(row, n.slot).asNode());
                if (i == 0) continue;
                const CreatePart::Rel &r = part.rels[i - 1];
                const cNode *a = slotOf(row, part.nodes[i - 1].slot).asNode(), *b = path.nodes.back();
                Value props = createProperties(r.properties, row, ctx, merging);
                const cLink *l = r.forward ? createLink(ctx, a, b, r.type, props) : createLink(ctx, b, a, r.type, props);
                setSlot(row, r.slot, Value::relationship(l));
                path.links.push_back(l);
            }
            // The path is collected for each part but stored only when the pattern names it;
            // pathSlot is -1 otherwise.
            if (part.pathSlot >= 0) setSlot(row, part.pathSlot, Value::path(std::move(path)));
        }
    }

    OpPtr create(OpPtr in, const cypher::Pattern &pattern, Scope &scope) {
        auto parts = createParts(pattern, scope);
        return named(makeStep(std::move(in), [parts](Row &r, Context &ctx) { createRow(parts, r, ctx); }), "Create",
                     [&] { return patternsText(pattern); });
    }

    OpPtr filter(OpPtr in, const Expression &predicate, const Scope &scope) {
        return named(makeFilter(std::move(in), compile(predicate, scope)), "Filter",
                     [&] { return cypher::expressionText(predicate); });
    }

    // Appends item to a comma-separated list.
    static void addItem(std::string &list, const std::string &item) { list += (list.empty() ? "" : ", ") + item; }

    static std::string patternsText(const cypher::Pattern &pattern) {
        std::string out;
        for (const cypher::PatternPart &part : pattern) addItem(out, cypher::patternText(part));
        return out;
    }

    static std::string setText(const std::vector<cypher::SetItem> &items) {
        std::string out;
        for (const cypher::SetItem &i : items) {
            std::string one;
            switch (i.kind) {
                case cypher::SetItem::Kind::Property:
                    one = cypher::expressionText(*i.target) + " = " + cypher::expressionText(*i.value);
                    break;
                case cypher::SetItem::Kind::Replace:
                case cypher::SetItem::Kind::Merge:
                    one = cypher::nameText(i.variable) + (i.kind == cypher::SetItem::Kind::Replace ? " = " : " += ") +
                          cypher::expressionText(*i.value);
                    break;
                case cypher::SetItem::Kind::Labels:
                    one = cypher::nameText(i.variable);
                    for (const std::string &l : i.labels) one += ':' + cypher::nameText(l);
                    break;
            }
            addItem(out, one);
        }
        return out;
    }

    std::vector<RowStep> setSteps(const std::vector<cypher::SetItem> &items, const Scope &scope) {
        std::vector<RowStep> steps;
        for (const cypher::SetItem &item : items) {
            switch (item.kind) {
                case cypher::SetItem::Kind::Property: {
                    // The target is a property expression: its subject gives the element and its
                    // text the key. Only the subject is compiled, because the property is to be
                    // written and not read.
                    Eval target = compile(*item.target->subject, scope), value = compile(*item.value, scope);
                    std::string key = item.target->text;
                    steps.push_back([target, value, key](Row &r, Context &c) {
                        Value v = value(r, c);
                        setProperty(c, target(r, c), key, v);
                    });
                    break;
                }
                case cypher::SetItem::Kind::Replace:
                case cypher::SetItem::Kind::Merge: {
                    int slot = lookup(scope, item.variable);
                    Eval value = compile(*item.value, scope);
                    bool replace = item.kind == cypher::SetItem::Kind::Replace;
                    steps.push_back([slot, value, replace](Row &r, Context &c) {
                        // The new value is complete before anything is written, so SET n = {a:
                        // n.b} still reads the old b although the whole set of properties is being
                        // replaced.
                        Value v = value(r, c);
                        setProperties(c, slotOf(r, slot), v, replace);
                    });
                    break;
                }
                case cypher::SetItem::Kind::Labels: {
                    int slot = lookup(scope, item.variable);
                    std::vector<std::string> labels = item.labels;
                    steps.push_back([slot, labels](Row &r, Context &c) { addLabels(c, slotOf(r, slot), labels); });
                    break;
                }
            }
        }
        return steps;
    }

    OpPtr remove(OpPtr in, const cypher::Clause &c, const Scope &scope) {
        std::vector<RowStep> steps;
        for (const cypher::RemoveItem &item : c.removeItems) {
            // Removing a property is the same call as setting it to null, so REMOVE n.x and SET
            // n.x = null go one way and stay alike.
            if (item.kind == cypher::RemoveItem::Kind::Property) {
                Eval target = compile(*item.target->subject, scope);
                std::string key = item.target->text;
                steps.push_back([target, key](Row &r, Context &ctx) {
                    setProperty(ctx, target(r, ctx), key, Value::null());
                });
            } else {
                int slot = lookup(scope, item.variable);
                std::vector<std::string> labels = item.labels;
                steps.push_back([slot, labels](Row &r, Context &ctx) { removeLabels(ctx, slotOf(r, slot), labels); });
            }
        }
        return named(makeStep(std::move(in),
                              [steps](Row &r, Context &ctx) {
                                  for (const RowStep &s : steps) s(r, ctx);
                              }),
                     "Remove", [&] {
                         std::string text;
                         for (const cypher::RemoveItem &item : c.removeItems) {
                             std::string one = item.target ? cypher::expressionText(*item.target)
                                                           : cypher::nameText(item.variable);
                             for (const std::string &l : item.labels) one += ':' + cypher::nameText(l);
                             addItem(text, one);
                         }
                         return text;
                     });
    }

    // MERGE: the matches of its pattern for the row (ON MATCH applied to
    // each), or, when there are none, the pattern created (ON CREATE).
    OpPtr merge(OpPtr in, const cypher::Clause &c, Scope &scope) {
        auto argument = std::make_shared<Row>();
        // The pattern is planned twice, once to find it and once to create it. The search works on
        // a copy of the scope, because createParts must still see the new variables as not bound;
        // otherwise it would expect them in the row and create nothing for them.
        Scope matchScope = scope;
        std::vector<int> introduced;
        // Shared because two holders need it: the closure, which has to be copyable, and
        // makeExpand, which shows it as an input of the Merge operator.
        std::shared_ptr<Op> finder(match(makeArgument(argument), c.pattern, matchScope, introduced).release());
        auto parts = createParts(c.pattern, scope);
        // The match found the pattern's new elements in slots of its own;
        // the rows go on with the slots the scope gives them.
        std::vector<std::pair<int, int>> aliases;
        // For MERGE (a {k: 1}) at the start of a query the search puts a in slot 0 and createParts
        // gives it slot 1, so the pair is 0 to 1. A variable bound before has the same slot on
        // both sides and needs no pair.
        for (const auto &[name, slot] : scope)
            if (matchScope.count(name) && matchScope[name] != slot) aliases.emplace_back(matchScope[name], slot);
        // Compiled after createParts, so the names lead to the slots of the outer scope. The rows
        // of the search must therefore have their aliases filled in before the ON MATCH steps run.
        auto onMatch = setSteps(c.onMatch, scope), onCreate = setSteps(c.onCreate, scope);
        return named(makeExpand(std::move(in), [=](const Row &row, Context &ctx, std::vector<Row> &out) {
            *argument = row;
            finder->reset();
            Row found;
            // All matches are collected before ON MATCH changes any of them. Were the steps run
            // within this loop, a change to a property in the pattern could affect what the search
            // still has to find.
            while (finder->next(found, ctx)) {
                for (const auto &[from, to] : aliases) setSlot(found, to, slotOf(found, from));
                out.push_back(found);
            }
            // Whether something matched is read from out itself, so this closure has to be given
            // an empty vector for each row.
            if (!out.empty()) {
                for (Row &r : out)
                    for (const RowStep &s : onMatch) s(r, ctx);
                return;
            }
            Row created = row;
            createRow(parts, created, ctx, true);
            for (const RowStep &s : onCreate) s(created, ctx);
            out.push_back(std::move(created));
        }, finder), "Merge", [&] {
            std::string details = patternsText(c.pattern);
            if (!c.onMatch.empty()) details += " ON MATCH SET " + setText(c.onMatch);
            if (!c.onCreate.empty()) details += " ON CREATE SET " + setText(c.onCreate);
            return details;
        });
    }

    // CALL: the procedure's rows for each incoming row, its yielded outputs
    // in new slots.  Standalone, without YIELD, it returns every output, and
    // its arguments may be left to parameters of the inputs' names.
    OpPtr callProcedure(OpPtr in, const cypher::Clause &c, Scope &scope, std::vector<std::string> &columns,
                        std::vector<int> &slots) {
        // The pointer goes into the closure below, so the procedure table must outlive the plan.
        const Procedure *proc = findProcedure(procedures_, c.procedure);
        if (!proc) fail(ErrorKind::Procedure, "there is no procedure " + c.procedure, "ProcedureNotFound", NO_PROC_ERR);
        std::vector<Eval> args;
        if (c.explicitArguments) {
            if (c.arguments.size() != proc->inputs.size())
                fail(ErrorKind::Syntax, c.procedure + " takes " + std::to_string(proc->inputs.size()) + " arguments",
                     "InvalidNumberOfArguments", SYNTAX_ERR);
            for (const auto &a : c.arguments) args.push_back(compile(*a, scope));
        } else {
            // Without an argument list each declared input takes the parameter of the same name.
            // The values are constants, so they are the same for each incoming row. Either way
            // args ends up as long as the procedure's inputs.
            for (const ProcedureField &f : proc->inputs) {
                auto it = params_ ? params_->find(f.name) : ParamMap::const_iterator();
                if (!params_ || it == params_->end())
                    fail(ErrorKind::ParameterMissing, "the parameter $" + f.name + " has no value", "MissingParameter",
                         UNDEFINED_VAR_ERR);
                args.push_back(constant(fromParam(it->second)));
            }
        }
        // (output position, slot) of each yielded output.
        std::vector<std::pair<size_t, int>> outputs;
        // Each output gets a new slot and enters the scope under the name the query gives it. Only
        // a standalone CALL also turns its outputs into result columns; in a longer query RETURN
        // does that.
        auto yield = [&](size_t at, const std::string &name) {
            int slot = newSlot();
            outputs.emplace_back(at, slot);
            scope[name] = slot;
            if (standalone_) {
                columns.push_back(name);
                slots.push_back(slot);
            }
        };
        // A CALL without YIELD inside a longer query falls to the other branch with nothing to
        // yield. It adds no variables, but still passes the incoming row on once for each row of
        // the procedure.
        if (c.yieldStar || (c.yields.empty() && standalone_)) {
            for (size_t i = 0; i < proc->outputs.size(); i++) yield(i, proc->outputs[i].name);
        } else {
            for (const cypher::YieldItem &y : c.yields) {
                size_t at = 0;
                while (at < proc->outputs.size() && proc->outputs[at].name != y.field) at++;
                if (at == proc->outputs.size())
                    fail(ErrorKind::Syntax, "the procedure has no output " + y.field, "UndefinedVariable",
                         UNDEFINED_VAR_ERR);
                yield(at, y.name());
            }
        }
        OpPtr op = makeExpand(std::move(in), [proc, args, outputs](const Row &row, Context &ctx, std::vector<Row> &out) {
            std::vector<Value> values;
            for (size_t i = 0; i < args.size(); i++) {
                values.push_back(args[i](row, ctx));
                // The type is checked when the value is known, once per row and argument, and
                // before the procedure runs. Using i for the inputs is in range because args has
                // the same length.
                if (!acceptsType(proc->inputs[i].type, values.back()))
                    fail(ErrorKind::Type, "argument " + proc->inputs[i].name + " of " + proc->name + " must be " +
                                              proc->inputs[i].type, "InvalidArgumentType");
            }
            for (Row &result : proc->call(values, ctx)) {
                Row r = row;
                // An output that a result row is too short to hold becomes a default Value. The
                // row is a copy of the incoming one, so earlier variables stay available beside
                // the outputs.
                for (const auto &[at, slot] : outputs) setSlot(r, slot, at < result.size() ? result[at] : Value());
                out.push_back(std::move(r));
            }
        });
        op = named(std::move(op), "ProcedureCall", [&] {
            std::string arguments, yields;
            for (const auto &a : c.arguments) addItem(arguments, cypher::expressionText(*a));
            for (const auto &[at, slot] : outputs) addItem(yields, cypher::nameText(proc->outputs[at].name));
            return c.procedure + "(" + arguments + ")" + (yields.empty() ? "" : " YIELD " + yields);
        });
        if (c.where) op = filter(std::move(op), *c.where, scope);
        return op;
    }

    const ParamMap *params_;
    const ProcedureTable *procedures_;
    bool describing_;
    bool profiling_;
    bool standalone_ = false;  // the single query is one CALL clause
    int next_ = 0;
    bool wrote_ = false;  // an updating clause came before
    std::optional<KorveError> deferred_;  // a failure of the projection being planned, for its run
};

// Whether v refers to an element in `gone`.
bool refersTo(const Value &v, const std::unordered_set<const void *> &gone) {
    // Compares addresses only and does not look into an element. run depends on this, since it
    // asks after the deletes were applied, when the pointers in the rows may no longer lead to a
    // living element.
    switch (v.kind()) {
        case Kind::Node: return gone.count(v.asNode()) > 0;
        case Kind::Relationship: return gone.count(v.asRelationship()) > 0;
        // A path counts as gone when a single node or link of it is, and lists and maps are
        // searched to any depth. run then sets the whole result value to null: if a was deleted,
        // [a, b] becomes null and not [null, b].
        case Kind::Path: {
            for (const cNode *n : v.asPath().nodes)
                if (gone.count(n)) return true;
            for (const cLink *l : v.asPath().links)
                if (gone.count(l)) return true;
            return false;
        }
        case Kind::List:
            for (const Value &e : v.asList())
                if (refersTo(e, gone)) return true;
            return false;
        case Kind::Map:
            for (const MapEntry &e : v.asMap())
                if (refersTo(e.value, gone)) return true;
            return false;
        default: return false;
    }
}

// The links a DETACH DELETE takes with its nodes, also those made after it
// in the statement.
void collectDetached(Context &ctx) {
    for (const cNode *n : ctx.detachNodes) markDetached(ctx, n);
}

// Runs work and gives the failure it threw, if any: a KorveError as it is,
// running out of memory as the memory-limit failure, any other exception
// as a DatabaseError, so that no statement ends the server.
std::optional<KorveError> failureOf(const std::function<void()> &work) {
    try {
        work();
        return std::nullopt;
    } catch (KorveError &e) {
        return std::move(e);
    } catch (const std::bad_alloc &) {
        // This handler stands before the one for std::exception because bad_alloc derives from it
        // and handlers are tried in order. Swapped, running out of memory would be reported as a
        // database error.
        return memoryLimitError();
    } catch (const std::exception &e) {
        return KorveError{ErrorKind::Database, std::string("the query failed: ") + e.what()};
    }
}

}  // namespace

int resultStatus(const CypherResult &r) {
    if (!r.error) return OK;
    // An error that carries no status of its own, that is 0, is reported as WRON_EXP.
    return r.error->status ? r.error->status : WRON_EXP;
}

std::array<uint32_t, 7> resultCounters(const CypherResult &r) {
    const WriteCounters &n = r.counters;
    // The positions are fixed: rows, nodes created, relationships created, changes to properties
    // and labels, a constant 0, nodes deleted, relationships deleted. Two properties set and one
    // label added give 3 in the fourth. A failed statement reports no rows, but its other counters
    // are passed on as they were counted.
    return {r.error ? 0u : static_cast<uint32_t>(r.rows.size()), n.nodesCreated, n.relationshipsCreated,
            n.propertiesSet + n.labelsAdded + n.labelsRemoved, 0u, n.nodesDeleted, n.relationshipsDeleted};
}

namespace {

// The operators of each single query of a statement, and where each
// finds its result columns.
struct Plans {
    // Position i in queries and in slots belongs to the same single query. The slots tell which
    // values of its rows form the result, in the order of the columns.
    std::vector<OpPtr> queries;
    std::vector<std::vector<int>> slots;
    std::vector<std::string> columns;  // of the first query, which names them
};

// Plans statement (describing: with EXPLAIN's lines; profiling: every
// operator measured too).  Throws KorveError.
Plans planStatement(const cypher::Statement &statement, const ParamMap *params, const ProcedureTable *procedures,
                    bool describing, bool profiling) {
    Plans plans;
    // Sized before the loop because each plan call fills its own entry by reference.
    plans.slots.resize(statement.queries.size());
    for (size_t i = 0; i < statement.queries.size(); i++) {
        // Slot numbers of different parts may coincide. That does no harm, since a row does not
        // pass from one part to another and each part is read through its own slots.
        Planner planner(params, procedures, describing, profiling);
        std::vector<std::string> columns;
        plans.queries.push_back(planner.plan(statement.queries[i], columns, plans.slots[i]));
        if (i == 0) plans.columns = columns;
    }
    return plans;
}

// EXPLAIN and PROFILE text of a statement's plans: a UNION's parts under
// one line for the union, which PROFILE gives the result's rows and the
// whole run's time (total: NULL under EXPLAIN).
std::string statementText(const cypher::Statement &statement, const Plans &plans, const graphDb *db,
                          const OpStats *total) {
    if (plans.queries.size() == 1) return planText(*plans.queries[0], db);
    // One UNION without ALL is enough to name the whole union distinct, which matches how run
    // removes duplicates.
    bool all = std::all_of(statement.unionAll.begin(), statement.unionAll.end(), [](bool b) { return b; });
    std::vector<const Op *> parts;
    for (const OpPtr &q : plans.queries) parts.push_back(q.get());
    return unionText(parts, all, db, total);
}

// Plans the statement, pulls each query to its end, removes duplicates for UNION, and applies the
// queued deletes last. Planning and running have separate failure traps, so the caller can tell
// them apart by failedInPlanning. Counters and the wrote flag are filled in after a failed run
// too, because it may have changed the graph before it stopped.
CypherResult run(graphDb *db, const cypher::Statement &statement, const ParamMap *params,
                 const ProcedureTable *procedures, bool profiling) {
    CypherResult result;
    Context ctx;
    ctx.db = db;
    ctx.params = params;
    ctx.profiling = profiling;
    // The clock is read once, so the time functions agree across all rows and clauses of a
    // statement. The transaction time is given the same value.
    auto now = std::chrono::system_clock::now().time_since_epoch();
    ctx.functions.statementEpochNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    ctx.functions.transactionEpochNanos = ctx.functions.statementEpochNanos;
    Plans planned;
    if (std::optional<KorveError> e = failureOf([&] { planned = planStatement(statement, params, procedures, profiling, profiling); })) {
        result.error = std::move(e);
        result.failedInPlanning = true;
        return result;
    }
    // References into planned, not copies: clearing plans after a failure also empties
    // planned.queries.
    std::vector<OpPtr> &plans = planned.queries;
    std::vector<std::vector<int>> &slots = planned.slots;
    result.columns = planned.columns;
    auto started = std::chrono::steady_clock::now();
    HeldBytes held;  // of the result rows
    std::optional<KorveError> failure = failureOf([&] {
        bool distinct = false;
        for (size_t i = 0; i < plans.size(); i++) {
            // unionAll[i - 1] describes the join between query i - 1 and query i. One plain UNION
            // makes the entire result distinct: for A UNION ALL B UNION C the flags are true and
            // false, and duplicates between A and B go as well.
            if (i > 0 && !statement.unionAll[i - 1]) distinct = true;
            Row row;
            // Pulling is what makes the operators work, so the rows are read to the end even when
            // the statement has no RETURN and they are thrown away below.
            while (plans[i]->next(row, ctx)) {
                Row out;
                out.reserve(slots[i].size());
                for (int s : slots[i]) out.push_back(slotOf(row, s));
                held.add(ctx, rowBytes(out));
                result.rows.push_back(std::move(out));
            }
        }
        // A statement without RETURN gives no rows.
        if (result.columns.empty()) result.rows.clear();
        if (distinct) {
            // The first of equivalent rows stays, in the order they came.
            ValuesSet seen;
            std::vector<Row> unique;
            for (Row &r : result.rows) {
                checkLimits(ctx);
                // The set takes its own copy, which leaves r intact to be moved into unique
                // afterwards.
                if (!seen.insert(r).second) continue;
                held.add(ctx, rowBytes(r));  // the set's copy
                unique.push_back(std::move(r));
            }
            result.rows = std::move(unique);
        }
        // Deletes wait until all parts of the union have run, as rows and operators may refer to
        // the elements until then. The links of detached nodes are collected first so that
        // applyDeletes finds them queued. Duplicates were removed earlier, so two rows that
        // differed only in deleted elements both remain, each with null.
        if (!ctx.deleteNodes.empty() || !ctx.deleteLinks.empty()) {
            collectDetached(ctx);
            applyDeletes(ctx);
            // A row cannot show an element that is gone.
            for (Row &r : result.rows)
                for (Value &v : r)
                    if (refersTo(v, ctx.deleted)) v = Value::null();
        }
    });
    // A failed run gives no partial result: rows already collected and the column names are
    // dropped.
    if (failure) {
        result.error = std::move(failure);
        result.columns.clear();
        result.rows.clear();
        // What the operators hold goes with them, before the reply is built.
        plans.clear();
    } else if (profiling) {
        // The row count is the final one, after duplicates were removed. The time starts after
        // planning and covers the pulling, the removal of duplicates and the deletes.
        OpStats total{result.rows.size(), nanosSince(started)};
        result.profile = statementText(statement, planned, db, &total);
    }
    result.counters = ctx.counters;
    result.wrote = ctx.wrote;
    return result;
}

}  // namespace

CypherResult runStatement(graphDb *db, const cypher::Statement &statement, const ParamMap *params,
                          const ProcedureTable *procedures) {
    return run(db, statement, params, procedures, false);
}

// This really runs the statement, writes included, with each operator measured. The result carries
// the rows as usual and the profile text beside them.
CypherResult profileStatement(graphDb *db, const cypher::Statement &statement, const ParamMap *params,
                              const ProcedureTable *procedures) {
    return run(db, statement, params, procedures, true);
}

Expected<std::string> explainStatement(const graphDb *db, const cypher::Statement &statement, const ParamMap *params,
                                       const ProcedureTable *procedures) {
    Plans planned;
    // Plans without pulling a row, so nothing is read from the rows or written. The parameters are
    // still needed: a missing one fails here as it would in a run. A SKIP or LIMIT parameter with
    // a bad value does not fail but appears as a Failure line in the text.
    if (std::optional<KorveError> e = failureOf([&] { planned = planStatement(statement, params, procedures, true, false); }))
        return std::move(*e);
    return statementText(statement, planned, db, nullptr);
}

}  // namespace korve::exec
