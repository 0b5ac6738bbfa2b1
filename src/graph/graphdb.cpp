// Graph databases: joining sub-graphs, name interning, the label, skip and id
// indexes, lookups and node deletion.
#include "graph/graphdb.h"

#include <cstring>

#include "foundation/status.h"
#include "foundation/zmalloc.h"

namespace {

constexpr uint64_t SKIP_STEP = 1000;

int dictMatch(void *a, void *b) { return strMatch(a, b); }
void dictFree(void *s) { sdsfree(static_cast<sds>(s)); }

list *dictCreate() {
    list *d = listCreate();
    listSetMatchMethod(d, dictMatch);
    listSetFreeMethod(d, dictFree);
    return d;
}

// The dictionary's string equal to name, or NULL.
sds dictFind(list *dict, const char *name) {
    for (listNode *ln = listFirst(dict); ln; ln = listNextNode(ln)) {
        auto s = static_cast<sds>(listNodeValue(ln));
        if (s == name || std::strcmp(s, name) == 0) return s;
    }
    return nullptr;
}

// Interns s into dict; *added tells whether s became a new entry.
sds intern(list *dict, sds s, bool *added) {
    *added = false;
    if (!s) return nullptr;
    sds found = dictFind(dict, s);
    if (found) {
        if (found != s) sdsfree(s);
        return found;
    }
    listAddNodeTail(dict, s);
    *added = true;
    return s;
}

// Interns the names of one clist or property list.  A string may be shared
// by several elements; once interning has released it, later references are
// translated through `replaced` instead of being read.
struct Interner {
    graphDb *db;
    u64Map *replaced = u64MapCreate(0);
    explicit Interner(graphDb *d) : db(d) {}
    ~Interner() { u64MapFree(replaced); }
    Interner(const Interner &) = delete;
    Interner &operator=(const Interner &) = delete;

    template <typename F>
    sds name(sds s, F internOne) {
        if (!s) return nullptr;
        uint64_t mapped;
        if (u64MapGet(replaced, u64FromPtr(s), &mapped)) return u64ToPtr<char>(mapped);
        sds result = internOne(db, s);
        if (result != s) u64MapSet(replaced, u64FromPtr(s), u64FromPtr(result));
        return result;
    }
    void keys(list *kvls) {
        if (!kvls) return;
        for (listNode *ln = listFirst(kvls); ln; ln = listNextNode(ln)) {
            auto *kv = static_cast<pkv *>(listNodeValue(ln));
            kv->key = name(kv->key, graphDbUniKeyName);
        }
    }
    void clistNames(clist *cl) {
        for (listNode *ln = listFirst(cl->nlist); ln; ln = listNextNode(ln)) {
            auto *n = static_cast<cNode *>(listNodeValue(ln));
            if (n->labels)
                for (listNode *lb = listFirst(n->labels); lb; lb = listNextNode(lb))
                    lb->value = name(static_cast<sds>(listNodeValue(lb)), graphDbUniLabel);
            keys(n->kvls);
        }
        for (listNode *ln = listFirst(cl->llist); ln; ln = listNextNode(ln)) {
            auto *l = static_cast<cLink *>(listNodeValue(ln));
            l->type = name(l->type, graphDbUniType);
            keys(l->kvls);
        }
    }
};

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
        if (lm->label == label) return lm;
    }
    return nullptr;
}

// Indexes the node-list entries appended since the last call.
void idIndexSync(graphDb *db) {
    listNode *ln = db->idIndexTail ? listNextNode(db->idIndexTail) : listFirst(db->cl->nlist);
    for (; ln; ln = listNextNode(ln)) {
        auto *n = static_cast<cNode *>(listNodeValue(ln));
        if (!u64MapAdd(db->idIndex, n->id, u64FromPtr(ln))) db->idIndexHasDuplicates = 1;
        db->idIndexTail = ln;
    }
}

// The node-list entry of nd, or NULL when nd is not in the database.
listNode *findNodeEntry(graphDb *db, const cNode *nd) {
    uint64_t v;
    if (u64MapGet(db->idIndex, nd->id, &v) && listNodeValue(u64ToPtr<listNode>(v)) == nd)
        return u64ToPtr<listNode>(v);
    if (!db->idIndexHasDuplicates) return nullptr;
    for (listNode *ln = listFirst(db->cl->nlist); ln; ln = listNextNode(ln))
        if (listNodeValue(ln) == nd) return ln;
    return nullptr;
}

