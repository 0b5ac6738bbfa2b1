// Writing a syntax tree back as Cypher text.
#include "cypher/text.h"

#include <cctype>
#include <cstdio>

namespace korve::cypher {

namespace {


// Turns a string value into a single-quoted literal. Double quotes need no escape because the
// delimiter is always a single quote.
std::string quoted(const std::string &s) {
    std::string out = "'";
    for (char c : s) {
        // The backslash must be escaped as well as the quote, or a backslash in the value would
        // join with the next character on reading. The value it's becomes 'it\'s', and a\b becomes
        // 'a\\b'.
        if (c == '\'' || c == '\\') out += '\\';
        // A newline is replaced outright by backslash and n, which keeps the text on one line; the
        // continue stops the raw character from being appended too.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "'";
}

// Binding strength: a sub-expression weaker than its parent gets parentheses.
int strength(const Expression &e) {
    // Larger numbers bind tighter, and only their order matters. Callers also pass levels of their
    // own, such as 7 or 11, to demand an operand stronger than a given group, so renumbering here
    // means changing those calls in Writer too.
    switch (e.kind) {
        case ExprKind::Binary:
            switch (e.op) {
                case Operator::Or: return 1;
                case Operator::Xor: return 2;
                case Operator::And: return 3;
                case Operator::In:
                case Operator::StartsWith:
                case Operator::EndsWith:
                case Operator::Contains:
                case Operator::Regex: return 6;
                case Operator::Add:
                case Operator::Subtract: return 7;
                case Operator::Multiply:
                case Operator::Divide:
                case Operator::Modulo: return 8;
                case Operator::Power: return 9;
                default: return 6;
            }
        // NOT sits between AND (3) and comparison (5): NOT a = b prints bare, while (NOT a) = b
        // keeps its parentheses. Sign operators bind tighter than power (9), so the negation of a
        // ^ b prints as -(a ^ b).
        case ExprKind::Unary: return e.op == Operator::Not ? 4 : 10;
        case ExprKind::Comparison: return 5;
        case ExprKind::IsNull:
        case ExprKind::IsNotNull:
        case ExprKind::HasLabels: return 6;
        // Literals, names, calls and bracketed forms stand as a unit, so with the top value they
        // are not wrapped as operands.
        default: return 11;
    }
}

// Spelling of the operators written as words or needing fixed text, with their surrounding spaces
// included. A null result tells the caller to use operatorName and add the spaces itself.
const char *binaryWord(Operator op) {
    switch (op) {
        case Operator::Or: return " OR ";
        case Operator::Xor: return " XOR ";
        case Operator::And: return " AND ";
        case Operator::In: return " IN ";
        case Operator::StartsWith: return " STARTS WITH ";
        case Operator::EndsWith: return " ENDS WITH ";
        case Operator::Contains: return " CONTAINS ";
        case Operator::Regex: return " =~ ";
        default: break;
    }
    return nullptr;
}

// Appends the text of one tree to a single buffer in reading order. expr picks the form by kind
// and recurses; children that could be misread next to their parent go through operand, and those
// already fenced by brackets, commas or keywords go straight to expr.
class Writer {
public:
    std::string out;

    // Writes e without outer parentheses; deciding on those is left to the caller. Which child
    // pointers are set depends on the kind, and lhs, rhs and items change meaning from case to
    // case.
    void expr(const Expression &e) {
        switch (e.kind) {
            case ExprKind::Null: out += "null"; return;
            case ExprKind::Boolean: out += e.boolean ? "true" : "false"; return;
            case ExprKind::Integer: out += std::to_string(e.integer); return;
            case ExprKind::Float: {
                char buf[40];
                std::snprintf(buf, sizeof buf, "%.15g", e.number);
                out += buf;
                // A whole number such as 3.0 prints as 3 and would read back as an integer, so .0
                // is added. Text with a point or exponent is left alone, and the letters n and i
                // do the same for nan and inf.
                if (std::string(buf).find_first_of(".eni") == std::string::npos) out += ".0";
                return;
            }
            case ExprKind::String: out += quoted(e.text); return;
            case ExprKind::Parameter: out += '$' + nameText(e.text); return;
            case ExprKind::Variable: out += nameText(e.text); return;
            case ExprKind::List:
                out += '[';
                list(e.items);
                out += ']';
                return;
            case ExprKind::Map: map(e.entries); return;
            case ExprKind::Property:
                // Level 11 wraps everything but self-contained forms: (a + b).k needs its
                // parentheses, since a + b.k would take the property of b alone. Index and slice
                // follow the same rule.
                operand(*e.subject, 11);
                out += '.' + nameText(e.text);
                return;
            case ExprKind::Index:
                operand(*e.subject, 11);
                out += '[';
                expr(*e.lhs);
                out += ']';
                return;
            case ExprKind::Slice:
                operand(*e.subject, 11);
                out += '[';
                // Either bound may be absent, giving [1..], [..3] or [..]; the dots are written
                // regardless, as they tell a slice from an index.
                if (e.lhs) expr(*e.lhs);
                out += "..";
                if (e.rhs) expr(*e.rhs);
                out += ']';
                return;
            case ExprKind::Unary:
                out += e.op == Operator::Not ? "NOT " : e.op == Operator::Minus ? "-" : "+";
                // The operand is held to the operator's own level, so NOT NOT a needs no
                // parentheses but NOT (a AND b) does.
                operand(*e.lhs, strength(e));
                return;
            case ExprKind::Binary: {
                int s = strength(e);
                // The left side may be as weak as the operator itself: (a - b) - c prints as a - b
                // - c. For a - (b - c) the right side is asked for 8 and has 7, so it stays
                // wrapped.
                operand(*e.lhs, s);
                const char *word = binaryWord(e.op);
                out += word ? std::string(word) : std::string(" ") + operatorName(e.op) + " ";
                // Left-associative: an equal right operand keeps its parentheses.
                operand(*e.rhs, s + 1);
                return;
            }
            case ExprKind::Comparison:
                // A chain such as a < b < c is one node with one more item than operators. Level 6
                // wraps a comparison used as an operand, so (a < b) = c does not turn into a
                // chain.
                operand(*e.items[0], 6);
                for (size_t i = 0; i < e.ops.size(); i++) {
                    out += std::string(" ") + operatorName(e.ops[i]) + " ";
                    operand(*e.items[i + 1], 6);
                }
                return;
            case ExprKind::IsNull:
            case ExprKind::IsNotNull:
                // Asking for 7 wraps other tests of level 6 as well as comparisons and logic, so
                // the suffix applies to the whole operand: (a IN b) IS NULL.
                operand(*e.lhs, 7);
                out += e.kind == ExprKind::IsNull ? " IS NULL" : " IS NOT NULL";
                return;
            case ExprKind::HasLabels:
                operand(*e.lhs, 7);
                for (const std::string &l : e.labels) out += ':' + nameText(l);
                return;
            case ExprKind::Case:
                out += "CASE";
                // The subject is present only in the form that compares one value with each WHEN;
                // without it, each WHEN holds its own condition. ELSE is kept in rhs and is
                // optional too.
                if (e.subject) {
                    out += ' ';
                    expr(*e.subject);
                }
                for (const CaseAlternative &a : e.alternatives) {
                    out += " WHEN ";
                    expr(*a.when);
                    out += " THEN ";
                    expr(*a.then);
                }
                if (e.rhs) {
                    out += " ELSE ";
                    expr(*e.rhs);
                }
                out += " END";
                return;
            case ExprKind::FunctionCall:
                // The function name is written as stored, without nameText, because it may carry a
                // namespace, as in date.truncate.
                out += e.text + '(' + (e.distinct ? "DISTINCT " : "");
                list(e.items);
                out += ')';
                return;
            case ExprKind::CountStar: out += "count(*)"; return;
            case ExprKind::ListComprehension:
                out += '[' + nameText(e.variable) + " IN ";
                expr(*e.lhs);
                // The optional filter and the optional result expression follow the source list,
                // as in [x IN xs WHERE x > 1 | x * 2].
                filterAndMap(e);
                out += ']';
                return;
            case ExprKind::PatternComprehension:
                out += '[';
                if (!e.pathVariable.empty()) out += nameText(e.pathVariable) + " = ";
                if (!e.pattern.empty()) out += patternText(e.pattern[0]);
                filterAndMap(e);
                out += ']';
                return;
            case ExprKind::Quantifier:
                out += quantifierName(e.quantifier);
                out += '(' + nameText(e.variable) + " IN ";
                expr(*e.lhs);
                if (e.where) {
                    out += " WHERE ";
                    expr(*e.where);
                }
                out += ')';
                return;
            case ExprKind::PatternPredicate:
                if (!e.pattern.empty()) out += patternText(e.pattern[0]);
                return;
            case ExprKind::Exists:
                out += "EXISTS { ";
                if (e.subquery) {
                    out += "...";
                } else {
                    for (size_t i = 0; i < e.pattern.size(); i++) out += (i ? ", " : "") + patternText(e.pattern[i]);
                    if (e.where) {
                        out += " WHERE ";
                        expr(*e.where);
                    }
                }
                out += " }";
                return;
            case ExprKind::MapProjection: mapProjection(e); return;
            case ExprKind::Reduce:
                // Here rhs is the accumulator's starting value, lhs the list and items[0] the
                // body, so the fields are not written in lhs, rhs order: reduce(s = 0, x IN xs | s
                // + x).
                out += "reduce(" + nameText(e.accumulator) + " = ";
                expr(*e.rhs);
                out += ", " + nameText(e.variable) + " IN ";
                expr(*e.lhs);
                out += " | ";
                if (!e.items.empty()) expr(*e.items[0]);
                out += ')';
                return;
        }
    }

    // Entries keep their stored order, and an empty map gives {}. The values need no parentheses
    // because commas and braces delimit them.
    void map(const std::vector<MapEntry> &entries) {
        out += '{';
        for (size_t i = 0; i < entries.size(); i++) {
            out += (i ? ", " : "") + nameText(entries[i].key) + ": ";
            expr(*entries[i].value);
        }
        out += '}';
    }

private:
    void operand(const Expression &e, int parent) {
        // Equal strength is not wrapped, which is why callers pass one more than their own level
        // where an equal operand must be. With a * at 8, a + at 7 is wrapped: (a + b) * c.
        bool wrap = strength(e) < parent;
        if (wrap) out += '(';
        expr(e);
        if (wrap) out += ')';
    }

    void list(const std::vector<ExprPtr> &items) {
        for (size_t i = 0; i < items.size(); i++) {
            if (i) out += ", ";
            expr(*items[i]);
        }
    }

    // Shared tail of list and pattern comprehensions; both parts are optional, and the filter must
    // come before the bar.
    void filterAndMap(const Expression &e) {
        if (e.where) {
            out += " WHERE ";
            expr(*e.where);
        }
        if (e.rhs) {
            out += " | ";
            expr(*e.rhs);
        }
    }

    // The projected variable's name is in text. Only the literal form has a value expression; the
    // other kinds are written from the key or, for all properties, from the kind alone.
    void mapProjection(const Expression &e) {
        out += nameText(e.text) + '{';
        for (size_t i = 0; i < e.projections.size(); i++) {
            const MapProjectionItem &p = e.projections[i];
            if (i) out += ", ";
            switch (p.kind) {
                case MapProjectionItem::Kind::Property: out += '.' + nameText(p.key); break;
                case MapProjectionItem::Kind::AllProperties: out += ".*"; break;
                case MapProjectionItem::Kind::Variable: out += nameText(p.key); break;
                case MapProjectionItem::Kind::Literal:
                    out += nameText(p.key) + ": ";
                    expr(*p.value);
                    break;
            }
        }
        out += '}';
    }
};

// The leading space belongs to the result, so a pattern without properties gets no stray blank.
// Going through expressionText lets the property expression be of any kind, not just a map.
std::string properties(const ExprPtr &p) {
    if (!p) return "";
    return ' ' + expressionText(*p);
}

// Empty for a plain single relationship, which is how it differs from a variable-length one with
// both bounds absent, written as *.
std::string hops(const RelationshipPattern &r) {
    if (!r.variableLength) return "";
    std::string out = "*";
    if (r.minHops) out += std::to_string(*r.minHops);
    // *n is exactly n hops; * alone any number.
    if (r.minHops == r.maxHops) return out;
    // Reached only when the bounds differ, so at least one is set: 1 and 3 give *1..3, a lone
    // minimum of 2 gives *2.., and a lone maximum of 3 gives *..3.
    out += "..";
    if (r.maxHops) out += std::to_string(*r.maxHops);
    return out;
}

}  // namespace

// Each call uses a fresh Writer, so nested calls made through patterns build their own string and
// the caller appends the result.
std::string expressionText(const Expression &e) {
    Writer w;
    w.expr(e);
    return w.out;
}

std::string nodeText(const NodePattern &n) {
    std::string out = '(' + (n.variable.empty() ? std::string() : nameText(n.variable));
    for (const std::string &l : n.labels) out += ':' + nameText(l);
    return out + properties(n.properties) + ')';
}

std::string relationshipText(const RelationshipPattern &r) {
    std::string inside = r.variable.empty() ? std::string() : nameText(r.variable);
    // The first type is introduced by a colon and later ones by a bar, as in :A|B. The hop range
    // must follow the types and precede the properties.
    for (size_t t = 0; t < r.types.size(); t++) inside += (t ? "|" : ":") + nameText(r.types[t]);
    inside += hops(r) + properties(r.properties);
    std::string out = r.direction == Direction::Incoming ? "<-" : "-";
    // With nothing to put inside, the brackets are dropped and the two halves meet: --> for
    // outgoing, <-- for incoming and -- when neither direction is set.
    if (!inside.empty()) out += '[' + inside + ']';
    return out + (r.direction == Direction::Outgoing ? "->" : "-");
}

std::string patternText(const PatternPart &part) {
    std::string out;
    if (!part.pathVariable.empty()) out += nameText(part.pathVariable) + " = ";
    // The path variable stays outside the search call, which wraps the whole chain: p =
    // shortestPath((a)-[:T*]->(b)). The closing parenthesis below depends on the same test.
    if (part.search != PathSearch::None) out += part.search == PathSearch::Shortest ? "shortestPath(" : "allShortestPaths(";
    for (size_t i = 0; i < part.nodes.size(); i++) {
        out += nodeText(part.nodes[i]);
        // Nodes and relationships alternate, relationship i joining node i to node i + 1; the last
        // node has none after it, hence the bound check.
        if (i < part.relationships.size()) out += relationshipText(part.relationships[i]);
    }
    if (part.search != PathSearch::None) out += ')';
    return out;
}

}  // namespace korve::cypher
