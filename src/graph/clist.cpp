// Nodes, links and connected lists: chains, copies, release, matching, text.
#include "graph/clist.h"

#include <cstring>

#include "foundation/workers.h"
#include "foundation/zmalloc.h"
#include "foundation/status.h"
#include "graph/u64map.h"
#include "graph/zvec.h"

namespace {

// Removes link from node's outgoing chain in constant time; false, chain
// untouched, when the chain does not hold it where its pointers say (a copy
// still pointing at its source's records).
bool unlinkOutgoing(cNode *node, cLink *link) {
    cLink *prev = link->hprev;
    if (node->folink == link)
        prev = nullptr, node->folink = link->hlink;
    else if (prev && prev->hlink == link)
        prev->hlink = link->hlink;
    else
        return false;
    if (link->hlink) link->hlink->hprev = prev;
    node->outdeg--;
    return true;
}

// Removes link from node's incoming chain; as unlinkOutgoing.
bool unlinkIncoming(cNode *node, cLink *link) {
    cLink *prev = link->tprev;
    if (node->filink == link)
        prev = nullptr, node->filink = link->tlink;
    else if (prev && prev->tlink == link)
        prev->tlink = link->tlink;
    else
        return false;
    if (link->tlink) link->tlink->tprev = prev;
    node->indeg--;
    return true;
}

// Unlinks l from the chains of both its ends and clears its pointers.
void detachLink(cLink *l) {
    if (l->hnode) unlinkOutgoing(l->hnode, l);
    if (l->tnode) unlinkIncoming(l->tnode, l);
    l->hnode = l->tnode = nullptr;
    l->hlink = l->tlink = l->hprev = l->tprev = nullptr;
}

// Releases a property list and its records (keys too when deep), whatever
// free hook the list carries.
void releaseKvls(list *kvls, bool deep) {
    if (!kvls) return;
    for (listNode *ln = listFirst(kvls); ln; ln = listNextNode(ln)) {
        auto *kv = static_cast<pkv *>(listNodeValue(ln));
        if (deep)
            pkvDeepFree(kv);
        else
            pkvFree(kv);
    }
    listSetFreeMethod(kvls, nullptr);
    listRelease(kvls);
}

// Releases a labels list; the strings too when deep.
void releaseLabels(list *labels, bool deep) {
    if (!labels) return;
    if (deep)
        for (listNode *ln = listFirst(labels); ln; ln = listNextNode(ln)) sdsfree(static_cast<sds>(listNodeValue(ln)));
    listSetFreeMethod(labels, nullptr);
    listRelease(labels);
}

list *copyKvls(list *kvls, bool deep) {
    if (!kvls) return nullptr;
    list *copy = listCreate();
    listSetFreeMethod(copy, deep ? pkvDeepFreeHook : pkvFreeHook);
    for (listNode *ln = listFirst(kvls); ln; ln = listNextNode(ln)) {
        auto *kv = static_cast<const pkv *>(listNodeValue(ln));
        listAddNodeTail(copy, deep ? pkvDeepDup(kv) : pkvDup(kv));
    }
    return copy;
}

list *copyLabels(list *labels, bool deep) {
    if (!labels) return nullptr;
    list *copy = listCreate();
    for (listNode *ln = listFirst(labels); ln; ln = listNextNode(ln)) {
        auto label = static_cast<sds>(listNodeValue(ln));
        listAddNodeTail(copy, deep && label ? sdsdup(label) : label);
    }
    return copy;
}

// The copies are in no clist yet (entry and owner NULL).
cNode *dupNode(const cNode *n, bool deep) {
    if (!n) return nullptr;
    cNode *copy = cNodeCreate(copyLabels(n->labels, deep), copyKvls(n->kvls, deep), n->id);
    copy->filink = n->filink;
    copy->folink = n->folink;
    copy->indeg = n->indeg;
    copy->outdeg = n->outdeg;
    return copy;
}

cLink *dupLink(const cLink *l, bool deep) {
    if (!l) return nullptr;
    sds type = deep && l->type ? sdsdup(l->type) : l->type;
    cLink *copy = cLinkCreate(type, copyKvls(l->kvls, deep), l->id);
    copy->hnode = l->hnode;
    copy->tnode = l->tnode;
    copy->hlink = l->hlink;
    copy->tlink = l->tlink;
    copy->hprev = l->hprev;
    copy->tprev = l->tprev;
    return copy;
}

void cNodeDeepFreeHook(void *n) { cNodeDeepFree(static_cast<cNode *>(n)); }
void cLinkDeepFreeHook(void *l) { cLinkDeepFree(static_cast<cLink *>(l)); }

clist *dupClist(clist *cl, bool deep) {
    if (!cl) return nullptr;
    clist *copy = clistCreate();
    if (deep) {
        listSetFreeMethod(copy->nlist, cNodeDeepFreeHook);
        listSetFreeMethod(copy->llist, cLinkDeepFreeHook);
    }
    for (listNode *ln = listFirst(cl->llist); ln; ln = listNextNode(ln))
        listAddNodeTail(copy->llist, dupLink(static_cast<cLink *>(listNodeValue(ln)), deep));
    for (listNode *ln = listFirst(cl->nlist); ln; ln = listNextNode(ln))
        listAddNodeTail(copy->nlist, dupNode(static_cast<cNode *>(listNodeValue(ln)), deep));
    rebuildRelation(cl, copy);
    return copy;
}

// Releases the records of a node or a link without looking at its chains.
void releaseNodeRecord(cNode *n, bool deep) {
    releaseLabels(n->labels, deep);
    releaseKvls(n->kvls, deep);
    zfree(n);
}

void releaseLinkRecord(cLink *l, bool deep) {
    if (deep) sdsfree(l->type);
    releaseKvls(l->kvls, deep);
    zfree(l);
}

// Releases the link entries from last back to first with their links.  Every node listed in cl goes with the
// clist, so its chains need no unlinking: only a link that ends at a node of
// another clist (a database node a new link was attached to) leaves that
// node's chain.  Links whose ends are known to be listed here are released
// without reading their nodes, so the cost is one visit per element.  The
// entries go from the tail: the allocator then hands the memory out again
// in its first order, which keeps a database loaded next as compact as this
// one.
void releaseLinkEntries(clist *cl, listNode *first, listNode *last, bool deep) {
    for (listNode *ln = last, *prev; ln; ln = ln == first ? nullptr : prev) {
        prev = listPrevNode(ln);
        auto *l = static_cast<cLink *>(listNodeValue(ln));
        if (!l->endsOwned || l->owner != cl) {
            if (l->hnode && l->hnode->owner != cl) unlinkOutgoing(l->hnode, l);
            if (l->tnode && l->tnode->owner != cl) unlinkIncoming(l->tnode, l);
        }
        releaseLinkRecord(l, deep);
        zfree(ln);
    }
}

// Releases the node entries from last back to first with their nodes.
void releaseNodeEntries(listNode *first, listNode *last, bool deep) {
    for (listNode *ln = last, *prev; ln; ln = ln == first ? nullptr : prev) {
        prev = listPrevNode(ln);
        releaseNodeRecord(static_cast<cNode *>(listNodeValue(ln)), deep);
        zfree(ln);
    }
}

// Releases the clist's two list records and the clist itself.
void releaseListRecords(clist *cl) {
    zfree(cl->llist);
    zfree(cl->nlist);
    zfree(cl);
}

// Releases a whole clist, links before nodes.
void releaseClist(clist *cl, bool deep) {
    if (!cl) return;
    releaseLinkEntries(cl, listFirst(cl->llist), listLast(cl->llist), deep);
    releaseNodeEntries(listFirst(cl->nlist), listLast(cl->nlist), deep);
    releaseListRecords(cl);
}

// Below this many elements a release stays on one thread.
constexpr unsigned long PARALLEL_RELEASE_MIN = 65536;

// Into *bounds: the first and the last entry of each of up to `runs` runs
// of consecutive entries of l, in pairs.  All are found before any run is
// released, as a run's release frees the entries that bound it.
void runBounds(const list *l, unsigned runs, ZVec<listNode *> *bounds) {
    const unsigned long per = (listLength(l) + runs - 1) / runs;
    unsigned long i = 0;
    for (listNode *ln = listFirst(l); ln; ln = listNextNode(ln), i++) {
        if (i % per == 0) bounds->push(ln);
        if (i % per == per - 1 || !listNextNode(ln)) bounds->push(ln);
    }
}

// Releases the entries of l run by run on up to `workers` threads; release
// is given a run's first and last entry.
template <typename Release>
void releaseInRuns(const list *l, unsigned workers, Release release) {
    ZVec<listNode *> bounds;
    runBounds(l, workers, &bounds);
    if (bounds.empty()) return;
    runOnWorkers(static_cast<unsigned>(bounds.size() / 2),
                 [&](unsigned r) { release(bounds[2 * r], bounds[2 * r + 1]); });
}

bool sameName(const char *a, const char *b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

// Pattern label `want` is among the node's labels: pointers first, then text.
bool hasLabel(list *labels, sds want) {
    if (!labels) return false;
    for (listNode *ln = listFirst(labels); ln; ln = listNextNode(ln))
        if (listNodeValue(ln) == want) return true;
    for (listNode *ln = listFirst(labels); ln; ln = listNextNode(ln))
        if (sameName(static_cast<const char *>(listNodeValue(ln)), want)) return true;
    return false;
}

// Replaces a pointer into c1's records by the record at the same position in
// c2; NULL when it is not one of c1's records.
template <typename T>
T *translate(const u64Map *positions, T *p) {
    if (!p) return nullptr;
    uint64_t mapped;
    return u64MapGet(positions, u64FromPtr(p), &mapped) ? u64ToPtr<T>(mapped) : nullptr;
}

void mapByPosition(u64Map *m, list *from, list *to) {
    for (listNode *a = listFirst(from), *b = listFirst(to); a && b; a = listNextNode(a), b = listNextNode(b))
        u64MapSet(m, u64FromPtr(listNodeValue(a)), u64FromPtr(listNodeValue(b)));
}

}  // namespace

cNode *cNodeCreate(list *labels, list *kvls, uint64_t id) {
    auto *n = static_cast<cNode *>(zcalloc(sizeof(cNode)));
    n->id = id;
    n->labels = labels;
    n->kvls = kvls;
    return n;
}

cLink *cLinkCreate(sds type, list *kvls, uint64_t id) {
    auto *l = static_cast<cLink *>(zcalloc(sizeof(cLink)));
    l->id = id;
    l->type = type;
    l->kvls = kvls;
    return l;
}

clist *clistCreate() {
    auto *cl = static_cast<clist *>(zmalloc(sizeof(clist)));
    cl->nlist = listCreate();
    cl->llist = listCreate();
    listSetFreeMethod(cl->nlist, cNodeFreeHook);
    listSetFreeMethod(cl->llist, cLinkFreeHook);
    return cl;
}

int clistAddNode(clist *cl, cNode *n) {
    listAddNodeTail(cl->nlist, n);
    n->entry = listLast(cl->nlist);
    n->owner = cl;
    return 1;
}

void clistChainOutgoing(cLink *link) {
    cNode *h = link->hnode;
    link->hprev = nullptr;
    link->hlink = h->folink;
    if (link->hlink) link->hlink->hprev = link;
    h->folink = link;
    h->outdeg++;
}

void clistChainIncoming(cLink *link) {
    cNode *t = link->tnode;
    link->tprev = nullptr;
    link->tlink = t->filink;
    if (link->tlink) link->tlink->tprev = link;
    t->filink = link;
    t->indeg++;
}

int clistAddLink(clist *cl, cNode *hnode, cNode *tnode, cLink *link) {
    if (!hnode || !tnode) return 0;
    link->hnode = hnode;
    link->tnode = tnode;
    clistChainOutgoing(link);
    clistChainIncoming(link);
    listAddNodeTail(cl->llist, link);
    link->entry = listLast(cl->llist);
    link->owner = cl;
    link->endsOwned = hnode->owner == cl && tnode->owner == cl;
    return 1;
}

cNode *clistGetNodeById(clist *cl, uint64_t id) {
    for (listNode *ln = listFirst(cl->nlist); ln; ln = listNextNode(ln)) {
        auto *n = static_cast<cNode *>(listNodeValue(ln));
        if (n->id == id) return n;
    }
    return nullptr;
}

int clistDeleteLink(clist *cl, cLink *lk) {
    if (!cl || !lk || lk->owner != cl || !lk->entry) return 0;
    listNode *ln = lk->entry;
    lk->entry = nullptr;
    lk->owner = nullptr;
    listDelNode(cl->llist, ln);  // the free hook unlinks and releases it
    return 1;
}

int cNodeSetLabel(cNode *c, sds label) {
    if (!c->labels) c->labels = listCreate();
    listAddNodeTail(c->labels, label);
    return 1;
}

int cNodeRemoveLabel(cNode *c, const char *label) {
    if (!c->labels) return 1;
    for (listNode *ln = listFirst(c->labels); ln; ln = listNextNode(ln)) {
        if (!sameName(static_cast<const char *>(listNodeValue(ln)), label)) continue;
        listSetFreeMethod(c->labels, nullptr);  // the string stays with its owner
        listDelNode(c->labels, ln);
        break;
    }
    return 1;
}

int cLinkSetType(cLink *l, sds type) {
    l->type = type;
    return 1;
}

int cLinkRemoveType(cLink *l, const char *type) {
    if (sameName(l->type, type)) l->type = nullptr;
    return 1;
}

int cNodeFree(cNode *n) {
    if (!n) return 0;
    if (n->indeg || n->outdeg) return CLIST_HAS_LINK_ERR;
    releaseNodeRecord(n, false);
    return 1;
}

int cNodeDeepFree(cNode *n) {
    if (!n) return 0;
    if (n->indeg || n->outdeg) return CLIST_HAS_LINK_ERR;
    releaseNodeRecord(n, true);
    return 1;
}

void cLinkFree(cLink *l) {
    if (!l) return;
    detachLink(l);
    releaseLinkRecord(l, false);
}

void cLinkDeepFree(cLink *l) {
    if (!l) return;
    detachLink(l);
    releaseLinkRecord(l, true);
}

void cNodeForceFree(cNode *n) {
    if (!n) return;
    while (n->filink) cLinkFree(n->filink);
    while (n->folink) cLinkFree(n->folink);
    cNodeFree(n);
}

void cNodeFreeHook(void *n) { cNodeFree(static_cast<cNode *>(n)); }

void cLinkFreeHook(void *l) { cLinkFree(static_cast<cLink *>(l)); }

void clistRelease(clist *cl) { releaseClist(cl, false); }

void clistDeepRelease(clist *cl) { releaseClist(cl, true); }

void clistReleaseInParallel(clist *cl) {
    if (!cl) return;
    unsigned workers = workerCount();
    if (workers < 2 || listLength(cl->llist) + listLength(cl->nlist) < PARALLEL_RELEASE_MIN)
        return releaseClist(cl, false);
    // Links first: a link may read the owner of its nodes.
    releaseInRuns(cl->llist, workers,
                  [cl](listNode *first, listNode *last) { releaseLinkEntries(cl, first, last, false); });
    releaseInRuns(cl->nlist, workers, [](listNode *first, listNode *last) { releaseNodeEntries(first, last, false); });
    releaseListRecords(cl);
}

cNode *cNodeDup(const cNode *n) { return dupNode(n, false); }

cLink *cLinkDup(const cLink *l) { return dupLink(l, false); }

clist *clistDup(clist *cl) { return dupClist(cl, false); }

cNode *cNodeDeepDup(const cNode *n) { return dupNode(n, true); }

cLink *cLinkDeepDup(const cLink *l) { return dupLink(l, true); }

clist *clistDeepDup(clist *cl) { return dupClist(cl, true); }

void rebuildRelation(clist *c1, clist *c2) {
    u64Map *nodes = u64MapCreate(listLength(c1->nlist));
    u64Map *links = u64MapCreate(listLength(c1->llist));
    mapByPosition(nodes, c1->nlist, c2->nlist);
    mapByPosition(links, c1->llist, c2->llist);
    for (listNode *ln = listFirst(c2->nlist); ln; ln = listNextNode(ln)) {
        auto *n = static_cast<cNode *>(listNodeValue(ln));
        n->filink = translate(links, n->filink);
        n->folink = translate(links, n->folink);
        n->entry = ln;
        n->owner = c2;
    }
    for (listNode *ln = listFirst(c2->llist); ln; ln = listNextNode(ln)) {
        auto *l = static_cast<cLink *>(listNodeValue(ln));
        l->hnode = translate(nodes, l->hnode);
        l->tnode = translate(nodes, l->tnode);
        l->hlink = translate(links, l->hlink);
        l->tlink = translate(links, l->tlink);
        l->hprev = translate(links, l->hprev);
        l->tprev = translate(links, l->tprev);
        l->entry = ln;
        l->owner = c2;
        l->endsOwned = 1;  // its ends are c2's nodes now, or NULL
    }
    u64MapFree(nodes);
    u64MapFree(links);
}

int isNodeMatch(const cNode *n1, const cNode *n2) {
    if (!n1 || !n2) return 0;
    if (n2->id != CLIST_ANY_ID && n2->id != n1->id) return 0;
    // Properties first: scans of a label's index entry hold that label anyway.
    if (!isPkvListMatch(n1->kvls, n2->kvls)) return 0;
    if (n2->labels)
        for (listNode *ln = listFirst(n2->labels); ln; ln = listNextNode(ln))
            if (!hasLabel(n1->labels, static_cast<sds>(listNodeValue(ln)))) return 0;
    return 1;
}

NodeTest::NodeTest(const cNode *pattern) : pattern_(pattern) {
    if (!pattern || !pattern->kvls) return;
    for (listNode *ln = listFirst(pattern->kvls); ln; ln = listNextNode(ln)) {
        auto *kv = static_cast<const pkv *>(listNodeValue(ln));
        Want w{kv, false, {}};
        w.number = pkvScalarNumber(kv, &w.value);
        wants_.push_back(w);
    }
}

bool NodeTest::operator()(const cNode *n) const {
    if (!n || !pattern_) return false;
    if (pattern_->id != CLIST_ANY_ID && pattern_->id != n->id) return false;
    for (const Want &w : wants_) {
        if (!n->kvls) return false;  // no properties
        const pkv *have = nullptr;
        for (listNode *ln = listFirst(n->kvls); ln && !have; ln = listNextNode(ln))
            if (static_cast<const pkv *>(listNodeValue(ln))->key == w.kv->key)
                have = static_cast<const pkv *>(listNodeValue(ln));
        if (!have) have = pkvListGet(n->kvls, w.kv->key);  // a key that is not the shared string
        if (!have) return false;
        korve::Number v;
        if (w.number && pkvScalarNumber(have, &v)) {
            if (v != w.value) return false;
        } else if (!isPkvMatch(have, w.kv)) {
            return false;
        }
    }
    if (pattern_->labels)
        for (listNode *ln = listFirst(pattern_->labels); ln; ln = listNextNode(ln))
            if (!hasLabel(n->labels, static_cast<sds>(listNodeValue(ln)))) return false;
    return true;
}

int isLinkMatch(const cLink *l1, const cLink *l2) {
    if (!l2) return 1;
    if (!l1) return 0;
    if (l2->id != CLIST_ANY_ID && l2->id != l1->id) return 0;
    if (l2->type && (!l1->type || (l1->type != l2->type && !sdsMatch(l1->type, l2->type)))) return 0;
    return isPkvListMatch(l1->kvls, l2->kvls);
}

sds cNodeToString(const cNode *n) {
    sds s = sdscatprintf(sdsempty(), "%lld,", static_cast<long long>(n->id));
    if (n->labels)
        for (listNode *ln = listFirst(n->labels); ln; ln = listNextNode(ln))
            s = sdscatprintf(s, ":%s", static_cast<const char *>(listNodeValue(ln)));
    s = sdscat(s, ",");
    if (n->kvls) {
        sds props = pkvListToString(n->kvls);
        s = sdscatlen(s, props, sdslen(props));
        sdsfree(props);
    }
    return s;
}

sds cLinkToString(const cLink *l) {
    long long h = l->hnode ? static_cast<long long>(l->hnode->id) : -1;
    long long t = l->tnode ? static_cast<long long>(l->tnode->id) : -1;
    sds s = sdscatprintf(sdsempty(), "%lld,%lld,%lld,", static_cast<long long>(l->id), h, t);
    if (l->type) s = sdscatlen(s, l->type, sdslen(l->type));
    s = sdscat(s, ",");
    if (l->kvls) {
        sds props = pkvListToString(l->kvls);
        s = sdscatlen(s, props, sdslen(props));
        sdsfree(props);
    }
    return s;
}

sds clistToString(clist *cl) {
    sds s = sdsempty();
    for (listNode *ln = listFirst(cl->nlist); ln; ln = listNextNode(ln)) {
        sds one = cNodeToString(static_cast<cNode *>(listNodeValue(ln)));
        s = sdscat(sdscatlen(s, one, sdslen(one)), ";\n");
        sdsfree(one);
    }
    for (listNode *ln = listFirst(cl->llist); ln; ln = listNextNode(ln)) {
        sds one = cLinkToString(static_cast<cLink *>(listNodeValue(ln)));
        s = sdscat(sdscatlen(s, one, sdslen(one)), ";\n");
        sdsfree(one);
    }
    return s;
}

sds pathToString(list *path) {
    sds s = sdsempty();
    if (!path) return s;
    size_t pos = 0;
    for (listNode *ln = listFirst(path); ln; ln = listNextNode(ln), pos++) {
        sds one = pos % 2 == 0 ? cNodeToString(static_cast<cNode *>(listNodeValue(ln)))
                               : cLinkToString(static_cast<cLink *>(listNodeValue(ln)));
        s = sdscatlen(s, one, sdslen(one));
        sdsfree(one);
    }
    return s;
}

void graphElementListFree(void *l) { listRelease(static_cast<list *>(l)); }
