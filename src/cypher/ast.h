// ast: the syntax tree of a Cypher statement as the Cypher front end parses it -
// statements, clauses, patterns and expressions, each with its byte offset in
// the text - and a text form of it for tests and debugging.
//
// Ownership: a Statement owns everything below it.  Children are held by
// std::unique_ptr (optional or recursive parts) or by value in std::vector;
// nothing in the tree points outside it.  A tree is not modified after parse()
// returns, so the addresses of its nodes are stable and may key side tables
// (see semantic.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korve::cypher {

struct Expression;
struct Statement;
using ExprPtr = std::unique_ptr<Expression>;

// ---- Patterns ---------------------------------------------------------------

// (variable:Label1:Label2 {properties})
struct NodePattern {
    int offset = 0;
    std::string variable;             // empty when anonymous
    std::vector<std::string> labels;  // all of them must match
    ExprPtr properties;               // a Map or Parameter expression, or null
};

// How a relationship pattern points: -->, <-- or -- (also <-->).
enum class Direction { Outgoing, Incoming, Both };

// -[variable:T1|T2 *min..max {properties}]->
struct RelationshipPattern {
    int offset = 0;
    std::string variable;            // empty when anonymous
    std::vector<std::string> types;  // alternatives; empty: any type
    Direction direction = Direction::Both;
    bool variableLength = false;     // a '*' was written
    std::optional<int64_t> minHops;  // only with variableLength; absent: 1
    std::optional<int64_t> maxHops;  // only with variableLength; absent: unbounded
    ExprPtr properties;              // a Map or Parameter expression, or null
};

enum class PathSearch { None, Shortest, AllShortest };

// One comma-separated part of a pattern: [p =] [shortestPath(] (a)-[r]->(b)... [)].
// nodes.size() == relationships.size() + 1; relationships[i] joins nodes[i]
// and nodes[i + 1].
struct PatternPart {
    int offset = 0;
    std::string pathVariable;  // empty when the path is not named
    PathSearch search = PathSearch::None;
    std::vector<NodePattern> nodes;
    std::vector<RelationshipPattern> relationships;
};

using Pattern = std::vector<PatternPart>;

// ---- Expressions ------------------------------------------------------------

enum class ExprKind {
    Null,
    Boolean,               // boolean
    Integer,               // integer
    Float,                 // number
    String,                // text (escapes resolved)
    List,                  // items
    Map,                   // entries
    Parameter,             // text: the name ("p" for $p, "0" for $0)
    Variable,              // text: the name
    Property,              // subject.text
    Index,                 // subject[lhs]
    Slice,                 // subject[lhs..rhs]; lhs and/or rhs may be null
    Unary,                 // op applied to lhs
    Binary,                // lhs op rhs
    Comparison,            // items[0] ops[0] items[1] ops[1] items[2] ... (a chain)
    IsNull,                // lhs IS NULL
    IsNotNull,             // lhs IS NOT NULL
    HasLabels,             // lhs:labels[0]:labels[1]...
    Case,                  // CASE [subject] alternatives... [ELSE rhs] END
    FunctionCall,          // text(DISTINCT? items...)
    CountStar,             // count(*)
    ListComprehension,     // [variable IN lhs WHERE where | rhs]; where/rhs may be null
    PatternComprehension,  // [pattern WHERE where | rhs]; pattern has one part
    Quantifier,            // quantifier(variable IN lhs WHERE where)
    PatternPredicate,      // a pattern used as a boolean: pattern has one part
    Exists,                // EXISTS { pattern WHERE where } or EXISTS { subquery }
    MapProjection,         // text{projections...}; text is the variable
    Reduce,                // reduce(accumulator = rhs, variable IN lhs | items[0])
};

enum class Operator {
    None,
    // unary
    Plus, Minus, Not,
    // binary
    Or, Xor, And,
    Add, Subtract, Multiply, Divide, Modulo, Power,
    In, StartsWith, EndsWith, Contains, Regex,
    // comparison chain links
    Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual,
};

enum class QuantifierKind { All, Any, None, Single };

struct MapEntry {
    int offset = 0;  // of the key
    std::string key;
    ExprPtr value;
};

struct CaseAlternative {  // offsets: those of its expressions
    ExprPtr when;
    ExprPtr then;
};

