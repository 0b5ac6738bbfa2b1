// The compile-time check of a Cypher statement: one walk over the tree with
// the scope of each clause, raising the first error found.
#include "cypher/semantic.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "foundation/status.h"

namespace korve::cypher {

// Checks a parsed statement in a walk over its tree and records which variables are visible after
// each clause. A Checker carries a Scope from clause to clause through each query of a UNION;
// clause methods bind names in it, and expression recurses over values, returning what is known of
// their type. A Use passed down says whether aggregations and patterns may stand at that point.
// The first problem is thrown as a Failure, which check turns into its result, so the order of
// tests decides which error a user sees. Values of unknown type pass the type tests.
const char *varKindName(VarKind kind) {
    switch (kind) {
    case VarKind::Node: return "node";
    case VarKind::Relationship: return "relationship";
    case VarKind::RelationshipList: return "relationships";
    case VarKind::Path: return "path";
    case VarKind::Value: return "value";
    }
    return "?";
}

// Scopes are keyed by the clause's address, so the Statement that was checked must still exist,
// with its clauses unmoved. A clause without an entry gives a shared empty list, which keeps the
// returned reference valid.
const std::vector<ScopeEntry> &Analysis::scope(const Clause &c) const {
    static const std::vector<ScopeEntry> none;
    auto it = scopeAfter.find(&c);
    return it == scopeAfter.end() ? none : it->second;
}

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isAggregateName(const std::string &name) {
    static const char *const names[] = {"count", "sum", "avg", "min", "max", "collect",
                                        "percentilecont", "percentiledisc", "stdev", "stdevp"};
    // The names above are in lower case, so the comparison works whatever case the query used.
    std::string l = lower(name);
    return std::any_of(std::begin(names), std::end(names), [&](const char *n) { return l == n; });
}

// What the text tells about a value's type; Any when it does not.
enum class Type { Any, Null, Boolean, Integer, Float, String, List, Map, Node, Relationship, Path };

// Knows one level of elements only: [[1]] is a list of lists, and that the inner one holds
// integers is lost.
struct TypeInfo {
    Type type = Type::Any;
    Type element = Type::Any;  // for lists whose elements all have one known type
};

TypeInfo of(Type t) { return TypeInfo{t, Type::Any}; }

// kind says how the name was bound and type what its value is known to be. After UNWIND [1, 2] AS
// x, x has kind Value and type Integer.
struct Var {
    std::string name;
    VarKind kind = VarKind::Value;
    TypeInfo type;
};

// The type assumed for a variable when nothing beyond its kind is known.
TypeInfo typeOfKind(VarKind kind) {
    switch (kind) {
    case VarKind::Node: return of(Type::Node);
    case VarKind::Relationship: return of(Type::Relationship);
    case VarKind::RelationshipList: return TypeInfo{Type::List, Type::Relationship};
    case VarKind::Path: return of(Type::Path);
    case VarKind::Value: return of(Type::Any);
    }
    return of(Type::Any);
}

// Variables visible at one point, in the order they were bound.
class Scope {
public:
    // The pointer goes into vars_, so a later bind that adds a variable can invalidate it.
    const Var *find(const std::string &name) const {
        for (const Var &v : vars_)
            if (v.name == name) return &v;
        return nullptr;
    }
    // Binding a known name replaces its kind and type in place and keeps its position. Inner
    // scopes use this to shadow a name, and bindNode to turn a plain value into a node.
    void bind(const std::string &name, VarKind kind, TypeInfo type) {
        for (Var &v : vars_)
            if (v.name == name) {
                v.kind = kind;
                v.type = type;
                return;
            }
        vars_.push_back(Var{name, kind, type});
    }
    void bind(const std::string &name, VarKind kind) { bind(name, kind, typeOfKind(kind)); }
    const std::vector<Var> &vars() const { return vars_; }
    bool empty() const { return vars_.empty(); }

private:
    std::vector<Var> vars_;
};

// A private exception type, so that check catches its own failures and lets others, such as a
// failed allocation, pass.
struct Failure {
    KorveError error;
};

// How the expression being checked is used.
struct Use {
    bool aggregates = false;  // aggregating calls allowed here (projection items, ORDER BY)
    bool inAggregate = false; // inside an aggregating call's arguments
    bool patterns = false;    // pattern predicates allowed (WHERE, exists())
};

// Holds references to the analysis and options, so both must outlive it. Inner scopes are copies
// of the outer Scope, which is how local variables disappear again without being unbound.
class Checker {
public:
    Checker(Analysis &out, const CheckOptions &options) : out_(out), options_(options) {}

    // Checks a whole statement over the variables of an enclosing query
    // (empty for a top-level one); returns the column names of its result.
    std::vector<std::string> statement(const Statement &s, const Scope &outer, bool subquery) {
        std::vector<std::string> columns;
        for (size_t i = 0; i < s.queries.size(); ++i) {
            // unionAll[i - 1] joins query i - 1 to query i. For A UNION B UNION ALL C the entries
            // are false and true, and the difference shows at i = 2; with two queries there is
            // nothing to compare.
            if (i > 1 && s.unionAll[i - 1] != s.unionAll[i - 2])
                fail(ErrorKind::Syntax, "InvalidClauseComposition", SYNTAX_ERR, s.queries[i].offset,
                     "UNION and UNION ALL cannot be mixed");
            // Each query starts again from outer, so variables do not pass from one side of a
            // UNION to the other.
            std::vector<std::string> cols = singleQuery(s.queries[i], outer, subquery, s.queries.size() > 1);
            // The first query sets the names. Order counts too: a, b does not match b, a.
            if (i == 0) columns = cols;
            else if (cols != columns)
                fail(ErrorKind::Syntax, "DifferentColumnsInUnion", SYNTAX_ERR, s.queries[i].offset,
                     "all queries in a UNION must return the same column names");
        }
        return columns;
    }

private:
    // Filled while the walk proceeds; after a failure the partial contents are not returned.
    Analysis &out_;
    const CheckOptions &options_;
    const Projection *sortProjection_ = nullptr;  // set while checking its ORDER BY

