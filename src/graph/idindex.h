// idindex: the id index of a database's node list - node id to node in
// constant time, for the ids a database hands out (a direct table) and for
// any other id (a hash table).
#pragma once

#include <cstdint>

#include "foundation/adlist.h"
#include "graph/clist.h"
#include "graph/u64map.h"

// Ids below `capacity` live in the direct table, all others in `sparse`.
// The direct table grows only for ids below 4 * count + 1024, so a few large
// ids (loaded from a file) never make it huge.  Covers the node list up to
// `tail`; nodes appended later are indexed by the next nodeIdIndexSync.  When
// several nodes carry one id, the first of them is indexed.  The index owns
// its tables, never the nodes or entries.
typedef struct nodeIdIndex {
    cNode **nodes;       // by id, NULL where no node has the id
    uint64_t capacity;
    u64Map *sparse;      // id -> cNode*, ids >= capacity
    uint64_t count;      // indexed nodes
    listNode *tail;      // last indexed node-list entry, NULL when none
    u64Map *duplicates;  // id -> number of listed nodes beyond the first that carry it
} nodeIdIndex;

// New empty index.  Cannot fail.
nodeIdIndex *nodeIdIndexCreate();
// Releases the index; NULL is ignored.
void nodeIdIndexFree(nodeIdIndex *idx);
// Indexes the entries of nlist after `tail` (all of them when tail is NULL).
// nlist must only have grown at its tail since the last call.
void nodeIdIndexSync(nodeIdIndex *idx, list *nlist);
// The indexed node with that id, or NULL.
cNode *nodeIdIndexGet(const nodeIdIndex *idx, uint64_t id);
// Starts fetching what nodeIdIndexGet(idx, id) reads first, for a lookup
// soon after.  Reads nothing itself.
inline void nodeIdIndexPrefetch(const nodeIdIndex *idx, uint64_t id) {
    if (id < idx->capacity) __builtin_prefetch(&idx->nodes[id]);
}
// Forgets node-list entry ln, which the caller is about to delete from
// nlist; another node with the same id, if any, takes its place.  nlist must
// be indexed up to its tail (nodeIdIndexSync).  Constant time, unless
// another node carries ln's id (then nlist is scanned for it).
void nodeIdIndexForget(nodeIdIndex *idx, list *nlist, listNode *ln);