// One item of n{.a, .*, k: e, v}.
struct MapProjectionItem {
    enum class Kind { Property, AllProperties, Literal, Variable };
    int offset = 0;
    Kind kind = Kind::Property;
    std::string key;  // Property: the key; Literal: the key; Variable: the variable
    ExprPtr value;    // Literal only
};

// One node type for every expression; the comment on each ExprKind says
// which fields it uses.  Unused fields stay empty.
struct Expression {
    ExprKind kind = ExprKind::Null;
    int offset = 0;         // byte offset of the expression's first token
    int height = 1;         // nodes on the longest path down from here (the parser bounds it)
    Operator op = Operator::None;

    bool boolean = false;
    int64_t integer = 0;
    double number = 0;
    std::string text;       // see ExprKind
    bool distinct = false;  // FunctionCall: f(DISTINCT ...)
    // Integer: the literal does not fit 64 bits (semantic check reports it).
    // The one value that fits only when negated is folded by the parser.
    bool overflow = false;

    ExprPtr subject;        // Property, Index, Slice: the object; Case: the simple form's test
    ExprPtr lhs;
    ExprPtr rhs;
    ExprPtr where;          // comprehensions, Quantifier, Exists
    std::vector<ExprPtr> items;
    std::vector<Operator> ops;                     // Comparison
    std::vector<MapEntry> entries;                 // Map
    std::vector<std::string> labels;               // HasLabels
    std::vector<CaseAlternative> alternatives;     // Case
    std::vector<MapProjectionItem> projections;    // MapProjection
    std::string variable;                          // comprehensions, Quantifier, Reduce
    std::string accumulator;                       // Reduce
    QuantifierKind quantifier = QuantifierKind::All;
    Pattern pattern;                               // PatternComprehension, PatternPredicate, Exists
    std::string pathVariable;                      // PatternComprehension: p = ...
    std::unique_ptr<Statement> subquery;           // Exists with a full query; pattern empty then

    Expression() = default;
    Expression(ExprKind k, int at) : kind(k), offset(at) {}
    Expression(const Expression &) = delete;
    Expression &operator=(const Expression &) = delete;
    ~Expression();  // out of line: Statement is incomplete here
};

// ---- Clauses ----------------------------------------------------------------

struct ProjectionItem {
    int offset = 0;
    ExprPtr expression;
    std::string alias;   // the AS name; empty when none was written
    std::string text;    // the expression as written: the column name without alias
    // The column name: the alias when there is one, else the written text.
    const std::string &name() const { return alias.empty() ? text : alias; }
};

struct SortItem {  // offset: that of its expression
    ExprPtr expression;
    bool descending = false;
};

// The body of WITH and RETURN.
struct Projection {
    bool distinct = false;
    bool star = false;  // '*' was written (other items may follow it)
    std::vector<ProjectionItem> items;
    std::vector<SortItem> orderBy;
    ExprPtr skip;
    ExprPtr limit;
};

// SET n.k = e | SET n = map | SET n += map | SET n:A:B
struct SetItem {
    enum class Kind { Property, Replace, Merge, Labels };
    int offset = 0;
    Kind kind = Kind::Property;
    ExprPtr target;    // Property: a Property expression (e.g. n.k, (n).k, n.a.b)
    std::string variable;  // Replace, Merge, Labels: the variable
    std::vector<std::string> labels;  // Labels
    ExprPtr value;     // Property, Replace, Merge
};

// REMOVE n.k | REMOVE n:A:B
struct RemoveItem {
    enum class Kind { Property, Labels };
    int offset = 0;
    Kind kind = Kind::Property;
    ExprPtr target;    // Property: a Property expression
    std::string variable;  // Labels
    std::vector<std::string> labels;
};

// YIELD field [AS alias]
struct YieldItem {
    int offset = 0;
    std::string field;
    std::string alias;  // empty when none was written
    const std::string &name() const { return alias.empty() ? field : alias; }
};

enum class ClauseKind { Match, Unwind, With, Return, Create, Merge, Set, Remove, Delete, Call, LoadCsv };

// One clause; the comment on each field says which kinds use it.
struct Clause {
    ClauseKind kind = ClauseKind::Match;
    int offset = 0;

