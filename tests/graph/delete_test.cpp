// Deletion in the graph store: links and nodes deleted in every order and
// position, through the wrong clist, after a join, from copies, from a
// database built the way the file loader builds one, and in long random
// sequences checked against a plain reference model.  Every check compares
// the whole store (list orders, chains, degrees, label index) with the
// model and verifies the records' list back-pointers, so a wrong pointer
// shows up at the step that made it.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/status.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "graph/u64map.h"
#include "graph_fixture.h"
#include "test_support.h"

namespace {

using graphtest::labelIndex;
using graphtest::makeLabels;
using graphtest::makeProps;

// ---- Reference model ------------------------------------------------------------

// What a clist (and, for a database, its label index) must hold.  Links are
// stamped when connected: a chain lists its links by falling stamp.
struct Model {
    struct Link {
        cLink *l;
        cNode *h, *t;
        uint64_t stamp;
    };
    std::vector<cNode *> nodes;  // node list order
    std::vector<Link> links;     // link list order
    std::map<std::string, std::vector<cNode *>> index;  // label -> indexed nodes in order
    uint64_t clock = 0;

    void addNode(cNode *n) { nodes.push_back(n); }
    void addLink(cLink *l, cNode *h, cNode *t) { links.push_back({l, h, t, clock++}); }
    void indexNode(cNode *n, const std::vector<std::string> &labels) {
        for (const auto &label : labels) index[label].push_back(n);
    }
    void unindexOnce(cNode *n, const std::string &label) {
        auto &v = index[label];
        auto it = std::find(v.begin(), v.end(), n);
        if (it != v.end()) v.erase(it);
    }
    void removeLink(cLink *l) {
        links.erase(std::find_if(links.begin(), links.end(), [&](const Link &x) { return x.l == l; }));
    }
    bool hasLinks(cNode *n) const {
        return std::any_of(links.begin(), links.end(), [&](const Link &x) { return x.h == n || x.t == n; });
    }
    // Force deletion: links, then every index occurrence, then the node.
    void removeNode(cNode *n, const std::vector<std::string> &labels) {
        links.erase(std::remove_if(links.begin(), links.end(), [&](const Link &x) { return x.h == n || x.t == n; }),
                    links.end());
        for (const auto &label : labels) unindexOnce(n, label);
        nodes.erase(std::find(nodes.begin(), nodes.end(), n));
    }
    // Every node's outgoing (or incoming) chain, newest first.
    std::map<cNode *, std::vector<cLink *>> chains(bool outgoing) const {
        std::vector<Link> byAge = links;
        std::sort(byAge.begin(), byAge.end(), [](const Link &a, const Link &b) { return a.stamp > b.stamp; });
        std::map<cNode *, std::vector<cLink *>> out;
        for (const auto &x : byAge) out[outgoing ? x.h : x.t].push_back(x.l);
        return out;
    }
};

std::vector<std::string> labelsOf(const cNode *n) {
    std::vector<std::string> out;
    if (n->labels)
        for (listNode *ln = listFirst(n->labels); ln; ln = listNextNode(ln))
            out.emplace_back(static_cast<const char *>(listNodeValue(ln)));
    return out;
}

template <typename T>
std::vector<T *> values(list *l) {
    std::vector<T *> out;
    for (listNode *ln = listFirst(l); ln; ln = listNextNode(ln)) out.push_back(static_cast<T *>(listNodeValue(ln)));
    return out;
}

std::vector<cLink *> outChain(const cNode *n) {
    std::vector<cLink *> out;
    for (cLink *l = n->folink; l; l = l->hlink) out.push_back(l);
    return out;
}

std::vector<cLink *> inChain(const cNode *n) {
    std::vector<cLink *> out;
    for (cLink *l = n->filink; l; l = l->tlink) out.push_back(l);
    return out;
}

// Every record knows its entry and its clist; both chains are consistent
// in both directions.
void expectPointersValid(clist *cl) {
    for (listNode *ln = listFirst(cl->nlist); ln; ln = listNextNode(ln)) {
        auto *n = static_cast<cNode *>(listNodeValue(ln));
        ASSERT_EQ(n->entry, ln) << "node " << n->id;
        ASSERT_EQ(n->owner, cl) << "node " << n->id;
        cLink *prev = nullptr;
        for (cLink *l = n->folink; l; prev = l, l = l->hlink) {
            ASSERT_EQ(l->hnode, n);
            ASSERT_EQ(l->hprev, prev) << "link " << l->id;
        }
        prev = nullptr;
        for (cLink *l = n->filink; l; prev = l, l = l->tlink) {
            ASSERT_EQ(l->tnode, n);
            ASSERT_EQ(l->tprev, prev) << "link " << l->id;
        }
    }
    for (listNode *ln = listFirst(cl->llist); ln; ln = listNextNode(ln)) {
        auto *l = static_cast<cLink *>(listNodeValue(ln));
        ASSERT_EQ(l->entry, ln) << "link " << l->id;
        ASSERT_EQ(l->owner, cl) << "link " << l->id;
    }
}

// The label index maps lead to exactly the entries of each node, in order.
void expectLabelIndexValid(graphDb *db) {
    for (listNode *ln = listFirst(db->lmLists); ln; ln = listNextNode(ln)) {
        auto *lm = static_cast<lmList *>(listNodeValue(ln));
        std::map<cNode *, std::vector<listNode *>> entries;
        for (listNode *e = listFirst(lm->nlist); e; e = listNextNode(e))
            entries[static_cast<cNode *>(listNodeValue(e))].push_back(e);
        ASSERT_EQ(u64MapSize(lm->first), entries.size()) << lm->label;
        ASSERT_EQ(u64MapSize(lm->later), listLength(lm->nlist) - entries.size()) << lm->label;
        for (const auto &[n, expected] : entries) {
            std::vector<listNode *> chained;
            uint64_t v;
            ASSERT_TRUE(u64MapGet(lm->first, u64FromPtr(n), &v)) << lm->label;
            chained.push_back(u64ToPtr<listNode>(v));
            while (u64MapGet(lm->later, v, &v)) chained.push_back(u64ToPtr<listNode>(v));
            ASSERT_EQ(chained, expected) << lm->label << " node " << n->id;
        }
    }
}

void expectMatches(clist *cl, const Model &m) {
    ASSERT_EQ(values<cNode>(cl->nlist), m.nodes);
    std::vector<cLink *> links;
    for (const auto &x : m.links) links.push_back(x.l);
    ASSERT_EQ(values<cLink>(cl->llist), links);
    auto outgoing = m.chains(true), incoming = m.chains(false);
    for (cNode *n : m.nodes) {
        ASSERT_EQ(outChain(n), outgoing[n]) << "node " << n->id;
        ASSERT_EQ(inChain(n), incoming[n]) << "node " << n->id;
        ASSERT_EQ(n->outdeg, outgoing[n].size()) << "node " << n->id;
        ASSERT_EQ(n->indeg, incoming[n].size()) << "node " << n->id;
    }
    for (const auto &x : m.links) {
        ASSERT_EQ(x.l->hnode, x.h);
        ASSERT_EQ(x.l->tnode, x.t);
    }
    expectPointersValid(cl);
}

void expectMatches(graphDb *db, const Model &m) {
    expectMatches(db->cl, m);
    for (const auto &[label, nodes] : m.index) {
        lmList *lm = labelIndex(db, label);
        ASSERT_NE(lm, nullptr) << label;
        ASSERT_EQ(values<cNode>(lm->nlist), nodes) << label;
    }
    expectLabelIndexValid(db);
    for (cNode *n : m.nodes) ASSERT_EQ(graphDbGetNodeById(db, n->id), n);
}

// ---- Building ---------------------------------------------------------------------

// A stand-alone clist mirrored by a model.
struct Graph {
    clist *cl = clistCreate();
    Model m;
    std::vector<cNode *> n;
    explicit Graph(int nodes) {
        for (int i = 0; i < nodes; i++) {
            n.push_back(cNodeCreate(listCreate(), nullptr, static_cast<uint64_t>(i)));
            clistAddNode(cl, n.back());
            m.addNode(n.back());
        }
    }
    ~Graph() { clistRelease(cl); }
    Graph(const Graph &) = delete;
    Graph &operator=(const Graph &) = delete;
    cLink *link(int from, int to) {
        cLink *l = cLinkCreate(nullptr, nullptr, m.clock);
        EXPECT_EQ(clistAddLink(cl, n[from], n[to], l), 1);
        m.addLink(l, n[from], n[to]);
        return l;
    }
};

// A database mirrored by a model.  Nodes join in clists; links are
// connected straight into the database's clist, as LOAD CSV and the file
// loader do.
struct Db {
    graphDb *db = graphDbCreate(sdsnew("test"));
    Model m;
    ~Db() { graphDbFree(db); }
    Db() = default;
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    cNode *newNode(std::initializer_list<const char *> labels) {
        return cNodeCreate(makeLabels(labels), makeProps({{"k", 1}}), CLIST_ANY_ID);
    }
    // Joins the nodes and links of c (whose links were recorded in `pending`
    // in the order they were connected) into the database.
    void join(clist *c, const Model &pending) {
        std::vector<cNode *> joined = values<cNode>(c->nlist);
        graphDbJoinClist(db, c);
        clistRelease(c);
        for (cNode *n : joined) {
            m.addNode(n);
            m.indexNode(n, labelsOf(n));
        }
        for (const auto &x : pending.links) m.links.push_back(x);
    }
    cNode *node(std::initializer_list<const char *> labels = {}) {
        clist *c = clistCreate();
        cNode *n = newNode(labels);
        clistAddNode(c, n);
        join(c, Model{});
        return n;
    }
    cLink *link(cNode *h, cNode *t) {
        list *kvls = makeProps({{"w", 2}});
        kvlsKeyFilter(db, kvls);
        cLink *l = cLinkCreate(graphDbUniType(db, sdsnew("T")), kvls, db->maxlid++);
        EXPECT_EQ(clistAddLink(db->cl, h, t, l), 1);
        m.addLink(l, h, t);
        return l;
    }
    int deleteNode(cNode *n, int force) {
        std::vector<std::string> labels = labelsOf(n);
        bool linked = m.hasLinks(n);
        int r = clistDeleteNode(db, n, force);
        if (r == 1) m.removeNode(n, labels);
        EXPECT_EQ(r, linked && !force ? CLIST_HAS_LINK_ERR : 1);
        return r;
    }
    void deleteLink(cLink *l) {
        m.removeLink(l);
        EXPECT_EQ(clistDeleteLink(db->cl, l), 1);
    }
};

// ---- Every order ------------------------------------------------------------------

// Parallel links, self-loops, links both ways: every one of the 720 orders
// of deleting the six links, checked after each step.
TEST(DeleteLinks, EveryOrder) {
    korvetest::MemoryBaseline memory;
    std::vector<int> order = {0, 1, 2, 3, 4, 5};
    int orders = 0;
    do {
        Graph g(3);
        std::vector<cLink *> links = {g.link(0, 1), g.link(0, 1), g.link(1, 1),
                                      g.link(1, 2), g.link(2, 0), g.link(0, 1)};
        ASSERT_NO_FATAL_FAILURE(expectMatches(g.cl, g.m));
        for (int i : order) {
            g.m.removeLink(links[i]);
            ASSERT_EQ(clistDeleteLink(g.cl, links[i]), 1);
            ASSERT_NO_FATAL_FAILURE(expectMatches(g.cl, g.m)) << "order #" << orders << " after link " << i;
        }
        orders++;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(orders, 720);
    memory.expectBalanced();
}

// Every order of detaching and deleting five nodes: self-loops, parallel
// links, a node carrying its label twice, nodes of several labels, and a
// node without links.  Deleting a linked node without force first is
// refused and changes nothing.
TEST(DeleteNodes, EveryOrder) {
    korvetest::MemoryBaseline memory;
    std::vector<int> order = {0, 1, 2, 3, 4};
    do {
        Db d;
        std::vector<cNode *> n = {d.node({"A"}), d.node({"A", "B"}), d.node({"B"}), d.node({"A", "C", "A"}), d.node()};
        d.link(n[0], n[1]);
        d.link(n[0], n[1]);
        d.link(n[1], n[1]);
        d.link(n[3], n[3]);
        d.link(n[2], n[3]);
        d.link(n[3], n[0]);
        d.link(n[1], n[3]);
        ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m));
        for (int i : order) {
            if (d.m.hasLinks(n[i])) {
                d.deleteNode(n[i], 0);
                ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m));
            }
            ASSERT_EQ(d.deleteNode(n[i], 1), 1);
            ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m)) << "after node " << i;
        }
        for (listNode *ln = listFirst(d.db->lmLists); ln; ln = listNextNode(ln))
            EXPECT_EQ(listLength(static_cast<lmList *>(listNodeValue(ln))->nlist), 0u);
    } while (std::next_permutation(order.begin(), order.end()));
    memory.expectBalanced();
}

