// path_match: variable-length paths and shortest paths between two nodes -
// every path within length bounds (depth first), every shortest path
// (breadth first), and one shortest path found from both ends - all bounded
// by the query time-out.
#pragma once

#include <cstddef>

#include "foundation/adlist.h"
#include "foundation/sds.h"
#include "foundation/status.h"
#include "graph/clist.h"

// Which way links are followed.
enum DirectionType : int {
    DIR_NO = 0,   // either way
    DIR_IN = 1,   // against the link: from a link's tnode to its hnode
    DIR_OUT = 2,  // along the link: from hnode to tnode
};

// Seconds a path search may run ("query-timeout"), 5 unless configured.
extern int g_config_queryTimeout;

// A path is a list without hooks alternating node, link, ..., node from the
// start node to the end node; it points into the database.  The searches
// append paths to a result list the caller creates (free hook
// graphElementListFree) and owns.  Every link of a path passes
// isLinkMatch(link, pl) (pl NULL: any link) and follows `dir`.
//
// Time-out: each search notes the time in whole seconds when it starts and
// returns PATH_SEARCH_TIMEOUT (4) as soon as more than g_config_queryTimeout
// seconds have passed, keeping the paths it appended so far.  Likewise it
// returns NO_MEM_ERR (2) once the request has grown past its memory limit
// (foundation/request_memory.h).

// Appends every path from n1 to n2 with at least mindeep (0: no bound) and
// at most maxDeep (0: no bound) links, no link used twice, in depth-first
// order of the nodes' chains (for DIR_NO the incoming chain first).  Paths
// never continue through n2; a path from a node to itself is never reported.
// Negative bounds count as 0.  Returns 1, 4 on time-out, 0 when result, n1
// or n2 is NULL.
int pathMatch(list *result, cNode *n1, cNode *n2, cLink *pl, DirectionType dir, int mindeep, int maxDeep);

// Appends every path of minimal length from startNode to endNode (parallel
// links give separate paths), in breadth-first order; the one-node path when
// both are the same node.  Returns 1 (also when there is no path), 4 on
// time-out, 0 when an argument is NULL (result untouched).
int BFSShortestPath(list *result, cNode *startNode, cNode *endNode, cLink *pl, DirectionType dir);

// Appends one path of minimal length, searched from both ends at once: a
// direct link from the start (outgoing chain first) when there is one,
// otherwise the path through the meeting node with the least total distance
// on the level where the two searches first meet.  Returns 1 (also when
// there is no path), 4 on time-out, 0 when an argument is NULL.
int BidirectionalBFS(list *result, cNode *startNode, cNode *endNode, cLink *pl, DirectionType dir);

// How many nodes warmLinkChains takes at most.
inline constexpr size_t kWarmChainBatch = 16;

// Walks the chains a search will follow from nodeAt(0) .. nodeAt(count - 1)
// (count <= kWarmChainBatch; the outgoing chains when `out`, the incoming
// when `in`) side by side, calling seen(far node) for each link, so that the
// links are in the cache when the search reads them: each chain is a series
// of dependent loads, and walking many at once keeps many loads in flight.
// Only a cache hint: nothing the search reads changes.
template <class NodeAt, class Seen>
void warmLinkChains(size_t count, NodeAt nodeAt, bool out, bool in, Seen seen) {
    const cLink *cur[2 * kWarmChainBatch];
    bool outgoing[2 * kWarmChainBatch];
    size_t live = 0;
    for (size_t i = 0; i < count && i < kWarmChainBatch; i++) {
        const cNode *n = nodeAt(i);
        if (out && n->folink) cur[live] = n->folink, outgoing[live++] = true;
        if (in && n->filink) cur[live] = n->filink, outgoing[live++] = false;
    }
    while (live > 0)
        for (size_t j = 0; j < live;) {
            const cLink *l = cur[j];
            seen(outgoing[j] ? l->tnode : l->hnode);
            const cLink *next = outgoing[j] ? l->hlink : l->tlink;
            if (next) {
                __builtin_prefetch(next);
                cur[j++] = next;
            } else {
                live--;
                cur[j] = cur[live];
                outgoing[j] = outgoing[live];
            }
        }
}

// Weight of link tlk as the first link of a path from nd, and of tlk
// following link slk: the property `key` of tlk (VO_INT or VO_FLOAT) or 1
// when key is NULL; the largest double when the link does not continue the
// path in direction dir, fails isLinkMatch(tlk, pl), or lacks a numeric
// property key.  No search uses them yet.
double getStartLinkWeight(cNode *nd, cLink *tlk, DirectionType dir, sds key, cLink *pl);
double getLinkWeight(cLink *slk, cLink *tlk, DirectionType dir, sds key, cLink *pl);
