// request: one parse of a request's text together with what the binder
// made of it, so that every later step reads the same tree.
#pragma once

#include <memory>
#include <optional>

#include "cypher/ast.h"
#include "foundation/error.h"
#include "plan/statement.h"
#include "query/params.h"
#include "query/parser.h"

namespace korve::plan {

// Run: the statement runs.  Explain: "EXPLAIN <query>" (the word in any
// case, then blanks) asks for the query's plan instead; nothing runs.
// Profile: "PROFILE <query>" runs the query on the Cypher runtime with
// every operator measured.  Both words count only at the start of a text
// the grammars reject as a whole.
enum class Mode { Run, Explain, Profile };

class Request {
public:
    // Starts the request's memory measure (requestMemoryBegin), parses the
    // NUL-terminated text (NULL reads as the empty text) and binds a parsed
    // query.  With params, `$name` parameters are allowed and take their
    // values from params; one that does not bind rejects the request.
    // A text the grammar rejects is parsed again by the Cypher front end;
    // when that accepts it, cypher() is the statement to run.
    // Cannot fail: a text both reject keeps the grammar's status and
    // cursor - also a text that starts with EXPLAIN or PROFILE and whose
    // rest does not parse, which reports the parse of the whole text.  The
    // rest of EXPLAIN and PROFILE is routed as a text without them is;
    // PROFILE of what would run on the executor (or of an administration
    // command) is refused: a SemanticError with NOT_SUPPORT.  params (when
    // given) must outlive the request.
    explicit Request(const char *text, const ParamMap *params = nullptr);

    Mode mode() const { return mode_; }
    // Parsed by the grammar (and its parameters bound): the statement can
    // run on the executor.
    bool parsed() const { return parsed_->error_code == OK && !bindError_; }
    // The statement of the Cypher front end, for a text the grammar
    // rejected and the front end accepted, or an accepted one whose answer
    // Cypher defines differently (a pattern clause joining on an earlier
    // one's variables, RETURN after CREATE or MERGE, MERGE reusing bound
    // variables, LIMIT 0, OPTIONAL MATCH with WHERE, (n:A:B) in MATCH or
    // MERGE, SET n.k = null); else NULL.  Owned by the request.
    const cypher::Statement *cypher() const { return cypher_.get(); }
    // The parameters the request was made with (NULL: none).
    const ParamMap *params() const { return params_; }
    // OK when parsed(), else the parser's status (SYNTAX_ERR, NO_Exp_ERR,
    // NO_MEM_ERR) or the binding's (also the Cypher check's refusal of a
    // text the grammar accepted).  A text the grammar rejected keeps the
    // grammar's status and cursor, also when the Cypher check refused it.
    int status() const { return bindError_ ? bindError_->status : parsed_->error_code; }
    int cursor() const { return bindError_ ? 0 : parsed_->error_position; }
    // Why a rejected request was rejected, as a kind and a message: the
    // binding's, the Cypher front end's refusal, or the parser's (a
    // SyntaxError; a DatabaseError when the lexer could not start).  Only
    // when !parsed().
    KorveError error() const;
    // The tree (owned by the request) and its statement; only when parsed().
    ASTQuery *query() const { return parsed_->query; }
    const Statement &statement() const { return statement_; }

private:
    // Takes the Cypher front end's statement for text, the grammar having
    // rejected the whole request; false when it is not taken.
    bool parseCypher(const char *text);
    // For an accepted text that may run on the Cypher runtime: takes the
    // statement where routeAccepted says so.
    void routeToCypher(const char *text);
    // PROFILE of an accepted text the executor would run: refused.
    void refuseProfile();

    struct Free {
        void operator()(ParseResult *p) const { parse_result_free(p); }
    };
    std::unique_ptr<ParseResult, Free> parsed_;
    std::optional<KorveError> bindError_;
    // Why the Cypher front end refused a text the grammar rejected: its
    // parser's or its check's reason.
    std::optional<KorveError> refusal_;
    std::unique_ptr<cypher::Statement> cypher_;
    const ParamMap *params_ = nullptr;
    Statement statement_;  // a read for a rejected text and for EXPLAIN
    Mode mode_ = Mode::Run;
};

}  // namespace korve::plan