// ---- The wrong clist ----------------------------------------------------------------

TEST(DeleteForeign, ElementsOfAnotherClistAreRefused) {
    korvetest::MemoryBaseline memory;
    {
        Db d, other;
        cNode *a = d.node({"A"}), *b = d.node({"A"});
        cLink *ab = d.link(a, b);
        cNode *x = other.node({"A"});
        cLink *xx = other.link(x, x);
        graphtest::Pattern p;
        cNode *pa = p.node({"A"});
        cLink *pl = p.link(pa, pa, "T");
        cLink *loose = cLinkCreate(nullptr, nullptr, 0);
        cNode *looseNode = cNodeCreate(nullptr, nullptr, 0);

        EXPECT_EQ(clistDeleteLink(other.db->cl, ab), 0);
        EXPECT_EQ(clistDeleteLink(p.cl, ab), 0);
        EXPECT_EQ(clistDeleteLink(d.db->cl, xx), 0);
        EXPECT_EQ(clistDeleteLink(d.db->cl, pl), 0);
        EXPECT_EQ(clistDeleteLink(d.db->cl, loose), 0);
        EXPECT_EQ(clistDeleteLink(d.db->cl, nullptr), 0);
        EXPECT_EQ(clistDeleteNode(other.db, a, 1), 0);
        EXPECT_EQ(clistDeleteNode(d.db, x, 1), 0);
        EXPECT_EQ(clistDeleteNode(d.db, pa, 1), 0);
        EXPECT_EQ(clistDeleteNode(d.db, looseNode, 1), 0);
        ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m));
        ASSERT_NO_FATAL_FAILURE(expectMatches(other.db, other.m));
        ASSERT_NO_FATAL_FAILURE(expectPointersValid(p.cl));
        EXPECT_EQ(pa->outdeg, 1u);
        cLinkFree(loose);
        cNodeFree(looseNode);
    }
    memory.expectBalanced();
}

