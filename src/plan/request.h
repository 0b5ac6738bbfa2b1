// request: one parse of a request's text together with what the binder
// made of it, so that every later step reads the same tree.
#pragma once

#include <memory>

#include "plan/statement.h"
#include "query/parser.h"

namespace korve::plan {

// Run: the statement runs.  Explain: "EXPLAIN <query>" (the word in any
// case, then blanks) asks for the query's plan instead; nothing runs.
enum class Mode { Run, Explain };

class Request {
public:
    // Starts the request's memory measure (requestMemoryBegin), parses the
    // NUL-terminated text (NULL reads as the empty text) and binds a parsed
    // query.  Cannot fail: a rejected text keeps the parser's status
    // and cursor - also a text that starts with EXPLAIN and whose rest does
    // not parse, which reports the parse of the whole text.
    explicit Request(const char *text);

    Mode mode() const { return mode_; }

    // OK when the text parsed, else the parser's status (SYNTAX_ERR, NO_Exp_ERR, NO_MEM_ERR).
    int status() const { return parsed_->error_code; }
    int cursor() const { return parsed_->error_position; }
    bool parsed() const { return status() == OK; }
    // The tree (owned by the request) and its statement; only when parsed().
    ASTQuery *query() const { return parsed_->query; }
    const Statement &statement() const { return statement_; }

private:
    struct Free {
        void operator()(ParseResult *p) const { parse_result_free(p); }
    };
    std::unique_ptr<ParseResult, Free> parsed_;
    Statement statement_;  // a read for a rejected text and for EXPLAIN
    Mode mode_ = Mode::Run;
};

}  // namespace korve::plan
