// build: the tree-building steps behind the Cypher grammar's actions - they
// give every node its height, turn parenthesised items into node patterns or
// expressions, and sort calls into functions, quantifiers and reduce.  Each
// throws the parser's syntax_error (with a detail code in the context when
// the TCK names one) for a text the grammar accepts but Cypher does not.
// Internal to src/cypher.
#pragma once

#include <string>
#include <vector>

#include "cypher/ast.h"
#include "cypher/parse_context.h"

namespace korve::cypher::detail {

struct IntegerLiteral {
    uint64_t magnitude = 0;
    bool tooBig = false;  // beyond 64 unsigned bits
};

// "( ... )": either an expression in parentheses or something only a node
// pattern can be ("()", "(:A)", "(a $p)").
struct ParenItem {
    ExprPtr expr;      // set unless isNode
    NodePattern node;  // set when isNode
    bool isNode = false;
};

// One prefix operator (NOT, unary - or +) and where it stands.
struct Prefix {
    Operator op = Operator::None;
    int offset = 0;
};

[[noreturn]] void fail(ParseContext &ctx, Span at, const std::string &message, const char *detail = "");

// True when a, compared without regard to ASCII case, is the lower-case b.
bool lowerEquals(const std::string &a, const char *b);

// A relationship pattern's hop count; throws (IntegerOverflow) beyond 63 bits.
int64_t hopCount(ParseContext &ctx, const IntegerLiteral &lit, Span at);

// Sets e's height from its children; throws when the nesting is too deep.
ExprPtr seal(ParseContext &ctx, ExprPtr e);

ExprPtr leaf(ExprKind kind, Span at);
ExprPtr integerLiteral(const IntegerLiteral &lit, Span at);
ExprPtr unary(ParseContext &ctx, Operator op, ExprPtr operand, Span at);
// Applies prefixes, innermost (last written) first, to operand.
ExprPtr prefixed(ParseContext &ctx, std::vector<Prefix> prefixes, ExprPtr operand);
ExprPtr binary(ParseContext &ctx, Operator op, ExprPtr lhs, ExprPtr rhs);
// Starts a comparison chain or extends one (chain true: lhs is a chain built here).
ExprPtr comparison(ParseContext &ctx, ExprPtr lhs, Operator op, ExprPtr rhs, bool chain);
ExprPtr postfix(ParseContext &ctx, ExprKind kind, ExprPtr subject, ExprPtr lhs, ExprPtr rhs);
ExprPtr property(ParseContext &ctx, ExprPtr subject, std::string key);
ExprPtr addLabel(ParseContext &ctx, ExprPtr subject, std::string label);
ExprPtr mapProjection(ParseContext &ctx, ExprPtr subject, std::vector<MapProjectionItem> items, Span at);

// callee(args): a function call, or a quantifier written without WHERE.
ExprPtr call(ParseContext &ctx, ExprPtr callee, bool distinct, std::vector<ExprPtr> args, Span at);
ExprPtr countStar(ParseContext &ctx, ExprPtr callee, Span at);
// callee(x IN list WHERE p): a quantifier (all, any, none, single).
ExprPtr quantifier(ParseContext &ctx, const std::string &name, ExprPtr in, ExprPtr where, Span at);
// callee(acc = init, x IN list | body): reduce.
ExprPtr reduce(ParseContext &ctx, ExprPtr callee, std::vector<ExprPtr> args, ExprPtr body, Span at);
// The dotted name a callee expression spells ("db.labels"); throws otherwise.
std::string calleeName(ParseContext &ctx, const Expression &callee);

// [items]: a list literal, or a list comprehension when the one item is "x IN list".
ExprPtr list(ParseContext &ctx, std::vector<ExprPtr> items, Span at);
// [head WHERE where | body]: list comprehension or pattern comprehension.
ExprPtr comprehension(ParseContext &ctx, ExprPtr head, ExprPtr where, ExprPtr body, Span at);

ExprPtr exists(ParseContext &ctx, Pattern pattern, ExprPtr where, Span at);
ExprPtr existsQuery(ParseContext &ctx, Statement query, Span at);

NodePattern toNode(ParseContext &ctx, ParenItem item, Span at);
ExprPtr toExpression(ParseContext &ctx, ParenItem item, Span at);
ExprPtr patternPredicate(ParseContext &ctx, PatternPart part);

// Checks what may only stand inside a node pattern did not escape into an
// expression.  Throws syntax_error.
void checkExpression(ParseContext &ctx, const Expression &e);

}  // namespace korve::cypher::detail