// Drops node-list entry ln (about to be deleted) from the id index.
void idIndexForget(graphDb *db, listNode *ln) {
    auto *nd = static_cast<cNode *>(listNodeValue(ln));
    if (db->idIndexTail == ln) db->idIndexTail = listPrevNode(ln);
    uint64_t v;
    if (!u64MapGet(db->idIndex, nd->id, &v) || u64ToPtr<listNode>(v) != ln) return;
    u64MapDelete(db->idIndex, nd->id);
    if (!db->idIndexHasDuplicates) return;
    for (listNode *other = listFirst(db->cl->nlist); other; other = listNextNode(other)) {
        if (other == ln || static_cast<cNode *>(listNodeValue(other))->id != nd->id) continue;
        u64MapSet(db->idIndex, nd->id, u64FromPtr(other));
        break;
    }
}

// Every SKIP_STEP-th entry of `from` (by position 1000, 2000, ...) into `to`.
void rebuildSkipLevel(list *from, list *to) {
    listEmpty(to);
    unsigned long pos = 0;
    for (listNode *ln = listFirst(from); ln; ln = listNextNode(ln))
        if (++pos % SKIP_STEP == 0) listAddNodeTail(to, ln);
}

// Drops node-list entry ln from the skip index; the upper levels point at
// level-1 entries, so they are rebuilt when one goes.
void skipIndexForget(graphDb *db, listNode *ln) {
    if (static_cast<cNode *>(listNodeValue(ln))->id % SKIP_STEP != 0) return;
    for (listNode *s = listFirst(db->nlistSeg1); s; s = listNextNode(s)) {
        if (listNodeValue(s) != ln) continue;
        listDelNode(db->nlistSeg1, s);
        rebuildSkipLevel(db->nlistSeg1, db->nlistSeg2);
        rebuildSkipLevel(db->nlistSeg2, db->nlistSeg3);
        return;
    }
}

// Deletes every link of nd (all in the database's link list) in one pass.
void deleteLinksOf(graphDb *db, cNode *nd) {
    listNode *ln = listFirst(db->cl->llist);
    while (ln && (nd->indeg || nd->outdeg)) {
        listNode *next = listNextNode(ln);
        auto *l = static_cast<cLink *>(listNodeValue(ln));
        if (l->hnode == nd || l->tnode == nd) listDelNode(db->cl->llist, ln);
        ln = next;
    }
}

const pkv *findPropertyByName(list *kvls, const char *key) {
    if (!kvls) return nullptr;
    for (listNode *ln = listFirst(kvls); ln; ln = listNextNode(ln)) {
        auto *kv = static_cast<const pkv *>(listNodeValue(ln));
        if (kv->key && (kv->key == key || std::strcmp(kv->key, key) == 0)) return kv;
    }
    return nullptr;
}

}  // namespace

graphDb *graphDbCreate(sds dbName) {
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
    db->idIndex = u64MapCreate(0);
    return db;
}

void graphDbFree(graphDb *db) {
    if (!db) return;
    clistRelease(db->cl);
    for (listNode *ln = listFirst(db->lmLists); ln; ln = listNextNode(ln)) {
        auto *lm = static_cast<lmList *>(listNodeValue(ln));
        listRelease(lm->nlist);
        zfree(lm);
    }
    listRelease(db->lmLists);
    listRelease(db->labels);
    listRelease(db->types);
    listRelease(db->keyNames);
    listRelease(db->nlistSeg1);
    listRelease(db->nlistSeg2);
    listRelease(db->nlistSeg3);
    u64MapFree(db->idIndex);
    sdsfree(db->dbName);
    sdsfree(db->remarks);
    zfree(db);
}

void graphDbJoinClist(graphDb *db, clist *c2) {
    graphDbUniLbTpKn(db, c2);
    for (listNode *ln = listFirst(c2->nlist); ln; ln = listNextNode(ln)) {
        auto *n = static_cast<cNode *>(listNodeValue(ln));
        n->id = db->maxnid++;
        if (n->id % SKIP_STEP == 0) graphDbAddNlistSegment(db, ln);
        graphDbAddNodeToLmLists(db->lmLists, n);
    }
    listJoin(db->cl->nlist, c2->nlist);
    for (listNode *ln = listFirst(c2->llist); ln; ln = listNextNode(ln))
        static_cast<cLink *>(listNodeValue(ln))->id = db->maxlid++;
    listJoin(db->cl->llist, c2->llist);
    idIndexSync(db);
}

