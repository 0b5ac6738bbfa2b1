// Graph databases: ids, interning, the pattern name filter, the label index,
// lookups by id and by label and key, node deletion and the skip index.
#include <set>
#include <unordered_set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/status.h"
#include "foundation/zmalloc.h"
#include "graph/graphdb.h"
#include "graph_fixture.h"
#include "test_support.h"

namespace {

using graphtest::loadNode;
using graphtest::makeLabels;
using graphtest::makeProps;
using graphtest::Pattern;
using graphtest::TestDb;

// Compares addresses, not text: a string that merely equals a stored one counts as absent. The
// interning tests depend on this to tell the dictionary's own string from a copy of it.
bool inList(list *l, const void *value) {
    for (listNode *ln = listFirst(l); ln; ln = listNextNode(ln))
        if (listNodeValue(ln) == value) return true;
    return false;
}

// The label must already be in the index, because labelIndex gives NULL for an unknown one and the
// result is dereferenced at once. What comes back is the index's own list, so a pointer kept by a
// test shows later additions and removals.
list *indexedNodes(graphDb *db, const char *label) { return graphtest::labelIndex(db, label)->nlist; }

TEST(GraphDb, IdsAreAssignedInOrderAndNeverReused) {
    // The baseline is taken outside the inner block so that the database's destructor has run by
    // the time expectBalanced compares. A check placed inside the block would count the live
    // database as unreleased memory.
    korvetest::MemoryBaseline memory;
    {
        TestDb t;
        cNode *a = t.node();
        cNode *b = t.node();
        EXPECT_EQ(a->id, 0u);
        EXPECT_EQ(b->id, 1u);
        // b has no links, so deleting it without force succeeds. The next id comes from maxnid,
        // which deletion does not lower: ids 0 and 1 were handed out, the next node gets 2, and
        // maxnid ends at 3.
        EXPECT_EQ(clistDeleteNode(t.db, b, 0), 1);
        EXPECT_EQ(t.node()->id, 2u);
        EXPECT_EQ(t.db->maxnid, 3u);

        // A joined clist: nodes and links numbered in list order.
        clist *c = clistCreate();
        cNode *x = cNodeCreate(nullptr, nullptr, CLIST_ANY_ID), *y = cNodeCreate(nullptr, nullptr, CLIST_ANY_ID);
        clistAddNode(c, x);
        clistAddNode(c, y);
        cLink *l1 = cLinkCreate(nullptr, nullptr, CLIST_ANY_ID), *l2 = cLinkCreate(nullptr, nullptr, CLIST_ANY_ID);
        clistAddLink(c, x, y, l1);
        clistAddLink(c, y, x, l2);
        // The join moves the elements over and replaces their placeholder ids. With maxnid at 3
        // the two nodes become 3 and 4, while the links start at 0 because the database has had
        // none yet. Four nodes remain in total: 0, 2, 3 and 4.
        graphDbJoinClist(t.db, c);
        EXPECT_EQ(listLength(c->nlist) + listLength(c->llist), 0u) << "the joined clist is left empty";
        clistRelease(c);
        EXPECT_EQ(x->id, 3u);
        EXPECT_EQ(y->id, 4u);
        EXPECT_EQ(l1->id, 0u);
        EXPECT_EQ(l2->id, 1u);
        EXPECT_EQ(x->folink, l1) << "chains survive the join";
        EXPECT_EQ(listLength(t.db->cl->nlist), 4u);
        EXPECT_EQ(listLength(t.db->cl->llist), 2u);
        EXPECT_EQ(graphDbGetNodeById(t.db, 4), y);
    }
    // Freeing a NULL database must be accepted and do nothing that shows in the memory balance
    // below.
    graphDbFree(nullptr);
    memory.expectBalanced();
}

TEST(GraphDb, JoinLinksBetweenStoredNodes) {
    korvetest::MemoryBaseline memory;
    {
        TestDb t;
        cNode *a = t.node({"P"}), *b = t.node({"P"});
        t.link(a, b, "OLD");
        // A clist of links only, as CREATE between matched nodes builds it.
        clist *c = clistCreate();
        cLink *ab = cLinkCreate(sdsnew("NEW"), nullptr, CLIST_ANY_ID);
        cLink *ba = cLinkCreate(sdsnew("NEW"), nullptr, CLIST_ANY_ID);
        // The link is hooked into the chains of a and b here, although both nodes belong to the
        // database and not to c. The later join therefore has to move the link entries and number
        // them, without touching the nodes' chains or degrees again.
        clistAddLink(c, a, b, ab);
        clistAddLink(c, b, a, ba);
        graphDbJoinClist(t.db, c);
        clistRelease(c);
        EXPECT_EQ(ab->id, 1u);
        EXPECT_EQ(ba->id, 2u);
        EXPECT_EQ(t.str(t.db->cl->llist), "l0 l1 l2");
        EXPECT_EQ(t.str(t.db->cl->nlist), "n0 n1") << "no node was added";
        // One OLD and one NEW link leave a. A value of 3 would mean that the join counted a link
        // which clistAddLink had already counted.
        EXPECT_EQ(a->outdeg, 2u);
        // Both links came with their own "NEW" string, so equal pointers show that one was
        // replaced by the other. Together with "OLD" that leaves two types in the dictionary.
        EXPECT_EQ(ab->type, ba->type);
        EXPECT_EQ(listLength(t.db->types), 2u);
        // All three links have b at one end, so deleting b with force empties the link list and
        // brings both degrees of a back to zero.
        EXPECT_EQ(clistDeleteNode(t.db, b, 1), 1);
        EXPECT_EQ(a->outdeg + a->indeg, 0u);
        EXPECT_EQ(listLength(t.db->cl->llist), 0u);
    }
    memory.expectBalanced();
}

TEST(GraphDb, JoinInternsEveryName) {
    korvetest::MemoryBaseline memory;
    {
        TestDb t;
        clist *c = clistCreate();
        // Every name is a separate fresh string, even where the text repeats, as with "Person" and
        // "name". After the join the pointers must coincide, and the balance at the end shows that
        // the spare copies were released.
        cNode *p1 = cNodeCreate(makeLabels({"Person"}), makeProps({{"name", std::string("Ann")}}), CLIST_ANY_ID);
        cNode *p2 = cNodeCreate(makeLabels({"Person", "Admin"}), makeProps({{"name", std::string("Bob")}}),
                                CLIST_ANY_ID);
        list *k1 = makeProps({{"since", 1}}), *k2 = makeProps({{"since", 2}});
        clistAddNode(c, p1);
        clistAddNode(c, p2);
        clistAddLink(c, p1, p2, cLinkCreate(sdsnew("KNOWS"), k1, CLIST_ANY_ID));
        clistAddLink(c, p2, p1, cLinkCreate(sdsnew("KNOWS"), k2, CLIST_ANY_ID));
        graphDbJoinClist(t.db, c);
        clistRelease(c);

        ASSERT_EQ(listLength(t.db->labels), 2u);
        ASSERT_EQ(listLength(t.db->lmLists), 2u);
        EXPECT_EQ(listLength(t.db->types), 1u);
        EXPECT_EQ(listLength(t.db->keyNames), 2u);
        // Taken from the dictionary so that the checks below can compare pointers. The labels list
        // and lmLists run in the same order, which is why the first entry of each belongs to
        // "Person".
        sds person = static_cast<sds>(listNodeValue(listFirst(t.db->labels)));
        EXPECT_STREQ(person, "Person");
        EXPECT_EQ(listNodeValue(listFirst(p1->labels)), person);
        EXPECT_EQ(listNodeValue(listFirst(p2->labels)), person);
        auto *personIndex = static_cast<lmList *>(listNodeValue(listFirst(t.db->lmLists)));
        EXPECT_EQ(personIndex->label, person) << "label index in dictionary order";
        ASSERT_EQ(listLength(personIndex->nlist), 2u);
        EXPECT_EQ(listNodeValue(listFirst(personIndex->nlist)), p1);
        EXPECT_EQ(listLength(indexedNodes(t.db, "Admin")), 1u);
        EXPECT_EQ(p1->folink->type, p2->folink->type);
        EXPECT_EQ(p1->folink->type, listNodeValue(listFirst(t.db->types)));
        sds key1 = static_cast<pkv *>(listNodeValue(listFirst(p1->folink->kvls)))->key;
        sds key2 = static_cast<pkv *>(listNodeValue(listFirst(p2->folink->kvls)))->key;
        EXPECT_EQ(key1, key2);
        EXPECT_TRUE(inList(t.db->keyNames, key1));

        // Elements that already carry the dictionary's strings keep them.
        clist *c2 = clistCreate();
        cNode *q1 = cNodeCreate(listCreate(), nullptr, CLIST_ANY_ID);
        cNode *q2 = cNodeCreate(listCreate(), nullptr, CLIST_ANY_ID);
        // The node is given the dictionary's own string, not a copy. If the join released it as a
        // spare duplicate, the dictionary, the index and the earlier nodes would be left with a
        // dangling pointer; the text is therefore read again after the join.
        cNodeSetLabel(q1, person);
        cNodeSetLabel(q2, person);
        clistAddNode(c2, q1);
        clistAddNode(c2, q2);
        graphDbJoinClist(t.db, c2);
        clistRelease(c2);
        EXPECT_EQ(listNodeValue(listFirst(q1->labels)), person);
        EXPECT_EQ(listNodeValue(listFirst(q2->labels)), person);
        EXPECT_STREQ(person, "Person");
        // p1 and p2 from the first join plus q1 and q2 from the second make four. An index that
        // failed to recognise the label would have stayed at two.
        EXPECT_EQ(listLength(personIndex->nlist), 4u);
    }
    memory.expectBalanced();
}

TEST(GraphDb, InterningTakesTheCallersString) {
    korvetest::MemoryBaseline memory;
    {
        TestDb t;
        sds first = sdsnew("L");
        EXPECT_EQ(graphDbUniLabel(t.db, first), first) << "a new name is kept by the dictionary";
        // Measured after the first "L" was stored, so that the only allocation in between is the
        // second string. Getting back to this figure means that interning released the string and
        // allocated nothing for the dictionary.
        size_t before = zmalloc_used_memory();
        sds again = sdsnew("L");
        EXPECT_EQ(graphDbUniLabel(t.db, again), first);
        EXPECT_EQ(zmalloc_used_memory(), before) << "an equal name is released";
        // Passing the stored string itself is the case where releasing an equal name would destroy
        // the dictionary's entry, so identity has to be noticed before anything is freed.
        EXPECT_EQ(graphDbUniLabel(t.db, first), first) << "the dictionary's own string stays";
        EXPECT_EQ(listLength(t.db->labels), 1u);
        EXPECT_EQ(listLength(t.db->lmLists), 1u);
        EXPECT_EQ(graphDbUniType(t.db, nullptr), nullptr);
        EXPECT_EQ(graphDbUniLabel(t.db, nullptr), nullptr);
        sds type = graphDbUniType(t.db, sdsnew("T"));
        EXPECT_EQ(graphDbUniType(t.db, sdsnew("T")), type);
        EXPECT_EQ(listLength(t.db->lmLists), 1u) << "types add no label index entry";
        sds key = graphDbUniKeyName(t.db, sdsnew("k"));
        list *props = makeProps({{"k", 1}, {"other", 2}});
        // The filter rewrites the keys inside the records. "k" is already known, so its copy gives
        // way to the stored string, while "other" is new and is added, which makes two key names.
        kvlsKeyFilter(t.db, props);
        EXPECT_EQ(static_cast<pkv *>(listNodeValue(listFirst(props)))->key, key);
        EXPECT_EQ(listLength(t.db->keyNames), 2u);
        // Releases the records but not their keys, which belong to the dictionary after the filter
        // and are freed with the database.
        listRelease(props);
        kvlsKeyFilter(t.db, nullptr);
    }
    memory.expectBalanced();
}

// The filter is all or nothing: it returns 0 with the names interned, or 1 with the pattern and
// the dictionaries as they were. In the "unknown type" case the label "Person" is known, yet it
// must stay the pattern's own string because "HATES" is not.
TEST(GraphDb, PatternFilterChangesNothingForUnknownNames) {
    struct Case {
        const char *name;
        const char *label;
        const char *type;
        const char *nodeKey;
        const char *linkKey;
        int expected;
    };
    // Labels, types and key names are separate dictionaries, so "KNOWS" as a label is unknown
    // although the stored link has that type. A pattern without names has nothing that could be
    // unknown and gives 0.
    const Case cases[] = {
        {"all known", "Person", "KNOWS", "name", "since", 0},
        {"no names", nullptr, nullptr, nullptr, nullptr, 0},
        {"unknown label", "Robot", "KNOWS", "name", nullptr, 1},
        {"unknown type", "Person", "HATES", nullptr, nullptr, 1},
        {"unknown node key", "Person", nullptr, "color", nullptr, 1},
        {"unknown link key", nullptr, "KNOWS", nullptr, "weight", 1},
        {"label known only as a type", "KNOWS", nullptr, nullptr, nullptr, 1},
    };
    for (const auto &c : cases) {
        korvetest::MemoryBaseline memory;
        {
            TestDb t;
            cNode *a = t.node({"Person"}, {{"name", std::string("Ann")}});
            t.link(a, a, "KNOWS", {{"since", 1}});
            // Sizes before the filter runs. Unlike a join, the filter must never add a name, so
            // the same four figures are expected afterwards in the successful cases too.
            size_t lengths[] = {listLength(t.db->labels), listLength(t.db->lmLists), listLength(t.db->types),
                                listLength(t.db->keyNames)};
            Pattern p;
            cNode *pa = c.label ? p.node({c.label}) : p.node();
            if (c.nodeKey) pa->kvls = makeProps({{c.nodeKey, std::string("Ann")}});
            cNode *pb = p.node();
            cLink *pl = p.link(pa, pb, c.type);
            if (c.linkKey) pl->kvls = makeProps({{c.linkKey, 1}});
            // Remembered before filtering, because a successful filter replaces this pointer with
            // the dictionary's string. After a refusal the node must still hold exactly this one.
            sds ownLabel = c.label ? static_cast<sds>(listNodeValue(listFirst(pa->labels))) : nullptr;

            EXPECT_EQ(p.filter(t.db), c.expected) << c.name;
            size_t after[] = {listLength(t.db->labels), listLength(t.db->lmLists), listLength(t.db->types),
                              listLength(t.db->keyNames)};
            for (int i = 0; i < 4; i++) EXPECT_EQ(after[i], lengths[i]) << c.name;
            if (c.expected == 0) {
                if (c.label) EXPECT_TRUE(inList(t.db->labels, listNodeValue(listFirst(pa->labels)))) << c.name;
                if (c.type) EXPECT_TRUE(inList(t.db->types, pl->type)) << c.name;
                if (c.nodeKey)
                    EXPECT_TRUE(inList(t.db->keyNames, static_cast<pkv *>(listNodeValue(listFirst(pa->kvls)))->key));
            } else if (ownLabel) {
                EXPECT_EQ(listNodeValue(listFirst(pa->labels)), ownLabel) << c.name << ": pattern keeps its strings";
            }
        }
        memory.expectBalanced();
    }
    TestDb t;
    EXPECT_EQ(ptnLbTpKnFilter(t.db, nullptr), 0);
}

TEST(GraphDb, SmallestLabelListIsChosen) {
    TestDb t;
    for (int i = 0; i < 3; i++) t.node({"A"});
    t.node({"B"});
    cNode *ab = t.node({"A", "B"});
    // These lists stay valid while nodes are added, so one pair of pointers serves for the rest of
    // the test. At this point A holds three single nodes and ab, making 4, and B holds one and ab,
    // making 2.
    list *a = indexedNodes(t.db, "A"), *b = indexedNodes(t.db, "B");
    ASSERT_EQ(listLength(a), 4u);
    ASSERT_EQ(listLength(b), 2u);
    EXPECT_EQ(graphDbGetLmLists(t.db->lmLists, ab), b);
    t.node({"B"});
    t.node({"B"});
    // Two more B nodes bring B to 4, level with A. On a tie the order of the node's own labels
    // decides, and ab names A first.
    EXPECT_EQ(graphDbGetLmLists(t.db->lmLists, ab), a) << "equal lengths: the node's earlier label";
    // Now both lists hold 5. The same tie gives B for ba and A for ab, so the choice follows the
    // node asked about and not the order of the index.
    cNode *ba = t.node({"B", "A"});
    EXPECT_EQ(graphDbGetLmLists(t.db->lmLists, ba), b);
    EXPECT_EQ(graphDbGetLmLists(t.db->lmLists, ab), a);
    // A grows to 6 against 5 for B, so the shorter list wins again for both nodes, whatever their
    // label order.
    t.node({"A"});
    EXPECT_EQ(graphDbGetLmLists(t.db->lmLists, ba), b);
    EXPECT_EQ(graphDbGetLmLists(t.db->lmLists, ab), b);
    EXPECT_EQ(graphDbGetLmLists(t.db->lmLists, t.node()), nullptr);
    // Labels that are not the dictionary's strings are not indexed.
    cNode *foreign = cNodeCreate(makeLabels({"A"}), nullptr, CLIST_ANY_ID);
    // The label text equals "A" but the string is another one, and the index is searched by
    // pointer. Names therefore have to be interned before this lookup can be of use.
    EXPECT_EQ(graphDbGetLmLists(t.db->lmLists, foreign), nullptr);
    // The node never joined a database, so it still owns its label string and needs the deep
    // release.
    cNodeDeepFree(foreign);
}

TEST(GraphDb, LabelIndexAddAndRemove) {
    TestDb t;
    cNode *twice = t.node({"A"});
    // Puts the same dictionary string on the node a second time without telling the index, which
    // still has one entry for it from the join.
    cNodeSetLabel(twice, static_cast<sds>(listNodeValue(listFirst(twice->labels))));
    graphDbAddNodeToLmLists(t.db->lmLists, twice);
    list *a = indexedNodes(t.db, "A");
    EXPECT_EQ(listLength(a), 3u) << "once at the join, twice more for the doubled label";
    // Removal takes out one entry per label occurrence: three entries less two leaves one. It
    // mirrors the addition above, which added two.
    graphDbRemoveNodeFromLmLists(t.db->lmLists, twice);
    EXPECT_EQ(listLength(a), 1u);
    cNode *other = t.node({"A"});
    graphDbRemoveNodeFromLmLists(t.db->lmLists, other);
    EXPECT_EQ(listLength(a), 1u);
    EXPECT_EQ(listNodeValue(listFirst(a)), twice);
    graphDbAddNodeToLmLists(t.db->lmLists, other);
    // The doubled label must go before the node is deleted, as the index
    // holds it once per label occurrence.
    cNodeRemoveLabel(twice, "A");
    // With one label and one index entry left, the removal done by the deletion clears the node
    // from the index. An entry left behind would point at a released node.
    EXPECT_EQ(clistDeleteNode(t.db, twice, 0), 1);
    EXPECT_FALSE(inList(a, twice));
}

TEST(GraphDb, NodeByLabelAndStringKey) {
    TestDb t;
    t.node({"City"}, {{"name", std::string("Oslo")}});
    // The wanted property comes second on purpose, so that a lookup which looked no further than a
    // node's first property would miss it. The "Town" node with the same name must not be returned
    // in its place.
    cNode *bergen = t.node({"City"}, {{"code", 5}, {"name", std::string("Bergen")}});
    cNode *num = t.node({"City"}, {{"name", 7}});
    t.node({"Town"}, {{"name", std::string("Bergen")}});
    struct Case {
        const char *label, *key, *value;
        cNode *expected;
    };
    const Case cases[] = {
        {"City", "name", "Bergen", bergen},
        {"City", "name", "7", nullptr},  // the int 7 never matches text
        {"City", "code", "5", nullptr},
        {"City", "name", "bergen", nullptr},
        {"Village", "name", "Oslo", nullptr},
        {"City", "none", "Oslo", nullptr},
        {nullptr, "name", "Oslo", nullptr},
        {"City", nullptr, "Oslo", nullptr},
        {"City", "name", nullptr, nullptr},
    };
    // Streaming a null character pointer is undefined, and three of the cases contain one, so the
    // failure message prints a dash for it.
    auto text = [](const char *s) { return s ? s : "-"; };
    for (const auto &c : cases)
        EXPECT_EQ(graphDbGetNodeByLbKey(t.db, c.label, c.key, c.value), c.expected)
            << text(c.label) << " " << text(c.key) << " " << text(c.value);
    EXPECT_EQ(static_cast<pkv *>(listNodeValue(listFirst(num->kvls)))->type, VO_INT)
        << "the case for 7 meets an int property";
}

TEST(GraphDb, DeleteNodeWithLinks) {
    korvetest::MemoryBaseline memory;
    {
        TestDb t;
        cNode *a = t.node({"P"}), *b = t.node({"P"}), *c = t.node();
        cLink *ab = t.link(a, b, "T");
        t.link(c, b, "T");

        // Refused without force: nothing changes.
        EXPECT_EQ(clistDeleteNode(t.db, a, 0), CLIST_HAS_LINK_ERR);
        EXPECT_TRUE(inList(indexedNodes(t.db, "P"), a));
        EXPECT_TRUE(inList(t.db->cl->nlist, a));
        EXPECT_EQ(graphDbGetNodeById(t.db, a->id), a);
        EXPECT_EQ(a->folink, ab);
        EXPECT_EQ(listLength(t.db->cl->llist), 2u);

        // Forced: the link goes, the other end loses a degree.
        EXPECT_EQ(clistDeleteNode(t.db, a, 1), 1);
        EXPECT_FALSE(inList(t.db->cl->llist, ab));
        EXPECT_EQ(listLength(t.db->cl->llist), 1u);
        EXPECT_EQ(b->indeg, 1u);
        EXPECT_EQ(t.str(t.db->cl->nlist), "n1 n2");
        EXPECT_EQ(t.str(indexedNodes(t.db, "P")), "n1");
        EXPECT_EQ(graphDbGetNodeById(t.db, 0), nullptr);

        // A node with a self-loop and links both ways.
        cNode *d = t.node();
        // A self-loop hangs in both the outgoing and the incoming chain of d, so a deletion that
        // walked the two chains independently would release it twice. Two loops around links in
        // both directions cover the first, middle and last places of a chain.
        t.link(d, d);
        t.link(d, b);
        t.link(b, d);
        t.link(d, d);
        EXPECT_EQ(clistDeleteNode(t.db, d, 1), 1);
        // Back to the state before d existed: the link from c is the one left, so b has one
        // incoming link and none going out.
        EXPECT_EQ(b->indeg, 1u);
        EXPECT_EQ(b->outdeg, 0u);
        EXPECT_EQ(listLength(t.db->cl->llist), 1u);

        // Nodes the database does not hold.
        TestDb other;
        cNode *foreign = other.node();
        EXPECT_EQ(clistDeleteNode(t.db, foreign, 1), 0);
        cNode *pattern = cNodeCreate(listCreate(), nullptr, 1);  // same id as b
        // Looking up id 1 yields b, not this node, so deletion must compare the node itself before
        // removing anything. The next check confirms that b is still there.
        EXPECT_EQ(clistDeleteNode(t.db, pattern, 1), 0);
        EXPECT_EQ(graphDbGetNodeById(t.db, 1), b);
        cNodeFree(pattern);
        EXPECT_EQ(clistDeleteNode(t.db, nullptr, 1), 0);
    }
    memory.expectBalanced();
}

// Every skip index entry must lead to a live node-list entry.
void expectSkipIndexValid(graphDb *db) {
    // The sets hold addresses of list entries, not of graph nodes. Each level is checked against
    // the set collected from the level below before it is followed, so a stale pointer is reported
    // without being dereferenced.
    std::unordered_set<const void *> entries, seg1, seg2;
    for (listNode *ln = listFirst(db->cl->nlist); ln; ln = listNextNode(ln)) entries.insert(ln);
    for (listNode *s = listFirst(db->nlistSeg1); s; s = listNextNode(s)) {
        // ASSERT leaves this helper alone, not the calling test, but that is enough to keep the
        // next line from reading through a bad pointer.
        ASSERT_TRUE(entries.count(listNodeValue(s)));
        EXPECT_EQ(static_cast<cNode *>(listNodeValue(static_cast<listNode *>(listNodeValue(s))))->id % 1000, 0u);
        seg1.insert(s);
    }
    for (listNode *s = listFirst(db->nlistSeg2); s; s = listNextNode(s)) {
        ASSERT_TRUE(seg1.count(listNodeValue(s)));
        seg2.insert(s);
    }
    for (listNode *s = listFirst(db->nlistSeg3); s; s = listNextNode(s)) ASSERT_TRUE(seg2.count(listNodeValue(s)));
}

TEST(GraphDbIndex, LookupByIdWithGaps) {
    korvetest::MemoryBaseline memory;
    {
        TestDb t;
        t.nodesN(2500);
        cNode *n5 = t.nodes[5], *n2400 = t.nodes[2400];
        t.link(n5, n2400, "T");
        EXPECT_EQ(listLength(t.db->nlistSeg1), 3u) << "ids 0, 1000, 2000";
        // Covers the three recorded ids 0, 1000 and 2000, neighbours on either side of a recorded
        // id, and the very last node. Nodes 5 and 2400 are left out because they have a link and
        // deletion without force would refuse them.
        std::set<uint64_t> deleted = {0, 1, 999, 1000, 1001, 2000, 2499};
        for (uint64_t id : deleted) ASSERT_EQ(clistDeleteNode(t.db, t.nodes[id], 0), 1);
        expectSkipIndexValid(t.db);
        EXPECT_EQ(listLength(t.db->nlistSeg1), 0u);
        // Runs a little past the last id handed out, 2499, so that misses beyond the end are
        // tested along with the gaps.
        for (uint64_t id = 0; id < 2505; id++) {
            cNode *found = graphDbGetNodeById(t.db, id);
            if (id >= 2500 || deleted.count(id)) {
                EXPECT_EQ(found, nullptr) << id;
            } else {
                ASSERT_NE(found, nullptr) << id;
                EXPECT_EQ(found->id, id);
            }
        }
        EXPECT_EQ(graphDbGetNodeById(t.db, 5)->folink->tnode, graphDbGetNodeById(t.db, 2400));
        // The placeholder for an unassigned id must not match a stored node.
        EXPECT_EQ(graphDbGetNodeById(t.db, CLIST_ANY_ID), nullptr);
    }
    memory.expectBalanced();
}

TEST(GraphDbIndex, LookupOfLoadedNodesWithLargeIds) {
    TestDb t;
    // The ids sit just below, at and just above multiples of a thousand, a million and a thousand
    // million. The last exceeds 2147483647, the largest signed 32-bit value, and would be damaged
    // by a narrowing conversion to int.
    const uint64_t ids[] = {3, 999, 1000, 1001, 999999, 1000000, 1000001, 1000000000, 1000000001, 4000000000ULL};
    for (uint64_t id : ids) {
        cNode *n = loadNode(t.db, id);
        // Lookups alternate with appends here, so whatever the first lookup built must take in
        // nodes appended afterwards. The second loop repeats the lookups once the list is
        // complete.
        EXPECT_EQ(graphDbGetNodeById(t.db, id), n) << "found right after being appended: " << id;
    }
    for (uint64_t id : ids) {
        cNode *n = graphDbGetNodeById(t.db, id);
        ASSERT_NE(n, nullptr) << id;
        EXPECT_EQ(n->id, id);
    }
    for (uint64_t id : {0ULL, 2ULL, 998ULL, 1002ULL, 1000002ULL, 999999999ULL}) EXPECT_EQ(graphDbGetNodeById(t.db, id), nullptr);
    // Four of the ids are multiples of 1000: 1000, 1000000, 1000000000 and 4000000000.
    EXPECT_EQ(listLength(t.db->nlistSeg1), 4u);
    // This node has an entry in the skip index. Its entry must go with it, while 1000001, the node
    // right behind it in the list, must stay reachable.
    EXPECT_EQ(clistDeleteNode(t.db, graphDbGetNodeById(t.db, 1000000), 0), 1);
    EXPECT_EQ(graphDbGetNodeById(t.db, 1000000), nullptr);
    EXPECT_EQ(graphDbGetNodeById(t.db, 1000001)->id, 1000001u);
    expectSkipIndexValid(t.db);
    // New nodes continue after the largest loaded id.
    EXPECT_EQ(t.node()->id, 4000000001ULL);
}

TEST(GraphDbIndex, DuplicateIdsStayFindable) {
    TestDb t;
    cNode *a = loadNode(t.db, 7);
    cNode *b = loadNode(t.db, 7);
    EXPECT_EQ(graphDbGetNodeById(t.db, 7), a) << "the first node with the id";
    // The id lookup answers a for 7, so deletion cannot rely on that answer alone to locate b.
    EXPECT_EQ(clistDeleteNode(t.db, b, 0), 1) << "a node behind a duplicate id is still found for deletion";
    EXPECT_EQ(graphDbGetNodeById(t.db, 7), a);
    cNode *c = loadNode(t.db, 7);
    // Once the first holder of the id is gone, the answer has to pass to the next one in list
    // order, which is c.
    EXPECT_EQ(clistDeleteNode(t.db, a, 0), 1);
    EXPECT_EQ(graphDbGetNodeById(t.db, 7), c);
}

std::vector<size_t> skipLevelLengths(graphDb *db) {
    return {listLength(db->nlistSeg1), listLength(db->nlistSeg2), listLength(db->nlistSeg3)};
}

// Loads nodes 0, 1000, 2000, ... (each recorded on level 1), deletes the
// node that the first entry of an upper level leads to, and loads one more
// recorded node: the levels must drop the entries that led to the deleted
// node and fill up again as before.
TEST(GraphDbIndex, SkipIndexLevelsNeverPointAtReleasedNodes) {
    // An upper entry appears for every thousand entries below it, and leads to the last of them.
    // With 2000 recorded nodes the first entry of level 2 leads to the 1000th node, id 999 * 1000
    // = 999000. With a million, level 3 leads to the last node, id 999999000.
    struct Case {
        uint64_t recorded;  // nodes loaded
        int level;          // level (2 or 3) whose first entry is followed down
        std::vector<size_t> lengths, afterDelete;
        uint64_t deletedId, keptId;
    };
    const Case cases[] = {
        {2000, 2, {2000, 2, 0}, {1999, 1, 0}, 999000, 1000000},
        {1000000, 3, {1000000, 1000, 1}, {999999, 999, 0}, 999999000, 999998000},
    };
    for (const auto &c : cases) {
        TestDb t;
        // Each id is a multiple of 1000, so each node is recorded and level 1 grows as long as the
        // node list.
        for (uint64_t i = 0; i < c.recorded; i++) loadNode(t.db, i * 1000);
        ASSERT_EQ(skipLevelLengths(t.db), c.lengths) << c.level;
        // Each upper entry holds the entry of the level below it.
        list *top = c.level == 2 ? t.db->nlistSeg2 : t.db->nlistSeg3;
        auto *entry = static_cast<listNode *>(listNodeValue(listFirst(top)));
        // The value just read is already one level down. For level 2 it is a level 1 entry and the
        // loop does not run; for level 3 one more step goes from the level 2 entry to the level 1
        // entry.
        for (int l = c.level; l > 2; l--) entry = static_cast<listNode *>(listNodeValue(entry));
        auto *recorded = static_cast<cNode *>(listNodeValue(static_cast<listNode *>(listNodeValue(entry))));
        EXPECT_EQ(recorded->id, c.deletedId);

        EXPECT_EQ(clistDeleteNode(t.db, recorded, 0), 1);
        // One entry is lost on each level that led to the node. 1999 entries fill one whole block
        // of a thousand, so level 2 drops from 2 to 1; 999999 entries fill 999 blocks, too few for
        // a level 3 entry.
        EXPECT_EQ(skipLevelLengths(t.db), c.afterDelete) << c.level;
        expectSkipIndexValid(t.db);
        EXPECT_EQ(graphDbGetNodeById(t.db, c.deletedId), nullptr);
        EXPECT_EQ(graphDbGetNodeById(t.db, c.keptId)->id, c.keptId);

        loadNode(t.db, c.recorded * 1000);
        EXPECT_EQ(skipLevelLengths(t.db), c.lengths) << c.level << ": one more recorded node completes the block";
        expectSkipIndexValid(t.db);
    }
}

TEST(GraphDb, CreateJoinDeleteFreeCycles) {
    korvetest::MemoryBaseline memory;
    for (int round = 0; round < 3; round++) {
        TestDb t;
        // The database takes this string over, and the balance at the end shows whether its
        // release frees it too.
        t.db->remarks = sdsnew("remarks");
        std::vector<cNode *> ns;
        for (int i = 0; i < 50; i++)
            ns.push_back(t.node({i % 2 ? "Odd" : "Even", "N"}, {{"i", i}, {"name", std::string("x")}}));
        // 7 and 50 share no factor, so each node gets exactly one link out and one in. Some are
        // self-loops: in round 0, node 0 links to itself, as does node 25 because 175 % 50 is 25.
        for (int i = 0; i < 50; i++) t.link(ns[i], ns[(i * 7 + round) % 50], i % 3 ? "A" : "B", {{"w", i}});
        for (int i = 0; i < 50; i += 3) ASSERT_EQ(clistDeleteNode(t.db, ns[i], 1), 1);
        expectSkipIndexValid(t.db);
        // The forced deletions must have taken their links along. A link that kept a deleted end
        // would fail here, since that node is no longer in the list.
        for (listNode *ln = listFirst(t.db->cl->llist); ln; ln = listNextNode(ln)) {
            auto *l = static_cast<cLink *>(listNodeValue(ln));
            EXPECT_TRUE(inList(t.db->cl->nlist, l->hnode) && inList(t.db->cl->nlist, l->tnode));
        }
    }
    memory.expectBalanced();
}

}  // namespace

