// The request: parsed once by the first grammar, and again by the Cypher
// front end only where that grammar refuses it or routing (routing.h) may
// send it to the Cypher runtime; EXPLAIN and PROFILE words; the binding.
#include "plan/request.h"

#include <cctype>
#include <string>
#include <string_view>

#include "cypher/parse.h"
#include "cypher/semantic.h"
#include "foundation/request_memory.h"
#include "plan/routing.h"
#include "query/ast.h"
#include "value/functions.h"

namespace korve::plan {

namespace {

// The text after a leading word (lower case) and its blanks, or NULL.  The
// grammars have no EXPLAIN or PROFILE: they stay ordinary names everywhere
// else.
const char *afterWord(const char *text, std::string_view word) {
    while (std::isspace(static_cast<unsigned char>(*text))) text++;
    for (size_t i = 0; i < word.size(); i++)
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return nullptr;
    text += word.size();
    if (!std::isspace(static_cast<unsigned char>(*text))) return nullptr;
    return text;
}

// The query after EXPLAIN or PROFILE, and which of them; NULL for a text
// that starts with neither.
const char *afterModeWord(const char *text, Mode &mode) {
    if (!text) return nullptr;
    if (const char *rest = afterWord(text, "explain")) {
        mode = Mode::Explain;
        return rest;
    }
    if (const char *rest = afterWord(text, "profile")) {
        mode = Mode::Profile;
        return rest;
    }
    return nullptr;
}

// A request's memory counts from before its parse.
ParseResult *parseMeasured(const char *text, ParseOptions options) {
    requestMemoryBegin();
    return cypher_parse(text ? text : "", options);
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
    return anyExpression(statement, [](const cypher::Expression &e) { return e.kind == cypher::ExprKind::Parameter; });
}

}  // namespace

Request::Request(const char *text, const ParamMap *params)
    : parsed_(parseMeasured(text, ParseOptions{.parameters = params != nullptr})), params_(params) {
    const char *source = text;
    if (parsed_->error_code != OK) {
        // The whole text did not parse: it may be EXPLAIN or PROFILE and a
        // query.  When the rest does not parse either, the whole text's
        // status and cursor stay.
        Mode mode = Mode::Run;
        const char *rest = afterModeWord(text, mode);
        std::unique_ptr<ParseResult, Free> inner;
        if (rest) inner.reset(cypher_parse(rest, ParseOptions{.parameters = params != nullptr}));
        if (!inner || inner->error_code != OK) {
            if (rest && parseCypher(rest)) {
                mode_ = mode;
                if (mode_ == Mode::Explain) statement_ = Statement{};  // nothing runs
                return;
            }
            parseCypher(text);
            return;
        }
        parsed_ = std::move(inner);
        mode_ = mode;
        source = rest;
    }
    if (params) bindError_ = bindParameters(parsed_->query, *params);
    if (parsed()) statement_ = bind(*parsed_->query);
    if (parsed() && !statement_.admin && mayRunOnCypher(*parsed_->query)) routeToCypher(source);
    if (mode_ == Mode::Profile && parsed() && !cypher_) refuseProfile();
    // EXPLAIN runs nothing: a read, whatever it explains.
    if (mode_ == Mode::Explain) statement_ = Statement{};
}

void Request::routeToCypher(const char *text) {
    Expected<std::unique_ptr<cypher::Statement>> statement = cypher::parse(text);
    Route route = statement.ok() ? routeAccepted(*statement.value(), *parsed_->query) : Route::Executor;
    if (route == Route::Executor) return;
    if (std::optional<KorveError> refused = checkStatement(*statement.value())) {
        if (route == Route::CypherWhenValid) return;
        bindError_ = std::move(refused);
        statement_ = Statement{};
        return;
    }
    cypher_ = std::move(statement.value());
    statement_ = bind(*cypher_);
}

void Request::refuseProfile() {
    // The executor's answer to such a text is not always the Cypher
    // runtime's (counters, paths, procedures), so PROFILE cannot stand in
    // for it.
    bindError_ = KorveError{ErrorKind::Semantic,
                            "PROFILE measures only statements the Cypher runtime runs; this one runs on the "
                            "executor, whose answer may differ: run it without PROFILE",
                            NOT_SUPPORT};
    statement_ = Statement{};
}

bool Request::parseCypher(const char *text) {
    // Only texts the grammar finds no query in: a failure for any other
    // reason (memory) stays that failure.
    if (parsed_->error_code != SYNTAX_ERR && parsed_->error_code != NO_Exp_ERR) return false;
    Expected<std::unique_ptr<cypher::Statement>> statement = cypher::parse(text ? text : "");
    if (!statement.ok()) {
        // Refused by both: a reason the Cypher parser names (an invalid
        // number literal, a negative length, ...) tells more than the
        // grammar's; status and cursor stay the grammar's.
        const std::string &detail = statement.error().detail;
        if (!detail.empty() && detail != "UnexpectedSyntax") refusal_ = statement.error();
        return false;
    }
    // Without a parameter map (protocol 1) a parameter can never have a
    // value, so such a text stays the grammar's syntax error.
    if (!params_ && mentionsParameter(*statement.value())) return false;
    // A statement the check refuses stays the grammar's syntax error for
    // its status and cursor; error() tells the check's reason.
    if ((refusal_ = checkStatement(*statement.value()))) return false;
    cypher_ = std::move(statement.value());
    statement_ = bind(*cypher_);
    return true;
}

KorveError Request::error() const {
    if (bindError_) return *bindError_;
    if (refusal_) return *refusal_;
    ErrorKind kind = parsed_->error_code == NO_MEM_ERR ? ErrorKind::Database : ErrorKind::Syntax;
    const char *message = parsed_->error_message ? parsed_->error_message : "the request holds no clause";
    return KorveError{kind, message, parsed_->error_code, parsed_->error_position};
}

}  // namespace korve::plan
