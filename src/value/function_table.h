// function_table: what the function tables share - checking arguments and
// building the entries of a table.
#pragma once

#include <string>

#include "value/functions.h"
#include "value/value_error.h"

namespace korve {

// Throws the Type error (InvalidArgumentValue) for argument `v` of `function`.
[[noreturn]] void badArgument(const std::string &function, const Value &v);

// Whether any argument is null (most functions then give null).
bool anyNull(const std::vector<Value> &args);

// A function of fixed arity that gives null when any argument is null.
Function nullPropagating(std::string name, int arity, Value (*body)(const std::vector<Value> &));

// A function of one argument whose null gives null.
Function unary(std::string name, Value (*body)(const Value &));

}  // namespace korve