namespace {

// Large enough for a release on several threads: nodes with and without
// properties and labels, links with and without a property list, some
// deleted first.
void fillLarge(TestDb &t, int nodes, int linksPerNode) {
    for (int i = 0; i < nodes; i++) {
        if (i % 3 == 0)
            t.node({"A"}, {{"i", i}, {"s", std::string("text")}});
        else if (i % 3 == 1)
            t.node({"B", "A"});
        else
            t.node();
    }
    // With linksPerNode at 0 this loop adds nothing, which gives the nodes-only database. Even
    // links bypass TestDb::link, so their type is interned and their id taken from maxlid by hand.
    for (int i = 0; i < nodes * linksPerNode; i++) {
        cNode *from = t.nodes[static_cast<size_t>(i % nodes)];
        cNode *to = t.nodes[static_cast<size_t>((i * 7 + 3) % nodes)];
        if (i % 2)
            t.link(from, to, "R", {{"w", i}});
        else
            // As the loader gives a link without properties: no list.
            clistAddLink(t.db->cl, from, to, cLinkCreate(graphDbUniType(t.db, sdsnew("S")), nullptr, t.db->maxlid++));
    }
    // Leaves holes across the whole list, 722 of them for 70000 nodes. Force is needed because the
    // nodes may have links.
    for (int i = 0; i < nodes; i += 97) ASSERT_EQ(clistDeleteNode(t.db, t.nodes[static_cast<size_t>(i)], 1), 1);
}

}  // namespace

// A database's release runs on several threads once it is large; it frees
// every block exactly once (the sanitizers see any other outcome) whatever
// the database holds, links or nodes only.
TEST(GraphDb, LargeDatabasesAreReleasedWhole) {
    korvetest::MemoryBaseline memory;
    for (int linksPerNode : {0, 3}) {
        TestDb t;
        fillLarge(t, 70000, linksPerNode);
        // Without links, 70000 nodes less 722 deleted leave 69278, so the nodes-only case passes
        // the mark by itself.
        EXPECT_GT(listLength(t.db->cl->nlist) + listLength(t.db->cl->llist), 65536u);
    }
    memory.expectBalanced();
}
