// Routing of the texts the first grammar accepts: cheap tests on its tree,
// then the rules on the Cypher tree (the classes in the README's table).
#include "plan/routing.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace korve::plan {

namespace {

using ExprTest = std::function<bool(const cypher::Expression &)>;

// Whether test holds for e or any expression below it, subqueries included.
bool anyExpression(const cypher::Expression &e, const ExprTest &test) {
    if (test(e)) return true;
    bool found = e.subquery && plan::anyExpression(*e.subquery, test);
    cypher::forEachChild(e, [&](const cypher::Expression &c) { found = found || anyExpression(c, test); });
    return found;
}

template <class Holder>
bool anyIn(const Holder &holder, const ExprTest &test) {
    bool found = false;
    cypher::forEachExpression(holder, [&](const cypher::Expression &e) { found = found || anyExpression(e, test); });
    return found;
}


bool isNullLiteral(const ASTNode *value) {
    if (!value) return false;
    if (value->type == AST_LITERAL) return reinterpret_cast<const ASTLiteral *>(value)->lit_type == LIT_NULL;
    if (value->type != AST_EXPRESSION) return false;
    auto *e = reinterpret_cast<const ASTExpression *>(value);
    return e->expr_type == EXPR_LITERAL && e->u.literal && e->u.literal->lit_type == LIT_NULL;
}

// A RETURN item or sort key the executor gives a value: a variable or a
// property of one.
bool isPlainColumn(const ASTNode *item) {
    if (!item || item->type != AST_EXPRESSION) return false;
    auto type = reinterpret_cast<const ASTExpression *>(item)->expr_type;
    return type == EXPR_VARIABLE || type == EXPR_PROPERTY_ACCESS;
}

bool namesSeveralLabels(const list *patterns) {
    for (listNode *p = patterns ? listFirst(patterns) : nullptr; p; p = listNextNode(p)) {
        auto *pattern = static_cast<const ASTPattern *>(listNodeValue(p));
        for (listNode *e = pattern->elements ? listFirst(pattern->elements) : nullptr; e; e = listNextNode(e)) {
            auto *element = static_cast<const ASTNode *>(listNodeValue(e));
            if (element->type != AST_NODE_PATTERN) continue;
            const list *labels = reinterpret_cast<const ASTNodePattern *>(element)->labels;
            if (labels && listLength(labels) > 1) return true;
        }
    }
    return false;
}

// Names of the grammar's tree (views into it).  The prefilters below run on
// every accepted text and mostly see a handful of names, looked up by
// scanning without allocating; past a few dozen (a generated CREATE of many
// named nodes) they are hashed, so that a long text costs linear time.
class NameList {
public:
    bool has(std::string_view name) const {
        if (!hashed_.empty()) return hashed_.count(name) > 0;
        return std::find(names_.begin(), names_.end(), name) != names_.end();
    }
    void add(std::string_view name) {
        if (has(name)) return;
        names_.push_back(name);
        if (!hashed_.empty())
            hashed_.insert(name);
        else if (names_.size() > kScanned)
            hashed_.insert(names_.begin(), names_.end());
    }
    void add(const NameList &other) {
        for (std::string_view n : other.names_) add(n);
    }

private:
    static constexpr size_t kScanned = 32;
    std::vector<std::string_view> names_;
    std::unordered_set<std::string_view> hashed_;  // all of names_ once there are more than kScanned
};

std::string_view nameOf(const ASTVariable *v) { return v && v->name ? std::string_view(v->name, sdslen(v->name)) : std::string_view(); }

// The variable of a pattern element of the grammar's tree, or NULL.
const ASTVariable *elementVariable(const ASTNode *element) {
    return element->type == AST_NODE_PATTERN ? reinterpret_cast<const ASTNodePattern *>(element)->variable
                                             : reinterpret_cast<const ASTRelPattern *>(element)->variable;
}

// A MATCH whose patterns name a relationship twice, or a relationship and a
// node alike: the executor matches it, Cypher refuses it.
bool reusesRelationshipName(const list *patterns) {
    NameList nodes, relationships;
    bool reused = false;
    for (listNode *p = patterns ? listFirst(patterns) : nullptr; p; p = listNextNode(p)) {
        auto *pattern = static_cast<const ASTPattern *>(listNodeValue(p));
        for (listNode *e = pattern->elements ? listFirst(pattern->elements) : nullptr; e; e = listNextNode(e)) {
            auto *element = static_cast<const ASTNode *>(listNodeValue(e));
            std::string_view name = nameOf(elementVariable(element));
            if (name.empty()) continue;
            if (element->type == AST_NODE_PATTERN) {
                reused = reused || relationships.has(name);
                nodes.add(name);
            } else {
                reused = reused || relationships.has(name) || nodes.has(name);
                relationships.add(name);
            }
        }
    }
    return reused;
}

// A WHERE whose answer may be Cypher's rather than the executor's: a pattern
// predicate (Cypher honours its length range; it may name what nothing
// bound, or be a lone node), a comparison of a comparison (a chain for
// Cypher) or of two variables (identity for Cypher), a null or a NOT
// (three-valued for Cypher: NOT of a comparison with a missing value is not
// true).
bool whereMayDiffer(ASTExpression *where) {
    if (!where) return false;
    auto isComparison = [](const ASTNode *n) {
        return n && n->type == AST_EXPRESSION && reinterpret_cast<const ASTExpression *>(n)->expr_type == EXPR_COMPARE;
    };
    bool differs = false;
    ast_walk(&where->base, [&](ASTNode *n) {
        if (isNullLiteral(n)) differs = true;
        if (n->type != AST_EXPRESSION) return !differs;
        auto *e = reinterpret_cast<const ASTExpression *>(n);
        auto isVariable = [](const ASTNode *o) {
            return o && (o->type == AST_VARIABLE || (o->type == AST_EXPRESSION &&
                                                     reinterpret_cast<const ASTExpression *>(o)->expr_type == EXPR_VARIABLE));
        };
        differs = differs || e->expr_type == EXPR_PATTERN ||
                  (e->expr_type == EXPR_LOGICAL && e->u.logical.op == LOP_NOT) ||
                  (e->expr_type == EXPR_COMPARE && isVariable(e->u.compare.left) && isVariable(e->u.compare.right)) ||
                  (e->expr_type == EXPR_COMPARE && (isComparison(e->u.compare.left) || isComparison(e->u.compare.right)));
        return !differs;
    });
    return differs;
}

// A query that Cypher's check may refuse where the executor runs it: a name
// used before anything binds it (the executor reads it as missing), or a
// CREATE or MERGE that would make an element bound already (a relationship,
// a node given labels or properties, a node alone).  A relationship named
// as a node is the executor's own syntax error and stays so.
bool mayBeRefused(const ASTQuery &query) {
    NameList bound, relationships;
    for (listNode *ln = query.clauses ? listFirst(query.clauses) : nullptr; ln; ln = listNextNode(ln)) {
        auto *clause = static_cast<ASTNode *>(listNodeValue(ln));
        const list *patterns = clause->type == AST_MATCH    ? reinterpret_cast<const ASTMatch *>(clause)->patterns
                               : clause->type == AST_CREATE ? reinterpret_cast<const ASTCreate *>(clause)->patterns
                               : clause->type == AST_MERGE  ? reinterpret_cast<const ASTMerge *>(clause)->patterns
                                                            : nullptr;
        bool makes = clause->type == AST_CREATE || clause->type == AST_MERGE;
        NameList names;
        for (listNode *p = patterns ? listFirst(patterns) : nullptr; p; p = listNextNode(p)) {
            auto *pattern = static_cast<const ASTPattern *>(listNodeValue(p));
            size_t elements = pattern->elements ? listLength(pattern->elements) : 0;
            for (listNode *e = elements ? listFirst(pattern->elements) : nullptr; e; e = listNextNode(e)) {
                auto *element = static_cast<const ASTNode *>(listNodeValue(e));
                std::string_view name = nameOf(elementVariable(element));
                if (name.empty()) continue;
                if (makes && element->type == AST_REL_PATTERN && bound.has(name)) return true;
                if (makes && element->type == AST_NODE_PATTERN && bound.has(name) && !relationships.has(name)) {
                    auto *node = reinterpret_cast<const ASTNodePattern *>(element);
                    if (elements == 1 || node->labels || node->properties) return true;
                }
                // Named again within the same CREATE, given labels or properties.
                if (makes && element->type == AST_NODE_PATTERN && names.has(name)) {
                    auto *node = reinterpret_cast<const ASTNodePattern *>(element);
                    if (node->labels || node->properties) return true;
                }
                if (element->type == AST_REL_PATTERN) relationships.add(name);
                names.add(name);
            }
        }
        bound.add(names);
        bool unbound = false;
        ast_walk(clause, [&](ASTNode *n) {
            if (n->type != AST_VARIABLE) return true;
            std::string_view name = nameOf(reinterpret_cast<ASTVariable *>(n));
            unbound = !name.empty() && !bound.has(name);
            return !unbound;
        });
        if (unbound) return true;
    }
    return false;
}

// LOAD CSV ... AS row directly followed by RETURN: the executor runs the
// RETURN apart from the file and answers no row; the Cypher runtime returns
// the records.
bool returnsRecords(const ASTLoadCSV &load, const listNode *next) {
    if (load.load_type != LOAD_CYPHER || load.execute_clause || !next) return false;
    auto *clause = static_cast<const ASTNode *>(listNodeValue(next));
    return clause && clause->type == AST_RETURN;
}

// A literal the grammar stores otherwise than Cypher: a float with a whole
// value (3.0 is stored as the integer 3), alone or in a list.
bool storesWholeFloat(const ASTNode *value) {
    if (value && value->type == AST_EXPRESSION) {
        auto *e = reinterpret_cast<const ASTExpression *>(value);
        value = e->expr_type == EXPR_LITERAL ? node_of(e->u.literal) : nullptr;
    }
    if (!value || value->type != AST_LITERAL) return false;
    auto *literal = reinterpret_cast<const ASTLiteral *>(value);
    auto whole = [](ASTNumber n) { return !n.is_int && std::isfinite(n.float_val) && n.float_val == std::floor(n.float_val); };
    if (literal->lit_type == LIT_NUMBER) return whole(literal->value.num_val);
    if (literal->lit_type != LIT_NUMBER_ARRAY) return false;
    for (int i = 0; i < literal->value.num_arr.array_len; i++)
        if (whole(literal->value.num_arr.num_array[i])) return true;
    return false;
}

// CREATE properties whose value is null (Cypher stores nothing), a whole
// float (Cypher keeps a float) or an expression (which may read what the
// same CREATE makes).
bool propertiesMayDiffer(const list *patterns) {
    for (listNode *p = patterns ? listFirst(patterns) : nullptr; p; p = listNextNode(p)) {
        auto *pattern = static_cast<const ASTPattern *>(listNodeValue(p));
        for (listNode *e = pattern->elements ? listFirst(pattern->elements) : nullptr; e; e = listNextNode(e)) {
            auto *element = static_cast<const ASTNode *>(listNodeValue(e));
            const list *properties = element->type == AST_NODE_PATTERN
                                         ? reinterpret_cast<const ASTNodePattern *>(element)->properties
                                         : reinterpret_cast<const ASTRelPattern *>(element)->properties;
            for (listNode *k = properties ? listFirst(properties) : nullptr; k; k = listNextNode(k)) {
                const ASTNode *value = static_cast<const ASTProperty *>(listNodeValue(k))->value;
                if (isNullLiteral(value) || storesWholeFloat(value) || (value && value->type == AST_EXPRESSION &&
                                             reinterpret_cast<const ASTExpression *>(value)->expr_type != EXPR_LITERAL))
                    return true;
            }
        }
    }
    return false;
}

// Whether a comparison of the grammar's tree has a logical operator as an
// operand of STARTS WITH, ENDS WITH, CONTAINS, IN or =~: the grammar lets
// those bind looser than AND and OR (a.k STARTS WITH 'a' AND a.k ENDS WITH
// 'f' reads as a.k STARTS WITH ('a' AND ...)), Cypher tighter.
bool groupsStringOperatorsLoosely(const ASTQuery &query) {
    bool loose = false;
    for (listNode *ln = query.clauses ? listFirst(query.clauses) : nullptr; ln && !loose; ln = listNextNode(ln))
        ast_walk(static_cast<ASTNode *>(listNodeValue(ln)), [&](ASTNode *n) {
            if (n->type != AST_EXPRESSION) return true;
            auto *e = reinterpret_cast<const ASTExpression *>(n);
            if (e->expr_type != EXPR_COMPARE || e->u.compare.op < COP_IN) return true;
            for (const ASTNode *operand : {e->u.compare.left, e->u.compare.right})
                loose = loose || (operand && operand->type == AST_EXPRESSION &&
                                  reinterpret_cast<const ASTExpression *>(operand)->expr_type == EXPR_LOGICAL);
            return !loose;
        });
    return loose;
}


// The variables a pattern names.
std::set<std::string> patternNames(const cypher::Pattern &pattern) {
    std::set<std::string> names;
    for (const cypher::PatternPart &part : pattern) {
        if (!part.pathVariable.empty()) names.insert(part.pathVariable);
        for (const auto &n : part.nodes)
            if (!n.variable.empty()) names.insert(n.variable);
        for (const auto &r : part.relationships)
            if (!r.variable.empty()) names.insert(r.variable);
    }
    return names;
}

bool namesAny(const std::set<std::string> &names, const std::set<std::string> &bound) {
    for (const std::string &n : names)
        if (bound.count(n)) return true;
    return false;
}

// A pattern clause that joins on what earlier ones bound: a CREATE or
// MERGE naming what an earlier CREATE or MERGE made (without MATCH), which
// Cypher connects where the executor makes a new element; and a MATCH or
// OPTIONAL MATCH naming what an earlier MATCH bound in a query that only
// reads, where the executor makes a product.
bool joinsPatternClauses(const cypher::SingleQuery &q) {
    bool matches = false, writes = false;
    for (const cypher::Clause &c : q.clauses) {
        matches = matches || c.kind == cypher::ClauseKind::Match;
        writes = writes || (c.kind != cypher::ClauseKind::Match && c.kind != cypher::ClauseKind::Return);
    }
    std::set<std::string> bound;
    for (const cypher::Clause &c : q.clauses) {
        bool joins = matches ? !writes && c.kind == cypher::ClauseKind::Match
                             : c.kind == cypher::ClauseKind::Create || c.kind == cypher::ClauseKind::Merge;
        if (!joins) continue;
        std::set<std::string> names = patternNames(c.pattern);
        if (namesAny(names, bound)) return true;
        bound.insert(names.begin(), names.end());
    }
    return false;
}

bool isLiteral(const cypher::Expression *e, cypher::ExprKind kind) { return e && e->kind == kind; }

// SET n.k = null, which removes k.
bool setsNull(const std::vector<cypher::SetItem> &items) {
    for (const cypher::SetItem &i : items)
        if (i.kind == cypher::SetItem::Kind::Property && isLiteral(i.value.get(), cypher::ExprKind::Null)) return true;
    return false;
}

// A projected or sorted expression other than a variable or a property of
// one: the executor gives such a column no value.
bool projectsExpression(const cypher::Clause &c) {
    if (c.kind != cypher::ClauseKind::Return && c.kind != cypher::ClauseKind::With) return false;
    auto computed = [](const cypher::Expression *e) {
        return e && e->kind != cypher::ExprKind::Variable &&
               !(e->kind == cypher::ExprKind::Property && e->subject && e->subject->kind == cypher::ExprKind::Variable);
    };
    for (const cypher::ProjectionItem &i : c.projection.items)
        if (computed(i.expression.get())) return true;
    for (const cypher::SortItem &s : c.projection.orderBy)
        if (computed(s.expression.get())) return true;
    return false;
}

// Whether a pattern gives a property the value null (Cypher stores nothing).
bool storesNull(const cypher::Pattern &pattern) {
    auto nullIn = [](const cypher::Expression *map) {
        if (!map || map->kind != cypher::ExprKind::Map) return false;
        for (const cypher::MapEntry &entry : map->entries)
            if (isLiteral(entry.value.get(), cypher::ExprKind::Null)) return true;
        return false;
    };
    for (const cypher::PatternPart &part : pattern) {
        for (const cypher::NodePattern &n : part.nodes)
            if (nullIn(n.properties.get())) return true;
        for (const cypher::RelationshipPattern &r : part.relationships)
            if (nullIn(r.properties.get())) return true;
    }
    return false;
}

// A clause whose executor answer is not Cypher's on its own: LIMIT 0 (no
// rows), OPTIONAL MATCH with WHERE (the null row stays), (n:A:B) in MATCH
// or MERGE (A and B, each node once), SET n.k = null, a null property in
// CREATE or MERGE, a whole float written by CREATE, MERGE or SET (kept a
// float), a computed column, a MATCH WHERE with NOT of anything but
// a pattern (three-valued logic) or a variable-length pattern predicate (its
// length range).
bool differsAlone(const cypher::Clause &c) {
    if (projectsExpression(c)) return true;
    bool writes = c.kind == cypher::ClauseKind::Create || c.kind == cypher::ClauseKind::Merge ||
                  c.kind == cypher::ClauseKind::Set;
    if (writes && anyIn(c, [](const cypher::Expression &e) {
            return e.kind == cypher::ExprKind::Float && std::isfinite(e.number) && e.number == std::floor(e.number);
        }))
        return true;
    if ((c.kind == cypher::ClauseKind::Create || c.kind == cypher::ClauseKind::Merge) && storesNull(c.pattern))
        return true;
    auto variableLength = [](const cypher::Pattern &pattern) {
        for (const cypher::PatternPart &part : pattern)
            for (const cypher::RelationshipPattern &r : part.relationships)
                if (r.variableLength) return true;
        return false;
    };
    if (c.kind == cypher::ClauseKind::Match && c.where && anyExpression(*c.where, [&](const cypher::Expression &e) {
            return (e.kind == cypher::ExprKind::PatternPredicate && variableLength(e.pattern)) ||
                   (e.kind == cypher::ExprKind::Unary && e.op == cypher::Operator::Not && e.lhs &&
                    e.lhs->kind != cypher::ExprKind::PatternPredicate);
        }))
        return true;
    const cypher::Expression *limit = c.projection.limit.get();
    if (isLiteral(limit, cypher::ExprKind::Integer) && limit->integer == 0) return true;
    if (c.kind == cypher::ClauseKind::Match && c.optional && c.where) return true;
    if (c.kind == cypher::ClauseKind::Match || c.kind == cypher::ClauseKind::Merge)
        for (const cypher::PatternPart &part : c.pattern)
            for (const cypher::NodePattern &n : part.nodes)
                if (n.labels.size() > 1) return true;
    return setsNull(c.setItems) || setsNull(c.onCreate) || setsNull(c.onMatch);
}

// Clauses whose executor answer is not Cypher's for what came before them:
// RETURN after CREATE or MERGE (the written rows; for a CREATE after a
// DELETE the executor's rule that deleted values are missing stays), a
// MATCH or MERGE after DELETE (which must not find what it took), a MERGE
// that names or reads a variable bound earlier (Cypher reuses it and creates
// only what is missing), a CREATE property reading what a CREATE made, and a
// DELETE of what a CREATE made.
bool differsInContext(const cypher::SingleQuery &q) {
    std::set<std::string> bound, made;  // made: what CREATE made (not bound before it)
    bool created = false, deleted = false;
    for (const cypher::Clause &c : q.clauses) {
        if (c.kind == cypher::ClauseKind::Return && created) return true;
        if (c.kind == cypher::ClauseKind::Create) {
            std::set<std::string> names = patternNames(c.pattern);
            for (const std::string &n : names)
                if (!bound.count(n)) made.insert(n);
            auto readsMade = [&](const cypher::Expression &e) {
                return e.kind == cypher::ExprKind::Variable && made.count(e.text) > 0;
            };
            if (anyIn(c.pattern, readsMade)) return true;
        }
        if (c.kind == cypher::ClauseKind::Delete)
            for (const auto &t : c.targets)
                if (anyExpression(*t, [&](const cypher::Expression &e) {
                        return e.kind == cypher::ExprKind::Variable && made.count(e.text) > 0;
                    }))
                    return true;
        bool reads = c.kind == cypher::ClauseKind::Match || c.kind == cypher::ClauseKind::Merge;
        if (reads && deleted) return true;
        deleted = deleted || c.kind == cypher::ClauseKind::Delete;
        if (c.kind == cypher::ClauseKind::Merge) {
            auto readsBound = [&](const cypher::Expression &e) {
                return e.kind == cypher::ExprKind::Variable && bound.count(e.text) > 0;
            };
            if (namesAny(patternNames(c.pattern), bound) || anyIn(c.pattern, readsBound)) return true;
        }
        created = created || (!deleted && c.kind == cypher::ClauseKind::Create) || c.kind == cypher::ClauseKind::Merge;
        std::set<std::string> names = patternNames(c.pattern);
        bound.insert(names.begin(), names.end());
        if (c.kind == cypher::ClauseKind::Unwind) bound.insert(c.variable);
        if (c.kind == cypher::ClauseKind::With) {
            if (!c.projection.star) bound.clear();
            for (const cypher::ProjectionItem &i : c.projection.items) bound.insert(i.name());
        }
        for (const cypher::YieldItem &y : c.yields) bound.insert(y.name());
    }
    return false;
}

// A MATCH that Cypher refuses where the executor answers rows: one name for
// a relationship and another element of its pattern (a second relationship
// or a node), or a WHERE pattern predicate that is a lone node or names a
// variable bound neither before nor by the MATCH.
bool matchRefusedByCypher(const cypher::Clause &c, std::set<std::string> bound) {
    if (c.kind != cypher::ClauseKind::Match) return false;
    std::set<std::string> nodes, relationships;
    for (const cypher::PatternPart &part : c.pattern) {
        for (const cypher::NodePattern &n : part.nodes) {
            if (!n.variable.empty() && relationships.count(n.variable)) return true;
            nodes.insert(n.variable);
        }
        for (const cypher::RelationshipPattern &r : part.relationships) {
            if (r.variable.empty()) continue;
            if (relationships.count(r.variable) || nodes.count(r.variable)) return true;
            relationships.insert(r.variable);
        }
    }
    if (!c.where) return false;
    std::set<std::string> names = patternNames(c.pattern);
    bound.insert(names.begin(), names.end());
    return anyExpression(*c.where, [&](const cypher::Expression &e) {
        if (e.kind != cypher::ExprKind::PatternPredicate) return false;
        for (const cypher::PatternPart &part : e.pattern)
            if (part.relationships.empty()) return true;
        for (const std::string &name : patternNames(e.pattern))
            if (!bound.count(name)) return true;
        return false;
    });
}

// A clause that Cypher's check refuses where the executor runs it: it reads
// a variable nothing bound before (the MATCH's own pattern counts for its
// WHERE), or it is a CREATE or MERGE making an element that is bound already
// (a relationship, a node given labels or properties, a node alone) or
// giving labels or properties to a node it named before.  A
// relationship without exactly one type keeps the executor's rule, and so
// does a relationship named as a node (its syntax error).  bound: the names
// bound before c, relationships: those of them that are relationships.
bool refusedByCypher(const cypher::Clause &c, const std::set<std::string> &bound,
                     const std::set<std::string> &relationships) {
    bool makes = c.kind == cypher::ClauseKind::Create || c.kind == cypher::ClauseKind::Merge;
    std::set<std::string> made;  // nodes this clause named so far
    if (makes)
        for (const cypher::PatternPart &part : c.pattern) {
            for (const cypher::RelationshipPattern &r : part.relationships)
                if (!r.variable.empty() && bound.count(r.variable)) return true;
            for (const cypher::NodePattern &n : part.nodes) {
                if (n.variable.empty()) continue;
                bool declares = !n.labels.empty() || n.properties;
                if (bound.count(n.variable) && !relationships.count(n.variable) && (part.nodes.size() == 1 || declares))
                    return true;
                if (!made.insert(n.variable).second && declares) return true;
            }
        }
    std::set<std::string> visible = bound;
    std::set<std::string> names = patternNames(c.pattern);
    visible.insert(names.begin(), names.end());
    auto unbound = [&](const std::string &name) { return !name.empty() && !visible.count(name); };
    for (const auto *items : {&c.setItems, &c.onCreate, &c.onMatch})
        for (const cypher::SetItem &i : *items)
            if (unbound(i.variable)) return true;
    for (const cypher::RemoveItem &i : c.removeItems)
        if (unbound(i.variable)) return true;
    return anyIn(c, [&](const cypher::Expression &e) { return e.kind == cypher::ExprKind::Variable && unbound(e.text); });
}

// Whether an expression of the clause is a chained comparison (a < b < c),
// or the clause is a MATCH whose WHERE holds a null (three-valued logic) or
// compares two variables (identity of nodes and relationships).
bool comparesChainOrNull(const cypher::Clause &c) {
    auto variables = [](const cypher::Expression &e) {
        if (e.kind != cypher::ExprKind::Comparison) return false;
        for (const auto &item : e.items)
            if (item->kind != cypher::ExprKind::Variable) return false;
        return true;
    };
    if (c.kind == cypher::ClauseKind::Match && c.where && anyExpression(*c.where, [&](const cypher::Expression &e) {
            return e.kind == cypher::ExprKind::Null || variables(e);
        }))
        return true;
    return anyIn(c, [](const cypher::Expression &e) { return e.kind == cypher::ExprKind::Comparison && e.ops.size() > 1; });
}

}  // namespace