// ---- Joins ------------------------------------------------------------------------

// Elements that joined a database are deleted through it, whatever their
// position, and no longer through the clist they were built in; links of
// the join that end at stored nodes are deleted with either end.
TEST(DeleteJoined, JoinedElementsBelongToTheDatabase) {
    korvetest::MemoryBaseline memory;
    {
        Db d;
        cNode *a = d.node({"A"}), *b = d.node({"B"});
        d.link(a, b);
        clist *c = clistCreate();
        Model pending;
        cNode *x = d.newNode({"A", "A"}), *y = d.newNode({"B"});
        clistAddNode(c, x);
        clistAddNode(c, y);
        auto add = [&](cNode *h, cNode *t) {
            cLink *l = cLinkCreate(sdsnew("T"), nullptr, CLIST_ANY_ID);
            clistAddLink(c, h, t, l);
            // Stamps continue the database's clock: chains list links in the
            // order they were connected, whichever clist they were in.
            pending.links.push_back({l, h, t, d.m.clock++});
            return l;
        };
        add(x, a);
        cLink *bx = add(b, x), *xy = add(x, y), *yy = add(y, y);
        d.link(b, a);  // connected after the pending ones, joined before them
        d.join(c, pending);
        ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m));
        EXPECT_EQ(clistDeleteLink(c, xy), 0);

        d.deleteLink(xy);
        ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m));
        d.deleteNode(a, 1);  // takes xa with it
        ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m));
        d.deleteLink(yy);
        d.deleteLink(bx);
        ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m));
        d.deleteNode(x, 0);
        ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m));
    }
    memory.expectBalanced();
}