    // Does not return, which is why callers use a looked-up variable or a checked type without a
    // further test.
    [[noreturn]] void fail(ErrorKind kind, const char *detail, int status, int at, std::string message) {
        KorveError e{kind, std::move(message), status, at};
        e.detail = detail;
        throw Failure{std::move(e)};
    }
    [[noreturn]] void undefined(const std::string &name, int at) {
        fail(ErrorKind::Syntax, "UndefinedVariable", UNDEFINED_VAR_ERR, at, "variable `" + name + "` not defined");
    }
    [[noreturn]] void alreadyBound(const std::string &name, int at) {
        fail(ErrorKind::Syntax, "VariableAlreadyBound", DUP_VAR_NM_ERR, at, "variable `" + name + "` already declared");
    }
    [[noreturn]] void typeConflict(const std::string &name, int at, VarKind was) {
        fail(ErrorKind::Syntax, "VariableTypeConflict", NO_SM_TYPE_ERR, at,
             "variable `" + name + "` already declared as a " + varKindName(was));
    }
    [[noreturn]] void badArgument(int at, const std::string &message, ErrorKind kind = ErrorKind::Syntax) {
        fail(kind, "InvalidArgumentType", NO_SUP_TYPE, at, message);
    }

    // ---- Queries and clauses ----------------------------------------------

    std::vector<std::string> singleQuery(const SingleQuery &q, const Scope &outer, bool subquery, bool inUnion) {
        // A copy, so what a subquery binds stays out of the enclosing query.
        Scope scope = outer;
        std::vector<std::string> columns;
        bool updated = false;  // an updating clause ran since the last WITH
        for (size_t i = 0; i < q.clauses.size(); ++i) {
            const Clause &c = q.clauses[i];
            bool last = i + 1 == q.clauses.size();
            // The error is placed at the clause that follows RETURN, not at RETURN itself.
            if (c.kind == ClauseKind::Return && !last)
                fail(ErrorKind::Syntax, "InvalidClauseComposition", SYNTAX_ERR, q.clauses[i + 1].offset,
                     "RETURN can only be the last clause of a query");
            bool updating = c.kind == ClauseKind::Create || c.kind == ClauseKind::Merge || c.kind == ClauseKind::Set ||
                            c.kind == ClauseKind::Remove || c.kind == ClauseKind::Delete;
            if (updating && subquery)
                fail(ErrorKind::Syntax, "InvalidClauseComposition", SYNTAX_ERR, c.offset,
                     "an existential subquery cannot update the graph");
            // CREATE (a) MATCH (b) fails, while CREATE (a) WITH a MATCH (b) passes because WITH
            // clears the flag.
            if (c.kind == ClauseKind::Match && updated)
                fail(ErrorKind::Syntax, "InvalidClauseComposition", SYNTAX_ERR, c.offset,
                     "WITH is required between an updating clause and MATCH");
            if (c.kind == ClauseKind::Call && c.yieldStar && q.clauses.size() > 1)
                fail(ErrorKind::Syntax, "UnexpectedSyntax", SYNTAX_ERR, c.offset,
                     "YIELD * is only allowed in a standalone procedure call");
            if (updating) updated = true;
            if (c.kind == ClauseKind::With) updated = false;
            // Overwritten by each clause. Since RETURN must come last and other clauses give an
            // empty list, the value left at the end is the query's own.
            columns = clause(c, scope);
            std::vector<ScopeEntry> &after = out_.scopeAfter[&c];
            // Checking the same clause again replaces its entry instead of adding to it.
            after.clear();
            for (const Var &v : scope.vars()) after.push_back(ScopeEntry{v.name, v.kind});
        }
        // Relies on the query having at least one clause.
        const Clause &end = q.clauses.back();
        bool concludes = end.kind == ClauseKind::Return || end.kind == ClauseKind::Create ||
                         end.kind == ClauseKind::Merge || end.kind == ClauseKind::Set ||
                         end.kind == ClauseKind::Remove || end.kind == ClauseKind::Delete ||
                         end.kind == ClauseKind::Call;
        // A subquery is exempt, so EXISTS { MATCH (n) } may end with its MATCH.
        if (!subquery && !concludes)
            fail(ErrorKind::Syntax, "InvalidClauseComposition", SYNTAX_ERR, end.offset,
                 "a query must end with RETURN, an updating clause or a procedure call");
        // Stricter than the test above: an updating clause may end a plain query, but has no
        // columns to compare in a UNION.
        if (inUnion && end.kind != ClauseKind::Return)
            fail(ErrorKind::Syntax, "InvalidClauseComposition", SYNTAX_ERR, end.offset,
                 "each query of a UNION must end with RETURN");
        return columns;
    }

