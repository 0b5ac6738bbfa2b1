// render: query text for syntax-tree parts (expressions, literals,
// patterns), as plans and messages show them.
#pragma once

#include <string>

struct ASTNode;
struct ASTNodePattern;
struct ASTRelPattern;
struct ASTPattern;

namespace korve::plan {

// Labels of a node pattern as alternatives (MATCH: `:A|B`) or as the set a
// new node carries (CREATE: `:A:B`).
enum class LabelStyle { Alternatives, All };

// An expression, literal, variable or property access as query text; binary
// operands that are themselves binary are parenthesised.  NULL gives "".
std::string renderExpression(const ASTNode *node);
// `(n:L {k: 3})`; anonymous nodes as `()`.
std::string renderNode(const ASTNodePattern *node, LabelStyle labels);
// Whether the relationship is matched by a path search (`*`, `*2..`, `*1..3`)
// rather than as one link.
bool isVariableLength(const ASTRelPattern *rel);
// `-[r:X|Y*1..3]->`, `<-[]-` or `-[]-` by direction.
std::string renderRelationship(const ASTRelPattern *rel);
// Every element of the pattern in order.
std::string renderPattern(const ASTPattern *pattern, LabelStyle labels);

}  // namespace korve::plan
