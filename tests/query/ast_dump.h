// Test helper: renders a syntax tree as compact text, so tests can state the
// expected shape in one line, and compares trees by that rendering.
#pragma once

#include <string>

#include "query/ast.h"

namespace querytest {

// Renders node and its subtree, for example
//   MATCH[(n:Person {age: 3})] WHERE (n.age > 3)
// Every member that the parser sets appears; NULL renders as "-".
std::string dump(const ASTNode *node);
std::string dump(const ASTQuery *query);

// The query text's tree, or "error <code> @<position>: <message>".
std::string dumpParse(const char *text);

}  // namespace querytest