    // Checks one clause and updates scope to what follows it; returns the
    // column names when the clause is a RETURN.
    std::vector<std::string> clause(const Clause &c, Scope &scope) {
        switch (c.kind) {
        case ClauseKind::Match: match(c, scope); break;
        case ClauseKind::Unwind: {
            // Checked before the new variable is bound, so the list cannot refer to it.
            TypeInfo list = expression(*c.expression, scope, Use{});
            // UNWIND [1, 2] AS x gives x the type Integer; anything not known to be a list gives
            // Any.
            bindNew(scope, c.variable, c.offset, VarKind::Value, of(list.type == Type::List ? list.element : Type::Any));
            break;
        }
        case ClauseKind::LoadCsv: {
            TypeInfo file = expression(*c.expression, scope, Use{});
            if (file.type != Type::Any && file.type != Type::String && file.type != Type::Null)
                fail(ErrorKind::Type, "InvalidArgumentType", NO_SUP_TYPE, c.expression->offset,
                     "LOAD CSV FROM expects the file name as a string");
            // With headers a row is a map; without them it is a list of strings.
            bindNew(scope, c.variable, c.offset, VarKind::Value,
                    c.withHeaders ? of(Type::Map) : TypeInfo{Type::List, Type::String});
            break;
        }
        case ClauseKind::With:
        case ClauseKind::Return: return projection(c, scope);
        case ClauseKind::Create: create(c, scope, false); break;
        case ClauseKind::Merge:
            // Must come first, since ON CREATE and ON MATCH may use the variables of the merged
            // pattern.
            create(c, scope, true);
            for (const SetItem &item : c.onCreate) setItem(item, scope);
            for (const SetItem &item : c.onMatch) setItem(item, scope);
            break;
        case ClauseKind::Set:
            for (const SetItem &item : c.setItems) setItem(item, scope);
            break;
        case ClauseKind::Remove:
            for (const RemoveItem &item : c.removeItems) {
                // An item without a target expression names a variable directly, which then only
                // has to exist.
                if (item.target) expression(*item.target, scope, Use{});
                else requireVariable(scope, item.variable, item.offset);
            }
            break;
        case ClauseKind::Delete:
            for (const ExprPtr &target : c.targets) {
                // Tested before the type, because n:Person is a boolean expression and would
                // otherwise get the general argument error instead of InvalidDelete.
                if (target->kind == ExprKind::HasLabels)
                    fail(ErrorKind::Syntax, "InvalidDelete", SYNTAX_ERR, target->offset,
                         "DELETE takes nodes, relationships or paths; use REMOVE for labels");
                TypeInfo t = expression(*target, scope, Use{});
                // A list is let through whatever its elements are known to be.
                if (t.type != Type::Any && t.type != Type::Null && t.type != Type::Node && t.type != Type::Relationship &&
                    t.type != Type::Path && t.type != Type::List)
                    badArgument(target->offset, "DELETE takes nodes, relationships or paths");
            }
            break;
        case ClauseKind::Call: call(c, scope); break;
        }
        return {};
    }

    // For names that must be new. Patterns that may join on an existing variable go through
    // bindNode or bindRelationship instead.
    void bindNew(Scope &scope, const std::string &name, int at, VarKind kind, TypeInfo type) {
        if (scope.find(name)) alreadyBound(name, at);
        scope.bind(name, kind, type);
    }

    void requireVariable(const Scope &scope, const std::string &name, int at) {
        if (!scope.find(name)) undefined(name, at);
    }

    // The target is checked before the value, so an undefined target is reported first. An item
    // without a value has nothing more to check.
    void setItem(const SetItem &item, const Scope &scope) {
        if (item.target) expression(*item.target, scope, Use{});
        else requireVariable(scope, item.variable, item.offset);
        if (item.value) expression(*item.value, scope, Use{});
    }

    void call(const Clause &c, Scope &scope) {
        // Arguments see only the variables from before the call, not what it yields.
        for (const ExprPtr &arg : c.arguments) expression(*arg, scope, Use{});
        // Collected apart from scope so that a name yielded twice is caught as well as one that
        // was already visible.
        Scope yielded;
        for (const YieldItem &y : c.yields) {
            if (scope.find(y.name()) || yielded.find(y.name())) alreadyBound(y.name(), y.offset);
            yielded.bind(y.name(), VarKind::Value);
        }
        for (const Var &v : yielded.vars()) scope.bind(v.name, v.kind, v.type);
        // Runs after the binding above, so the condition can use the yielded names.
        if (c.where) where(*c.where, scope);
    }

    void where(const Expression &e, const Scope &scope) {
        // Patterns may stand as conditions here, but aggregations may not.
        TypeInfo t = expression(e, scope, Use{false, false, true});
        requireBoolean(t, e.offset);
    }

    // ---- Patterns -----------------------------------------------------------

    // Binds a node variable of a pattern, or joins on a bound one.  A value
    // of unknown type is known to be a node from here on.
    void bindNode(Scope &scope, const std::string &name, int at) {
        if (name.empty()) return;
        const Var *v = scope.find(name);
        if (v && v->kind != VarKind::Node) {
            Type t = v->type.type;
            // WITH 1 AS n MATCH (n) is a conflict, while a null or a value of unknown type may
            // still turn out to be a node.
            if (v->kind != VarKind::Value || (t != Type::Any && t != Type::Null && t != Type::Node))
                typeConflict(name, at, v->kind);
        }
        // Also runs for a name already bound, turning its kind from Value into Node for what
        // follows.
        scope.bind(name, VarKind::Node);
    }

    // Binds a relationship variable of a pattern; fresh: the relationships
    // this pattern bound so far, none of which it may name again.
    void bindRelationship(Scope &scope, Scope &fresh, const RelationshipPattern &r) {
        if (r.variable.empty()) return;
        VarKind kind = r.variableLength ? VarKind::RelationshipList : VarKind::Relationship;
        // A repeat with another kind is left to the test below: after [r], a later [r*] in the
        // same pattern is a type conflict, not a uniqueness error.
        if (fresh.find(r.variable) && fresh.find(r.variable)->kind == kind)
            fail(ErrorKind::Syntax, "RelationshipUniquenessViolation", DUP_VAR_NM_ERR, r.offset,
                 "relationship `" + r.variable + "` appears twice in one pattern");
        const Var *v = scope.find(r.variable);
        if (v && v->kind != kind) {
            // A list bound earlier may name the relationships of a variable-length pattern.
            bool fits = v->kind == VarKind::Value &&
                        (v->type.type == Type::Any || (r.variableLength && v->type.type == Type::List));
            if (!fits) typeConflict(r.variable, r.offset, v->kind);
            // A fitting value keeps its kind and type and is not recorded in fresh.
            return;
        }
        scope.bind(r.variable, kind);
        // A relationship bound by an earlier clause is recorded too, so it may be used once in
        // this pattern but not twice.
        fresh.bind(r.variable, kind);
    }