// A CREATE clist whose links end at stored nodes, released without joining
// (a failed pattern): the stored nodes get their chains back exactly.
TEST(DeleteJoined, ReleasingAnUnjoinedClistRestoresStoredNodes) {
    for (bool deep : {false, true}) {
        korvetest::MemoryBaseline memory;
        {
            Db d;
            cNode *a = d.node({"A"}), *b = d.node();
            d.link(a, b);
            d.link(b, a);
            clist *c = clistCreate();
            cNode *x = cNodeCreate(makeLabels({"A"}), nullptr, CLIST_ANY_ID);
            clistAddNode(c, x);
            clistAddLink(c, a, x, cLinkCreate(sdsnew("T"), nullptr, CLIST_ANY_ID));
            clistAddLink(c, x, b, cLinkCreate(sdsnew("T"), nullptr, CLIST_ANY_ID));
            clistAddLink(c, a, b, cLinkCreate(sdsnew("T"), nullptr, CLIST_ANY_ID));
            d.link(a, b);  // newer than the pending links: they sit inside a's chain
            clistAddLink(c, b, b, cLinkCreate(sdsnew("T"), nullptr, CLIST_ANY_ID));
            EXPECT_EQ(a->outdeg, 4u);
            if (deep)
                clistDeepRelease(c);
            else {
                graphDbUniLbTpKn(d.db, c);  // shallow release needs interned names
                clistRelease(c);
            }
            ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m));
        }
        memory.expectBalanced();
    }
}

