// Tree-building steps of the Cypher grammar's actions.
#include "cypher/build.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <utility>

#include "cypher/grammar.hpp"

namespace korve::cypher::detail {

namespace {

// Builds syntax tree nodes bottom-up for the grammar's actions: a builder takes ownership of
// finished children, moves them into a new node and hands it to seal, which derives the height and
// enforces the nesting limit. Text whose meaning shows only later is first built as an ordinary
// expression and re-sorted afterwards: call and list look for an iteration such as "x IN xs",
// comprehension and reduce take apart a comparison, and toNode turns a parenthesised expression
// into a node pattern. A rejected text leaves through fail, which stores the detail code in the
// shared ParseContext before it throws.
Span spanOf(const Expression &e) { return Span{e.offset, e.offset + 1}; }

// mapProjection accepts "n:A {...}" because a node pattern may be spelled that way. Labels on a
// projection are thus the mark by which seal and checkExpression recognise one that ended up in an
// ordinary expression.
bool isLabelledProjection(const Expression &e) { return e.kind == ExprKind::MapProjection && !e.labels.empty(); }

// A subquery is a Statement and carries no height of its own, so seal takes the tallest expression
// of its clauses. The result is 0 when no clause holds an expression.
int queryHeight(const Statement &query) {
    int h = 0;
    for (const SingleQuery &q : query.queries)
        for (const Clause &c : q.clauses) forEachExpression(c, [&](const Expression &e) { h = std::max(h, e.height); });
    return h;
}

}  // namespace

bool lowerEquals(const std::string &a, const char *b) {
    size_t i = 0;
    // Stops at whichever string ends first. The cast is needed because tolower is undefined for
    // negative char values.
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    // Both must have ended together: "counts" against "count" stops at 5, where b is finished but
    // a is not, so the result is false.
    return i == a.size() && !b[i];
}

// No unary minus can follow to rescue 2^63 here, so unlike integerLiteral this rejects anything
// above the signed maximum at once. tooBig has to be tested as well, since magnitude then holds
// just the leading digits.
int64_t hopCount(ParseContext &ctx, const IntegerLiteral &lit, Span at) {
    if (lit.tooBig || lit.magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        fail(ctx, at, "hop count too large", "IntegerOverflow");
    return static_cast<int64_t>(lit.magnitude);
}

void fail(ParseContext &ctx, Span at, const std::string &message, const char *detail) {
    // The exception carries only the span and message, so the code travels in the context. The
    // empty default also overwrites an earlier code, and parse then reports its general one.
    ctx.detail = detail;
    throw Parser::syntax_error(at, message);
}

// Call this once the children are in place: a child added later would not count. It reads the
// children's stored heights instead of walking the tree, so they must have their heights already.
// A node without children gets 1; one over children of heights 1 and 3 gets 4.
ExprPtr seal(ParseContext &ctx, ExprPtr e) {
    int h = 0;
    forEachChild(*e, [&](const Expression &child) {
        if (isLabelledProjection(child)) fail(ctx, spanOf(child), "labels and a property map only go together in a node pattern");
        h = std::max(h, child.height);
    });
    // Nesting inside a subquery counts towards the same limit as the expression around it.
    if (e->subquery) h = std::max(h, queryHeight(*e->subquery));
    e->height = h + 1;
    // Height 500 still passes and 501 fails.
    if (e->height > kMaxNesting) fail(ctx, spanOf(*e), "query nested too deeply");
    return e;
}

// Does not call seal: integerLiteral and countStar return the node as it is, while callers that
// hang children on it must seal it afterwards.
ExprPtr leaf(ExprKind kind, Span at) { return std::make_unique<Expression>(kind, at.begin); }

ExprPtr integerLiteral(const IntegerLiteral &lit, Span at) {
    auto e = leaf(ExprKind::Integer, at);
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!lit.tooBig && lit.magnitude <= kMax) {
        e->integer = static_cast<int64_t>(lit.magnitude);
    } else {
        // Too large a literal is still a node, not an error, because a minus in front of it has
        // not been applied yet. The semantic check reports the flag if it is still set.
        e->overflow = true;
        // The one magnitude that fits once negated: unary minus folds it.
        if (!lit.tooBig && lit.magnitude == kMax + 1) e->integer = std::numeric_limits<int64_t>::min();
    }
    return e;
}

ExprPtr unary(ParseContext &ctx, Operator op, ExprPtr operand, Span at) {
    // For -9223372036854775808 the literal already holds the negative minimum, so the sign is
    // absorbed into it and no Unary node is built.
    if (op == Operator::Minus && operand->kind == ExprKind::Integer && operand->overflow &&
        operand->integer == std::numeric_limits<int64_t>::min()) {
        // Without clearing the flag the semantic check would report an overflow, and a second
        // minus in front would fold again and vanish.
        operand->overflow = false;
        operand->offset = at.begin;
        return operand;
    }
    auto e = leaf(ExprKind::Unary, at);
    e->op = op;
    e->lhs = std::move(operand);
    return seal(ctx, std::move(e));
}

// Going backwards lets the innermost minus meet the literal directly, which the folding in unary
// needs. "NOT - x" gives Minus over x first, then Not over that. With no prefixes the operand
// comes back unchanged.
ExprPtr prefixed(ParseContext &ctx, std::vector<Prefix> prefixes, ExprPtr operand) {
    for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it)
        operand = unary(ctx, it->op, std::move(operand), Span{it->offset, it->offset + 1});
    return operand;
}