    // Binds the variables of a MATCH-like pattern into scope.
    void bindPattern(const Pattern &pattern, Scope &scope) {
        // Shared by all comma-separated parts, so r cannot recur in another part; another MATCH
        // starts with an empty one.
        Scope fresh;
        for (const PatternPart &part : pattern) {
            for (size_t i = 0; i < part.nodes.size(); ++i) {
                bindNode(scope, part.nodes[i].variable, part.nodes[i].offset);
                // Relationship i joins nodes i and i + 1, so the last node has none after it.
                if (i < part.relationships.size()) bindRelationship(scope, fresh, part.relationships[i]);
            }
            if (!part.pathVariable.empty()) {
                // The path name comes after the nodes and relationships of its part, so p = (p) is
                // refused as already declared.
                if (scope.find(part.pathVariable)) alreadyBound(part.pathVariable, part.offset);
                scope.bind(part.pathVariable, VarKind::Path);
            }
        }
    }

    // toNode stores ($p) as the node's properties, so the parameter shows up here as the whole
    // map. Parameters inside a map are not affected, and a plain CREATE does not call this.
    void noParameterMaps(const Pattern &pattern) {
        auto check = [&](const ExprPtr &p) {
            if (p && p->kind == ExprKind::Parameter)
                fail(ErrorKind::Syntax, "InvalidParameterUse", SYNTAX_ERR, p->offset,
                     "a parameter cannot stand for the properties of a pattern to match");
        };
        for (const PatternPart &part : pattern) {
            for (const NodePattern &n : part.nodes) check(n.properties);
            for (const RelationshipPattern &r : part.relationships) check(r.properties);
        }
    }

    void patternExpressions(const Pattern &pattern, const Scope &scope) {
        forEachExpression(pattern, [&](const Expression &e) { expression(e, scope, Use{}); });
    }

    void match(const Clause &c, Scope &scope) {
        noParameterMaps(c.pattern);
        // Bound before the property expressions are checked, so a property may refer to a variable
        // that stands later in the same pattern.
        bindPattern(c.pattern, scope);
        patternExpressions(c.pattern, scope);
        if (c.where) where(*c.where, scope);
    }

    void create(const Clause &c, Scope &scope, bool merge) {
        if (merge) noParameterMaps(c.pattern);
        for (const PatternPart &part : c.pattern) {
            // scope grows along the way: in CREATE (a)-[:R]->(a) the first a is new and the second
            // joins it.
            for (size_t i = 0; i < part.nodes.size(); ++i) {
                const NodePattern &n = part.nodes[i];
                // A bound node may only be an end point, never a node to make.
                if (!n.variable.empty() && scope.find(n.variable) &&
                    (!n.labels.empty() || n.properties || part.nodes.size() == 1))
                    alreadyBound(n.variable, n.offset);
                // Reached for a bound variable only when it is a bare end point, as in MATCH (a)
                // CREATE (a)-[:R]->(b); CREATE (a) alone or (a:L) has failed above.
                bindNode(scope, n.variable, n.offset);
                if (i >= part.relationships.size()) continue;
                const RelationshipPattern &r = part.relationships[i];
                // Unlike in MATCH, a relationship variable must be new, because each one here
                // stands for a relationship to make.
                if (!r.variable.empty()) bindNew(scope, r.variable, r.offset, VarKind::Relationship, of(Type::Relationship));
                if (r.types.size() != 1)
                    fail(ErrorKind::Syntax, "NoSingleRelationshipType", SYNTAX_ERR, r.offset,
                         "a relationship to create needs exactly one type");
                // MERGE may leave the direction open, since it can match an existing relationship.
                if (r.direction == Direction::Both && !merge)
                    fail(ErrorKind::Syntax, "RequiresDirectedRelationship", SYNTAX_ERR, r.offset,
                         "a relationship to create needs a direction");
                if (r.variableLength)
                    fail(ErrorKind::Syntax, "CreatingVarLength", SYNTAX_ERR, r.offset,
                         "a variable-length relationship cannot be created");
            }
            if (!part.pathVariable.empty()) bindNew(scope, part.pathVariable, part.offset, VarKind::Path, of(Type::Path));
        }
        // Comes after all parts are bound, so properties may use any variable the clause
        // introduces.
        patternExpressions(c.pattern, scope);
    }

    // ---- Projections --------------------------------------------------------

