// request: one parse of a request's text together with what the binder
// made of it, so that every later step reads the same tree.
#pragma once

#include <memory>

#include "plan/statement.h"
#include "query/parser.h"

namespace korve::plan {

class Request {
public:
    // Parses the NUL-terminated text (NULL reads as the empty text) and binds
    // a parsed query.  Cannot fail: a rejected text keeps the parser's status
    // and cursor.
    explicit Request(const char *text);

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
    Statement statement_;  // a read for a rejected text
};

}  // namespace korve::plan
