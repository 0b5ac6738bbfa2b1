// Graph databases: joining sub-graphs, name interning, the label, skip and id
// indexes, lookups and node deletion.
#include "graph/graphdb.h"

#include <cstring>

#include "foundation/status.h"
#include "foundation/zmalloc.h"

namespace {

// The same step serves two tests: a node enters the lowest skip level when its id is a multiple of
// 1000, while the upper levels take entries by position, not by id.
constexpr uint64_t SKIP_STEP = 1000;

int dictMatch(void *a, void *b) { return strMatch(a, b); }
void dictFree(void *s) { sdsfree(static_cast<sds>(s)); }

list *dictCreate() {
    list *d = listCreate();
    listSetMatchMethod(d, dictMatch);
    listSetFreeMethod(d, dictFree);
    return d;
}

// The dictionary's string equal to name (its match hook), or NULL.
sds dictFind(list *dict, const char *name) {
    listNode *ln = listSearchKey(dict, const_cast<char *>(name));
    return ln ? static_cast<sds>(listNodeValue(ln)) : nullptr;
}

// Interns s into dict; *added tells whether s became a new entry.
sds intern(list *dict, sds s, bool *added) {
    *added = false;
    // A NULL name stays NULL and adds nothing, so a link without a type passes through unchanged.
    if (!s) return nullptr;
    sds found = dictFind(dict, s);
    if (found) {
        // The caller may hand in the dictionary's own string, for example when a name is interned
        // a second time; releasing it then would leave the dictionary with a dangling entry.
        if (found != s) sdsfree(s);
        return found;
    }
    listAddNodeTail(dict, s);
    *added = true;
    return s;
}

bool kvlsKnown(list *keyNames, list *kvls) {
    if (!kvls) return true;
    for (listNode *ln = listFirst(kvls); ln; ln = listNextNode(ln)) {
        sds key = static_cast<pkv *>(listNodeValue(ln))->key;
        if (key && !dictFind(keyNames, key)) return false;
    }
    return true;
}

// Whether every name of the pattern is already in the dictionaries.
bool patternNamesKnown(graphDb *db, clist *pattern) {
    // Only reads the dictionaries. Missing names (a NULL label, type or key) constrain nothing and
    // count as known.
    for (listNode *ln = listFirst(pattern->nlist); ln; ln = listNextNode(ln)) {
        auto *n = static_cast<cNode *>(listNodeValue(ln));
        if (n->labels)
            for (listNode *lb = listFirst(n->labels); lb; lb = listNextNode(lb))
                if (listNodeValue(lb) && !dictFind(db->labels, static_cast<const char *>(listNodeValue(lb))))
                    return false;
        if (!kvlsKnown(db->keyNames, n->kvls)) return false;
    }
    for (listNode *ln = listFirst(pattern->llist); ln; ln = listNextNode(ln)) {
        auto *l = static_cast<cLink *>(listNodeValue(ln));
        if (l->type && !dictFind(db->types, l->type)) return false;
        if (!kvlsKnown(db->keyNames, l->kvls)) return false;
    }
    return true;
}

// Index entry whose label is that very string.
lmList *findLmList(list *lmLists, const void *label) {
    for (listNode *ln = listFirst(lmLists); ln; ln = listNextNode(ln)) {
        auto *lm = static_cast<lmList *>(listNodeValue(ln));
        // Compares pointers, not text, so the label must already be interned; an equal string from
        // elsewhere finds nothing.
        if (lm->label == label) return lm;
    }
    return nullptr;
}

// Every SKIP_STEP-th entry of `from` (by position 1000, 2000, ...) into `to`.
void rebuildSkipLevel(list *from, list *to) {
    // The target's entries are rebuilt from scratch: a source list of 2500 entries yields two, for
    // positions 1000 and 2000.
    listEmpty(to);
    unsigned long pos = 0;
    for (listNode *ln = listFirst(from); ln; ln = listNextNode(ln))
        if (++pos % SKIP_STEP == 0) listAddNodeTail(to, ln);
}

// Drops node-list entry ln from the skip index; the upper levels point at
// level-1 entries, so they are rebuilt when one goes.
void skipIndexForget(graphDb *db, listNode *ln) {
    // Reads the id through ln, so the node must still be alive here. Other ids were not put in by
    // graphDbJoinClist, which spares the scan for them.
    if (static_cast<cNode *>(listNodeValue(ln))->id % SKIP_STEP != 0) return;
    for (listNode *s = listFirst(db->nlistSeg1); s; s = listNextNode(s)) {
        if (listNodeValue(s) != ln) continue;
        listDelNode(db->nlistSeg1, s);
        // Level 2 must be rebuilt before level 3, because rebuilding replaces its entries and
        // level 3 points at those. Counting positions afresh also keeps the length test in
        // graphDbAddNlistSegment right: with 1000 entries less one, level 2 becomes empty and the
        // next addition fills it again.
        rebuildSkipLevel(db->nlistSeg1, db->nlistSeg2);
        rebuildSkipLevel(db->nlistSeg2, db->nlistSeg3);
        return;
    }
}

// Deletes every link of nd's chains, incoming first; each successor is read
// before its predecessor goes.  A self-loop leaves both chains at once.
void deleteLinksOf(graphDb *db, cNode *nd) {
    for (cLink *l = nd->filink, *next; l; l = next) {
        next = l->tlink;
        clistDeleteLink(db->cl, l);
    }
    // folink is read only after the incoming pass has finished, so self-loops already released
    // there are no longer in this chain.
    for (cLink *l = nd->folink, *next; l; l = next) {
        next = l->hlink;
        clistDeleteLink(db->cl, l);
    }
}

}  // namespace

