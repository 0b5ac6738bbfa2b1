// Query text for syntax-tree parts.
#include "plan/render.h"

#include <cmath>
#include <cstdio>

#include "query/ast.h"

namespace korve::plan {

namespace {

// A null string reads as empty. The length comes from sdslen, so a zero byte inside the string
// does not cut it short.
std::string text(sds s) { return s ? std::string(s, sdslen(s)) : std::string(); }

// Puts a backslash before each quote and backslash, so it's becomes 'it\'s' and the closing quote
// stays unambiguous. Other characters, line breaks included, pass unchanged.
std::string quoted(sds s) {
    std::string out = "'";
    for (char ch : text(s)) {
        if (ch == '\'' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "'";
}

// Integers print exactly. A float with a whole value below 1e18 in size prints without a fraction,
// so 3.0 reads as 3; other floats get 17 significant digits, enough to tell any two doubles apart,
// so 0.1 reads as 0.10000000000000001.
std::string number(ASTNumber n) {
    if (n.is_int) return std::to_string(n.int_val);
    double v = n.float_val;
    char buf[40];
    // The size test must come before the cast below: converting a double outside the range of long
    // long is undefined. 1e18 lies inside that range, and NaN and infinities go to the %g branch.
    if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 1e18)
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    else
        std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string literal(const ASTLiteral *lit) {
    switch (lit->lit_type) {
        case LIT_STRING: return quoted(lit->value.str_val);
        case LIT_NUMBER: return number(lit->value.num_val);
        case LIT_BOOLEAN: return lit->value.bool_val ? "true" : "false";
        case LIT_NULL: return "null";
        case LIT_PARAMETER: return "$" + text(lit->value.str_val);
        case LIT_STRING_ARRAY: {
            std::string out = "[";
            // A null array ends the loop at once and gives [], whatever array_len says.
            for (int i = 0; i < lit->value.str_arr.array_len && lit->value.str_arr.str_array; i++)
                out += (i ? ", " : "") + quoted(lit->value.str_arr.str_array[i]);
            return out + "]";
        }
        case LIT_NUMBER_ARRAY: {
            std::string out = "[";
            for (int i = 0; i < lit->value.num_arr.array_len; i++)
                out += (i ? ", " : "") + number(lit->value.num_arr.num_array[i]);
            return out + "]";
        }
    }
    return "?";
}

// NOT is an EXPR_LOGICAL too, so it counts as binary here and operand() parenthesises it: a.k = 1
// AND (NOT b.k).
bool isBinary(const ASTNode *node) {
    if (!node || node->type != AST_EXPRESSION) return false;
    auto t = reinterpret_cast<const ASTExpression *>(node)->expr_type;
    return t == EXPR_COMPARE || t == EXPR_LOGICAL || t == EXPR_ARITHMETIC;
}

// An operand of a binary operator; comparisons under AND/OR/XOR read
// plainly without parentheses.
std::string operand(const ASTNode *node, bool underLogical) {
    // Parentheses keep the tree's grouping visible: an OR below an AND gives a.k = 1 AND (b.k = 2
    // OR b.k = 3), while the comparisons stay bare because underLogical is set. Arithmetic
    // directly under AND is still wrapped.
    std::string s = renderExpression(node);
    if (!isBinary(node)) return s;
    auto t = reinterpret_cast<const ASTExpression *>(node)->expr_type;
    if (underLogical && t == EXPR_COMPARE) return s;
    return "(" + s + ")";
}

// The result brings its own leading space, or is empty for a null or empty list, so callers append
// it without a test. Values go through renderExpression, which makes nested expressions work.
std::string properties(list *props) {
    if (!props || listLength(props) == 0) return "";
    std::string out = " {";
    bool first = true;
    for (listNode *ln = listFirst(props); ln; ln = listNextNode(ln)) {
        auto *p = static_cast<ASTProperty *>(listNodeValue(ln));
        out += (first ? "" : ", ") + text(p->key) + ": " + renderExpression(p->value);
        first = false;
    }
    return out + "}";
}

// Writes first before the first name and between before each later one: A and B with ":" and "|"
// give :A|B. The list must not be null, which both callers check; an empty one gives "".
std::string names(list *items, const char *first, const char *between) {
    std::string out;
    bool start = true;
    for (listNode *ln = listFirst(items); ln; ln = listNextNode(ln)) {
        out += (start ? first : between) + text(static_cast<sds>(listNodeValue(ln)));
        start = false;
    }
    return out;
}

std::string variable(const ASTVariable *v) { return v ? text(v->name) : ""; }

}  // namespace

// A max_length of 0 means no upper bound, so it counts as variable length like any other maximum
// than 1. A minimum and maximum of 1 is a single link.
bool isVariableLength(const ASTRelPattern *rel) { return rel->min_length > 1 || rel->max_length != 1; }

std::string renderExpression(const ASTNode *node) {
    if (!node) return "";
    switch (node->type) {
        case AST_LITERAL: return literal(reinterpret_cast<const ASTLiteral *>(node));
        case AST_VARIABLE: return variable(reinterpret_cast<const ASTVariable *>(node));
        case AST_EXPRESSION: break;
        default: return "?";
    }
    auto *e = reinterpret_cast<const ASTExpression *>(node);
    switch (e->expr_type) {
        case EXPR_COMPARE:
            return operand(e->u.compare.left, false) + " " + compare_op_text(e->u.compare.op) + " " +
                   operand(e->u.compare.right, false);
        case EXPR_LOGICAL:
            // NOT keeps its operand in left, and right is not read. Passing false wraps a
            // comparison: NOT (a.k = 1).
            if (e->u.logical.op == LOP_NOT) return "NOT " + operand(e->u.logical.left, false);
            return operand(e->u.logical.left, true) + " " + logical_op_text(e->u.logical.op) + " " +
                   operand(e->u.logical.right, true);
        case EXPR_ARITHMETIC:
            return operand(e->u.arithmetic.left, false) + " " + arithmetic_op_text(e->u.arithmetic.op) + " " +
                   operand(e->u.arithmetic.right, false);
        case EXPR_PROPERTY_ACCESS:
            return renderExpression(e->u.prop_access.object) + "." + text(e->u.prop_access.property);
        case EXPR_FUNCTION: {
            std::string out = text(e->u.function.func_name) + "(";
            bool first = true;
            for (listNode *ln = e->u.function.args ? listFirst(e->u.function.args) : nullptr; ln;
                 ln = listNextNode(ln)) {
                out += (first ? "" : ", ") + renderExpression(static_cast<ASTNode *>(listNodeValue(ln)));
                first = false;
            }
            return out + ")";
        }
        case EXPR_VARIABLE: return variable(e->u.variable);
        case EXPR_LITERAL: return e->u.literal ? literal(e->u.literal) : "null";
        case EXPR_UNARY: return std::string(logical_op_text(e->u.unary.op)) + " " + operand(e->u.unary.operand, false);
        case EXPR_PATTERN: return renderPattern(e->u.pattern, LabelStyle::Alternatives);
    }
    return "?";
}

std::string renderNode(const ASTNodePattern *node, LabelStyle labels) {
    std::string out = "(" + variable(node->variable);
    if (node->labels) out += names(node->labels, ":", labels == LabelStyle::Alternatives ? "|" : ":");
    return out + properties(node->properties) + ")";
}

std::string renderRelationship(const ASTRelPattern *rel) {
    std::string inside = variable(rel->variable);
    if (rel->types) inside += names(rel->types, ":", "|");
    // Bounds 1 and 3 give *1..3; 2 with an open end gives *2.. without a second number.
    if (isVariableLength(rel)) {
        inside += "*" + std::to_string(rel->min_length) + "..";
        if (rel->max_length != 0) inside += std::to_string(rel->max_length);
    }
    inside += properties(rel->properties);
    // With nothing to show inside, the brackets go too, so a directed anonymous relationship reads
    // --> or <--.
    std::string body = inside.empty() ? "--" : "-[" + inside + "]-";
    if (rel->direction > 0) return body + ">";
    if (rel->direction < 0) return "<" + body;
    return body;
}

std::string renderPattern(const ASTPattern *pattern, LabelStyle labels) {
    std::string out;
    if (!pattern || !pattern->elements) return out;
    // No separator is needed, since relationships carry their own dashes: (a)-[:X]->(b). Elements
    // of other types are skipped.
    for (listNode *ln = listFirst(pattern->elements); ln; ln = listNextNode(ln)) {
        auto *e = static_cast<const ASTNode *>(listNodeValue(ln));
        if (e->type == AST_NODE_PATTERN)
            out += renderNode(reinterpret_cast<const ASTNodePattern *>(e), labels);
        else if (e->type == AST_REL_PATTERN)
            out += renderRelationship(reinterpret_cast<const ASTRelPattern *>(e));
    }
    return out;
}

}  // namespace korve::plan
