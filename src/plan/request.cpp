// One parse per request (two only for a text that starts with EXPLAIN).
#include "plan/request.h"

#include <cctype>
#include <set>
#include <string>

#include "cypher/parse.h"
#include "cypher/semantic.h"
#include "foundation/request_memory.h"
#include "query/ast.h"
#include "value/functions.h"

namespace korve::plan {

namespace {

// The text after a leading "EXPLAIN" word and its blanks, or NULL.  The
// grammar has no such word: EXPLAIN stays an ordinary name everywhere else.
const char *afterExplain(const char *text) {
    while (std::isspace(static_cast<unsigned char>(*text))) text++;
    static constexpr char word[] = "explain";
    for (size_t i = 0; i < sizeof word - 1; i++)
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return nullptr;
    text += sizeof word - 1;
    if (!std::isspace(static_cast<unsigned char>(*text))) return nullptr;
    return text;
}

// A request's memory counts from before its parse.
ParseResult *parseMeasured(const char *text, ParseOptions options) {
    requestMemoryBegin();
    return cypher_parse(text ? text : "", options);
}

bool mentionsParameter(const cypher::Pattern &pattern);
bool mentionsParameter(const cypher::Statement &statement);

bool mentionsParameter(const cypher::Expression *e) {
    if (!e) return false;
    if (e->kind == cypher::ExprKind::Parameter) return true;
    if (mentionsParameter(e->subject.get()) || mentionsParameter(e->lhs.get()) || mentionsParameter(e->rhs.get()) ||
        mentionsParameter(e->where.get()) || mentionsParameter(e->pattern) ||
        (e->subquery && mentionsParameter(*e->subquery)))
        return true;
    for (const auto &i : e->items)
        if (mentionsParameter(i.get())) return true;
    for (const auto &m : e->entries)
        if (mentionsParameter(m.value.get())) return true;
    for (const auto &a : e->alternatives)
        if (mentionsParameter(a.when.get()) || mentionsParameter(a.then.get())) return true;
    for (const auto &p : e->projections)
        if (mentionsParameter(p.value.get())) return true;
    return false;
}

bool mentionsParameter(const cypher::Pattern &pattern) {
    for (const cypher::PatternPart &part : pattern) {
        for (const auto &n : part.nodes)
            if (mentionsParameter(n.properties.get())) return true;
        for (const auto &r : part.relationships)
            if (mentionsParameter(r.properties.get())) return true;
    }
    return false;
}

bool mentionsParameter(const std::vector<cypher::SetItem> &items) {
    for (const auto &i : items)
        if (mentionsParameter(i.target.get()) || mentionsParameter(i.value.get())) return true;
    return false;
}

bool mentionsParameter(const cypher::Clause &c) {
    const cypher::Projection &p = c.projection;
    if (mentionsParameter(c.pattern) || mentionsParameter(c.where.get()) || mentionsParameter(c.expression.get()) ||
        mentionsParameter(p.skip.get()) || mentionsParameter(p.limit.get()) || mentionsParameter(c.setItems) ||
        mentionsParameter(c.onCreate) || mentionsParameter(c.onMatch))
        return true;
    for (const auto &i : p.items)
        if (mentionsParameter(i.expression.get())) return true;
    for (const auto &s : p.orderBy)
        if (mentionsParameter(s.expression.get())) return true;
    for (const auto &r : c.removeItems)
        if (mentionsParameter(r.target.get())) return true;
    for (const auto &t : c.targets)
        if (mentionsParameter(t.get())) return true;
    for (const auto &a : c.arguments)
        if (mentionsParameter(a.get())) return true;
    return false;
}

// Whether the grammar's tree has two or more pattern clauses and nothing
// only the executor runs (LOAD CSV, index statements).
bool joinsPatternClauses(const ASTQuery &query) {
    int patterns = 0;
    for (listNode *ln = query.clauses ? listFirst(query.clauses) : nullptr; ln; ln = listNextNode(ln)) {
        auto *clause = static_cast<ASTNode *>(listNodeValue(ln));
        if (!clause || clause->type == AST_LOAD_CSV || clause->type == AST_INDEX_CMD) return false;
        if (clause->type == AST_MATCH || clause->type == AST_CREATE || clause->type == AST_MERGE) patterns++;
    }
    return patterns >= 2;
}

// The variables a pattern names.
std::set<std::string> patternNames(const cypher::Pattern &pattern) {
    std::set<std::string> names;
    for (const cypher::PatternPart &part : pattern) {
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

// Where the executor's answer to an accepted text is not Cypher's, which
// joins a later pattern clause on what earlier ones bound: a CREATE or
// MERGE naming what an earlier CREATE or MERGE made (without MATCH), which
// Cypher connects where the executor makes a new element; and a MATCH or
// OPTIONAL MATCH naming what an earlier MATCH bound in a query that only
// reads, where the executor makes a product.
bool needsCypherSemantics(const cypher::Statement &statement) {
    for (const cypher::SingleQuery &q : statement.queries) {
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
    }
    return false;
}

// The compile-time check of a statement, with the function library's names
// and argument counts.
std::optional<KorveError> checkStatement(const cypher::Statement &statement) {
    cypher::CheckOptions options;
    options.function = [](std::string_view name) -> std::optional<cypher::FunctionArity> {
        const Function *f = findFunction(name);
        if (!f) return std::nullopt;
        return cypher::FunctionArity{f->minArgs, f->maxArgs};
    };
    Expected<cypher::Analysis> analysis = cypher::check(statement, options);
    if (analysis.ok()) return std::nullopt;
    return analysis.error();
}

// Whether any expression of the statement is a $parameter.
bool mentionsParameter(const cypher::Statement &statement) {
    for (const cypher::SingleQuery &q : statement.queries)
        for (const cypher::Clause &c : q.clauses)
            if (mentionsParameter(c)) return true;
    return false;
}

}  // namespace

Request::Request(const char *text, const ParamMap *params)
    : parsed_(parseMeasured(text, ParseOptions{.parameters = params != nullptr})), params_(params) {
    if (parsed_->error_code != OK) {
        // The whole text did not parse: it may be EXPLAIN and a query.
        const char *rest = text ? afterExplain(text) : nullptr;
        std::unique_ptr<ParseResult, Free> inner;
        if (rest) inner.reset(cypher_parse(rest, ParseOptions{.parameters = params != nullptr}));
        if (!inner || inner->error_code != OK) {
            parseCypher(text);
            return;
        }
        parsed_ = std::move(inner);
        mode_ = Mode::Explain;
    }
    if (params) bindError_ = bindParameters(parsed_->query, *params);
    if (parsed() && mode_ == Mode::Run) statement_ = bind(*parsed_->query);
    if (parsed() && mode_ == Mode::Run && !statement_.admin && joinsPatternClauses(*parsed_->query)) {
        Expected<std::unique_ptr<cypher::Statement>> statement = cypher::parse(text);
        if (statement.ok() && needsCypherSemantics(*statement.value())) {
            // What Cypher refuses there (a variable rebound with another
            // kind, ...) fails as the binding does.
            if ((bindError_ = checkStatement(*statement.value()))) {
                statement_ = Statement{};
                return;
            }
            cypher_ = std::move(statement.value());
            statement_ = bind(*cypher_);
        }
    }
}

void Request::parseCypher(const char *text) {
    // Only texts the grammar finds no query in: a failure for any other
    // reason (memory) stays that failure.
    if (parsed_->error_code != SYNTAX_ERR && parsed_->error_code != NO_Exp_ERR) return;
    Expected<std::unique_ptr<cypher::Statement>> statement = cypher::parse(text ? text : "");
    if (!statement.ok()) return;
    // Without a parameter map (protocol 1) a parameter can never have a
    // value, so such a text stays the grammar's syntax error.
    if (!params_ && mentionsParameter(*statement.value())) return;
    // A statement the check refuses fails as the binding does: its status,
    // no cursor.
    if ((bindError_ = checkStatement(*statement.value()))) return;
    cypher_ = std::move(statement.value());
    statement_ = bind(*cypher_);
}

KorveError Request::error() const {
    if (bindError_) return *bindError_;
    ErrorKind kind = parsed_->error_code == NO_MEM_ERR ? ErrorKind::Database : ErrorKind::Syntax;
    const char *message = parsed_->error_message ? parsed_->error_message : "the request holds no clause";
    return KorveError{kind, message, parsed_->error_code, parsed_->error_position};
}

}  // namespace korve::plan