graphDb *graphDbCreate(sds dbName) {
    // Zeroed memory supplies the rest of the initial state: both id counters start at 0, and
    // remarks and propIndexes are NULL.
    auto *db = static_cast<graphDb *>(zcalloc(sizeof(graphDb)));
    db->cl = clistCreate();
    db->dbName = dbName;
    db->nlistSeg1 = listCreate();
    db->nlistSeg2 = listCreate();
    db->nlistSeg3 = listCreate();
    db->lmLists = listCreate();
    db->labels = dictCreate();
    db->types = dictCreate();
    db->keyNames = dictCreate();
    db->idIndex = nodeIdIndexCreate();
    return db;
}

void graphDbFree(graphDb *db) {
    if (!db) return;
    // Runs first, while the nodes and the label index entries still exist.
    graphDbDropIndexes(db);
    clistReleaseInParallel(db->cl);
    // lmLists has no free hook, so its records are released one by one before the list itself.
    for (listNode *ln = listFirst(db->lmLists); ln; ln = listNextNode(ln))
        lmListFree(static_cast<lmList *>(listNodeValue(ln)));
    listRelease(db->lmLists);
    listRelease(db->labels);
    listRelease(db->types);
    listRelease(db->keyNames);
    listRelease(db->nlistSeg1);
    listRelease(db->nlistSeg2);
    listRelease(db->nlistSeg3);
    nodeIdIndexFree(db->idIndex);
    sdsfree(db->dbName);
    sdsfree(db->remarks);
    zfree(db);
}

void graphDbJoinClist(graphDb *db, clist *c2) {
    // Interning has to come first: it creates the index entries for new labels, and
    // graphDbAddNodeToLmLists finds entries by the interned pointer.
    graphDbUniLbTpKn(db, c2);
    // listJoin moves the entries themselves: each element keeps its entry
    // and only changes owner.
    for (listNode *ln = listFirst(c2->nlist); ln; ln = listNextNode(ln)) {
        auto *n = static_cast<cNode *>(listNodeValue(ln));
        // With maxnid at 998, three nodes get 998, 999 and 1000, and the last one also enters the
        // skip index.
        n->id = db->maxnid++;
        n->entry = ln;
        n->owner = db->cl;
        if (n->id % SKIP_STEP == 0) graphDbAddNlistSegment(db, ln);
        graphDbAddNodeToLmLists(db->lmLists, n);
    }
    // Joined only after the loop, which walks c2's own list; the entry pointers recorded above
    // stay valid because the entries are moved, not copied.
    listJoin(db->cl->nlist, c2->nlist);
    for (listNode *ln = listFirst(c2->llist); ln; ln = listNextNode(ln)) {
        auto *l = static_cast<cLink *>(listNodeValue(ln));
        l->id = db->maxlid++;
        l->entry = ln;
        l->owner = db->cl;
        l->endsOwned = 1;  // its ends are c2's nodes, now the database's, or the database's
    }
    listJoin(db->cl->llist, c2->llist);
    nodeIdIndexSync(db->idIndex, db->cl->nlist);
}

void graphDbAddNlistSegment(graphDb *db, listNode *ln) {
    listAddNodeTail(db->nlistSeg1, ln);
    if (listLength(db->nlistSeg1) % SKIP_STEP != 0) return;
    // Stores the level-1 entry itself, not the node-list entry it holds, so a reader goes down one
    // level at a time. Without deletions, id 0 is the first entry and the 1000th belongs to id
    // 999000.
    listAddNodeTail(db->nlistSeg2, listLast(db->nlistSeg1));
    if (listLength(db->nlistSeg2) % SKIP_STEP != 0) return;
    listAddNodeTail(db->nlistSeg3, listLast(db->nlistSeg2));
}