// A link connected before its nodes were added to the clist is released
// correctly, as is a clist whose nodes were added late.
TEST(DeleteJoined, NodesAddedAfterTheirLinks) {
    korvetest::MemoryBaseline memory;
    {
        clist *c = clistCreate();
        cNode *a = cNodeCreate(nullptr, nullptr, 0), *b = cNodeCreate(nullptr, nullptr, 1);
        cLink *l = cLinkCreate(nullptr, nullptr, 0);
        clistAddLink(c, a, b, l);
        clistAddNode(c, a);
        clistAddNode(c, b);
        Model m;
        m.addNode(a);
        m.addNode(b);
        m.addLink(l, a, b);
        ASSERT_NO_FATAL_FAILURE(expectMatches(c, m));
        clistRelease(c);
    }
    {
        Db d;
        clist *c = clistCreate();
        cNode *a = d.newNode({"A"});
        Model pending;
        cLink *l = cLinkCreate(nullptr, nullptr, 0);
        clistAddLink(c, a, a, l);
        pending.links.push_back({l, a, a, d.m.clock++});
        clistAddNode(c, a);
        d.join(c, pending);
        ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m));
        d.deleteNode(a, 1);
        ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m));
    }
    memory.expectBalanced();
}

// ---- Copies -----------------------------------------------------------------------

// A copy's elements are deleted through the copy only, and deleting them
// leaves the source as it was; the other way round too.
TEST(DeleteCopies, CopiesAreDeletedIndependently) {
    for (bool deep : {false, true}) {
        korvetest::MemoryBaseline memory;
        {
            Graph g(3);
            g.link(0, 1);
            g.link(0, 1);
            g.link(1, 1);
            g.link(2, 0);
            g.link(1, 2);
            clist *copy = deep ? clistDeepDup(g.cl) : clistDup(g.cl);
            std::vector<cLink *> copied = values<cLink>(copy->llist), source = values<cLink>(g.cl->llist);
            std::vector<cNode *> copiedNodes = values<cNode>(copy->nlist);
            // The copy's model: its records in the same relations.
            Model cm;
            for (cNode *n : copiedNodes) cm.addNode(n);
            for (size_t i = 0; i < copied.size(); i++) {
                size_t h = std::find(g.n.begin(), g.n.end(), g.m.links[i].h) - g.n.begin();
                size_t t = std::find(g.n.begin(), g.n.end(), g.m.links[i].t) - g.n.begin();
                cm.addLink(copied[i], copiedNodes[h], copiedNodes[t]);
            }
            ASSERT_NO_FATAL_FAILURE(expectMatches(copy, cm));
            for (size_t i = 0; i < copied.size(); i++) {
                EXPECT_EQ(clistDeleteLink(g.cl, copied[i]), 0);
                EXPECT_EQ(clistDeleteLink(copy, source[i]), 0);
            }
            // Middle, head and tail of the copy's link list; then the source's.
            for (size_t i : {2u, 0u, 4u}) {
                cm.removeLink(copied[i]);
                ASSERT_EQ(clistDeleteLink(copy, copied[i]), 1);
                ASSERT_NO_FATAL_FAILURE(expectMatches(copy, cm));
                ASSERT_NO_FATAL_FAILURE(expectMatches(g.cl, g.m));
            }
            for (size_t i : {1u, 3u}) {
                g.m.removeLink(source[i]);
                ASSERT_EQ(clistDeleteLink(g.cl, source[i]), 1);
                ASSERT_NO_FATAL_FAILURE(expectMatches(g.cl, g.m));
                ASSERT_NO_FATAL_FAILURE(expectMatches(copy, cm));
            }
            if (deep)
                clistDeepRelease(copy);
            else
                clistRelease(copy);
            ASSERT_NO_FATAL_FAILURE(expectMatches(g.cl, g.m));
        }
        memory.expectBalanced();
    }
}

