// Nodes, links and connected lists: chain order and maintenance, release,
// copies, matching predicates and text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/status.h"
#include "foundation/zmalloc.h"
#include "graph/clist.h"
#include "graph_fixture.h"
#include "test_support.h"

namespace {

using graphtest::makeLabels;
using graphtest::makeProps;

// Exercises the graph records on small hand-built clists and compares the link ids read by walking
// a node's two chains. Each link is threaded into its head node's outgoing chain through hlink and
// its tail node's incoming chain through tlink, so the structural tests check both ends, the
// degrees and the length of the link list. Where memory is checked, the baseline is taken before
// anything is built and compared after the inner scope closes, because the fixture's destructor
// must have run by then. Whether names are shared or owned decides if a test needs the shallow or
// the deep release.
std::vector<uint64_t> outChain(const cNode *n) {
    std::vector<uint64_t> ids;
    for (cLink *l = n->folink; l; l = l->hlink) ids.push_back(l->id);
    return ids;
}

// Follows tlink where outChain follows hlink. With a separate next pointer for each direction, one
// self-loop can stand in both chains of the same node. A node without incoming links gives an
// empty vector.
std::vector<uint64_t> inChain(const cNode *n) {
    std::vector<uint64_t> ids;
    for (cLink *l = n->filink; l; l = l->tlink) ids.push_back(l->id);
    return ids;
}

using Ids = std::vector<uint64_t>;

// A stand-alone clist of unlabelled nodes 0..n-1.
struct Graph {
    // Initialised before the constructor body runs, which adds nodes to it. It owns the nodes and
    // links, but not the label and type strings that tests attach.
    clist *cl = clistCreate();
    // Borrowed pointers into cl. The index equals the id the node was created with, so n[2] starts
    // out with id 2.
    std::vector<cNode *> n;
    explicit Graph(int nodes) {
        for (int i = 0; i < nodes; i++) {
            n.push_back(cNodeCreate(listCreate(), nullptr, static_cast<uint64_t>(i)));
            clistAddNode(cl, n.back());
        }
    }
    ~Graph() { clistRelease(cl); }
    // Ownership of the new link passes to cl once it is added; the returned pointer stays usable
    // until the link is deleted or the graph released. The type string is borrowed, so the caller
    // frees it.
    cLink *link(int from, int to, uint64_t id, sds type = nullptr) {
        cLink *l = cLinkCreate(type, nullptr, id);
        EXPECT_EQ(clistAddLink(cl, n[from], n[to], l), 1);
        return l;
    }
};

TEST(Clist, ChainsListNewestFirst) {
    Graph g(2);
    g.link(0, 1, 1);
    g.link(0, 1, 2);
    g.link(0, 1, 3);
    // Each added link becomes the head of both chains, so adding 1, 2, 3 reads back as 3, 2, 1
    // from either end.
    EXPECT_EQ(outChain(g.n[0]), (Ids{3, 2, 1}));
    EXPECT_EQ(inChain(g.n[1]), (Ids{3, 2, 1}));
    EXPECT_EQ(g.n[0]->outdeg, 3u);
    EXPECT_EQ(g.n[1]->indeg, 3u);
    EXPECT_EQ(g.n[0]->indeg, 0u);
    EXPECT_EQ(g.n[1]->outdeg, 0u);
    EXPECT_EQ(listLength(g.cl->llist), 3u);
    EXPECT_EQ(clistGetNodeById(g.cl, 1), g.n[1]);
    EXPECT_EQ(clistGetNodeById(g.cl, 7), nullptr);
}

TEST(Clist, AddLinkRefusesMissingEndpoint) {
    Graph g(1);
    cLink *l = cLinkCreate(nullptr, nullptr, 9);
    // A refusal must leave no trace: the endpoint that does exist keeps zero degrees and the link
    // list stays empty. The link therefore remains with the test, which can offer it again and
    // must free it itself.
    EXPECT_EQ(clistAddLink(g.cl, g.n[0], nullptr, l), 0);
    EXPECT_EQ(clistAddLink(g.cl, nullptr, g.n[0], l), 0);
    EXPECT_EQ(g.n[0]->outdeg + g.n[0]->indeg, 0u);
    EXPECT_EQ(listLength(g.cl->llist), 0u);
    cLinkFree(l);
}

TEST(Clist, DeletingOneLinkKeepsTheOthersInOrder) {
    struct Case {
        uint64_t deleted;
        Ids remaining;
    };
    // The chains start as 3, 2, 1, so deleting 1 removes the tail, 2 the middle and 3 the head.
    // Both nodes see the same three links, so one expected order serves both chains.
    const Case cases[] = {{1, {3, 2}}, {2, {3, 1}}, {3, {2, 1}}};
    for (const auto &c : cases) {
        korvetest::MemoryBaseline memory;
        {
            Graph g(2);
            std::vector<cLink *> links = {g.link(0, 1, 1), g.link(0, 1, 2), g.link(0, 1, 3)};
            // Link ids start at 1 and vector positions at 0, hence the subtraction.
            EXPECT_EQ(clistDeleteLink(g.cl, links[c.deleted - 1]), 1);
            EXPECT_EQ(outChain(g.n[0]), c.remaining) << "deleted " << c.deleted;
            EXPECT_EQ(inChain(g.n[1]), c.remaining) << "deleted " << c.deleted;
            EXPECT_EQ(g.n[0]->outdeg, 2u);
            EXPECT_EQ(g.n[1]->indeg, 2u);
            EXPECT_EQ(listLength(g.cl->llist), 2u);
        }
        memory.expectBalanced();
    }
}

TEST(Clist, DeleteLinkRefusesForeignLink) {
    Graph g(2), other(2);
    cLink *foreign = other.link(0, 1, 1);
    // Gives g a link between the same positions as the foreign one. The length of 1 checked below
    // then shows that the refusal did not remove this link instead.
    g.link(0, 1, 2);
    EXPECT_EQ(clistDeleteLink(g.cl, foreign), 0);
    EXPECT_EQ(other.n[0]->outdeg, 1u) << "the foreign link is untouched";
    EXPECT_EQ(listLength(g.cl->llist), 1u);
}

TEST(Clist, SelfLoopIsInBothChains) {
    korvetest::MemoryBaseline memory;
    {
        Graph g(2);
        g.link(0, 1, 1);
        cLink *loop = g.link(0, 0, 2);
        g.link(1, 0, 3);
        // The loop has id 2. It is the newest outgoing link of node 0, after 1, but the older of
        // the two incoming ones, before 3. It adds one to each degree, which makes both 2.
        EXPECT_EQ(outChain(g.n[0]), (Ids{2, 1}));
        EXPECT_EQ(inChain(g.n[0]), (Ids{3, 2}));
        EXPECT_EQ(g.n[0]->indeg, 2u);
        EXPECT_EQ(g.n[0]->outdeg, 2u);

        // The loop is the head of one chain and the tail of the other, so a single deletion has to
        // repair two different positions.
        EXPECT_EQ(clistDeleteLink(g.cl, loop), 1);
        EXPECT_EQ(outChain(g.n[0]), (Ids{1}));
        EXPECT_EQ(inChain(g.n[0]), (Ids{3}));
        EXPECT_EQ(g.n[0]->indeg, 1u);
        EXPECT_EQ(g.n[0]->outdeg, 1u);
    }
    {
        // With the loop as the sole link, deletion must clear both chain heads of the same node; a
        // head left behind would point at a released link.
        Graph g(1);
        cLink *loop = g.link(0, 0, 1);
        EXPECT_EQ(g.n[0]->folink, loop);
        EXPECT_EQ(g.n[0]->filink, loop);
        EXPECT_EQ(clistDeleteLink(g.cl, loop), 1);
        EXPECT_EQ(g.n[0]->folink, nullptr);
        EXPECT_EQ(g.n[0]->filink, nullptr);
        EXPECT_EQ(g.n[0]->indeg + g.n[0]->outdeg, 0u);
    }
    memory.expectBalanced();
}

TEST(Clist, NodeWithLinksIsNotReleased) {
    korvetest::MemoryBaseline memory;
    {
        Graph g(2);
        cLink *l = g.link(0, 1, 1);
        // Node 1 has just an incoming link, so this shows that incoming links block the release as
        // well as outgoing ones.
        EXPECT_EQ(cNodeFree(g.n[1]), CLIST_HAS_LINK_ERR);
        EXPECT_EQ(g.n[1]->indeg, 1u);
        EXPECT_EQ(g.n[1]->filink, l) << "the refused node is still intact";
        EXPECT_EQ(cNodeFree(nullptr), 0);
    }
    // Stand-alone records (links in no link list): force-free releases the
    // links of both chains, a self-loop once.
    cNode *a = cNodeCreate(nullptr, makeProps({}), 1);
    cNode *b = cNodeCreate(nullptr, nullptr, 2);
    clist *scratch = clistCreate();
    // Node a is left out of the scratch list because it is released directly below; a list entry
    // for it would make clistRelease reach it a second time. Adding a link does not require its
    // endpoints to be in the node list.
    clistAddNode(scratch, b);
    clistAddLink(scratch, a, b, cLinkCreate(nullptr, nullptr, 1));
    clistAddLink(scratch, b, a, cLinkCreate(nullptr, nullptr, 2));
    clistAddLink(scratch, a, a, cLinkCreate(nullptr, makeProps({}), 3));
    // Without a free method, listEmpty drops the entries but keeps the link records, which are
    // then reachable through the chains alone. All three touch a, so force-freeing a releases them
    // all.
    listSetFreeMethod(scratch->llist, nullptr);
    listEmpty(scratch->llist);
    cNodeForceFree(a);
    // Links 1 and 2 ran between a and b, one each way. Both must be unhooked from b too, or the
    // later release of b would follow pointers to freed links.
    EXPECT_EQ(b->indeg + b->outdeg, 0u);
    EXPECT_EQ(b->folink, nullptr);
    clistRelease(scratch);  // releases b
    memory.expectBalanced();
}

TEST(Clist, ReleaseFreesEverything) {
    korvetest::MemoryBaseline memory;
    {
        Graph g(4);
        // Links 1 to 3 form a cycle, so none of nodes 0, 1 and 2 is free of links at the start,
        // and cNodeFree refuses a linked node. The self-loop on node 3 and the parallel link 5 add
        // the other awkward shapes.
        g.link(0, 1, 1);
        g.link(1, 2, 2);
        g.link(2, 0, 3);
        g.link(3, 3, 4);
        g.link(0, 1, 5);
    }
    clistRelease(nullptr);
    memory.expectBalanced();
}

// Copies must mirror the source and point only into themselves.
void expectMirror(clist *src, clist *copy) {
    // Equal lengths are required for the paired walks below, which advance b without testing it
    // for null. A failure here returns from this helper, not from the calling test.
    ASSERT_EQ(listLength(src->nlist), listLength(copy->nlist));
    ASSERT_EQ(listLength(src->llist), listLength(copy->llist));
    std::vector<void *> copyElements;
    for (listNode *ln = listFirst(copy->nlist); ln; ln = listNextNode(ln)) copyElements.push_back(listNodeValue(ln));
    for (listNode *ln = listFirst(copy->llist); ln; ln = listNextNode(ln)) copyElements.push_back(listNodeValue(ln));
    // Null is accepted because it ends a chain. Any other pointer must be one of the copy's own
    // records, so a pointer left aimed at the source is caught even when the ids agree.
    auto inCopy = [&](const void *p) {
        return p == nullptr || std::find(copyElements.begin(), copyElements.end(), p) != copyElements.end();
    };
    for (listNode *a = listFirst(src->nlist), *b = listFirst(copy->nlist); a; a = a->next, b = b->next) {
        auto *x = static_cast<cNode *>(listNodeValue(a));
        auto *y = static_cast<cNode *>(listNodeValue(b));
        EXPECT_NE(x, y);
        EXPECT_EQ(x->id, y->id);
        // Compared by id, since the records of source and copy are different objects.
        EXPECT_EQ(outChain(x), outChain(y));
        EXPECT_EQ(inChain(x), inChain(y));
        EXPECT_EQ(x->indeg, y->indeg);
        EXPECT_EQ(x->outdeg, y->outdeg);
        EXPECT_TRUE(inCopy(y->filink) && inCopy(y->folink));
    }
    for (listNode *a = listFirst(src->llist), *b = listFirst(copy->llist); a; a = a->next, b = b->next) {
        auto *x = static_cast<cLink *>(listNodeValue(a));
        auto *y = static_cast<cLink *>(listNodeValue(b));
        EXPECT_EQ(x->id, y->id);
        EXPECT_EQ(x->hnode->id, y->hnode->id);
        EXPECT_EQ(x->tnode->id, y->tnode->id);
        EXPECT_TRUE(inCopy(y->hnode) && inCopy(y->tnode) && inCopy(y->hlink) && inCopy(y->tlink));
    }
}

TEST(ClistCopy, ShallowCopyIsAnIndependentMirror) {
    korvetest::MemoryBaseline memory;
    // These strings are shared by the source and its shallow copy and must outlive both. Neither
    // release frees them, so the test does so once at the end.
    sds person = sdsnew("Person"), knows = sdsnew("KNOWS"), key = sdsnew("age");
    {
        Graph g(3);
        cNodeSetLabel(g.n[0], person);
        list *props = listCreate();
        // Lets the property list release its pkv records along with the node. The key string is
        // not freed with them.
        listSetFreeMethod(props, pkvFreeHook);
        listAddNodeTail(props, pkvCreateInt(key, 30));
        g.n[0]->kvls = props;
        g.link(0, 1, 1, knows);
        g.link(0, 1, 2);
        g.link(1, 2, 3);
        g.link(2, 2, 4);
        clist *copy = clistDup(g.cl);
        expectMirror(g.cl, copy);
        auto *c0 = static_cast<cNode *>(listNodeValue(listFirst(copy->nlist)));
        EXPECT_EQ(listNodeValue(listFirst(c0->labels)), person) << "label strings are shared";
        EXPECT_EQ(static_cast<pkv *>(listNodeValue(listFirst(c0->kvls)))->key, key);
        // The property record itself is duplicated even though its key is shared, so releasing the
        // copy cannot take the source's value with it.
        EXPECT_NE(listNodeValue(listFirst(c0->kvls)), listNodeValue(listFirst(props)));
        EXPECT_EQ(static_cast<cLink *>(listNodeValue(listFirst(copy->llist)))->type, knows);
        clistRelease(copy);
        // The source is intact after the copy is gone.
        EXPECT_EQ(outChain(g.n[0]), (Ids{2, 1}));
        // Node 2 has two incoming links, the one from node 1 and its own loop.
        EXPECT_EQ(g.n[2]->indeg, 2u);
        EXPECT_EQ(static_cast<pkv *>(listNodeValue(listFirst(props)))->value.int_val, 30);
    }
    sdsfree(person);
    sdsfree(knows);
    sdsfree(key);
    memory.expectBalanced();
}

TEST(ClistCopy, DeepCopyOwnsItsNames) {
    korvetest::MemoryBaseline memory;
    {
        graphtest::Pattern p;  // owns its strings, released deeply
        cNode *a = p.node({"A", "B"}, {{"name", std::string("x")}}, true);
        cNode *b = p.node({});
        p.link(a, b, "T", {{"w", 2}}, true);
        // A self-loop without a type makes the deep copy handle a null type string as well.
        p.link(b, b, nullptr);
        clist *copy = clistDeepDup(p.cl);
        expectMirror(p.cl, copy);
        auto *ca = static_cast<cNode *>(listNodeValue(listFirst(copy->nlist)));
        auto *cl = static_cast<cLink *>(listNodeValue(listFirst(copy->llist)));
        // Different pointers with equal text prove that the strings were duplicated, the opposite
        // of what the shallow copy test expects.
        EXPECT_NE(listNodeValue(listFirst(ca->labels)), listNodeValue(listFirst(a->labels)));
        EXPECT_STREQ(static_cast<const char *>(listNodeValue(listFirst(ca->labels))), "A");
        EXPECT_NE(cl->type, static_cast<cLink *>(listNodeValue(listFirst(p.cl->llist)))->type);
        EXPECT_STREQ(cl->type, "T");
        // Deleting a link of the deep copy releases its type string too.
        EXPECT_EQ(clistDeleteLink(copy, cl), 1);
        clistDeepRelease(copy);
    }
    memory.expectBalanced();
}

TEST(ClistCopy, RebuildRelationDropsForeignPointers) {
    korvetest::MemoryBaseline memory;
    {
        Graph g(2), other(1);
        g.link(0, 1, 1);
        // Copies made one by one still point at g's records until translated.
        clist *copy = clistCreate();
        for (cNode *n : g.n) clistAddNode(copy, cNodeDup(n));
        cLink *l = cLinkDup(static_cast<cLink *>(listNodeValue(listFirst(g.cl->llist))));
        // Appended straight to the list because clistAddLink would connect the link to new
        // endpoints, and the test needs its copied pointers left as they are.
        listAddNodeTail(copy->llist, l);
        l->tnode = other.n[0];  // not one of g's records
        rebuildRelation(g.cl, copy);
        auto *c0 = static_cast<cNode *>(listNodeValue(listFirst(copy->nlist)));
        auto *c1 = static_cast<cNode *>(listNodeValue(listLast(copy->nlist)));
        EXPECT_EQ(l->hnode, c0);
        // A pointer with no counterpart in the copy becomes null instead of continuing to lead
        // outside it.
        EXPECT_EQ(l->tnode, nullptr);
        EXPECT_EQ(c0->folink, l);
        EXPECT_EQ(c1->filink, l);
        // Restores the tail node before the release, since c1's incoming chain still begins with
        // this link and the two must agree when it is unhooked.
        l->tnode = c1;
        clistRelease(copy);
    }
    memory.expectBalanced();
}

TEST(ClistMatch, NodePredicate) {
    korvetest::MemoryBaseline memory;
    {
        sds person = sdsnew("Person");
        cNode *stored = cNodeCreate(listCreate(), makeProps({{"name", std::string("Ann")}, {"age", 30}}), 5);
        cNodeSetLabel(stored, person);
        cNodeSetLabel(stored, sdsnew("Employee"));
        struct Case {
            const char *name;
            cNode *pattern;
            int expected;
        };
        // Carries the very same string pointer as the stored node, whereas the patterns built with
        // makeLabels hold strings of their own. Both ways of naming a label have to match.
        cNode *samePointer = cNodeCreate(listCreate(), nullptr, CLIST_ANY_ID);
        cNodeSetLabel(samePointer, person);
        // A pattern matches when everything it states holds for the stored node: all its labels in
        // any order, its id unless that is CLIST_ANY_ID, and all its properties. Numbers compare
        // across types, so 30.0 matches the stored 30 while 30.5 and the string "30" do not.
        const Case cases[] = {
            {"anything", cNodeCreate(listCreate(), nullptr, CLIST_ANY_ID), 1},
            {"label by pointer", samePointer, 1},
            {"label by text", cNodeCreate(makeLabels({"Person"}), nullptr, CLIST_ANY_ID), 1},
            {"both labels", cNodeCreate(makeLabels({"Employee", "Person"}), nullptr, CLIST_ANY_ID), 1},
            {"missing label", cNodeCreate(makeLabels({"Person", "Robot"}), nullptr, CLIST_ANY_ID), 0},
            {"label case", cNodeCreate(makeLabels({"person"}), nullptr, CLIST_ANY_ID), 0},
            {"id equal", cNodeCreate(listCreate(), nullptr, 5), 1},
            {"id differs", cNodeCreate(listCreate(), nullptr, 6), 0},
            {"property", cNodeCreate(listCreate(), makeProps({{"age", 30}}), CLIST_ANY_ID), 1},
            {"property differs", cNodeCreate(listCreate(), makeProps({{"age", 31}}), CLIST_ANY_ID), 0},
            {"integer equals float", cNodeCreate(listCreate(), makeProps({{"age", 30.0}}), CLIST_ANY_ID), 1},
            {"float differs", cNodeCreate(listCreate(), makeProps({{"age", 30.5}}), CLIST_ANY_ID), 0},
            {"number against string", cNodeCreate(listCreate(), makeProps({{"age", std::string("30")}}), CLIST_ANY_ID), 0},
            {"string", cNodeCreate(listCreate(), makeProps({{"name", std::string("Ann")}}), CLIST_ANY_ID), 1},
            {"string differs", cNodeCreate(listCreate(), makeProps({{"name", std::string("Anne")}}), CLIST_ANY_ID), 0},
            {"missing property", cNodeCreate(listCreate(), makeProps({{"height", 3}}), CLIST_ANY_ID), 0},
            {"two properties", cNodeCreate(makeLabels({"Person"}), makeProps({{"age", 30}, {"name", std::string("Ann")}}), CLIST_ANY_ID), 1},
            {"empty property list", cNodeCreate(listCreate(), makeProps({}), CLIST_ANY_ID), 1},
        };
        cNode *bare = cNodeCreate(listCreate(), nullptr, 7);  // a stored node without a property list
        for (const auto &c : cases) {
            EXPECT_EQ(isNodeMatch(stored, c.pattern), c.expected) << c.name;
            // The prepared test answers as isNodeMatch does, here and for a node without properties.
            EXPECT_EQ(NodeTest(c.pattern)(stored), c.expected == 1) << c.name;
            EXPECT_EQ(NodeTest(c.pattern)(bare), isNodeMatch(bare, c.pattern) == 1) << c.name;
        }
        cNodeFree(bare);
        EXPECT_EQ(isNodeMatch(nullptr, cases[0].pattern), 0);
        EXPECT_EQ(isNodeMatch(stored, nullptr), 0);
        EXPECT_FALSE(NodeTest(cases[0].pattern)(nullptr));
        for (const auto &c : cases) {
            // This pattern borrows the person string, which the deep free of the stored node
            // releases below. A deep free here would release it twice.
            if (c.pattern == samePointer) {
                cNodeFree(c.pattern);
                continue;
            }
            cNodeDeepFree(c.pattern);
        }
        cNodeDeepFree(stored);
    }
    memory.expectBalanced();
}

TEST(ClistMatch, LinkPredicate) {
    korvetest::MemoryBaseline memory;
    {
        cLink *stored = cLinkCreate(sdsnew("KNOWS"), makeProps({{"since", 2001}}), 7);
        cLink *untyped = cLinkCreate(nullptr, nullptr, 8);
        struct Case {
            const char *name;
            cLink *pattern;
            int expected;
            // The expected result against a link with neither type nor properties. Of these
            // patterns, just the unconstrained one matches it; the id pattern asks for 7 and this
            // link has 8.
            int againstUntyped;
        };
        const Case cases[] = {
            {"any type", cLinkCreate(nullptr, nullptr, CLIST_ANY_ID), 1, 1},
            {"same type text", cLinkCreate(sdsnew("KNOWS"), nullptr, CLIST_ANY_ID), 1, 0},
            {"other type", cLinkCreate(sdsnew("LIKES"), nullptr, CLIST_ANY_ID), 0, 0},
            {"type prefix", cLinkCreate(sdsnew("KNOW"), nullptr, CLIST_ANY_ID), 0, 0},
            {"id", cLinkCreate(nullptr, nullptr, 7), 1, 0},
            {"property", cLinkCreate(nullptr, makeProps({{"since", 2001}}), CLIST_ANY_ID), 1, 0},
            {"property differs", cLinkCreate(nullptr, makeProps({{"since", 2002}}), CLIST_ANY_ID), 0, 0},
        };
        for (const auto &c : cases) {
            EXPECT_EQ(isLinkMatch(stored, c.pattern), c.expected) << c.name;
            EXPECT_EQ(isLinkMatch(untyped, c.pattern), c.againstUntyped) << c.name << " (untyped link)";
        }
        // A null link pattern matches any link, unlike isNodeMatch, where a null pattern matches
        // nothing.
        EXPECT_EQ(isLinkMatch(stored, nullptr), 1);
        EXPECT_EQ(isLinkMatch(nullptr, cases[0].pattern), 0);
        for (const auto &c : cases) cLinkDeepFree(c.pattern);
        cLinkDeepFree(stored);
        cLinkDeepFree(untyped);
    }
    memory.expectBalanced();
}

TEST(ClistNames, LabelsAndTypes) {
    korvetest::MemoryBaseline memory;
    sds a = sdsnew("A"), b = sdsnew("B");
    // Starts without a label list, so the first cNodeSetLabel has to create one.
    cNode *n = cNodeCreate(nullptr, nullptr, 1);
    EXPECT_EQ(cNodeSetLabel(n, a), 1);
    EXPECT_EQ(cNodeSetLabel(n, a), 1);
    EXPECT_EQ(cNodeSetLabel(n, b), 1);
    EXPECT_EQ(listLength(n->labels), 3u) << "a repeated label is listed twice";
    EXPECT_EQ(cNodeRemoveLabel(n, "A"), 1);
    EXPECT_EQ(listLength(n->labels), 2u) << "only the first equal label goes";
    // Removing an absent label also returns 1, so the result does not tell whether anything was
    // removed; the length does.
    EXPECT_EQ(cNodeRemoveLabel(n, "Z"), 1);
    EXPECT_EQ(listLength(n->labels), 2u);
    EXPECT_STREQ(a, "A") << "a removed label string is not released";

    cLink *l = cLinkCreate(nullptr, nullptr, 1);
    EXPECT_EQ(cLinkSetType(l, a), 1);
    // Naming a different type returns 1 as well but leaves the type in place.
    EXPECT_EQ(cLinkRemoveType(l, "B"), 1);
    EXPECT_EQ(l->type, a);
    EXPECT_EQ(cLinkRemoveType(l, "A"), 1);
    EXPECT_EQ(l->type, nullptr);
    cLinkFree(l);
    cNodeFree(n);
    sdsfree(a);
    sdsfree(b);
    memory.expectBalanced();
}

TEST(ClistText, Renderings) {
    Graph g(3);
    sds person = sdsnew("Person"), employee = sdsnew("Employee"), knows = sdsnew("KNOWS"), age = sdsnew("age");
    cNode *n5 = g.n[1];
    n5->id = 5;
    g.n[2]->id = 6;
    cNodeSetLabel(n5, person);
    cNodeSetLabel(n5, employee);
    n5->kvls = listCreate();
    listAddNodeTail(n5->kvls, pkvCreateInt(age, 30));
    cLink *l7 = g.link(1, 2, 7, knows);
    cLink *l8 = g.link(2, 0, 8);

    // Node text is id, labels, properties; link text is id, head id, tail id, type, properties.
    // Empty fields keep their commas, so a bare node with id 6 gives "6,,". The clist text lists
    // nodes before links and ends each record with a semicolon and a newline.
    struct Case {
        sds text;
        const char *expected;
    } cases[] = {
        {cNodeToString(n5), "5,:Person:Employee,age:30"},
        {cNodeToString(g.n[2]), "6,,"},
        {cLinkToString(l7), "7,5,6,KNOWS,"},
        {cLinkToString(l8), "8,6,0,,"},
        {clistToString(g.cl), "0,,;\n5,:Person:Employee,age:30;\n6,,;\n7,5,6,KNOWS,;\n8,6,0,,;\n"},
    };
    for (auto &c : cases) {
        EXPECT_STREQ(c.text, c.expected);
        sdsfree(c.text);
    }
    // The path borrows its elements from the graph and has no free method, so listRelease drops
    // the entries and leaves the records to g.
    list *path = listCreate();
    listAddNodeTail(path, n5);
    listAddNodeTail(path, l7);
    listAddNodeTail(path, g.n[2]);
    sds p = pathToString(path);
    // Elements are joined without a separator: the first node ends in "age:30" and the link starts
    // with "7,", which together read "age:307,".
    EXPECT_STREQ(p, "5,:Person:Employee,age:307,5,6,KNOWS,6,,");
    sdsfree(p);
    listRelease(path);
    // A null path still yields an allocated empty string, which the caller has to free.
    sds empty = pathToString(nullptr);
    EXPECT_STREQ(empty, "");
    sdsfree(empty);
    sdsfree(person);
    sdsfree(employee);
    sdsfree(knows);
    sdsfree(age);
}

}  // namespace