    std::vector<std::string> projection(const Clause &c, Scope &scope) {
        const Projection &p = c.projection;
        bool isReturn = c.kind == ClauseKind::Return;
        // Starts empty, so whatever the projection does not name is gone for the following
        // clauses.
        Scope result;
        std::vector<std::string> columns;
        auto addColumn = [&](const std::string &name, int at, VarKind kind, TypeInfo type) {
            if (result.find(name))
                fail(ErrorKind::Syntax, "ColumnNameConflict", SYNTAX_ERR, at, "column `" + name + "` given twice");
            // result and columns grow together, keeping the column order equal to the scope order.
            result.bind(name, kind, type);
            columns.push_back(name);
        };
        if (p.star) {
            // WITH * over no variables is allowed; only RETURN * needs some.
            if (scope.empty() && isReturn)
                fail(ErrorKind::Syntax, "NoVariablesInScope", SYNTAX_ERR, c.offset, "'*' needs variables in scope");
            // '*' gives the variables in name order, as Cypher lists them.
            std::vector<Var> vars = scope.vars();
            std::sort(vars.begin(), vars.end(), [](const Var &a, const Var &b) { return a.name < b.name; });
            for (const Var &v : vars) addColumn(v.name, c.offset, v.kind, v.type);
        }
        bool aggregating = false;
        for (const ProjectionItem &item : p.items) {
            TypeInfo t = expression(*item.expression, scope, Use{true, false, false});
            VarKind kind = VarKind::Value;
            // The check above has already failed for an undefined name, so find cannot give null.
            // Taking over the kind lets WITH n AS m go on using m as a node, while n.x AS y
            // becomes a plain value.
            if (item.expression->kind == ExprKind::Variable) kind = scope.find(item.expression->text)->kind;
            addColumn(item.name(), item.offset, kind, t);
            if (containsAggregate(*item.expression)) aggregating = true;
        }
        // A second loop, so that errors inside the items themselves are reported before ambiguity
        // between them.
        if (aggregating) {
            for (const ProjectionItem &item : p.items)
                if (containsAggregate(*item.expression)) unambiguous(*item.expression, p, scope);
        }
        // ORDER BY sees the new columns, and the old variables unless the
        // projection merged rows (DISTINCT or aggregation).
        Scope sortScope = result;
        if (!p.distinct && !aggregating)
            for (const Var &v : scope.vars())
                if (!sortScope.find(v.name)) sortScope.bind(v.name, v.kind, v.type);
        for (const SortItem &s : p.orderBy) {
            // A sort key written like a projected item refers to that column and is no new
            // aggregation.
            bool aggregate = containsAggregate(*s.expression) && !projects(p, *s.expression);
            if (aggregate && !aggregating)
                fail(ErrorKind::Syntax, "InvalidAggregation", WRON_EXP, s.expression->offset,
                     "ORDER BY can only aggregate when the projection does");
            // Without a grouping key among the items this test is skipped.
            if (aggregate && hasGroupingKeys(p)) unambiguous(*s.expression, p, scope);
            // A part written like a projected expression is that column.
            sortProjection_ = &p;
            expression(*s.expression, sortScope, Use{aggregating, false, false});
            // Reset so that later expressions are checked in full. If the line above throws, the
            // stale pointer does not matter because check discards the Checker.
            sortProjection_ = nullptr;
        }
        // Comes after the expressions were checked, so an undefined variable is reported before a
        // missing alias. A plain variable names itself.
        for (const ProjectionItem &item : p.items)
            if (!isReturn && item.alias.empty() && item.expression->kind != ExprKind::Variable)
                fail(ErrorKind::Syntax, "NoExpressionAlias", SYNTAX_ERR, item.offset,
                     "an expression in WITH needs a name given with AS");
        constantCount(p.skip.get(), "SKIP");
        constantCount(p.limit.get(), "LIMIT");
        // WITH's WHERE also sees the variables the projection dropped.
        if (c.where) {
            // As with ORDER BY, new columns take precedence over old variables of the same name.
            Scope filter = result;
            for (const Var &v : scope.vars())
                if (!filter.find(v.name)) filter.bind(v.name, v.kind, v.type);
            where(*c.where, filter);
        }
        // Replaced only now, since sorting and filtering above still needed the old variables.
        scope = result;
        return isReturn ? columns : std::vector<std::string>{};
    }

    // True when e is written exactly like one of the projected expressions.
    static bool projects(const Projection &p, const Expression &e) {
        // Compares the dumped text of the trees, and the alias plays no part: n.x matches an item
        // n.x AS y.
        std::string text = dump(e);
        return std::any_of(p.items.begin(), p.items.end(),
                           [&](const ProjectionItem &item) { return dump(*item.expression) == text; });
    }

    // A grouping key is an item without an aggregation; in n.x, count(*) that is n.x.
    static bool hasGroupingKeys(const Projection &p) {
        return std::any_of(p.items.begin(), p.items.end(),
                           [](const ProjectionItem &item) { return !containsAggregate(*item.expression); });
    }

    // Outside its aggregating calls, an aggregating expression may only use
    // variables through grouping keys that are a variable or a property.
    void unambiguous(const Expression &e, const Projection &p, const Scope &scope) {
        // Variables inside an aggregating call are free, so the descent stops here.
        if (isAggregate(e)) return;
        std::string text = dump(e);
        for (const ProjectionItem &item : p.items) {
            const Expression &key = *item.expression;
            // In RETURN n.x, n.x + count(*) the n.x of the sum matches the first item and passes.
            // In RETURN n.x + count(*) alone nothing matches, the descent reaches n, and that
            // fails.
            if ((key.kind == ExprKind::Variable || key.kind == ExprKind::Property) && dump(key) == text) return;
        }
        // Names local to the expression, such as a comprehension's variable, are not in scope and
        // so are not refused.
        if (e.kind == ExprKind::Variable && scope.find(e.text))
            fail(ErrorKind::Syntax, "AmbiguousAggregationExpression", WRON_EXP, e.offset,
                 "`" + e.text + "` is used beside an aggregation without being a grouping key");
        forEachChild(e, [&](const Expression &child) { unambiguous(child, p, scope); });
    }

    void constantCount(const Expression *e, const char *what) {
        // Null means the projection has no SKIP or LIMIT.
        if (!e) return;
        bool variables = false;
        walk(*e, [&](const Expression &x) {
            // A pattern depends on the graph even when it names no variable.
            if (x.kind == ExprKind::Variable || x.kind == ExprKind::PatternPredicate) variables = true;
        });
        if (variables)
            fail(ErrorKind::Syntax, "NonConstantExpression", SYNTAX_ERR, e->offset,
                 std::string(what) + " cannot depend on variables");
        Scope none;
        TypeInfo t = expression(*e, none, Use{});
        if (t.type == Type::Integer) {
            // Two shapes are needed. LIMIT -1 stays a minus over the literal 1, while the most
            // negative integer was folded into one literal by the parser. -0 passes because its
            // operand is not above zero.
            bool negative = (e->kind == ExprKind::Integer && e->integer < 0) ||
                            (e->kind == ExprKind::Unary && e->op == Operator::Minus && e->lhs->kind == ExprKind::Integer &&
                             e->lhs->integer > 0);
            if (negative)
                fail(ErrorKind::Syntax, "NegativeIntegerArgument", SYNTAX_ERR, e->offset,
                     std::string(what) + " cannot be negative");
        } else if (t.type != Type::Any && t.type != Type::Null) {
            badArgument(e->offset, std::string(what) + " needs an integer");
        }
    }

