// Text form of the Cypher syntax tree.
#include "cypher/ast.h"

#include <cctype>
#include <cstdio>

namespace korve::cypher {

// Destroying the subquery pointer needs the complete Statement type, which the header defines only
// after Expression. Children are released recursively, so the depth of destruction follows the
// height of the tree.
Expression::~Expression() = default;

// Returns string literals, so callers never free the result. Unary and binary signs share a
// spelling: Minus and Subtract both give "-", and in the text form only the operand count tells
// them apart, (- a) against (- a b). The switch has no default, so compilers that check enum
// switches can report an operator left out here.
const char *operatorName(Operator op) {
    switch (op) {
    case Operator::None: return "?";
    case Operator::Plus: return "+";
    case Operator::Minus: return "-";
    case Operator::Not: return "not";
    case Operator::Or: return "or";
    case Operator::Xor: return "xor";
    case Operator::And: return "and";
    case Operator::Add: return "+";
    case Operator::Subtract: return "-";
    case Operator::Multiply: return "*";
    case Operator::Divide: return "/";
    case Operator::Modulo: return "%";
    case Operator::Power: return "^";
    case Operator::In: return "in";
    case Operator::StartsWith: return "starts-with";
    case Operator::EndsWith: return "ends-with";
    case Operator::Contains: return "contains";
    case Operator::Regex: return "=~";
    case Operator::Equal: return "=";
    case Operator::NotEqual: return "<>";
    case Operator::Less: return "<";
    case Operator::LessEqual: return "<=";
    case Operator::Greater: return ">";
    case Operator::GreaterEqual: return ">=";
    }
    return "?";
}

// In the text form this word becomes the node's tag, so any(x IN xs WHERE x) is written (any x xs
// (where x)).
const char *quantifierName(QuantifierKind k) {
    switch (k) {
    case QuantifierKind::All: return "all";
    case QuantifierKind::Any: return "any";
    case QuantifierKind::None: return "none";
    case QuantifierKind::Single: return "single";
    }
    return "?";
}

// A name as written in the text form: bare when it is a plain identifier,
// else in backticks.
std::string nameText(const std::string &n) {
    // An empty name or one with a leading digit is not plain: "" becomes a pair of backticks, and
    // the parameter $0 is written with its 0 in backticks. The casts to unsigned char matter
    // because the ctype functions are undefined for negative char values, which UTF-8 bytes can
    // be.
    bool plain = !n.empty() && !std::isdigit(static_cast<unsigned char>(n[0]));
    for (char c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') plain = false;
    if (plain) return n;
    std::string out = "`";
    for (char c : n) {
        out += c;
        // A backtick inside the name is doubled, so it cannot be read as the closing one.
        if (c == '`') out += '`';
    }
    return out + "`";
}

namespace {

std::string name(const std::string &n) { return nameText(n); }

// Writes the tree into one string; every node is "(tag fields...)".
class Dumper {
public:
    // The one buffer that all methods append to, so the order of calls is the order of the text.
    // sub(), word(), labels() and tagged() write their own leading space; expr(), pattern(),
    // node() and clause() do not, so their callers must supply it.
    std::string out;

    // A lone query gets no union wrapper. Otherwise unionAll must hold one entry fewer than
    // queries, since entry i - 1 is written before query i: three queries with {true, false} give
    // (union q1 all q2 distinct q3).
    void statement(const Statement &s) {
        if (s.queries.size() == 1) {
            query(s.queries[0]);
            return;
        }
        out += "(union";
        for (size_t i = 0; i < s.queries.size(); ++i) {
            if (i > 0) out += s.unionAll[i - 1] ? " all" : " distinct";
            out += ' ';
            query(s.queries[i]);
        }
        out += ')';
    }

    // Recurses once per tree level, and through statement() for subqueries. Each case must close
    // the parentheses it opens and return. Children that a kind requires are dereferenced
    // unchecked; those that may be null go through optional(), tagged() or an explicit test.
    void expr(const Expression &e) {
        switch (e.kind) {
        case ExprKind::Null: out += "null"; return;
        case ExprKind::Boolean: out += e.boolean ? "true" : "false"; return;
        case ExprKind::Integer:
            out += e.overflow ? "(int-overflow)" : std::to_string(e.integer);
            return;
        case ExprKind::Float: {
            char buf[40];
            // 17 significant digits are enough to tell any two doubles apart, so 0.1 appears as
            // 0.10000000000000001. The longest such text is well under the 40 bytes of buf.
            std::snprintf(buf, sizeof buf, "%.17g", e.number);
            out += buf;
            // Keeps a whole-numbered float distinct from an integer: 2.0 prints as "2" and gets
            // ".0" added. The "e" leaves exponents such as 1e+300 alone, and the "n" does the same
            // for inf and nan.
            if (std::string(buf).find_first_of(".en") == std::string::npos) out += ".0";
            return;
        }
        case ExprKind::String: quoted(e.text); return;
        case ExprKind::Parameter: out += '$' + name(e.text); return;
        case ExprKind::Variable: out += name(e.text); return;
        case ExprKind::List: open("list"); items(e.items); close(); return;
        case ExprKind::Map: map(e.entries); return;
        case ExprKind::Property: open("."); sub(e.subject.get()); word(name(e.text)); close(); return;
        case ExprKind::Index: open("index"); sub(e.subject.get()); sub(e.lhs.get()); close(); return;
        case ExprKind::Slice: open("slice"); sub(e.subject.get()); optional(e.lhs.get()); optional(e.rhs.get()); close(); return;
        case ExprKind::Unary: open(operatorName(e.op)); sub(e.lhs.get()); close(); return;
        case ExprKind::Binary: open(operatorName(e.op)); sub(e.lhs.get()); sub(e.rhs.get()); close(); return;
        // The chain stays flat: a < b <= c becomes (cmp a < b <= c). items must hold exactly one
        // more entry than ops, because operand i + 1 is read for operator i.
        case ExprKind::Comparison:
            out += "(cmp ";
            expr(*e.items[0]);
            for (size_t i = 0; i < e.ops.size(); ++i) {
                word(operatorName(e.ops[i]));
                sub(e.items[i + 1].get());
            }
            close();
            return;
        case ExprKind::IsNull: open("is-null"); sub(e.lhs.get()); close(); return;
        case ExprKind::IsNotNull: open("is-not-null"); sub(e.lhs.get()); close(); return;
        case ExprKind::HasLabels: open("labels"); sub(e.lhs.get()); labels(e.labels); close(); return;
        case ExprKind::Case:
            out += "(case";
            // Present only in the simple form, CASE x WHEN 1 ..., which gives (case x (when 1
            // ...)); the searched form goes straight to its alternatives.
            if (e.subject) sub(e.subject.get());
            for (const CaseAlternative &a : e.alternatives) {
                out += " (when ";
                expr(*a.when);
                sub(a.then.get());
                out += ')';
            }
            if (e.rhs) { out += " (else "; expr(*e.rhs); out += ')'; }
            close();
            return;
        case ExprKind::FunctionCall:
            out += "(call ";
            out += e.text;
            if (e.distinct) out += " distinct";
            for (const ExprPtr &a : e.items) sub(a.get());
            close();
            return;
        case ExprKind::CountStar: out += "(count-star)"; return;
        case ExprKind::ListComprehension:
            // For example, [x IN xs WHERE x > 1 | x * 2] becomes (list-comp x xs (where (cmp x >
            // 1)) (yield (* x 2))). A missing filter or result leaves out its whole group.
            open("list-comp");
            word(e.variable);
            sub(e.lhs.get());
            tagged("where", e.where.get());
            tagged("yield", e.rhs.get());
            close();
            return;
        case ExprKind::PatternComprehension:
            out += "(pattern-comp";
            if (!e.pathVariable.empty()) word(e.pathVariable + " =");
            out += ' ';
            pattern(e.pattern);
            tagged("where", e.where.get());
            tagged("yield", e.rhs.get());
            close();
            return;
        case ExprKind::Quantifier:
            open(quantifierName(e.quantifier));
            word(e.variable);
            sub(e.lhs.get());
            tagged("where", e.where.get());
            close();
            return;
        case ExprKind::PatternPredicate: out += "(pattern "; pattern(e.pattern); close(); return;
        case ExprKind::Exists:
            out += "(exists ";
            // A full subquery is written as a nested statement, with its own (query ...) or (union
            // ...) group; the pattern is used only when there is none.
            if (e.subquery) statement(*e.subquery);
            else pattern(e.pattern);
            tagged("where", e.where.get());
            close();
            return;
        case ExprKind::MapProjection:
            // For example, n{.a, .*, k: 1, v} becomes (map-proj n .a .* k: 1 v). The dot and the
            // colon are what separate a property, a literal and a plain variable.
            open("map-proj");
            word(e.text);
            labels(e.labels);
            for (const MapProjectionItem &p : e.projections) {
                switch (p.kind) {
                case MapProjectionItem::Kind::Property: word("." + p.key); break;
                case MapProjectionItem::Kind::AllProperties: word(".*"); break;
                case MapProjectionItem::Kind::Variable: word(p.key); break;
                case MapProjectionItem::Kind::Literal: word(p.key + ":"); sub(p.value.get()); break;
                }
            }
            close();
            return;
        // Fields follow source order, not member order: reduce(s = 0, x IN xs | s + x) becomes
        // (reduce s 0 x xs (+ s x)). The starting value is in rhs, the list in lhs and the body in
        // items[0], which must exist.
        case ExprKind::Reduce:
            open("reduce");
            word(e.accumulator);
            sub(e.rhs.get());
            word(e.variable);
            sub(e.lhs.get());
            sub(e.items[0].get());
            close();
            return;
        }
    }

private:
    void open(const char *tag) {
        out += '(';
        out += tag;
    }
    void close() { out += ')'; }
    void word(const std::string &w) { out += ' ' + w; }
    // Precondition: e is not null.
    void sub(const Expression *e) {
        out += ' ';
        expr(*e);
    }
    // The "_" holds the place of a missing slice bound, so x[..3] gives (slice x _ 3) and x[3..]
    // gives (slice x 3 _).
    void optional(const Expression *e) {
        if (e) sub(e);
        else out += " _";
    }
    void tagged(const char *tag, const Expression *e) {
        if (!e) return;
        out += " (";
        out += tag;
        sub(e);
        out += ')';
    }
    void items(const std::vector<ExprPtr> &list) {
        for (const ExprPtr &e : list) sub(e.get());
    }
    void labels(const std::vector<std::string> &names) {
        for (const std::string &l : names) out += " :" + name(l);
    }
    void quoted(const std::string &s) {
        out += '\'';
        for (char c : s) {
            if (c == '\'' || c == '\\') out += '\\';
            // A line feed is replaced by the two characters \n, and the continue keeps the raw one
            // out, so it cannot break the text over two lines.
            if (c == '\n') { out += "\\n"; continue; }
            out += c;
        }
        out += '\'';
    }
    void map(const std::vector<MapEntry> &entries) {
        out += "{";
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i) out += ", ";
            out += name(entries[i].key) + ": ";
            expr(*entries[i].value);
        }
        out += "}";
    }
    void properties(const Expression *p) {
        if (p) sub(p);
    }

    void node(const NodePattern &n) {
        out += "(node";
        if (!n.variable.empty()) word(name(n.variable));
        labels(n.labels);
        properties(n.properties.get());
        out += ')';
    }
    void rel(const RelationshipPattern &r) {
        // Only the end the relationship points to gets an arrow head; Direction::Both gets none.
        // The brackets are written even when empty, as in -[]-.
        out += r.direction == Direction::Incoming ? "<-[" : "-[";
        if (!r.variable.empty()) out += name(r.variable);
        for (size_t i = 0; i < r.types.size(); ++i) out += (i ? "|" : ":") + name(r.types[i]);
        if (r.variableLength) {
            out += '*';
            if (r.minHops) out += std::to_string(*r.minHops);
            // Equal bounds shrink to one number: *2..2 prints as *2. Two absent bounds also
            // compare equal, so the second test is needed to print them as "*..". One bound alone
            // gives *2.. or *..3.
            if (r.minHops != r.maxHops || !r.minHops) {
                out += "..";
                if (r.maxHops) out += std::to_string(*r.maxHops);
            }
        }
        properties(r.properties.get());
        out += r.direction == Direction::Outgoing ? "]->" : "]-";
    }
    void part(const PatternPart &p) {
        if (!p.pathVariable.empty()) out += p.pathVariable + " = ";
        if (p.search == PathSearch::Shortest) out += "shortest ";
        if (p.search == PathSearch::AllShortest) out += "all-shortest ";
        // Nodes and relationships alternate, with relationship i - 1 written before node i, so
        // nodes must be exactly one longer than relationships.
        for (size_t i = 0; i < p.nodes.size(); ++i) {
            if (i) rel(p.relationships[i - 1]);
            node(p.nodes[i]);
        }
    }
    void pattern(const Pattern &p) {
        for (size_t i = 0; i < p.size(); ++i) {
            if (i) out += ", ";
            part(p[i]);
        }
    }

    // Shared by SET and by both MERGE branches, with the tag telling them apart: SET n.k = 1 gives
    // (item (. n k) = 1), and under ON CREATE the tag is on-create. Label items have no value,
    // hence the null test after the switch.
    void setItems(const char *tag, const std::vector<SetItem> &list) {
        for (const SetItem &s : list) {
            out += " (";
            out += tag;
            switch (s.kind) {
            case SetItem::Kind::Property: sub(s.target.get()); word("="); break;
            case SetItem::Kind::Replace: word(s.variable + " ="); break;
            case SetItem::Kind::Merge: word(s.variable + " +="); break;
            case SetItem::Kind::Labels: word(s.variable); labels(s.labels); break;
            }
            if (s.value) sub(s.value.get());
            out += ')';
        }
    }
    // Each piece brings its own leading space, so callers write "(with" or "(return" without a
    // trailing one. Ascending order is left unmarked: ORDER BY a, b DESC gives (order a b desc).
    void projection(const Projection &p) {
        if (p.distinct) out += " distinct";
        if (p.star) out += " *";
        for (const ProjectionItem &item : p.items) {
            out += " (item ";
            expr(*item.expression);
            if (!item.alias.empty()) word("as " + item.alias);
            out += ')';
        }
        if (!p.orderBy.empty()) {
            out += " (order";
            for (const SortItem &s : p.orderBy) {
                sub(s.expression.get());
                if (s.descending) out += " desc";
            }
            out += ')';
        }
        tagged("skip", p.skip.get());
        tagged("limit", p.limit.get());
    }
    // Each case leaves its parenthesis open and must break, not return, because the shared end of
    // the method adds the WHERE group and closes it. An opening tag ends in a space only where the
    // next call writes none of its own.
    void clause(const Clause &c) {
        switch (c.kind) {
        case ClauseKind::Match: out += c.optional ? "(optional-match " : "(match "; pattern(c.pattern); break;
        case ClauseKind::Unwind: out += "(unwind "; expr(*c.expression); word("as " + c.variable); break;
        case ClauseKind::LoadCsv:
            out += c.withHeaders ? "(load-csv-headers " : "(load-csv ";
            expr(*c.expression);
            word("as " + c.variable);
            // The default comma is left out, so the text is the same whether or not the statement
            // spelled it out.
            if (c.fieldTerminator != ',') word(std::string("fieldterminator '") + c.fieldTerminator + "'");
            break;
        case ClauseKind::With: out += "(with"; projection(c.projection); break;
        case ClauseKind::Return: out += "(return"; projection(c.projection); break;
        case ClauseKind::Create: out += "(create "; pattern(c.pattern); break;
        case ClauseKind::Merge:
            out += "(merge ";
            pattern(c.pattern);
            setItems("on-create", c.onCreate);
            setItems("on-match", c.onMatch);
            break;
        case ClauseKind::Set: out += "(set"; setItems("item", c.setItems); break;
        case ClauseKind::Remove:
            out += "(remove";
            for (const RemoveItem &r : c.removeItems) {
                if (r.kind == RemoveItem::Kind::Property) sub(r.target.get());
                else { word(r.variable); labels(r.labels); }
            }
            break;
        case ClauseKind::Delete:
            out += c.detach ? "(detach-delete" : "(delete";
            for (const ExprPtr &t : c.targets) sub(t.get());
            break;
        case ClauseKind::Call:
            // The procedure name is written as stored; nameText would put db.labels in backticks
            // because of its dot.
            out += "(call-proc " + c.procedure;
            // Keeps CALL p() apart from CALL p: the first gives (call-proc p (args)), the second
            // (call-proc p).
            if (c.explicitArguments) {
                out += " (args";
                for (const ExprPtr &a : c.arguments) sub(a.get());
                out += ')';
            }
            if (c.yieldStar) out += " (yield *)";
            for (const YieldItem &y : c.yields) word("(yield " + y.field + (y.alias.empty() ? "" : " as " + y.alias) + ")");
            break;
        }
        tagged("where", c.where.get());
        out += ')';
    }
    // RETURN 1 as a whole statement gives (query (return (item 1))).
    void query(const SingleQuery &q) {
        out += "(query";
        for (const Clause &c : q.clauses) {
            out += ' ';
            clause(c);
        }
        out += ')';
    }
};

}  // namespace

std::string dump(const Statement &statement) {
    Dumper d;
    d.statement(statement);
    return d.out;
}

// Gives the bare expression without a query around it, so 1 + 2 becomes (+ 1 2). A fresh Dumper
// per call keeps results independent of each other.
std::string dump(const Expression &expression) {
    Dumper d;
    d.expr(expression);
    return d.out;
}

}  // namespace korve::cypher
