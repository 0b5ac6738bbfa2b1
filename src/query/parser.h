// parser: the parse entry point that turns one query text into a syntax tree
// (query/ast.h) and reports the outcome.
#pragma once

#include "foundation/sds.h"
#include "foundation/status.h"
#include "query/ast.h"

// error_code is one of the request status codes (foundation/status.h):
//   OK (1)          parsed; query holds the tree
//   NO_MEM_ERR (2)  the lexer could not be set up; message "Failed to initialize lexer"
//   SYNTAX_ERR (3)  syntax or lexical error; message and position set, no tree
//   NO_Exp_ERR (4)  the text holds no clause; no tree, no message
struct ParseResult {
    ASTQuery *query;      // owned; NULL unless error_code is OK
    int error_code;
    int error_position;   // code 3: byte offset of the start of the last token read; else 0
    sds error_message;    // owned; set for codes 2 and 3, else NULL
};

// Deepest syntax tree a request may produce (records from the query down to a
// leaf).  A deeper tree - e.g. a chain of a thousand ORs - is refused as a
// syntax error with the message "query nested too deeply" and position 0.
inline constexpr int AST_MAX_DEPTH = 1000;

// How a text is read.  A request without a parameter map (every v1 request)
// keeps '$' an unexpected character, so such texts fail exactly as before.
struct ParseOptions {
    bool parameters = false;  // $name becomes a LIT_PARAMETER literal
};

// Parses the NUL-terminated text (read, not modified, not kept).  The index
// statements (query/index_statement.h) come back as a query of one
// AST_INDEX_CMD clause.  Returns a
// new result, never NULL; release it with parse_result_free.  Nothing built
// for a rejected text outlives the call.  A text the lexer cannot take (NULL,
// or longer than int offsets reach) gives NO_MEM_ERR.
ParseResult *cypher_parse(const char *query_string, ParseOptions options = {});

// Releases the tree, the message and the record; NULL is ignored.
void parse_result_free(ParseResult *result);
