// where_seek: the start candidates that a MATCH's WHERE condition gives the
// first node of its pattern through a property index.
#pragma once

#include <memory>

#include "executor/result_info.h"
#include "foundation/sds.h"
#include "graph/propindex.h"
#include "graph/zvec.h"

struct graphDb;
struct cNode;
struct ASTMatch;

// One condition "v.key OP literal" (or "literal OP v.key") of the WHERE's
// top-level AND chain, with OP one of =, <, <=, >, >=, STARTS WITH or IN
// [list].  Owns its copies of the names and values.
class WhereSeek {
public:
    // The first such condition of a plain (not OPTIONAL) MATCH on a variable
    // that no earlier clause binds, or NULL.  Rows that fail it are dropped
    // by the WHERE anyway, so narrowing that variable's start candidates to
    // the nodes that can pass it changes no result.
    static std::unique_ptr<WhereSeek> of(const ASTMatch *match, const resultInfo *ri);
    ~WhereSeek();
    WhereSeek(const WhereSeek &) = delete;
    WhereSeek &operator=(const WhereSeek &) = delete;

    const char *variable() const { return variable_; }
    // For pattern node p (interned, standing for variable()): the nodes of
    // the label list the matcher would walk that can pass the condition, in
    // that list's order.  False, `out` untouched, when no index of that
    // label serves the key.
    bool candidates(graphDb *db, const cNode *p, ZVec<cNode *> &out) const;

private:
    WhereSeek() = default;
    sds variable_ = nullptr;
    sds key_ = nullptr;
    PropCompare op_ = PropCompare::Equal;
    ZVec<pkv *> values_;  // owned
    bool lists_ = false;  // IN: a stored list may be a subset of the given one
};