ExprPtr binary(ParseContext &ctx, Operator op, ExprPtr lhs, ExprPtr rhs) {
    // The node starts where its left operand starts; the offset has to be read before lhs is moved
    // away below.
    auto e = std::make_unique<Expression>(ExprKind::Binary, lhs->offset);
    e->op = op;
    e->lhs = std::move(lhs);
    e->rhs = std::move(rhs);
    return seal(ctx, std::move(e));
}

// Keeps items one longer than ops, with ops[i] standing between items[i] and items[i + 1]. "a < b
// <= c" first gives items a, b with one operator; the second call, with chain true, appends c and
// the second operator to the same node.
ExprPtr comparison(ParseContext &ctx, ExprPtr lhs, Operator op, ExprPtr rhs, bool chain) {
    ExprPtr e;
    if (chain) {
        e = std::move(lhs);
    } else {
        e = std::make_unique<Expression>(ExprKind::Comparison, lhs->offset);
        e->items.push_back(std::move(lhs));
    }
    e->ops.push_back(op);
    e->items.push_back(std::move(rhs));
    // An extended chain is sealed again because the new item may be taller than the earlier ones.
    return seal(ctx, std::move(e));
}

// Either subject or lhs must be set, since the node takes its offset from the first of them that
// is there.
ExprPtr postfix(ParseContext &ctx, ExprKind kind, ExprPtr subject, ExprPtr lhs, ExprPtr rhs) {
    auto e = std::make_unique<Expression>(kind, subject ? subject->offset : lhs->offset);
    e->subject = std::move(subject);
    e->lhs = std::move(lhs);
    e->rhs = std::move(rhs);
    return seal(ctx, std::move(e));
}

ExprPtr property(ParseContext &ctx, ExprPtr subject, std::string key) {
    auto e = postfix(ctx, ExprKind::Property, std::move(subject), nullptr, nullptr);
    // Setting the key after sealing is fine because text adds nothing to the height.
    e->text = std::move(key);
    return e;
}

// "n:A:B" becomes one HasLabels node with two labels, not two nested nodes. mapProjection and
// toNode rely on this when they look for the variable directly under lhs. Appending adds no child,
// so the height stays as it was.
ExprPtr addLabel(ParseContext &ctx, ExprPtr subject, std::string label) {
    if (subject->kind == ExprKind::HasLabels) {
        subject->labels.push_back(std::move(label));
        return subject;
    }
    auto e = std::make_unique<Expression>(ExprKind::HasLabels, subject->offset);
    e->lhs = std::move(subject);
    e->labels.push_back(std::move(label));
    return seal(ctx, std::move(e));
}

ExprPtr mapProjection(ParseContext &ctx, ExprPtr subject, std::vector<MapProjectionItem> items, Span at) {
    // n{...} projects a variable; (n:A {...}) is a node pattern, told apart later.
    const Expression *var = subject.get();
    // Looks through the label test to the variable under it; one step is enough because addLabel
    // keeps all labels in a single node.
    if (var->kind == ExprKind::HasLabels) var = var->lhs.get();
    if (var->kind != ExprKind::Variable) fail(ctx, at, "a map projection needs a variable before '{'");
    auto e = std::make_unique<Expression>(ExprKind::MapProjection, subject->offset);
    e->text = var->text;
    // The labels are kept so that toNode can still build the node pattern; anywhere else they get
    // the projection rejected.
    if (subject->kind == ExprKind::HasLabels) e->labels = std::move(subject->labels);
    e->projections = std::move(items);
    return seal(ctx, std::move(e));
}

// Works from the outside in: db.labels is a Property over the Variable db, giving "db", then "."
// and "labels". A callee such as a[0].f fails at the part that is not a name.
std::string calleeName(ParseContext &ctx, const Expression &callee) {
    if (callee.kind == ExprKind::Variable) return callee.text;
    if (callee.kind == ExprKind::Property && callee.subject) return calleeName(ctx, *callee.subject) + "." + callee.text;
    fail(ctx, spanOf(callee), "only a name can be called");
}