// Releasing a lone link copy that still points at its source's records
// must not unlink the source (the copy is in none of those chains).
TEST(DeleteCopies, LoneLinkCopyLeavesTheSourceAlone) {
    korvetest::MemoryBaseline memory;
    {
        Graph g(2);
        g.link(0, 1);
        cLink *middle = g.link(0, 1);
        g.link(0, 1);
        cLinkFree(cLinkDup(middle));
        ASSERT_NO_FATAL_FAILURE(expectMatches(g.cl, g.m));
    }
    memory.expectBalanced();
}

// Copies joined into a database, once per row as LOAD CSV and CREATE per
// record do, are deleted like any other node.
TEST(DeleteCopies, JoinedCopiesAreDeletedThroughTheDatabase) {
    korvetest::MemoryBaseline memory;
    {
        Db d;
        clist *tmpl = clistCreate();
        cNode *p = d.newNode({"R", "R"}), *q = d.newNode({"S"});
        clistAddNode(tmpl, p);
        clistAddNode(tmpl, q);
        clistAddLink(tmpl, p, q, cLinkCreate(sdsnew("T"), nullptr, CLIST_ANY_ID));
        clistAddLink(tmpl, q, q, cLinkCreate(sdsnew("T"), nullptr, CLIST_ANY_ID));
        graphDbUniLbTpKn(d.db, tmpl);
        std::vector<std::vector<cNode *>> rows;
        for (int row = 0; row < 3; row++) {
            clist *copy = clistDup(tmpl);
            Model pending;
            std::vector<cNode *> ns = values<cNode>(copy->nlist);
            std::vector<cLink *> ls = values<cLink>(copy->llist);
            pending.links = {{ls[0], ns[0], ns[1], d.m.clock}, {ls[1], ns[1], ns[1], d.m.clock + 1}};
            d.m.clock += 2;
            d.join(copy, pending);
            rows.push_back(ns);
        }
        ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m));
        EXPECT_EQ(clistDeleteNode(d.db, p, 1), 0) << "the template is not in the database";
        d.deleteNode(rows[1][0], 1);
        d.deleteNode(rows[0][1], 1);
        d.deleteNode(rows[2][0], 0);
        ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m));
        clistRelease(tmpl);
    }
    memory.expectBalanced();
}

// ---- A loaded database ------------------------------------------------------------

