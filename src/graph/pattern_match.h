// pattern_match: subgraph pattern matching - every embedding of a connected
// pattern clist in a database, reported in the pattern order.
#pragma once

#include "foundation/adlist.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "graph/propindex.h"
#include "graph/zvec.h"

// An embedding is a result record: a list without hooks whose i-th value is
// the database node or link bound to the i-th element of the pattern order.
// Result lists hold records and have the free hook graphElementListFree, so
// releasing one releases the records, never the database elements.  Records
// point into the database and stay valid until it changes.

// The pattern order of cl: a depth-first walk from the first node of
// cl->nlist, taking each node's outgoing chain and then its incoming chain,
// listing every element when first met (a link is followed by its far end
// when that is new).  A new list without hooks holding the pattern's nodes
// and links; NULL when cl, its node list or its first node is missing.
list *simpleDFSTraverse(clist *cl);

// Every embedding of pattern c2 in db whose first node (head of c2->nlist)
// stands for a start candidate: the nodes of the smallest label index list
// among its labels, else every node.  Data links are distinct within one
// embedding, data nodes need not be.  Never NULL; empty when nothing
// matches or the pattern is not connected.  Run ptnLbTpKnFilter first (so
// names compare by pointer) and skip the call when it reports 1.
list *patternMatch(graphDb *db, clist *c2);
// As patternMatch with the first node standing for each of `starts` in
// turn, in their order (a narrowed set of start candidates, e.g. from a
// property index, in the order patternMatch would try them).
list *patternMatchAmong(graphDb *db, clist *c2, const ZVec<cNode *> &starts);

// Every embedding of the pattern reachable from pattern node n2 in which n2
// stands for data node n1; the pattern order is the walk from n2 and `len`
// the number of its elements (nodes plus links).  Never NULL; empty when n1
// does not qualify for n2, when either is NULL, or when fewer than len
// elements are reachable.
list *startNodePatternMatch(cNode *n1, cNode *n2, int len);

// Calls visit(node) for each start candidate of pattern node p in the order
// patternMatch tries them: the nodes of the smallest label index list among
// p's labels, else every node.  When a property index of that label serves
// one of p's properties, only the nodes it finds are visited (still in that
// list's order); they include every node that can match p.
template <typename Visit>
void forEachStartCandidate(graphDb *db, const cNode *p, Visit visit) {
    lmList *lm = graphDbSmallestLabelEntry(db->lmLists, p);
    if (lm) {
        ZVec<cNode *> found;
        if (propIndexPatternCandidates(lm, p, found)) {
            for (size_t i = 0; i < found.size(); i++) visit(found[i]);
            return;
        }
    }
    list *all = lm ? lm->nlist : db->cl->nlist;
    // A scan waits on memory: the property list of the candidate a few
    // entries ahead is fetched while this one is tested.
    listNode *ahead = listFirst(all);
    for (int i = 0; i < 4 && ahead; i++) ahead = listNextNode(ahead);
    for (listNode *ln = listFirst(all); ln; ln = listNextNode(ln)) {
        if (ahead) {
            __builtin_prefetch(static_cast<cNode *>(listNodeValue(ahead))->kvls);
            ahead = listNextNode(ahead);
        }
        visit(static_cast<cNode *>(listNodeValue(ln)));
    }
}