bool anyExpression(const cypher::Statement &statement, const ExprTest &test) {
    for (const cypher::SingleQuery &q : statement.queries)
        for (const cypher::Clause &c : q.clauses)
            if (anyIn(c, test)) return true;
    return false;
}

// Whether the grammar's tree may be one that routeAccepted sends to the
// Cypher runtime, decided on the tree alone so that the common texts are
// not parsed a second time: a superset of its rules.  False for what only
// the executor runs (index statements, LOAD CSV other than returnsRecords).
bool mayRunOnCypher(const ASTQuery &query) {
    int patternClauses = 0;
    bool wrote = false, deleted = false, first = true, may = false;
    for (listNode *ln = query.clauses ? listFirst(query.clauses) : nullptr; ln; ln = listNextNode(ln), first = false) {
        auto *clause = static_cast<ASTNode *>(listNodeValue(ln));
        if (!clause || clause->type == AST_INDEX_CMD) return false;
        if (clause->type == AST_LOAD_CSV) {
            if (!returnsRecords(*reinterpret_cast<const ASTLoadCSV *>(clause), listNextNode(ln))) return false;
            may = true;
            continue;
        }
        switch (clause->type) {
            case AST_MATCH: {
                auto *m = reinterpret_cast<const ASTMatch *>(clause);
                may = may || deleted || (m->optional && m->where) || namesSeveralLabels(m->patterns) ||
                      reusesRelationshipName(m->patterns) || whereMayDiffer(m->where);
                patternClauses++;
                break;
            }
            case AST_MERGE: may = true; break;
            case AST_CREATE:
                may = may || propertiesMayDiffer(reinterpret_cast<const ASTCreate *>(clause)->patterns);
                wrote = true;
                patternClauses++;
                break;
            case AST_DELETE:
                may = may || wrote;
                deleted = true;
                break;
            case AST_SET: {
                const list *items = reinterpret_cast<const ASTSet *>(clause)->assignments;
                for (listNode *i = items ? listFirst(items) : nullptr; i; i = listNextNode(i)) {
                    auto *item = static_cast<const ASTNode *>(listNodeValue(i));
                    if (item->type != AST_PROPERTY_ASSIGNMENT) continue;
                    const ASTNode *value = reinterpret_cast<const ASTPropertyAssignment *>(item)->value;
                    may = may || isNullLiteral(value) || storesWholeFloat(value);
                }
                break;
            }
            case AST_RETURN: {
                auto *r = reinterpret_cast<const ASTReturn *>(clause);
                may = may || first || wrote || r->limit_count == 0;
                for (listNode *i = r->items ? listFirst(r->items) : nullptr; i; i = listNextNode(i))
                    may = may || !isPlainColumn(static_cast<const ASTNode *>(listNodeValue(i)));
                for (listNode *i = r->order_by ? listFirst(r->order_by) : nullptr; i; i = listNextNode(i))
                    may = may || !isPlainColumn(static_cast<const ASTOrderItem *>(listNodeValue(i))->expr);
                break;
            }
            default: break;
        }
    }
    return may || patternClauses >= 2 || mayBeRefused(query) || groupsStringOperatorsLoosely(query);
}

