// value_error: how the value operations report a failure - a KorveError
// with the Cypher error detail - and the names of kinds in its message.
#pragma once

#include <string>

#include "foundation/error.h"
#include "value/value.h"

namespace korve {

// Throws KorveError{kind, message} with that detail and the v1 status WRON_EXP.
[[noreturn]] void failValue(ErrorKind kind, const char *detail, std::string message);

// A Type error with detail InvalidArgumentType: "<what> expects <wanted>, got <kind of v>".
[[noreturn]] void failArgumentType(const std::string &what, const char *wanted, const Value &v);

// A Type error with detail InvalidArgumentType: "cannot apply <op> to <kind of a> and <kind of b>".
[[noreturn]] void failNoOperator(const char *op, const Value &a, const Value &b);

// The Arithmetic errors: detail IntegerOverflow ("integer overflow in <what>")
// and DivisionByZero.
[[noreturn]] void failIntegerOverflow(const std::string &what);
[[noreturn]] void failDivisionByZero();

// The longest text a string operation makes (256 MiB): past it a Limit
// error, rather than an allocation that takes the server's memory.
constexpr size_t maxTextBytes = size_t{1} << 28;
// Throws that Limit error when a text of `bytes` made by `what` is too long.
void checkTextSize(size_t bytes, const char *what);

// The name of v's kind as Cypher writes it ("Integer", "String", "Node", ...).
const char *kindName(const Value &v);

}  // namespace korve
