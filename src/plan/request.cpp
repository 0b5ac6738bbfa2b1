// One parse per request (two only for a text that starts with EXPLAIN).
#include "plan/request.h"

#include <cctype>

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
ParseResult *parseMeasured(const char *text) {
    requestMemoryBegin();
    return cypher_parse(text ? text : "");
}

}  // namespace

Request::Request(const char *text) : parsed_(parseMeasured(text)) {
    if (parsed()) {
        statement_ = bind(*parsed_->query);
        return;
    }
    // The whole text did not parse: it may be EXPLAIN and a query.
    const char *rest = text ? afterExplain(text) : nullptr;
    if (!rest) return;
    std::unique_ptr<ParseResult, Free> inner(cypher_parse(rest));
    if (inner->error_code != OK) return;
    parsed_ = std::move(inner);
    mode_ = Mode::Explain;
}

}  // namespace korve::plan
