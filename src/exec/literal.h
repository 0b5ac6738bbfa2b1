// literal: a syntax-tree literal as the property value a pattern or an
// assignment stores.
#pragma once

#include "graph/pkv.h"
#include "query/ast.h"

namespace korve::exec {

// The value of a literal under `key` (taken): strings, numbers (VO_INT for
// integers and for floats that are whole values within 32 bits, else
// VO_FLOAT), string and number arrays (an integer array when every element
// is such a value), booleans.  NULL for LIT_NULL and unknown kinds (key not
// taken).
pkv *literalProperty(const ASTLiteral *lit, sds key);

}  // namespace korve::exec
