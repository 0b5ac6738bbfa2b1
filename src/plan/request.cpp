// One parse per request (two only for a text that starts with EXPLAIN).
#include "plan/request.h"

#include <cctype>

#include "cypher/parse.h"
#include "foundation/request_memory.h"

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
}

void Request::parseCypher(const char *text) {
    // Only texts the grammar finds no query in: a failure for any other
    // reason (memory) stays that failure.
    if (parsed_->error_code != SYNTAX_ERR && parsed_->error_code != NO_Exp_ERR) return;
    Expected<std::unique_ptr<cypher::Statement>> statement = cypher::parse(text ? text : "");
    if (!statement.ok()) return;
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