Route routeAccepted(const cypher::Statement &statement, const ASTQuery &grammarTree) {
    // The grammar grouped string operators otherwise than Cypher does.
    Route route = groupsStringOperatorsLoosely(grammarTree) ? Route::CypherWhenValid : Route::Executor;
    for (const cypher::SingleQuery &q : statement.queries) {
        if (joinsPatternClauses(q)) return Route::Cypher;
        // RETURN alone: the executor answers nothing, Cypher a row or the
        // expression's error.
        if (!q.clauses.empty() && q.clauses.front().kind == cypher::ClauseKind::Return) return Route::Cypher;
        std::set<std::string> bound, relationships;
        for (const cypher::Clause &c : q.clauses) {
            if (matchRefusedByCypher(c, bound) || refusedByCypher(c, bound, relationships)) return Route::Cypher;
            std::set<std::string> names = patternNames(c.pattern);
            bound.insert(names.begin(), names.end());
            for (const cypher::PatternPart &part : c.pattern)
                for (const cypher::RelationshipPattern &r : part.relationships)
                    if (!r.variable.empty()) relationships.insert(r.variable);
        }
        bool differs = differsInContext(q);
        for (size_t i = 0; i + 1 < q.clauses.size(); i++)
            differs = differs || (q.clauses[i].kind == cypher::ClauseKind::LoadCsv &&
                                  q.clauses[i + 1].kind == cypher::ClauseKind::Return);
        for (const cypher::Clause &c : q.clauses) differs = differs || differsAlone(c) || comparesChainOrNull(c);
        if (differs) route = Route::CypherWhenValid;
    }
    return route;
}

}  // namespace korve::plan
