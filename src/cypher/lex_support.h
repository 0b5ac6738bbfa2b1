// lex_support: the scanner's helpers - literal conversion, name unquoting,
// error raising and its allocator hooks.  Internal to src/cypher.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cypher/grammar.hpp"
#include "cypher/parse_context.h"

namespace korve::cypher::detail {

// Throws the parser's syntax_error at byte offset at, recording detail
// (may be empty) in ctx.
[[noreturn]] void lexFail(ParseContext &ctx, int at, const std::string &message, const char *detail);

// Count bracket nesting; openBracket throws syntax_error beyond the parser's
// limit, which also bounds the parser's stack.
void openBracket(ParseContext &ctx);
void closeBracket(ParseContext &ctx);

// An INTEGER token for digits in base 10, 16 or 8.  A value beyond 64 bits is
// still a token (the overflow is reported by the semantic check, after unary
// minus had its chance to fold the most negative integer).  Cannot fail.
Parser::symbol_type integerToken(ParseContext &ctx, const std::string &digits, int base, Span span);

// A FLOAT token; throws syntax_error (FloatingPointOverflow) when the value
// is not finite.
Parser::symbol_type floatToken(ParseContext &ctx, const std::string &text, Span span);

// A STRING token with the escapes of body resolved; throws syntax_error for
// an unknown escape or a malformed \u / \U (InvalidUnicodeLiteral).
Parser::symbol_type stringToken(ParseContext &ctx, std::string_view body, Span span);

// The name inside backticks with each doubled backtick made single.
std::string unquoteName(std::string_view body);

void *scannerAlloc(size_t size);
void *scannerRealloc(void *p, size_t size);
void scannerFree(void *p);

}  // namespace korve::cypher::detail
