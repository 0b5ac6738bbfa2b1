// Compact text rendering of syntax trees for tests.
#include "ast_dump.h"

#include <cstdio>

#include "query/parser.h"

namespace querytest {
namespace {

// Turns a syntax tree into one line of text by recursion. dump(const ASTNode *) picks a case by
// the record's type tag, casts to the matching record, and sends the children back to itself,
// either directly or through nodes(), expression() and relPattern(). A null node, list or name
// mostly becomes "-", so a missing part stays visible, and a value without a case of its own gets
// a fallback text instead of stopping the dump. The renderers only read the tree and share no
// state. dumpParse() adds the parser in front and releases its result once the text is built.
std::string num(ASTNumber n) {
    if (n.is_int) return std::to_string(n.int_val);
    double v = n.float_val;
    char buf[64];
    // 17 significant digits are enough to tell any two doubles apart: 2.5 prints as 2.5, but 0.1
    // prints as 0.10000000000000001. The longest such text is about 24 characters, well inside the
    // buffer.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string orDash(const char *s) { return s ? std::string(s) : "-"; }

// Puts lead before the first string and sep before the others: ":" and "|" turn T, U into ":T|U".
// A null list and an empty one both give "", so callers can append the result without a check.
// Each list value must be a non-null sds.
std::string texts(const list *l, const char *lead, const char *sep) {
    if (!l) return "";
    std::string out;
    for (listNode *n = listFirst(l); n; n = listNextNode(n))
        out += (n == listFirst(l) ? lead : sep) + std::string(static_cast<sds>(listNodeValue(n)));
    return out;
}

std::string nodes(const list *l, const char *sep = ", ") {
    // A null list gives "-" while an empty one gives "", so the two stay distinct in the output.
    if (!l) return "-";
    std::string out;
    for (listNode *n = listFirst(l); n; n = listNextNode(n)) {
        if (n != listFirst(l)) out += sep;
        out += dump(static_cast<const ASTNode *>(listNodeValue(n)));
    }
    return out;
}

std::string literal(const ASTLiteral *l) {
    switch (l->lit_type) {
    case LIT_STRING: return "'" + std::string(l->value.str_val) + "'";
    case LIT_NUMBER: return num(l->value.num_val);
    case LIT_BOOLEAN: return l->value.bool_val ? "true" : "false";
    case LIT_NULL: return "null";
    case LIT_PARAMETER: return "$" + std::string(l->value.str_val);
    case LIT_STRING_ARRAY: {
        // With no array there is nothing to index, so this returns before the loop. A "?" is added
        // when the length is nonetheless nonzero, which makes the mismatch show up in a
        // comparison.
        if (!l->value.str_arr.str_array) return "s[]" + std::string(l->value.str_arr.array_len ? "?" : "");
        std::string out = "s[";
        for (int i = 0; i < l->value.str_arr.array_len; i++) {
            const char *item = l->value.str_arr.str_array[i];
            // A null item prints as a bare dash and a string in quotes, so {"p", null} gives
            // s['p', -] and cannot be confused with the string '-'.
            out += (i ? ", " : "") + (item ? "'" + std::string(item) + "'" : "-");
        }
        return out + "]";
    }
    case LIT_NUMBER_ARRAY: {
        std::string out = "n[";
        // With length 0 the array pointer is never read, so a freshly created literal prints as
        // n[].
        for (int i = 0; i < l->value.num_arr.array_len; i++)
            out += (i ? ", " : "") + num(l->value.num_arr.num_array[i]);
        return out + "]";
    }
    }
    return "?literal";
}

// Binary forms carry their own parentheses, so the text shows how the operands were grouped
// without knowing any precedence.
std::string expression(const ASTExpression *e) {
    switch (e->expr_type) {
    case EXPR_COMPARE:
        return "(" + dump(e->u.compare.left) + " " + compare_op_text(e->u.compare.op) + " " +
               dump(e->u.compare.right) + ")";
    case EXPR_LOGICAL:
        // NOT keeps its operand in left. If right is set as well, the binary form below is used,
        // so the extra operand appears in the text.
        if (e->u.logical.op == LOP_NOT && !e->u.logical.right) return "(NOT " + dump(e->u.logical.left) + ")";
        return "(" + dump(e->u.logical.left) + " " + logical_op_text(e->u.logical.op) + " " +
               dump(e->u.logical.right) + ")";
    case EXPR_ARITHMETIC:
        // The operator is written as its enum number, so expected strings depend on the order of
        // that enum.
        return "(" + dump(e->u.arithmetic.left) + " arith" + std::to_string(e->u.arithmetic.op) + " " +
               dump(e->u.arithmetic.right) + ")";
    case EXPR_PROPERTY_ACCESS: return dump(e->u.prop_access.object) + "." + orDash(e->u.prop_access.property);
    case EXPR_FUNCTION: return orDash(e->u.function.func_name) + "(" + nodes(e->u.function.args) + ")";
    case EXPR_VARIABLE: return dump(&e->u.variable->base);
    case EXPR_LITERAL: return dump(&e->u.literal->base);
    case EXPR_UNARY: return "(unary " + dump(e->u.unary.operand) + ")";
    case EXPR_PATTERN: return "PATTERN<" + dump(&e->u.pattern->base) + ">";
    }
    return "?expr";
}

// Builds variable, types, properties, length range and direction in that order. Variable r with
// types T and U, property w: 'x', direction 1 and lengths 1 and 1 gives -[r:T|U {w: 'x'} *1..1]->.
// The inner.empty() tests only avoid a leading space when nothing comes before.
std::string relPattern(const ASTRelPattern *r) {
    std::string inner = (r->variable ? std::string(r->variable->name) : "") + texts(r->types, ":", "|");
    if (r->properties) inner += (inner.empty() ? "{" : " {") + nodes(r->properties) + "}";
    inner += (inner.empty() ? "*" : " *") + std::to_string(r->min_length) + ".." + std::to_string(r->max_length);
    if (r->is_shortest_path) inner += " sp" + std::to_string(r->is_shortest_path);
    const char *start = r->direction < 0 ? "<-[" : "-[";
    const char *end = r->direction > 0 ? "]->" : "]-";
    // The sign alone picks the arrow; a value outside -1..1 is marked so that it does not pass for
    // a normal direction.
    return start + inner + end + (r->direction > 1 || r->direction < -1 ? "?dir" : "");
}

}  // namespace

// The casts below rely on the tag naming the real record type and on the ASTNode base standing at
// the start of that record.
std::string dump(const ASTNode *n) {
    if (!n) return "-";
    switch (n->type) {
    case AST_QUERY: {
        auto *q = reinterpret_cast<const ASTQuery *>(n);
        return (q->cmd_type ? "cmd " + std::to_string(q->cmd_type) + ": " : "") + nodes(q->clauses, " ; ");
    }
    case AST_MATCH: {
        auto *m = reinterpret_cast<const ASTMatch *>(n);
        return std::string(m->optional ? "OPTIONAL " : "") + "MATCH[" + nodes(m->patterns) + "]" +
               (m->where ? " WHERE " + dump(&m->where->base) : "");
    }
    case AST_CREATE: return "CREATE[" + nodes(reinterpret_cast<const ASTCreate *>(n)->patterns) + "]";
    case AST_MERGE: {
        auto *m = reinterpret_cast<const ASTMerge *>(n);
        // Only the presence of either list is marked; their contents do not appear in the text.
        return "MERGE[" + nodes(m->patterns) + "]" + (m->on_create || m->on_match ? "?on" : "");
    }
    case AST_DELETE: {
        auto *d = reinterpret_cast<const ASTDelete *>(n);
        return std::string(d->detach ? "DETACH " : "") + "DELETE[" + nodes(d->variables) + "]";
    }
    case AST_SET: return "SET[" + nodes(reinterpret_cast<const ASTSet *>(n)->assignments) + "]";
    case AST_REMOVE: return "REMOVE[" + nodes(reinterpret_cast<const ASTRemove *>(n)->items) + "]";
    case AST_RETURN: {
        auto *r = reinterpret_cast<const ASTReturn *>(n);
        // Skip and limit are printed even when unset, where the constructor's default shows as -1.
        return std::string("RETURN") + (r->distinct ? " DISTINCT" : "") + "[" + nodes(r->items) + "]" +
               (r->order_by ? " ORDER BY[" + nodes(r->order_by) + "]" : "") + " skip " +
               std::to_string(r->skip_count) + " limit " + std::to_string(r->limit_count);
    }
    case AST_ORDER_BY: {
        auto *o = reinterpret_cast<const ASTOrderItem *>(n);
        return dump(o->expr) + (o->ascending ? " ASC" : " DESC");
    }
    case AST_CALL: {
        auto *c = reinterpret_cast<const ASTCall *>(n);
        return "CALL " + orDash(c->procedure_name) + "(" + (c->arguments ? nodes(c->arguments) : "") + ")" +
               (c->yield_items ? " YIELD " + nodes(c->yield_items) : "");
    }
    case AST_LOAD_CSV: {
        auto *l = reinterpret_cast<const ASTLoadCSV *>(n);
        std::string out = "LOAD CSV{file '" + orDash(l->file_path) + "' row " + orDash(l->row_variable) +
                          " headers " + std::to_string(l->with_headers) + " term '" +
                          std::string(1, l->field_terminator) + "' type " + std::to_string(l->load_type) + "}";
        if (l->where_clause) out += " WHERE " + dump(l->where_clause);
        if (l->execute_clause) out += " EXEC " + dump(l->execute_clause);
        return out;
    }
    case AST_PATTERN: return nodes(reinterpret_cast<const ASTPattern *>(n)->elements, "");
    case AST_NODE_PATTERN: {
        auto *p = reinterpret_cast<const ASTNodePattern *>(n);
        std::string inner = (p->variable ? std::string(p->variable->name) : "") + texts(p->labels, ":", ":");
        if (p->properties) inner += (inner.empty() ? "{" : " {") + nodes(p->properties) + "}";
        return "(" + inner + ")";
    }
    case AST_REL_PATTERN: return relPattern(reinterpret_cast<const ASTRelPattern *>(n));
    case AST_PROPERTY: {
        auto *p = reinterpret_cast<const ASTProperty *>(n);
        // A literal value is written "key: v", an expression value "key = v".
        bool isLiteral = p->value && p->value->type == AST_LITERAL;
        return orDash(p->key) + (isLiteral ? ": " : " = ") + dump(p->value);
    }
    case AST_LITERAL: return literal(reinterpret_cast<const ASTLiteral *>(n));
    case AST_VARIABLE: return orDash(reinterpret_cast<const ASTVariable *>(n)->name);
    case AST_EXPRESSION: return expression(reinterpret_cast<const ASTExpression *>(n));
    case AST_PROPERTY_ACCESS: {
        auto *p = reinterpret_cast<const ASTPropertyAccess *>(n);
        return dump(&p->variable->base) + "." + orDash(p->property);
    }
    case AST_LABEL_REMOVAL: {
        auto *p = reinterpret_cast<const ASTLabelRemoval *>(n);
        return dump(&p->variable->base) + texts(p->labels, ":", ":");
    }
    case AST_PROPERTY_ASSIGNMENT: {
        auto *p = reinterpret_cast<const ASTPropertyAssignment *>(n);
        return dump(&p->variable->base) + "." + orDash(p->property) + " := " + dump(p->value);
    }
    case AST_LABEL_ASSIGNMENT: {
        auto *p = reinterpret_cast<const ASTLabelAssignment *>(n);
        return dump(&p->variable->base) + " +" + texts(p->labels, ":", ":");
    }
    default: break;
    }
    // These kinds share the ASTOuterCmd record, so one range test replaces a case for each. It
    // needs their enum values to stay contiguous, with no other record kind between the two ends.
    if (n->type >= AST_CREATE_DB && n->type <= AST_SLAVEOF_REMARKS) {
        auto *c = reinterpret_cast<const ASTOuterCmd *>(n);
        return "CMD{kind " + std::to_string(n->type) + " type " + std::to_string(c->cmd_type) + " " +
               orDash(c->param1) + " " + orDash(c->param2) + "}";
    }
    // Reads nothing but the tag, so it also works for a record that consists of a plain ASTNode.
    return "NODE{kind " + std::to_string(n->type) + "}";
}

// Tests for null before taking the address of base, so a null query renders as "-".
std::string dump(const ASTQuery *query) { return dump(query ? &query->base : nullptr); }

std::string dumpParse(const char *text) {
    ParseResult *r = cypher_parse(text);
    // The text is copied into out before the release below, since the tree and the message are
    // reached through r.
    std::string out = r->error_code == 1 ? dump(r->query)
                                         : "error " + std::to_string(r->error_code) + " @" +
                                               std::to_string(r->error_position) + ": " +
                                               orDash(r->error_message);
    parse_result_free(r);
    return out;
}

}  // namespace querytest