cNode *graphDbGetNodeById(graphDb *db, uint64_t id) {
    // Nodes appended directly with clistAddNode are not yet in the index, so it catches up before
    // the lookup.
    nodeIdIndexSync(db->idIndex, db->cl->nlist);
    return nodeIdIndexGet(db->idIndex, id);
}

sds graphDbUniLabel(graphDb *db, sds label) {
    bool added;
    // After this call the caller's string may be gone, so the code below uses s and not label.
    sds s = intern(db->labels, label, &added);
    if (added) {
        lmList *lm = LmListCreate(s);
        // Appending the entry together with the dictionary string keeps lmLists in the same order
        // as labels.
        listAddNodeTail(db->lmLists, lm);
        propIndexLabelCreated(db, lm);
    }
    return s;
}

sds graphDbUniType(graphDb *db, sds type) {
    bool added;
    return intern(db->types, type, &added);
}

sds graphDbUniKeyName(graphDb *db, sds keyName) {
    bool added;
    return intern(db->keyNames, keyName, &added);
}

void kvlsKeyFilter(graphDb *db, list *l) {
    if (!l) return;
    for (listNode *ln = listFirst(l); ln; ln = listNextNode(ln)) {
        auto *kv = static_cast<pkv *>(listNodeValue(ln));
        // The result must be written back, since the record's old key may just have been released.
        kv->key = graphDbUniKeyName(db, kv->key);
    }
}

void graphDbUniLbTpKn(graphDb *db, clist *cl) {
    // Elements are handled in list order, so the first occurrence of a new name becomes the
    // dictionary's string. If two nodes each bring their own "Person", the first is kept, and the
    // second is released and replaced by it.
    for (listNode *ln = listFirst(cl->nlist); ln; ln = listNextNode(ln)) {
        auto *n = static_cast<cNode *>(listNodeValue(ln));
        if (n->labels)
            for (listNode *lb = listFirst(n->labels); lb; lb = listNextNode(lb))
                lb->value = graphDbUniLabel(db, static_cast<sds>(listNodeValue(lb)));
        kvlsKeyFilter(db, n->kvls);
    }
    for (listNode *ln = listFirst(cl->llist); ln; ln = listNextNode(ln)) {
        auto *l = static_cast<cLink *>(listNodeValue(ln));
        l->type = graphDbUniType(db, l->type);
        kvlsKeyFilter(db, l->kvls);
    }
}

int ptnLbTpKnFilter(graphDb *db, clist *pattern) {
    if (!pattern) return 0;
    // The whole pattern is checked before anything is interned; interning along the way would add
    // names to the dictionaries even when a later one turns out to be unknown.
    if (!patternNamesKnown(db, pattern)) return 1;
    graphDbUniLbTpKn(db, pattern);
    return 0;
}

lmList *LmListCreate(sds label) {
    auto *lm = static_cast<lmList *>(zmalloc(sizeof(lmList)));
    lm->label = label;
    lm->nlist = listCreate();
    lm->first = u64MapCreate(0);
    lm->later = u64MapCreate(0);
    lm->indexes = nullptr;
    return lm;
}

void lmListFree(lmList *lm) {
    if (!lm) return;
    listRelease(lm->nlist);
    listRelease(lm->indexes);
    u64MapFree(lm->first);
    u64MapFree(lm->later);
    zfree(lm);
}

void lmListAddNode(lmList *lm, cNode *n) {
    listAddNodeTail(lm->nlist, n);
    listNode *added = listLast(lm->nlist);
    // Property indexes are told about each new entry, including a repeated one for the same node.
    if (lm->indexes) propIndexLabelEntryAdded(lm, n, added);
    uint64_t v;
    if (!u64MapGet(lm->first, u64FromPtr(n), &v)) {
        u64MapSet(lm->first, u64FromPtr(n), u64FromPtr(added));
        return;
    }
    // Listed already: chain the new entry behind the node's last one.
    uint64_t last = v;
    while (u64MapGet(lm->later, last, &v)) last = v;
    // A node indexed three times with entries e1, e2, e3 has first[n] = e1, later[e1] = e2 and
    // later[e2] = e3. The walk above stops at the entry without a successor.
    u64MapSet(lm->later, last, u64FromPtr(added));
}