    template <class F>
    static void walk(const Expression &e, F &&f) {
        // Visits the node itself before its children, so the root is included.
        f(e);
        forEachChild(e, [&](const Expression &child) { walk(child, f); });
    }

    // ---- Expressions --------------------------------------------------------

    void requireBoolean(TypeInfo t, int at) {
        switch (t.type) {
        case Type::Any:
        case Type::Null:
        case Type::Boolean: return;
        default: badArgument(at, "expected a boolean");
        }
    }

    static bool numeric(Type t) { return t == Type::Integer || t == Type::Float; }
    // Null counts as unknown because the operators accept it in place of a value of any type.
    static bool known(Type t) { return t != Type::Any && t != Type::Null; }

    void arithmetic(const Expression &e, TypeInfo l, TypeInfo r) {
        if (e.op == Operator::Add) {
            // A list takes anything on the other side, so [1] + n passes.
            if (l.type == Type::List || r.type == Type::List) return;
            // Strings and numbers mix, as in 'a' + 1, but a boolean, map or node is refused.
            auto addable = [](Type t) { return !known(t) || numeric(t) || t == Type::String; };
            if (!addable(l.type) || !addable(r.type))
                badArgument(e.offset, "these values cannot be added");
            return;
        }
        // The other operators take numbers only: 'a' - 1 fails, $p - 1 passes.
        for (TypeInfo t : {l, r})
            if (known(t.type) && !numeric(t.type))
                badArgument(e.offset, std::string("operator ") + operatorName(e.op) + " needs numbers");
    }

    static TypeInfo arithmeticResult(const Expression &e, TypeInfo l, TypeInfo r) {
        if (e.op == Operator::Add && (l.type == Type::String || r.type == Type::String)) return of(Type::String);
        if (e.op == Operator::Add && (l.type == Type::List || r.type == Type::List)) return of(Type::List);
        // 7 / 2 stays an integer, while 2 ^ 3 falls through to the next line and gives a float.
        if (l.type == Type::Integer && r.type == Type::Integer && e.op != Operator::Power) return of(Type::Integer);
        if (numeric(l.type) && numeric(r.type)) return of(Type::Float);
        // An unknown or null side leaves the result open.
        return of(Type::Any);
    }

    // The argument types a function refuses, for the few the TCK checks.
    void functionArguments(const Expression &e, const std::vector<TypeInfo> &args) {
        // Only the first argument is tested: labels(1) fails, labels($p) passes, and functions not
        // listed below accept any type.
        if (args.empty()) return;
        Type t = args[0].type;
        if (!known(t)) return;
        std::string name = lower(e.text);
        auto allow = [&](std::initializer_list<Type> types) {
            if (std::find(types.begin(), types.end(), t) == types.end())
                badArgument(e.offset, "wrong argument type for " + e.text + "()");
        };
        if (name == "labels") allow({Type::Node});
        else if (name == "type") allow({Type::Relationship});
        else if (name == "properties" || name == "keys") allow({Type::Node, Type::Relationship, Type::Map});
        else if (name == "size") allow({Type::String, Type::List});
        else if (name == "length") allow({Type::Path, Type::String, Type::List});
        else if (name == "nodes" || name == "relationships") allow({Type::Path});
        else if (name == "startnode" || name == "endnode") allow({Type::Relationship});
        else if (name == "id") allow({Type::Node, Type::Relationship});
    }

    // Unknown names and wrong argument counts, when a function library was given.
    void knownFunction(const Expression &e) {
        // Without a function library nothing is known about names or counts, so both checks are
        // skipped.
        if (!options_.function) return;
        std::optional<FunctionArity> arity = options_.function(lower(e.text));
        if (!arity)
            fail(ErrorKind::Syntax, "UnknownFunction", SYNTAX_ERR, e.offset, "unknown function " + e.text + "()");
        int n = static_cast<int>(e.items.size());
        // A negative maxArgs means there is no upper limit.
        if (n < arity->minArgs || (arity->maxArgs >= 0 && n > arity->maxArgs))
            fail(ErrorKind::Syntax, "InvalidNumberOfArguments", SYNTAX_ERR, e.offset,
                 "wrong number of arguments for " + e.text + "()");
    }

    // Searches the whole tree, so count(1 + rand()) is found as well as count(rand()).
    static bool callsRand(const Expression &e) {
        bool found = false;
        walk(e, [&](const Expression &x) {
            if (x.kind == ExprKind::FunctionCall && lower(x.text) == "rand") found = true;
        });
        return found;
    }

    void aggregateCall(const Expression &e, const Scope &scope, Use use) {
        // Tested first because the Use for arguments also turns aggregates off; the other order
        // would report a nested call as merely not allowed here.
        if (use.inAggregate)
            fail(ErrorKind::Syntax, "NestedAggregation", WRON_EXP, e.offset, "an aggregation cannot contain another");
        if (!use.aggregates)
            fail(ErrorKind::Syntax, "InvalidAggregation", WRON_EXP, e.offset, "aggregation is not allowed here");
        // CountStar has no argument list to count.
        if (e.kind == ExprKind::FunctionCall) {
            std::string name = lower(e.text);
            size_t wanted = name == "percentilecont" || name == "percentiledisc" ? 2 : 1;
            if (e.items.size() != wanted)
                fail(ErrorKind::Syntax, "InvalidNumberOfArguments", SYNTAX_ERR, e.offset,
                     "wrong number of arguments for " + e.text + "()");
        }
        // Marks everything below as inside an aggregation, so count(sum(x)) is caught when sum is
        // reached.
        Use inner{false, true, use.patterns};
        for (const ExprPtr &arg : e.items) {
            if (callsRand(*arg))
                fail(ErrorKind::Syntax, "NonConstantExpression", WRON_EXP, arg->offset,
                     "an aggregation's argument cannot be random");
            expression(*arg, scope, inner);
        }
    }