// Built as the file loader builds it: interned labels and their index
// entries first, nodes appended with their stored ids (gaps included) and
// indexed, links connected between nodes found by id.
TEST(DeleteLoaded, LoaderBuiltDatabase) {
    korvetest::MemoryBaseline memory;
    {
        Db d;
        for (const char *label : {"A", "B"}) graphDbUniLabel(d.db, sdsnew(label));
        sds A = static_cast<sds>(listNodeValue(listFirst(d.db->labels)));
        sds B = static_cast<sds>(listNodeValue(listLast(d.db->labels)));
        std::vector<cNode *> n;
        for (uint64_t i = 0; i < 3000; i += 3) {
            list *labels = listCreate();
            listAddNodeTail(labels, i % 2 ? A : B);
            if (i % 5 == 0) listAddNodeTail(labels, A);
            cNode *node = graphtest::loadNode(d.db, i, labels);
            d.m.addNode(node);
            d.m.indexNode(node, labelsOf(node));
            n.push_back(node);
        }
        d.db->maxnid = 3000;
        std::mt19937 rng(5);
        for (int i = 0; i < 3000; i++) {
            cNode *h = graphDbGetNodeById(d.db, 3 * (rng() % 1000));
            cNode *t = graphDbGetNodeById(d.db, 3 * (rng() % 1000));
            d.link(h, t);
        }
        ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m));
        // Head, tail and middle of the node list, then every third node.
        for (size_t i : {size_t{0}, n.size() - 1, n.size() / 2}) d.deleteNode(n[i], 1);
        ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m));
        for (size_t i = 1; i + 1 < n.size(); i += 3)
            if (i != n.size() / 2) d.deleteNode(n[i], 1);
        ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m));
        // Links from the head, the tail and the middle of the link list.
        for (int i = 0; i < 50; i++) {
            std::vector<cLink *> ls = values<cLink>(d.db->cl->llist);
            d.deleteLink(ls[i % 3 == 0 ? 0 : i % 3 == 1 ? ls.size() - 1 : ls.size() / 2]);
        }
        ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m));
    }
    memory.expectBalanced();
}

// ---- Label index --------------------------------------------------------------------

// A node indexed several times under one label loses its earliest entry
// first, so the order of the others is kept.
TEST(DeleteLabelIndex, RepeatedEntriesGoEarliestFirst) {
    Db d;
    cNode *a = d.node({"A"}), *b = d.node({"A"}), *c = d.node({"A"});
    lmList *lm = labelIndex(d.db, "A");
    lmListAddNode(lm, a);
    lmListAddNode(lm, c);
    lmListAddNode(lm, a);
    EXPECT_EQ(values<cNode>(lm->nlist), (std::vector<cNode *>{a, b, c, a, c, a}));
    ASSERT_NO_FATAL_FAILURE(expectLabelIndexValid(d.db));
    struct Step {
        cNode *removed;
        int result;
        std::vector<cNode *> left;
    };
    const Step steps[] = {
        {a, 1, {b, c, a, c, a}}, {c, 1, {b, a, c, a}}, {a, 1, {b, c, a}},
        {b, 1, {c, a}},          {b, 0, {c, a}},       {a, 1, {c}},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(lmListRemoveNode(lm, s.removed), s.result);
        EXPECT_EQ(values<cNode>(lm->nlist), s.left);
        ASSERT_NO_FATAL_FAILURE(expectLabelIndexValid(d.db));
    }
    lmListAddNode(lm, a);
    EXPECT_EQ(values<cNode>(lm->nlist), (std::vector<cNode *>{c, a}));
    ASSERT_NO_FATAL_FAILURE(expectLabelIndexValid(d.db));
    lmListRemoveNode(lm, c);  // leave the index matching the nodes' labels
    lmListAddNode(lm, b);
    lmListAddNode(lm, c);
    d.deleteNode(a, 0);
    d.deleteNode(b, 0);
    EXPECT_EQ(values<cNode>(lm->nlist), (std::vector<cNode *>{c}));
    lmListFree(nullptr);
}

// ---- Random sequences -------------------------------------------------------------