int lmListRemoveNode(lmList *lm, cNode *n) {
    uint64_t v;
    if (!u64MapGet(lm->first, u64FromPtr(n), &v)) return 0;
    // Kept apart because the next lookup overwrites v with the successor.
    auto *entry = u64ToPtr<listNode>(v);
    if (u64MapGet(lm->later, v, &v)) {
        // With entries e1 and e2, this drops later[e1] and makes first[n] = e2. A leftover key
        // would give a false successor to a new entry allocated at the same address.
        u64MapDelete(lm->later, u64FromPtr(entry));
        u64MapSet(lm->first, u64FromPtr(n), v);
    } else {
        u64MapDelete(lm->first, u64FromPtr(n));
    }
    // Must precede listDelNode, which releases the entry being passed.
    if (lm->indexes) propIndexLabelEntryRemoved(lm, entry);
    listDelNode(lm->nlist, entry);
    return 1;
}

void graphDbAddNodeToLmLists(list *lmLists, cNode *n) {
    if (!n->labels) return;
    for (listNode *ln = listFirst(n->labels); ln; ln = listNextNode(ln)) {
        lmList *lm = findLmList(lmLists, listNodeValue(ln));
        if (lm) lmListAddNode(lm, n);
    }
}

void graphDbRemoveNodeFromLmLists(list *lmLists, cNode *n) {
    if (!n->labels) return;
    for (listNode *ln = listFirst(n->labels); ln; ln = listNextNode(ln)) {
        lmList *lm = findLmList(lmLists, listNodeValue(ln));
        if (lm) lmListRemoveNode(lm, n);
    }
}

lmList *graphDbSmallestLabelEntry(list *lmLists, const cNode *n) {
    if (!n->labels) return nullptr;
    lmList *best = nullptr;
    for (listNode *ln = listFirst(n->labels); ln; ln = listNextNode(ln)) {
        lmList *lm = findLmList(lmLists, listNodeValue(ln));
        // The strict comparison lets the earlier label win a tie: lengths 40, 7, 7 select the
        // second label.
        if (lm && (!best || listLength(lm->nlist) < listLength(best->nlist))) best = lm;
    }
    return best;
}

list *graphDbGetLmLists(list *lmLists, cNode *n) {
    lmList *lm = graphDbSmallestLabelEntry(lmLists, n);
    return lm ? lm->nlist : nullptr;
}

cNode *graphDbGetNodeByLbKey(graphDb *db, const char *label, const char *key, const char *value) {
    if (!label || !key || !value) return nullptr;
    // Stored names are the dictionaries' strings: a name the database does
    // not hold matches nothing, and the others compare by pointer.
    sds storedLabel = dictFind(db->labels, label), storedKey = dictFind(db->keyNames, key);
    lmList *lm = storedLabel ? findLmList(db->lmLists, storedLabel) : nullptr;
    if (!lm || !storedKey) return nullptr;
    // The index is tried before the scan, which would visit the label's nodes in indexing order
    // and stop at the first match.
    if (const PropIndex *idx = graphDbFindIndex(db, label, key)) return propIndexFirstCString(idx, value);
    for (listNode *ln = listFirst(lm->nlist); ln; ln = listNextNode(ln)) {
        auto *n = static_cast<cNode *>(listNodeValue(ln));
        const pkv *kv = pkvListGet(n->kvls, storedKey);
        // The type is tested before the text is read, so a numeric 30 does not match "30".
        if (kv && kv->type == VO_STRING && kv->value.str_val && std::strcmp(kv->value.str_val, value) == 0) return n;
    }
    return nullptr;
}

int clistDeleteNode(graphDb *db, cNode *nd, int isForce) {
    // Reads nd, so it must point at a live node; one listed by another clist is refused.
    if (!db || !nd || nd->owner != db->cl || !nd->entry) return 0;
    // Saved because nd->entry is cleared below while the entry is still needed for the indexes and
    // the final removal.
    listNode *ln = nd->entry;
    if ((nd->indeg || nd->outdeg) && !isForce) return CLIST_HAS_LINK_ERR;
    nd->entry = nullptr;
    nd->owner = nullptr;
    // Lets the id index take in recently appended nodes while ln is still in the list.
    nodeIdIndexSync(db->idIndex, db->cl->nlist);
    // Must bring both degrees to 0 before the node is removed: the free hook leaves a node with
    // links alone, so it would drop out of the list without being released.
    deleteLinksOf(db, nd);
    // This step and the next two use the node's labels, its id or its list entry, so they all come
    // before listDelNode releases them.
    graphDbRemoveNodeFromLmLists(db->lmLists, nd);
    skipIndexForget(db, ln);
    nodeIdIndexForget(db->idIndex, db->cl->nlist, ln);
    listDelNode(db->cl->nlist, ln);  // the free hook releases the node
    return 1;
}