namespace {

// kind is written only on a match, so callers may read it only after a true result.
bool isQuantifierName(const std::string &name, QuantifierKind &kind) {
    if (lowerEquals(name, "all")) kind = QuantifierKind::All;
    else if (lowerEquals(name, "any")) kind = QuantifierKind::Any;
    else if (lowerEquals(name, "none")) kind = QuantifierKind::None;
    else if (lowerEquals(name, "single")) kind = QuantifierKind::Single;
    else return false;
    return true;
}

// "x IN list" with a plain variable on the left.
bool isIteration(const Expression &e) {
    return e.kind == ExprKind::Binary && e.op == Operator::In && e.lhs->kind == ExprKind::Variable;
}

}  // namespace

ExprPtr quantifier(ParseContext &ctx, const std::string &name, ExprPtr in, ExprPtr where, Span at) {
    QuantifierKind kind;
    if (!isQuantifierName(name, kind)) fail(ctx, at, "WHERE inside a call is only for all, any, none and single");
    // The moves below rely on this test, which proves that lhs is a Variable.
    if (!isIteration(*in)) fail(ctx, spanOf(*in), "expected 'variable IN list'");
    auto e = leaf(ExprKind::Quantifier, at);
    e->quantifier = kind;
    // The iteration node is taken apart: its variable name and list move into the quantifier and
    // the IN itself is dropped. where stays null when call passes none.
    e->variable = std::move(in->lhs->text);
    e->lhs = std::move(in->rhs);
    e->where = std::move(where);
    return seal(ctx, std::move(e));
}

ExprPtr call(ParseContext &ctx, ExprPtr callee, bool distinct, std::vector<ExprPtr> args, Span at) {
    std::string name = calleeName(ctx, *callee);
    QuantifierKind kind;
    // any(x IN xs) becomes a quantifier without a condition, whereas size(x IN xs) stays a
    // function call whose argument is a membership test. With DISTINCT it also stays a function
    // call.
    if (!distinct && args.size() == 1 && isIteration(*args[0]) && isQuantifierName(name, kind))
        return quantifier(ctx, name, std::move(args[0]), nullptr, at);
    auto e = leaf(ExprKind::FunctionCall, at);
    e->text = std::move(name);
    e->distinct = distinct;
    e->items = std::move(args);
    return seal(ctx, std::move(e));
}

// The name is checked and then dropped, because the CountStar kind alone tells isAggregate what
// this is.
ExprPtr countStar(ParseContext &ctx, ExprPtr callee, Span at) {
    if (!lowerEquals(calleeName(ctx, *callee), "count")) fail(ctx, at, "only count takes '*'");
    return leaf(ExprKind::CountStar, at);
}

ExprPtr reduce(ParseContext &ctx, ExprPtr callee, std::vector<ExprPtr> args, ExprPtr body, Span at) {
    if (!lowerEquals(calleeName(ctx, *callee), "reduce")) fail(ctx, at, "'|' inside a call is only for reduce");
    if (args.size() != 2) fail(ctx, at, "reduce takes 'accumulator = initial, variable IN list | expression'");
    Expression &init = *args[0];
    // "acc = 0" arrives from the grammar as a comparison. Asking for two items refuses a chain
    // such as "acc = 0 = 1", which has three.
    if (init.kind != ExprKind::Comparison || init.items.size() != 2 || init.ops[0] != Operator::Equal ||
        init.items[0]->kind != ExprKind::Variable)
        fail(ctx, spanOf(init), "expected 'accumulator = initial value'");
    if (!isIteration(*args[1])) fail(ctx, spanOf(*args[1]), "expected 'variable IN list'");
    auto e = leaf(ExprKind::Reduce, at);
    // The semantic check reads the same slots: rhs holds the initial value, lhs the list and
    // items[0] the body.
    e->accumulator = std::move(init.items[0]->text);
    e->rhs = std::move(init.items[1]);
    e->variable = std::move(args[1]->lhs->text);
    e->lhs = std::move(args[1]->rhs);
    e->items.push_back(std::move(body));
    return seal(ctx, std::move(e));
}

ExprPtr list(ParseContext &ctx, std::vector<ExprPtr> items, Span at) {
    // [x IN xs] is a comprehension without condition or body, while [x IN xs, 1] stays a list
    // whose first element is a boolean.
    if (items.size() == 1 && isIteration(*items[0])) return comprehension(ctx, std::move(items[0]), nullptr, nullptr, at);
    auto e = leaf(ExprKind::List, at);
    e->items = std::move(items);
    return seal(ctx, std::move(e));
}

