// text: a syntax tree written back as Cypher text - expressions and pattern
// parts as EXPLAIN and PROFILE show them (minimal parentheses, keywords in
// upper case, names quoted where they must be).
#pragma once

#include <string>

#include "cypher/ast.h"

namespace korve::cypher {

// The expression as Cypher text that parses to the same tree.  Cannot fail.
std::string expressionText(const Expression &e);

// One node pattern, e.g. "(n:A {k: 1})", and one relationship pattern
// with its arrows, e.g. "-[r:T*1..3]->".  Cannot fail.
std::string nodeText(const NodePattern &node);
std::string relationshipText(const RelationshipPattern &rel);

// One pattern part, e.g. "p = (a:A {k: 1})-[r:T*1..3]->(b)".  Cannot fail.
std::string patternText(const PatternPart &part);

}  // namespace korve::cypher