void graphDbAddNlistSegment(graphDb *db, listNode *ln) {
    listAddNodeTail(db->nlistSeg1, ln);
    if (listLength(db->nlistSeg1) % SKIP_STEP != 0) return;
    listAddNodeTail(db->nlistSeg2, listLast(db->nlistSeg1));
    if (listLength(db->nlistSeg2) % SKIP_STEP != 0) return;
    listAddNodeTail(db->nlistSeg3, listLast(db->nlistSeg2));
}

cNode *graphDbGetNodeById(graphDb *db, uint64_t id) {
    idIndexSync(db);
    uint64_t v;
    if (!u64MapGet(db->idIndex, id, &v)) return nullptr;
    return static_cast<cNode *>(listNodeValue(u64ToPtr<listNode>(v)));
}

sds graphDbUniLabel(graphDb *db, sds label) {
    bool added;
    sds s = intern(db->labels, label, &added);
    if (added) listAddNodeTail(db->lmLists, LmListCreate(s));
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

void kvlsKeyFilter(graphDb *db, list *l) { Interner(db).keys(l); }

void graphDbUniLbTpKn(graphDb *db, clist *cl) { Interner(db).clistNames(cl); }

int ptnLbTpKnFilter(graphDb *db, clist *pattern) {
    if (!pattern) return 0;
    if (!patternNamesKnown(db, pattern)) return 1;
    graphDbUniLbTpKn(db, pattern);
    return 0;
}

lmList *LmListCreate(sds label) {
    auto *lm = static_cast<lmList *>(zmalloc(sizeof(lmList)));
    lm->label = label;
    lm->nlist = listCreate();
    return lm;
}

void graphDbAddNodeToLmLists(list *lmLists, cNode *n) {
    if (!n->labels) return;
    for (listNode *ln = listFirst(n->labels); ln; ln = listNextNode(ln)) {
        lmList *lm = findLmList(lmLists, listNodeValue(ln));
        if (lm) listAddNodeTail(lm->nlist, n);
    }
}

void graphDbRemoveNodeFromLmLists(list *lmLists, cNode *n) {
    if (!n->labels) return;
    for (listNode *ln = listFirst(n->labels); ln; ln = listNextNode(ln)) {
        lmList *lm = findLmList(lmLists, listNodeValue(ln));
        if (lm) listDelNodeByValue(lm->nlist, n);
    }
}

list *graphDbGetLmLists(list *lmLists, cNode *n) {
    if (!n->labels) return nullptr;
    list *best = nullptr;
    for (listNode *ln = listFirst(n->labels); ln; ln = listNextNode(ln)) {
        lmList *lm = findLmList(lmLists, listNodeValue(ln));
        if (lm && (!best || listLength(lm->nlist) < listLength(best))) best = lm->nlist;
    }
    return best;
}

cNode *graphDbGetNodeByLbKey(graphDb *db, const char *label, const char *key, const char *value) {
    if (!label || !key || !value) return nullptr;
    lmList *lm = nullptr;
    for (listNode *ln = listFirst(db->lmLists); ln && !lm; ln = listNextNode(ln)) {
        auto *candidate = static_cast<lmList *>(listNodeValue(ln));
        if (std::strcmp(candidate->label, label) == 0) lm = candidate;
    }
    if (!lm) return nullptr;
    for (listNode *ln = listFirst(lm->nlist); ln; ln = listNextNode(ln)) {
        auto *n = static_cast<cNode *>(listNodeValue(ln));
        const pkv *kv = findPropertyByName(n->kvls, key);
        if (kv && kv->type == VO_STRING && kv->value.str_val && std::strcmp(kv->value.str_val, value) == 0) return n;
    }
    return nullptr;
}

int clistDeleteNode(graphDb *db, cNode *nd, int isForce) {
    if (!db || !nd) return 0;
    idIndexSync(db);
    listNode *ln = findNodeEntry(db, nd);
    if (!ln) return 0;
    if ((nd->indeg || nd->outdeg) && !isForce) return CLIST_HAS_LINK_ERR;
    deleteLinksOf(db, nd);
    graphDbRemoveNodeFromLmLists(db->lmLists, nd);
    skipIndexForget(db, ln);
    idIndexForget(db, ln);
    listDelNode(db->cl->nlist, ln);  // the free hook releases the node
    return 1;
}
