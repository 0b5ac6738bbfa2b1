// pattern_groups: the patterns of one MATCH grouped into the connected
// patterns that are matched as one (they share node variables).
#pragma once

#include <vector>

#include "foundation/adlist.h"

struct ASTPattern;

namespace korve::plan {

// Whether a node or relationship variable of q names a node variable of p
// (exact bytes).  False for a missing pattern or element list.
bool sharesNodeVariable(const ASTPattern *p, const ASTPattern *q);

// The patterns (of ASTPattern*, borrowed) in groups: a pattern joins the
// group holding a pattern it shares a node variable with; one that joins
// several groups leads a new group of itself followed by theirs, in the
// order found, which takes the place of the last group.  Groups keep
// their patterns' order otherwise.  NULL gives no group.
std::vector<std::vector<ASTPattern *>> groupPatterns(list *patterns);

}  // namespace korve::plan
