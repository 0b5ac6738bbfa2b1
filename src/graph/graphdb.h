// graphdb: one named graph database - its nodes and links, the id counters,
// the label / link type / property key dictionaries that make every name
// string unique, the label index, the skip index and the id index - and the
// operations that add sub-graphs to it, look nodes up and delete nodes.
#pragma once

#include <cstdint>

#include "foundation/adlist.h"
#include "foundation/sds.h"
#include "graph/clist.h"
#include "graph/idindex.h"
#include "graph/propindex.h"
#include "graph/u64map.h"

// Label index entry: the nodes carrying one label, in order of indexing.
// `label` is the dictionary's string (not owned); `nlist` has no hooks (the
// nodes belong to the database).  `first` and `later` locate a node's
// entries without a scan: a node indexed k times has k entries, chained in
// list order from first[node] through later[entry].  Change `nlist` only
// through lmListAddNode / lmListRemoveNode, which keep both maps.
typedef struct labelMapList {
    sds label;
    list *nlist;
    u64Map *first;  // cNode* -> its first listNode* in nlist
    u64Map *later;  // listNode* -> the same node's next listNode*, for nodes indexed twice or more
    list *indexes;  // of PropIndex (propindex.h) on this label, not owned; NULL when none
} lmList;

// One database.  Owns cl with all nodes and links, dbName, remarks, the
// dictionaries with their strings, the label index records and their lists,
// the skip index lists and the id index.  Every label, type and key string of
// a stored element is the matching dictionary's own string.
//
// Nodes enter the database through graphDbJoinClist or by clistAddNode on cl
// (the file loader and LOAD CSV), and leave it only through clistDeleteNode
// or graphDbFree, so that the id index and the skip index never refer to a
// released node.
typedef struct graphDb {
    clist *cl;
    sds dbName;
    uint64_t maxnid;    // id of the next new node
    uint64_t maxlid;    // id of the next new link
    list *nlistSeg1;    // skip index: node-list entries of nodes with id % 1000 == 0
    list *nlistSeg2;    // skip index: every 1000th entry of nlistSeg1
    list *nlistSeg3;    // skip index: every 1000th entry of nlistSeg2
    list *lmLists;      // of lmList, one per label, in the order of `labels`
    list *labels;       // label dictionary (match strMatch, free sdsfree)
    list *types;        // link type dictionary
    list *keyNames;     // property key dictionary
    sds remarks;        // free text, or NULL
    // Node id -> node; nodes appended to cl by clistAddNode are picked up by
    // the next lookup.
    nodeIdIndex *idIndex;
    // Property indexes (propindex.h), owned, in creation order; NULL when none.
    list *propIndexes;
} graphDb;

// New empty database named dbName (taken).  Cannot fail.
graphDb *graphDbCreate(sds dbName);
// Releases the database with everything it owns; NULL is ignored.
void graphDbFree(graphDb *db);

// Moves every node and link of c2 into the database (the database takes
// them): interns their names as graphDbUniLbTpKn does, gives nodes the ids
// maxnid, maxnid+1, ... and links maxlid, ...; records nodes in the skip, id
// and label indexes.  c2 is left empty; the caller still releases it.  Count
// c2's elements before the call when needed.  Links of c2 may end at nodes
// already in the database.  Cannot fail.
void graphDbJoinClist(graphDb *db, clist *c2);
// Records node-list entry ln (of a node whose id is a multiple of 1000) in
// the skip index.  Cannot fail.
void graphDbAddNlistSegment(graphDb *db, listNode *ln);
// The node with that id, or NULL.  Constant time on average, also after
// deletions and for any id; may index nodes added since the last call.
cNode *graphDbGetNodeById(graphDb *db, uint64_t id);

// Interning: returns the dictionary's string equal to the name, taking the
// caller's string (released when an equal one is already there, otherwise
// kept by the dictionary).  The caller replaces its reference by the result.
// A new label also gets an empty label index entry.  NULL gives NULL.
//
// The functions below that intern a whole property list or clist take every
// name string they meet in the same way, so each such string must be either
// the dictionary's own string or referenced from exactly one place: a string
// shared by two elements would be released while the second still uses it.
sds graphDbUniLabel(graphDb *db, sds label);
sds graphDbUniType(graphDb *db, sds type);
sds graphDbUniKeyName(graphDb *db, sds keyName);
// Replaces the key of every record of property list l by its interned string.
void kvlsKeyFilter(graphDb *db, list *l);
// Interns every label, link type and property key of the elements of cl.
void graphDbUniLbTpKn(graphDb *db, clist *cl);
// 1 when the pattern names a label, type or key the database has never
// held: nothing is changed (the pattern keeps its own strings).  Otherwise 0
// with every name of the pattern interned (the pattern now shares the
// dictionary's strings and must be released shallowly, with clistRelease).
int ptnLbTpKnFilter(graphDb *db, clist *pattern);

// New label index entry for label (not taken) with an empty node list.
// Cannot fail.
lmList *LmListCreate(sds label);
// Releases the entry with its node list and maps, never the label or the
// nodes; NULL is ignored.
void lmListFree(lmList *lm);
// Appends n to the entry's node list (once more when it is listed already).
// Constant time, plus the number of times n is listed already.  Cannot fail.
void lmListAddNode(lmList *lm, cNode *n);
// Removes the first occurrence of n from the entry's node list in constant
// time.  Returns 1, or 0 (nothing changed) when n is not listed.
int lmListRemoveNode(lmList *lm, cNode *n);
// Indexes n under each of its (interned) labels; labels without an index
// entry are skipped, a label carried twice indexes n twice.
void graphDbAddNodeToLmLists(list *lmLists, cNode *n);
// Removes the first occurrence of n from the index entry of each of its
// labels (a label carried twice removes both occurrences).
void graphDbRemoveNodeFromLmLists(list *lmLists, cNode *n);
// The shortest label index node list among n's labels (the earlier label on
// a tie); NULL when n has no indexed label.
list *graphDbGetLmLists(list *lmLists, cNode *n);
// The label index entry whose list graphDbGetLmLists gives, or NULL.
lmList *graphDbSmallestLabelEntry(list *lmLists, const cNode *n);
// First indexed node carrying `label` whose property `key` is a non-NULL
// VO_STRING equal to value; NULL when none.  All three are NUL-terminated.
// A property index on (label, key) answers it without a scan.
cNode *graphDbGetNodeByLbKey(graphDb *db, const char *label, const char *key, const char *value);

// Deletes node nd of the database.  Returns 0 when nd is not in it, 21
// (CLIST_HAS_LINK_ERR) when it has links and isForce is 0 (nothing changed),
// else 1: its links are deleted and released first (isForce; the other ends
// lose a degree), then it leaves the label, skip and id indexes and is
// released.  Takes time linear in its degree and in its number of labels
// (each label's index entry is found among the database's labels); a node
// whose id is a multiple of 1000 also costs a pass over the skip index (one
// entry per 1000 nodes).
int clistDeleteNode(graphDb *db, cNode *nd, int isForce);