    bool optional = false;        // Match: OPTIONAL MATCH
    Pattern pattern;              // Match, Create, Merge (Merge: exactly one part)
    ExprPtr where;                // Match, With, Call (after YIELD)

    ExprPtr expression;           // Unwind: the list; LoadCsv: the file
    std::string variable;         // Unwind, LoadCsv: AS variable
    bool withHeaders = false;     // LoadCsv: WITH HEADERS (rows are maps, else lists)
    char fieldTerminator = ',';   // LoadCsv: FIELDTERMINATOR

    Projection projection;        // With, Return

    std::vector<SetItem> setItems;  // Set
    std::vector<SetItem> onCreate;  // Merge
    std::vector<SetItem> onMatch;   // Merge
    std::vector<RemoveItem> removeItems;  // Remove

    bool detach = false;            // Delete: DETACH DELETE
    std::vector<ExprPtr> targets;   // Delete

    std::string procedure;          // Call: namespaced name as written ("db.labels")
    bool explicitArguments = false; // Call: "(...)" was written
    std::vector<ExprPtr> arguments; // Call
    bool yieldStar = false;         // Call: YIELD *
    std::vector<YieldItem> yields;  // Call
};

// Clauses up to and including a RETURN (or ending with an updating clause).
struct SingleQuery {
    int offset = 0;
    std::vector<Clause> clauses;
};

// q1 UNION [ALL] q2 ...; unionAll[i] joins queries[i] and queries[i + 1].
struct Statement {
    std::vector<SingleQuery> queries;
    std::vector<bool> unionAll;
};

// ---- Walking ----------------------------------------------------------------

// Calls f(const Expression &) on every expression a pattern holds (property maps).
template <class F>
void forEachExpression(const Pattern &pattern, F &&f) {
    for (const PatternPart &part : pattern) {
        for (const NodePattern &n : part.nodes)
            if (n.properties) f(*n.properties);
        for (const RelationshipPattern &r : part.relationships)
            if (r.properties) f(*r.properties);
    }
}

// Calls f(const Expression &) on each direct sub-expression of e, those in
// its pattern included; a subquery's expressions are not its children.
template <class F>
void forEachChild(const Expression &e, F &&f) {
    for (const ExprPtr *p : {&e.subject, &e.lhs, &e.rhs, &e.where})
        if (*p) f(**p);
    for (const ExprPtr &item : e.items) f(*item);
    for (const MapEntry &entry : e.entries) f(*entry.value);
    for (const CaseAlternative &alt : e.alternatives) {
        f(*alt.when);
        f(*alt.then);
    }
    for (const MapProjectionItem &item : e.projections)
        if (item.value) f(*item.value);
    forEachExpression(e.pattern, f);
}

// Calls f(const Expression &) on each top-level expression of a clause.
template <class F>
void forEachExpression(const Clause &c, F &&f) {
    forEachExpression(c.pattern, f);
    for (const ExprPtr *p : {&c.where, &c.expression, &c.projection.skip, &c.projection.limit})
        if (*p) f(**p);
    for (const ProjectionItem &item : c.projection.items) f(*item.expression);
    for (const SortItem &item : c.projection.orderBy) f(*item.expression);
    for (const auto *items : {&c.setItems, &c.onCreate, &c.onMatch})
        for (const SetItem &item : *items) {
            if (item.target) f(*item.target);
            if (item.value) f(*item.value);
        }
    for (const RemoveItem &item : c.removeItems)
        if (item.target) f(*item.target);
    for (const ExprPtr &e : c.targets) f(*e);
    for (const ExprPtr &e : c.arguments) f(*e);
}

// ---- Text form --------------------------------------------------------------

// A one-line, fully parenthesised rendering of the tree for tests, e.g.
// "(query (match (pattern (node n :A))) (return (item (var n))))".
// Cannot fail.
std::string dump(const Statement &statement);
std::string dump(const Expression &expression);

// Names used in the text form and in messages.  Cannot fail.
const char *operatorName(Operator op);
const char *quantifierName(QuantifierKind k);
// A name as Cypher writes it: bare when it is a plain identifier, else in
// backticks.  Cannot fail.
std::string nameText(const std::string &n);

}  // namespace korve::cypher
