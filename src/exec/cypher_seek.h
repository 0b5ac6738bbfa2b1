// cypher_seek: index seeks for the start of a pattern - which restrictions
// of a node's properties an index can serve (found while planning) and the
// candidates an index gives for them (while running).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cypher/ast.h"
#include "exec/cypher_row.h"
#include "graph/zvec.h"
#include "value/property.h"

struct labelMapList;

namespace korve::exec {

// One restriction "property key OP value" on a node.  The seek only narrows
// the candidates: the pattern's properties and the WHERE still decide, so a
// seek may give more nodes than match, never fewer.
struct Seek {
    enum class Op { Equal, In, Less, LessEqual, Greater, GreaterEqual, StartsWith };
    Op op = Op::Equal;
    std::string key;
    Eval value;  // evaluated once against the row the match starts from
    std::string text;  // the value as written, for EXPLAIN
};

// Whether op bounds a range from below (>, >=) / from above (<, <=).
inline bool isLower(Seek::Op op) { return op == Seek::Op::Greater || op == Seek::Op::GreaterEqual; }
inline bool isUpper(Seek::Op op) { return op == Seek::Op::Less || op == Seek::Op::LessEqual; }

// A restriction as found in the text, before its value is compiled.
struct SeekTerm {
    Seek::Op op;
    std::string key;
    const cypher::Expression *value;  // borrowed from the statement
};

// The restrictions on `variable` in a node pattern's property map and in
// the ANDed conjuncts of where (may be NULL) whose other side `usable`
// accepts - an expression the planner can evaluate before the match.  Cannot fail.
std::vector<SeekTerm> seekTerms(const cypher::NodePattern &node, const cypher::Expression *where,
                                const std::function<bool(const cypher::Expression &)> &usable);

// Whether expression e reads only variables `known` accepts and gives the
// same value each time it is evaluated against one row.  Cannot fail.
bool seekValueUsable(const cypher::Expression &e, const std::function<bool(const std::string &)> &known);

// The seek seekCandidates makes for a node of `variable` with label's
// indexes in db, as EXPLAIN shows it ("on :L(k) equality: n.k = 3"; kinds
// equality, list, range, prefix); empty when no index serves seeks.
// Cannot fail.
std::string seekText(const graphDb *db, const std::string &label, const std::string &variable,
                     const std::vector<Seek> &seeks);

// The record an index compares value v with, or null when v has none an
// index could hold (null, maps, elements, lists: those fall back to the
// scan).  Cannot fail.
PropertyPtr seekProbe(const Value &v);

// The candidates of label entry lm through one of its indexes serving one
// of seeks, in lm's list order, into out.  Returns false, out untouched,
// when no index serves them or a value cannot be used to seek (the caller
// scans the label then, so that what the filters would report, errors
// included, stays as the scan gives it).  Cannot fail.
bool seekCandidates(const labelMapList *lm, graphDb *db, const std::vector<Seek> &seeks, const Row &row, Context &ctx,
                    ZVec<cNode *> &out);

}  // namespace korve::exec
