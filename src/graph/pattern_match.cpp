// Subgraph matching: the pattern order, then a depth-first binding of its
// elements to data elements in that order.
#include "graph/pattern_match.h"

#include "graph/u64map.h"
#include "graph/zvec.h"

namespace {

// One element of the pattern order.
struct PatternStep {
    cNode *pnode;   // the pattern node, NULL for a link
    cLink *plink;   // the pattern link, NULL for a node
    size_t from;    // link: position of the node it was reached from
    bool outgoing;  // link: reached through that node's outgoing chain
    long far;       // link: position of its far end, -1 when outside the order
};

// The pattern order from one start node, stopping at `total` elements.
class PatternOrder {
public:
    PatternOrder(cNode *start, size_t total) : total_(total) {
        visit(start);
        for (size_t i = 0; i < steps_.size(); i++) {
            PatternStep &s = steps_[i];
            if (!s.plink) continue;
            uint64_t p;
            s.far = u64MapGet(positions_, u64FromPtr(s.outgoing ? s.plink->tnode : s.plink->hnode), &p)
                        ? static_cast<long>(p)
                        : -1;
        }
    }
    ~PatternOrder() { u64MapFree(positions_); }
    PatternOrder(const PatternOrder &) = delete;
    PatternOrder &operator=(const PatternOrder &) = delete;

    size_t size() const { return steps_.size(); }
    bool complete() const { return steps_.size() == total_; }
    const PatternStep &operator[](size_t i) const { return steps_[i]; }

private:
    bool full() const { return steps_.size() >= total_; }
    bool seen(const void *e) const { return u64MapGet(positions_, u64FromPtr(e), nullptr); }
    size_t add(cNode *n, cLink *l, size_t from, bool outgoing) {
        size_t pos = steps_.size();
        steps_.push({n, l, from, outgoing, -1});
        u64MapSet(positions_, u64FromPtr(n ? static_cast<void *>(n) : static_cast<void *>(l)), pos);
        return pos;
    }
    void visit(cNode *n) {
        if (full() || seen(n)) return;
        size_t at = add(n, nullptr, 0, false);
        for (cLink *l = n->folink; l && !full(); l = l->hlink) {
            if (seen(l)) continue;
            add(nullptr, l, at, true);
            visit(l->tnode);
        }
        for (cLink *l = n->filink; l && !full(); l = l->tlink) {
            if (seen(l)) continue;
            add(nullptr, l, at, false);
            visit(l->hnode);
        }
    }

    size_t total_;
    ZVec<PatternStep> steps_;
    u64Map *positions_ = u64MapCreate(16);
};

// Degrees first: the links of one embedding are distinct, so a data node
// with fewer links than the pattern node cannot host it.
bool nodeQualifies(const cNode *d, const cNode *p) {
    return d->outdeg >= p->outdeg && d->indeg >= p->indeg && isNodeMatch(d, p);
}

list *newResultList() {
    list *results = listCreate();
    listSetFreeMethod(results, graphElementListFree);
    return results;
}

// Binds the elements of a complete pattern order one after the other.
class Matcher {
public:
    Matcher(const PatternOrder &order, list *results) : order_(order), results_(results) {
        for (size_t i = 0; i < order.size(); i++) bound_.push(nullptr);
    }

    // All embeddings with the first pattern node bound to d.
    void startAt(cNode *d) {
        if (!nodeQualifies(d, order_[0].pnode)) return;
        bound_[0] = d;
        step(1);
    }

private:
    void emit() {
        list *record = listCreate();
        for (size_t i = 0; i < bound_.size(); i++) listAddNodeTail(record, bound_[i]);
        listAddNodeTail(results_, record);
    }

    bool linkUsed(const cLink *dl, size_t upto) const {
        for (size_t j = 0; j < upto; j++)
            if (order_[j].plink && bound_[j] == dl) return true;
        return false;
    }

    // Binds element i, a pattern link, to each fitting link of its node's
    // data chain in chain order; its far end is either bound already, next
    // in the order, or outside it.
    void step(size_t i) {
        if (i == order_.size()) {
            emit();
            return;
        }
        const PatternStep &s = order_[i];
        auto *dq = static_cast<cNode *>(bound_[s.from]);
        for (cLink *dl = s.outgoing ? dq->folink : dq->filink; dl; dl = s.outgoing ? dl->hlink : dl->tlink) {
            if (linkUsed(dl, i) || !isLinkMatch(dl, s.plink)) continue;
            cNode *od = s.outgoing ? dl->tnode : dl->hnode;
            bound_[i] = dl;
            if (s.far >= 0 && static_cast<size_t>(s.far) < i) {
                if (bound_[s.far] == od) step(i + 1);
            } else if (s.far >= 0) {  // the far end comes next
                if (nodeQualifies(od, order_[s.far].pnode)) {
                    bound_[s.far] = od;
                    step(i + 2);
                    bound_[s.far] = nullptr;
                }
            } else {
                step(i + 1);
            }
            bound_[i] = nullptr;
        }
    }

    const PatternOrder &order_;
    list *results_;
    ZVec<void *> bound_;
};

size_t elementCount(clist *cl) { return listLength(cl->nlist) + listLength(cl->llist); }

}  // namespace

list *simpleDFSTraverse(clist *cl) {
    if (!cl || !cl->nlist || !listFirst(cl->nlist)) return nullptr;
    auto *start = static_cast<cNode *>(listNodeValue(listFirst(cl->nlist)));
    if (!start) return nullptr;
    PatternOrder order(start, elementCount(cl));
    list *out = listCreate();
    for (size_t i = 0; i < order.size(); i++)
        listAddNodeTail(out, order[i].pnode ? static_cast<void *>(order[i].pnode) : order[i].plink);
    return out;
}

namespace {

// The embeddings of c2 with its first node bound to each node that
// forEach(visit) visits, in that order.
template <typename ForEach>
list *matchFrom(graphDb *db, clist *c2, ForEach forEach) {
    list *results = newResultList();
    if (!db || !c2 || !listFirst(c2->nlist)) return results;
    auto *p0 = static_cast<cNode *>(listNodeValue(listFirst(c2->nlist)));
    PatternOrder order(p0, elementCount(c2));
    if (!order.complete()) return results;  // not connected
    Matcher matcher(order, results);
    forEach(p0, [&](cNode *c) { matcher.startAt(c); });
    return results;
}

}  // namespace

list *patternMatch(graphDb *db, clist *c2) {
    return matchFrom(db, c2, [db](cNode *p0, auto visit) { forEachStartCandidate(db, p0, visit); });
}

list *patternMatchAmong(graphDb *db, clist *c2, const ZVec<cNode *> &starts) {
    return matchFrom(db, c2, [&starts](cNode *, auto visit) {
        for (size_t i = 0; i < starts.size(); i++) visit(starts[i]);
    });
}

list *startNodePatternMatch(cNode *n1, cNode *n2, int len) {
    list *results = newResultList();
    if (!n1 || !n2 || len < 1) return results;
    PatternOrder order(n2, static_cast<size_t>(len));
    if (!order.complete()) return results;
    Matcher matcher(order, results);
    matcher.startAt(n1);
    return results;
}
