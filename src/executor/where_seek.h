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

// The conditions "v.key OP literal" (or "literal OP v.key") of a WHERE's
// top-level AND chain, with OP one of =, <, <=, >, >=, STARTS WITH or IN
// [list], in writing order.  Owns its copies of the names and values.
class WhereSeek {
public:
    // The conditions of a plain (not OPTIONAL) MATCH on variables that no
    // earlier clause binds, or NULL when there are none.  Rows that fail one
    // are dropped by the WHERE anyway, so narrowing such a variable's start
    // candidates to the nodes that can pass it changes no result.
    static std::unique_ptr<WhereSeek> of(const ASTMatch *match, const resultInfo *ri);
    ~WhereSeek();
    WhereSeek(const WhereSeek &) = delete;
    WhereSeek &operator=(const WhereSeek &) = delete;

    // For pattern node p (interned) standing for `variable`: through the
    // first condition on it that an index of the label list the matcher
    // would walk serves, the nodes of that list that can pass it, in the
    // list's order.  False, `out` untouched, when no condition is served.
    bool candidates(graphDb *db, const cNode *p, const char *variable, ZVec<cNode *> &out) const;

private:
    struct Condition {
        sds variable;
        sds key;
        PropCompare op;
        ZVec<pkv *> values;  // owned
        bool lists;          // IN: a stored list may be a subset of the given one
    };
    WhereSeek() = default;
    static void release(Condition *c);
    ZVec<Condition *> conditions_;  // owned, in zmalloc memory
};
