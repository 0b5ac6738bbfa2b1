// parse: turns a Cypher text into its syntax tree (ast.h).
#pragma once

#include <memory>
#include <string_view>

#include "cypher/ast.h"
#include "foundation/error.h"

namespace korve::cypher {

// Parses one statement (an optional trailing ';' allowed).  Fails with a
// KorveError of kind Syntax, status SYNTAX_ERR, the byte position of the
// offending token, a message and, where the TCK names the cause, a detail
// code (InvalidNumberLiteral, InvalidUnicodeLiteral, ...).  Never throws;
// nesting deeper than the parser's limit is such an error too.
Expected<std::unique_ptr<Statement>> parse(std::string_view text);

}  // namespace korve::cypher
