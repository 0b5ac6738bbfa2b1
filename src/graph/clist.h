// clist: graph nodes and links in a cross-linked representation (each node
// heads a chain of its outgoing and of its incoming links), connected lists
// of nodes with the links between them, copying, release, the node and link
// matching predicates, and text rendering.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/adlist.h"
#include "foundation/sds.h"
#include "graph/pkv.h"

// Id of a pattern node or link that lets any id match (-1).
inline constexpr uint64_t CLIST_ANY_ID = UINT64_MAX;

typedef struct cLink cLink;
typedef struct crossLinklist clist;

// A node.  Owns its `labels` list (not the label strings) and its `kvls`
// list with the property records (not their keys); refers to, but does not
// own, the links of its two chains.  Either list may be NULL.
//
// `entry` and `owner` say where the node is listed, so that it is found in
// its clist without a scan: owner is the clist whose nlist holds entry, both
// NULL while the node is in no clist.  A node is in one clist at a time.
typedef struct cNode {
    uint64_t id;
    list *labels;     // of sds, insertion order
    list *kvls;       // of pkv
    cLink *filink;    // first incoming link (tnode == this), NULL when none
    cLink *folink;    // first outgoing link (hnode == this), NULL when none
    uint32_t indeg;   // links in the incoming chain
    uint32_t outdeg;  // links in the outgoing chain
    listNode *entry;  // this node's entry in owner->nlist, or NULL
    clist *owner;     // the clist listing it, or NULL
} cNode;

// A link from hnode to tnode.  Owns its `kvls` list with the records (not
// their keys), never its type string or its nodes.
//
// The chains are doubly linked (hprev, tprev) so that a link leaves them in
// constant time; `entry` and `owner` locate it in its clist's llist as for
// nodes.  `endsOwned` lets a whole clist be released without reading the
// nodes of each link: 1 when hnode and tnode are known to be listed by owner
// (set when it is connected, copied or moved into a database), 0 when either
// may be a node of another clist.
typedef struct cLink {
    uint64_t id;
    sds type;         // NULL in a pattern: any type
    list *kvls;       // of pkv, may be NULL
    cNode *hnode;     // start node
    cNode *tnode;     // end node
    cLink *hlink;     // next link in hnode's outgoing chain
    cLink *tlink;     // next link in tnode's incoming chain
    cLink *hprev;     // previous link in hnode's outgoing chain, NULL at its head
    cLink *tprev;     // previous link in tnode's incoming chain, NULL at its head
    listNode *entry;  // this link's entry in owner->llist, or NULL
    clist *owner;     // the clist listing it, or NULL
    uint8_t endsOwned;  // 1: hnode and tnode are listed by owner too
} cLink;

// A set of nodes and the links between them.  Owns both through the lists'
// free hooks (cNodeFreeHook, cLinkFreeHook); every node and link its records
// point at belongs to the same clist, except that links may end at nodes of
// a database they are about to join.  Chains list links newest first.
// Elements enter the lists only through clistAddNode, clistAddLink,
// clistDup / rebuildRelation and graphDbJoinClist, which keep their `entry`
// and `owner` fields, and leave them only through clistDeleteLink,
// clistDeleteNode and the release functions.
typedef struct crossLinklist {
    list *nlist;  // of cNode, insertion order
    list *llist;  // of cLink, insertion order
} clist;

// New node taking both lists (either may be NULL); chains empty, degrees 0.
// Cannot fail.
cNode *cNodeCreate(list *labels, list *kvls, uint64_t id);
// New unconnected link taking kvls (may be NULL) and referring to type (not
// taken).  Cannot fail.
cLink *cLinkCreate(sds type, list *kvls, uint64_t id);
// New empty clist.  Cannot fail.
clist *clistCreate();
// Appends n to the node list (the clist takes it) and records where.
// Returns 1.
int clistAddNode(clist *cl, cNode *n);
// Connects link from hnode to tnode at the front of both chains and appends
// it to the link list (the clist takes it).  Returns 0, link untouched, when
// either node is NULL; else 1.  The nodes must belong to the same clist.
int clistAddLink(clist *cl, cNode *hnode, cNode *tnode, cLink *link);
// The halves of clistAddLink that connect a link whose hnode (tnode) is set
// at the front of that node's outgoing (incoming) chain.  They touch only
// that node, the link's fields of that chain and the old head's, so the two
// chains of different nodes can be built on different threads.  Cannot fail.
void clistChainOutgoing(cLink *link);
void clistChainIncoming(cLink *link);
// First node of the node list with that id (linear scan), or NULL.
cNode *clistGetNodeById(clist *cl, uint64_t id);
// Removes lk from the link list and releases it (unlinking it from its
// nodes' chains), in constant time.  Returns 0, nothing changed, when lk is
// NULL or not in this clist's list.
int clistDeleteLink(clist *cl, cLink *lk);