    // Binds the variables of a pattern inside an expression.  newVariables:
    // the pattern may introduce variables (comprehension, EXISTS) or not
    // (a pattern predicate).
    void expressionPattern(const Pattern &pattern, Scope &scope, bool newVariables) {
        // Must run before bindPattern, which would otherwise introduce the unknown names. Callers
        // pass a copy of their scope, so nothing bound here leaks out.
        if (!newVariables) {
            for (const PatternPart &part : pattern) {
                for (const NodePattern &n : part.nodes)
                    if (!n.variable.empty() && !scope.find(n.variable)) undefined(n.variable, n.offset);
                for (const RelationshipPattern &r : part.relationships)
                    if (!r.variable.empty() && !scope.find(r.variable)) undefined(r.variable, r.offset);
            }
        }
        bindPattern(pattern, scope);
        patternExpressions(pattern, scope);
    }

    // Checks e; returns what its value's type is known to be.
    TypeInfo expression(const Expression &e, const Scope &scope, Use use) {
        // Applies at each level of a sort key. With RETURN DISTINCT n.x ORDER BY n.x + 1, n itself
        // is no longer visible, but the n.x part is recognised as the column and not looked into.
        if (sortProjection_ && projects(*sortProjection_, e)) return of(Type::Any);
        // Patterns are conditions, so the permission is dropped for parts that serve as plain
        // values.
        Use plain{use.aggregates, use.inAggregate, false};
        switch (e.kind) {
        case ExprKind::Null: return of(Type::Null);
        case ExprKind::Boolean: return of(Type::Boolean);
        case ExprKind::Integer:
            // A flag still set here means no minus folded the literal.
            if (e.overflow)
                fail(ErrorKind::Syntax, "IntegerOverflow", SYNTAX_ERR, e.offset, "integer literal does not fit 64 bits");
            return of(Type::Integer);
        case ExprKind::Float: return of(Type::Float);
        case ExprKind::String: return of(Type::String);
        case ExprKind::Parameter: return of(Type::Any);
        case ExprKind::Variable: {
            const Var *v = scope.find(e.text);
            // undefined throws, so v is not null below.
            if (!v) undefined(e.text, e.offset);
            return v->type;
        }
        case ExprKind::List: {
            std::optional<Type> element;
            bool same = true;
            for (const ExprPtr &item : e.items) {
                Type t = expression(*item, scope, plain).type;
                // The element type survives only if all items agree: [1, 2] gives Integer, while
                // [1, 'a'], [1, null] and [] give Any.
                if (element && *element != t) same = false;
                element = t;
            }
            return TypeInfo{Type::List, same && element ? *element : Type::Any};
        }
        case ExprKind::Map:
            for (const MapEntry &entry : e.entries) expression(*entry.value, scope, plain);
            return of(Type::Map);
        case ExprKind::Property: {
            Type t = expression(*e.subject, scope, plain).type;
            // A path is a syntax error, while the other unsuitable types below are raised as type
            // errors.
            if (t == Type::Path) badArgument(e.offset, "a path has no properties");
            if (known(t) && t != Type::Map && t != Type::Node && t != Type::Relationship)
                badArgument(e.offset, "only maps, nodes and relationships have properties", ErrorKind::Type);
            return of(Type::Any);
        }
        case ExprKind::Index:
        case ExprKind::Slice: {
            TypeInfo t = expression(*e.subject, scope, plain);
            // Either bound of a slice may be left out.
            if (e.lhs) expression(*e.lhs, scope, plain);
            if (e.rhs) expression(*e.rhs, scope, plain);
            // A slice of a list is a list of the same elements, so the type passes through; an
            // index gives the element's type instead.
            if (e.kind == ExprKind::Slice) return t;
            return of(t.type == Type::List ? t.element : Type::Any);
        }
        case ExprKind::Unary: {
            // NOT passes the permission for patterns on, so WHERE NOT (a)-->(b) is accepted; a
            // minus or plus does not.
            TypeInfo t = expression(*e.lhs, scope, e.op == Operator::Not ? use : plain);
            if (e.op == Operator::Not) {
                requireBoolean(t, e.lhs->offset);
                return of(Type::Boolean);
            }
            if (known(t.type) && !numeric(t.type)) badArgument(e.offset, "unary minus or plus needs a number");
            return t;
        }
        case ExprKind::Binary: {
            bool logical = e.op == Operator::And || e.op == Operator::Or || e.op == Operator::Xor;
            // AND, OR and XOR join conditions, so patterns allowed outside stay allowed on both
            // sides.
            TypeInfo l = expression(*e.lhs, scope, logical ? use : plain);
            TypeInfo r = expression(*e.rhs, scope, logical ? use : plain);
            switch (e.op) {
            case Operator::And:
            case Operator::Or:
            case Operator::Xor:
                requireBoolean(l, e.lhs->offset);
                requireBoolean(r, e.rhs->offset);
                return of(Type::Boolean);
            case Operator::In:
                // A null or a value of unknown type on the right is accepted.
                if (known(r.type) && r.type != Type::List) badArgument(e.rhs->offset, "IN needs a list");
                return of(Type::Boolean);
            case Operator::StartsWith:
            case Operator::EndsWith:
            case Operator::Contains:
            case Operator::Regex: return of(Type::Boolean);
            default:
                arithmetic(e, l, r);
                return arithmeticResult(e, l, r);
            }
        }
        case ExprKind::Comparison:
            for (const ExprPtr &item : e.items) expression(*item, scope, plain);
            return of(Type::Boolean);
        case ExprKind::IsNull:
        case ExprKind::IsNotNull: expression(*e.lhs, scope, plain); return of(Type::Boolean);
        case ExprKind::HasLabels: expression(*e.lhs, scope, plain); return of(Type::Boolean);
        case ExprKind::Case:
            if (e.subject) expression(*e.subject, scope, plain);
            for (const CaseAlternative &alt : e.alternatives) {
                // WHEN is a condition and keeps the caller's permission for patterns; THEN and
                // ELSE are values.
                expression(*alt.when, scope, use);
                expression(*alt.then, scope, plain);
            }
            if (e.rhs) expression(*e.rhs, scope, plain);
            return of(Type::Any);
        case ExprKind::FunctionCall: {
            // Comes before the library lookup, so aggregating functions need not be known to it;
            // aggregateCall counts their arguments itself.
            if (isAggregateName(e.text)) {
                aggregateCall(e, scope, use);
                return of(Type::Any);
            }
            bool exists = lower(e.text) == "exists";
            if (!exists) knownFunction(e);
            std::vector<TypeInfo> args;
            // exists() is the one function that may take a pattern. Permission to aggregate is
            // handed on, so round(avg(x)) works where avg(x) does.
            for (const ExprPtr &arg : e.items) args.push_back(expression(*arg, scope, Use{use.aggregates, use.inAggregate, exists}));
            functionArguments(e, args);
            return of(exists ? Type::Boolean : Type::Any);
        }
        case ExprKind::CountStar: aggregateCall(e, scope, use); return of(Type::Integer);
        case ExprKind::ListComprehension:
        case ExprKind::Quantifier: {
            // Checked in the outer scope, so the loop variable is not visible in its own list.
            TypeInfo list = expression(*e.lhs, scope, plain);
            Scope inner = scope;
            // Hides an outer variable of the same name inside the copy; over [1, 2] the variable
            // has type Integer.
            inner.bind(e.variable, VarKind::Value, of(list.type == Type::List ? list.element : Type::Any));
            // No aggregation per element, but inAggregate is kept so that one inside an
            // aggregating call is still reported as nested.
            Use local{false, use.inAggregate, false};
            if (e.where) requireBoolean(expression(*e.where, inner, Use{false, use.inAggregate, true}), e.where->offset);
            if (e.rhs) expression(*e.rhs, inner, local);
            return of(e.kind == ExprKind::Quantifier ? Type::Boolean : Type::List);
        }
        case ExprKind::Reduce: {
            // Neither the list nor the initial value sees the accumulator or the loop variable.
            expression(*e.lhs, scope, plain);
            expression(*e.rhs, scope, plain);
            Scope inner = scope;
            // The accumulator gets no type from its initial value, since the body may change it at
            // each step.
            inner.bind(e.accumulator, VarKind::Value);
            inner.bind(e.variable, VarKind::Value);
            expression(*e.items[0], inner, Use{false, use.inAggregate, false});
            return of(Type::Any);
        }
        case ExprKind::PatternComprehension: {
            Scope inner = scope;
            expressionPattern(e.pattern, inner, true);
            // Bound after the pattern, so the path name may not repeat one of its variables.
            if (!e.pathVariable.empty()) bindNew(inner, e.pathVariable, e.offset, VarKind::Path, of(Type::Path));
            if (e.where) where(*e.where, inner);
            expression(*e.rhs, inner, Use{false, use.inAggregate, false});
            return of(Type::List);
        }
        case ExprKind::PatternPredicate: {
            if (!use.patterns)
                fail(ErrorKind::Syntax, "UnexpectedSyntax", SYNTAX_ERR, e.offset,
                     "a pattern can only be used as a condition here");
            // Binding can still turn a plain value into a node, and that knowledge is kept to this
            // pattern.
            Scope inner = scope;
            expressionPattern(e.pattern, inner, false);
            return of(Type::Boolean);
        }
        case ExprKind::Exists: {
            Scope inner = scope;
            if (e.subquery) {
                // The subquery sees the variables around it and may not update; its column names
                // are not used.
                statement(*e.subquery, scope, true);
            } else {
                expressionPattern(e.pattern, inner, true);
                if (e.where) where(*e.where, inner);
            }
            return of(Type::Boolean);
        }
        case ExprKind::MapProjection:
            if (!scope.find(e.text)) undefined(e.text, e.offset);
            for (const MapProjectionItem &item : e.projections) {
                // An item that is just a name must refer to a visible variable.
                if (item.kind == MapProjectionItem::Kind::Variable && !scope.find(item.key)) undefined(item.key, item.offset);
                if (item.value) expression(*item.value, scope, plain);
            }
            return of(Type::Map);
        }
        return of(Type::Any);
    }
};

}  // namespace