// Creates, joins (with links to stored nodes), deletes links and nodes with
// and without force, relabels, deletes through the wrong clist and through
// copies, in random order; the store must match the model after every step
// and release everything at the end.
TEST(DeleteRandom, SequencesMatchTheModel) {
    korvetest::MemoryBaseline memory;
    {
        Db d, other;
        cNode *stranger = other.node({"A"});
        cLink *strangerLink = other.link(stranger, stranger);
        std::mt19937 rng(20240611);
        auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
        const char *names[] = {"A", "B", "C"};
        size_t most = 0;
        for (int step = 0; step < 2500; step++) {
            int op = static_cast<int>(pick(10));
            most = std::max(most, d.m.nodes.size());
            if (op <= 1 && d.m.nodes.size() > 60) op = 4;  // keep the graph small enough to check often
            if (op <= 1 || d.m.nodes.size() < 3) {
                // A clist of new nodes and links, some to stored nodes.
                clist *c = clistCreate();
                Model pending;
                std::vector<cNode *> fresh;
                for (size_t i = 0, k = 1 + pick(3); i < k; i++) {
                    cNode *n = cNodeCreate(listCreate(), nullptr, CLIST_ANY_ID);
                    for (size_t j = 0, labels = pick(4); j < labels; j++)
                        cNodeSetLabel(n, sdsnew(names[pick(3)]));
                    clistAddNode(c, n);
                    fresh.push_back(n);
                }
                auto anyNode = [&]() {
                    return !d.m.nodes.empty() && pick(2) ? d.m.nodes[pick(d.m.nodes.size())] : fresh[pick(fresh.size())];
                };
                for (size_t i = 0, k = pick(4); i < k; i++) {
                    cNode *h = anyNode(), *t = anyNode();
                    cLink *l = cLinkCreate(sdsnew("T"), nullptr, CLIST_ANY_ID);
                    clistAddLink(c, h, t, l);
                    pending.links.push_back({l, h, t, d.m.clock++});
                }
                if (pick(8) == 0) {
                    clistDeepRelease(c);  // a pattern that failed half-way
                } else {
                    d.join(c, pending);
                }
            } else if (op == 2) {
                d.link(d.m.nodes[pick(d.m.nodes.size())], d.m.nodes[pick(d.m.nodes.size())]);
            } else if (op == 3 && !d.m.links.empty()) {
                d.deleteLink(d.m.links[pick(d.m.links.size())].l);
            } else if (op == 4) {
                d.deleteNode(d.m.nodes[pick(d.m.nodes.size())], static_cast<int>(pick(2)));
            } else if (op == 5) {
                // SET and REMOVE of a label, as the executor does them.
                cNode *n = d.m.nodes[pick(d.m.nodes.size())];
                std::string name = names[pick(3)];
                std::vector<std::string> carried = labelsOf(n);
                if (pick(2) && std::find(carried.begin(), carried.end(), name) != carried.end()) {
                    cNodeRemoveLabel(n, name.c_str());
                    EXPECT_EQ(lmListRemoveNode(labelIndex(d.db, name), n), 1);
                    d.m.unindexOnce(n, name);
                } else {
                    sds label = graphDbUniLabel(d.db, sdsnew(name.c_str()));
                    cNodeSetLabel(n, label);
                    lmListAddNode(labelIndex(d.db, name), n);
                    d.m.index[name].push_back(n);
                }
            } else if (op == 6) {
                // Wrong clists change nothing.
                cNode *n = d.m.nodes[pick(d.m.nodes.size())];
                EXPECT_EQ(clistDeleteNode(other.db, n, 1), 0);
                EXPECT_EQ(clistDeleteNode(d.db, stranger, 1), 0);
                EXPECT_EQ(clistDeleteLink(d.db->cl, strangerLink), 0);
                if (!d.m.links.empty()) EXPECT_EQ(clistDeleteLink(other.db->cl, d.m.links[0].l), 0);
            } else if (op == 7 && pick(10) == 0) {
                // A copy of the whole graph: deleting in it leaves the
                // database alone, and the database's links are not its.
                clist *copy = clistDup(d.db->cl);
                std::vector<cLink *> ls = values<cLink>(copy->llist);
                if (!d.m.links.empty()) EXPECT_EQ(clistDeleteLink(copy, d.m.links.back().l), 0);
                if (!ls.empty()) EXPECT_EQ(clistDeleteLink(d.db->cl, ls.back()), 0);
                for (size_t i = 0; i < ls.size(); i += 1 + pick(3)) EXPECT_EQ(clistDeleteLink(copy, ls[i]), 1);
                ASSERT_NO_FATAL_FAILURE(expectPointersValid(copy));
                clistRelease(copy);
            }
            ASSERT_NO_FATAL_FAILURE(expectMatches(d.db, d.m)) << "step " << step << " op " << op;
        }
        EXPECT_GT(most, 40u) << "the sequence built a graph of some size";
    }
    memory.expectBalanced();
}

}  // namespace