ExprPtr comprehension(ParseContext &ctx, ExprPtr head, ExprPtr where, ExprPtr body, Span at) {
    if (isIteration(*head)) {
        auto e = leaf(ExprKind::ListComprehension, at);
        e->variable = std::move(head->lhs->text);
        e->lhs = std::move(head->rhs);
        e->where = std::move(where);
        e->rhs = std::move(body);
        return seal(ctx, std::move(e));
    }
    // [p = (a)-->(b) ...] arrives as a comparison of p with a pattern.
    std::string path;
    // Points into head, which keeps ownership until the pattern is moved out below.
    Expression *pattern = head.get();
    if (head->kind == ExprKind::Comparison && head->items.size() == 2 && head->ops[0] == Operator::Equal &&
        head->items[0]->kind == ExprKind::Variable && head->items[1]->kind == ExprKind::PatternPredicate) {
        path = head->items[0]->text;
        pattern = head->items[1].get();
    }
    // A pattern comprehension must have a body, unlike a list comprehension, where it may be null.
    if (pattern->kind != ExprKind::PatternPredicate || !body)
        fail(ctx, spanOf(*head), "expected 'variable IN list' or a pattern with '|' and an expression");
    auto e = leaf(ExprKind::PatternComprehension, at);
    e->pathVariable = std::move(path);
    e->pattern = std::move(pattern->pattern);
    e->where = std::move(where);
    e->rhs = std::move(body);
    return seal(ctx, std::move(e));
}

ExprPtr exists(ParseContext &ctx, Pattern pattern, ExprPtr where, Span at) {
    auto e = leaf(ExprKind::Exists, at);
    e->pattern = std::move(pattern);
    e->where = std::move(where);
    return seal(ctx, std::move(e));
}

// Shares the Exists kind with the pattern form; a non-null subquery is what tells the semantic
// check which one it has.
ExprPtr existsQuery(ParseContext &ctx, Statement query, Span at) {
    auto e = leaf(ExprKind::Exists, at);
    e->subquery = std::make_unique<Statement>(std::move(query));
    return seal(ctx, std::move(e));
}

// Undoes the expression reading of the parentheses: (n), (n:A), ({...}), ($p) and (n:A {...}) each
// arrive as a different kind and are moved into the fields of a node. An item the grammar already
// knew to be a node passes straight through.
NodePattern toNode(ParseContext &ctx, ParenItem item, Span at) {
    if (item.isNode) return std::move(item.node);
    NodePattern node;
    node.offset = at.begin;
    Expression &e = *item.expr;
    switch (e.kind) {
    case ExprKind::Variable: node.variable = std::move(e.text); break;
    case ExprKind::HasLabels:
        // Refuses labels on something other than a variable, such as (a.b:A).
        if (e.lhs->kind != ExprKind::Variable) fail(ctx, at, "expected a node pattern");
        node.variable = std::move(e.lhs->text);
        node.labels = std::move(e.labels);
        break;
    case ExprKind::Map:
    case ExprKind::Parameter: node.properties = std::move(item.expr); break;
    case ExprKind::MapProjection: {
        node.variable = std::move(e.text);
        node.labels = std::move(e.labels);
        auto map = std::make_unique<Expression>(ExprKind::Map, e.offset);
        for (MapProjectionItem &p : e.projections) {
            // A projection may hold items without a value of their own, but a node's properties
            // need a key and a value in each.
            if (p.kind != MapProjectionItem::Kind::Literal) fail(ctx, at, "expected 'key: value' in a node's properties");
            map->entries.push_back(MapEntry{p.offset, std::move(p.key), std::move(p.value)});
        }
        // The map is a new node, so its height must be derived from the values moved into it.
        node.properties = seal(ctx, std::move(map));
        break;
    }
    default: fail(ctx, at, "expected a node pattern");
    }
    return node;
}

ExprPtr toExpression(ParseContext &ctx, ParenItem item, Span at) {
    if (item.isNode) fail(ctx, at, "a node pattern on its own is not an expression");
    // The expression may have no parent yet, so seal has not seen it as a child. Without this
    // check (n:A {x: 1}) could stand alone as an expression.
    checkExpression(ctx, *item.expr);
    return std::move(item.expr);
}

ExprPtr patternPredicate(ParseContext &ctx, PatternPart part) {
    // The offset is taken before part is moved into the pattern.
    auto e = std::make_unique<Expression>(ExprKind::PatternPredicate, part.offset);
    e->pattern.push_back(std::move(part));
    return seal(ctx, std::move(e));
}

// Looks at the root only; a labelled projection deeper down was refused when its parent was
// sealed.
void checkExpression(ParseContext &ctx, const Expression &e) {
    if (isLabelledProjection(e)) fail(ctx, spanOf(e), "labels and a property map only go together in a node pattern");
}

}  // namespace korve::cypher::detail