bool isAggregate(const Expression &e) {
    return e.kind == ExprKind::CountStar || (e.kind == ExprKind::FunctionCall && isAggregateName(e.text));
}

// The root is tested first, then the children; once one is found the remaining children are
// skipped over without a search.
bool containsAggregate(const Expression &e) {
    if (isAggregate(e)) return true;
    bool found = false;
    forEachChild(e, [&](const Expression &child) { found = found || containsAggregate(child); });
    return found;
}

Expected<Analysis> check(const Statement &statement, const CheckOptions &options) {
    Analysis analysis;
    try {
        // A top-level statement starts with no variables. The Checker lives for this one call, so
        // no state carries over to another check.
        Checker(analysis, options).statement(statement, Scope{}, false);
    } catch (const Failure &f) {
        return f.error;
    }
    return analysis;
}

// For MATCH (n) RETURN n.x AS x this gives "n:node | x:value". Clauses are parted by " | ",
// queries of a UNION by " || ", and a clause that leaves no variables shows as "-".
std::string dumpScopes(const Statement &statement, const Analysis &analysis) {
    std::string out;
    for (size_t q = 0; q < statement.queries.size(); ++q) {
        if (q) out += " || ";
        const SingleQuery &query = statement.queries[q];
        for (size_t i = 0; i < query.clauses.size(); ++i) {
            if (i) out += " | ";
            const std::vector<ScopeEntry> &scope = analysis.scope(query.clauses[i]);
            if (scope.empty()) out += "-";
            for (size_t k = 0; k < scope.size(); ++k) {
                if (k) out += ' ';
                out += scope[k].name + ":" + varKindName(scope[k].kind);
            }
        }
    }
    return out;
}

}  // namespace korve::cypher