// Appends label (not copied, not taken) to the node's labels, even when an
// equal label is present.  Returns 1.
int cNodeSetLabel(cNode *c, sds label);
// Removes the first label equal to `label` (NUL-terminated comparison)
// without releasing it.  Returns 1 whether or not one was found.
int cNodeRemoveLabel(cNode *c, const char *label);
// Sets the type (the old string is not released).  Returns 1.
int cLinkSetType(cLink *l, sds type);
// Sets the type to NULL when it equals `type` (not released).  Returns 1.
int cLinkRemoveType(cLink *l, const char *type);

// Releases a node without links: its lists and property records, never label
// strings or keys.  Returns CLIST_HAS_LINK_ERR (21), releasing nothing, when
// the node still has links; 1 when released; 0 for NULL.
int cNodeFree(cNode *n);
// Unlinks l from both chains it is in (a self-loop from both chains of its
// node; a chain that does not hold it where its pointers say is left alone)
// and releases it with its properties, never its type string.  Constant
// time.  The caller removes it from any link list (clistDeleteLink does
// both).  NULL is ignored.
void cLinkFree(cLink *l);
// Releases every link of the node's chains with cLinkFree and then the node.
// Only for nodes whose links are in no link list (stand-alone records).
void cNodeForceFree(cNode *n);
// List free hooks: cNodeFree (a node with links is left alone) / cLinkFree.
void cNodeFreeHook(void *n);
void cLinkFreeHook(void *l);
// Releases the links, then the nodes, then the record.  Links are unlinked
// only from nodes of other clists (a database's nodes that new links end
// at); the clist's own nodes go with their chains.  NULL is ignored.
void clistRelease(clist *cl);
// As clistRelease, on several threads for a large clist, for one whose
// links all end at its own nodes (a database's).  NULL is ignored.
void clistReleaseInParallel(clist *cl);

// Shallow copies share label, type and key strings with their source.
// New node: same id and strings, pkvDup properties, the same chain heads and
// degrees (still pointing at the source's links), in no clist.  NULL gives
// NULL.
cNode *cNodeDup(const cNode *n);
// New link: same id and type, pkvDup properties, the same node and chain
// pointers (hnode, tnode, hlink, tlink, hprev, tprev), in no clist.
cLink *cLinkDup(const cLink *l);
// Structurally identical, independent copy: same ids, chains in the same
// order, degrees equal.  NULL gives NULL.
clist *clistDup(clist *cl);
// Translates the pointers of copy c2 from c1's records to c2's records by
// position in the node and link lists (c2 must mirror c1 position by
// position); a pointer to a record outside c1 becomes NULL.  Records every
// element of c2 as listed by c2.
void rebuildRelation(clist *c1, clist *c2);
// Deep copies own copies of the label, type and key strings; release them
// with the deep variants below.
cNode *cNodeDeepDup(const cNode *n);
cLink *cLinkDeepDup(const cLink *l);
clist *clistDeepDup(clist *cl);
// As cNodeFree / cLinkFree / clistRelease, also releasing the label strings,
// the type string and the property keys.
int cNodeDeepFree(cNode *n);
void cLinkDeepFree(cLink *l);
void clistDeepRelease(clist *cl);

// Whether stored node n1 satisfies pattern node n2: n2's id is -1 or equal,
// every label of n2 is among n1's (pointer, then string comparison), and
// n1's properties satisfy n2's.  0 when either is NULL.
int isNodeMatch(const cNode *n1, const cNode *n2);
// isNodeMatch(n, pattern) prepared for testing many nodes against one
// pattern node: the same answer, with the pattern's properties read once
// and the stored keys compared by pointer before their text.  Borrows the
// pattern, which must outlive the test; its labels are read at each test,
// its properties must not change.
class NodeTest {
public:
    explicit NodeTest(const cNode *pattern);
    bool operator()(const cNode *n) const;

private:
    struct Want {
        const pkv *kv;
        bool number;  // kv is a scalar number (or boolean), whose value is `value`
        korve::Number value;
    };
    const cNode *pattern_;
    std::vector<Want> wants_;
};

// Whether stored link l1 satisfies pattern link l2 (id, type, properties).
// 1 when l2 is NULL; 0 when l1 is NULL.  Direction is not looked at.
int isLinkMatch(const cLink *l1, const cLink *l2);

// Text renderings for diagnostics and result dumps; each returns a new sds.
// "5,:Person:Employee,age:30"
sds cNodeToString(const cNode *n);
// "7,5,6,KNOWS," (link id, start id, end id, type, properties)
sds cLinkToString(const cLink *l);
// Every node's text and then every link's text, each followed by ";\n".
sds clistToString(clist *cl);
// A path (node, link, node, ...): the texts of its elements concatenated.
sds pathToString(list *path);

// Free hook for lists of match records or paths: releases one inner list,
// never the nodes and links it holds.
void graphElementListFree(void *l);
