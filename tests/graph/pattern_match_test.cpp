// Subgraph matching: the pattern order, record order (start candidates,
// chains newest first), degree pruning, distinct links, repeated nodes, and
// a cross-check against brute-force enumeration on random graphs.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graph/pattern_match.h"
#include "graph_fixture.h"
#include "test_support.h"

namespace {

using graphtest::Pattern;
using graphtest::Prop;
using graphtest::TestDb;

// Names pattern elements by their position in the pattern's lists: "a", "b",
// ... for nodes, "r1", "r2", ... for links.
std::string orderString(clist *pattern, list *order) {
    // Nodes and links share one map because the key is the element's address. Names follow list
    // position, so a third p.node() is "c" and a second p.link() is "r2", whatever order the
    // traversal visits them in.
    std::map<const void *, std::string> names;
    int i = 0;
    for (listNode *ln = listFirst(pattern->nlist); ln; ln = listNextNode(ln), i++)
        names[listNodeValue(ln)] = std::string(1, static_cast<char>('a' + i));
    i = 1;
    for (listNode *ln = listFirst(pattern->llist); ln; ln = listNextNode(ln), i++)
        names[listNodeValue(ln)] = "r" + std::to_string(i);
    std::string out;
    for (listNode *ln = listFirst(order); ln; ln = listNextNode(ln)) out += (out.empty() ? "" : " ") + names[listNodeValue(ln)];
    return out;
}

// Matches p against t after filtering its names; returns the records' text.
std::string match(TestDb &t, Pattern &p) {
    // The filter has to come before patternMatch, and the data must exist before that, since the
    // pattern's names are checked against this database. A non-zero result ends here with a marker
    // text and no list to release.
    if (p.filter(t.db) != 0) return "(filtered)";
    list *results = patternMatch(t.db, p.cl);
    std::string s = t.strAll(results);
    listRelease(results);
    return s;
}

// The expected texts use the names given by orderString. The caller owns each list that
// simpleDFSTraverse returns and releases it.
TEST(PatternOrder, TraversalOrders) {
    {
        // a->b and a->c: the link added last comes first.
        Pattern p;
        cNode *a = p.node(), *b = p.node(), *c = p.node();
        p.link(a, b);
        p.link(a, c);
        list *order = simpleDFSTraverse(p.cl);
        EXPECT_EQ(orderString(p.cl, order), "a r2 c r1 b");
        listRelease(order);
    }
    {
        // Triangle a->b->c->a.
        Pattern p;
        cNode *a = p.node(), *b = p.node(), *c = p.node();
        p.link(a, b);
        p.link(b, c);
        p.link(c, a);
        list *order = simpleDFSTraverse(p.cl);
        // The link r3 closes the cycle back to a, so it is listed without a node after it: three
        // nodes and three links give six elements.
        EXPECT_EQ(orderString(p.cl, order), "a r1 b r2 c r3");
        listRelease(order);
    }
    {
        // Incoming links after outgoing ones; a visited far end is not repeated.
        Pattern p;
        cNode *a = p.node(), *b = p.node(), *c = p.node();
        p.link(b, a);
        p.link(a, c);
        p.link(c, b);
        p.link(a, a);
        list *order = simpleDFSTraverse(p.cl);
        // From a the outgoing links go first: r4 loops back to a, then r2 leads to c and r3 to b.
        // There r1 is an outgoing link, so it is taken from b before a gets to its incoming links.
        EXPECT_EQ(orderString(p.cl, order), "a r4 r2 c r3 b r1");
        listRelease(order);
    }
    {
        // Unreachable elements are left out.
        Pattern p;
        cNode *a = p.node(), *b = p.node();
        p.node();
        p.link(a, b);
        list *order = simpleDFSTraverse(p.cl);
        EXPECT_EQ(orderString(p.cl, order), "a r1 b");
        listRelease(order);
    }
    // With no node to start from there is no list at all, so nothing is released here.
    // patternMatch differs: it returns an empty list for such input.
    Pattern empty;
    EXPECT_EQ(simpleDFSTraverse(empty.cl), nullptr);
    EXPECT_EQ(simpleDFSTraverse(nullptr), nullptr);
}

// Each case builds data and a pattern and expects the records in order.
struct MatchCase {
    const char *name;
    // Plain function pointers suffice because the lambdas in the table capture nothing.
    void (*data)(TestDb &);
    void (*pattern)(Pattern &);
    // Records are separated by " | " and their elements by spaces, in traversal order rather than
    // in the order the pattern was built.
    const char *expected;
};

// Nodes and links are named by creation order, so the first five nodes push the linked ones to n5,
// n6 and n7, while the links are l0, l1 and l2. n7 has no label, which keeps it from matching a
// Person node.
void personKnows(TestDb &t) {
    t.nodesN(5);
    cNode *n5 = t.node({"Person"}), *n6 = t.node({"Person"}), *n7 = t.node();
    t.link(n5, n6, "KNOWS");
    t.link(n5, n7, "KNOWS");
    t.link(n6, n7, "LIKES");
}

const MatchCase kCases[] = {
    {"one node, no links: every node",
     [](TestDb &t) {
         t.node({"A"});
         t.node();
         t.link(t.nodes[0], t.nodes[1]);
     },
     [](Pattern &p) { p.node(); }, "n0 | n1"},
    {"one labelled node",
     [](TestDb &t) {
         t.node({"A"});
         t.node({"B"});
         t.node({"A"});
     },
     [](Pattern &p) { p.node({"A"}); }, "n0 | n2"},
    {"chains are newest first", personKnows,
     [](Pattern &p) {
         cNode *a = p.node({"Person"});
         p.link(a, p.node(), "KNOWS");
     },
     "n5 l1 n7 | n5 l0 n6"},
    {"any type", personKnows,
     [](Pattern &p) {
         cNode *a = p.node({"Person"});
         // Without a type the LIKES link l2 matches too, which adds a record starting at n6.
         p.link(a, p.node());
     },
     "n5 l1 n7 | n5 l0 n6 | n6 l2 n7"},
    {"incoming pattern link walks the incoming chain", personKnows,
     [](Pattern &p) {
         // b is created before a, so the walk starts at b and reaches the link from its far end.
         // n7 has l2 and l1 coming in, newest first, and n5 has no incoming link and so gives no
         // record.
         cNode *b = p.node();
         cNode *a = p.node({"Person"});
         p.link(a, b);
     },
     "n6 l0 n5 | n7 l2 n6 | n7 l1 n5"},
    {"two outgoing links: only a node with two hosts a",
     [](TestDb &t) {
         t.nodesN(4);
         t.link(t.nodes[0], t.nodes[1]);
         t.link(t.nodes[0], t.nodes[2]);
         // n3 has a single outgoing link, so it cannot serve as a, which needs two different ones.
         // For n0 the order is a r2 c r1 b: r2 takes l1 first and leaves l0 for r1, then the two
         // swap.
         t.link(t.nodes[3], t.nodes[1]);
     },
     [](Pattern &p) {
         cNode *a = p.node(), *b = p.node(), *c = p.node();
         p.link(a, b);
         p.link(a, c);
     },
     "n0 l1 n2 l0 n1 | n0 l0 n1 l1 n2"},
    {"a node may stand for two pattern nodes",
     [](TestDb &t) {
         t.nodesN(2);
         t.link(t.nodes[0], t.nodes[1]);
         t.link(t.nodes[1], t.nodes[0]);
     },
     [](Pattern &p) {
         // Only links have to be distinct. In the first record a and c are both n0, reached again
         // over l1.
         cNode *a = p.node(), *b = p.node(), *c = p.node();
         p.link(a, b);
         p.link(b, c);
     },
     "n0 l0 n1 l1 n0 | n1 l1 n0 l0 n1"},
    {"one data link is not used twice",
     [](TestDb &t) {
         t.nodesN(2);
         t.link(t.nodes[0], t.nodes[1]);
     },
     [](Pattern &p) {
         // r1 and r2 need two different data links between the same nodes, and the data has just
         // l0.
         cNode *a = p.node(), *b = p.node();
         p.link(a, b);
         p.link(a, b);
     },
     ""},
    {"parallel data links: each assignment",
     [](TestDb &t) {
         t.nodesN(2);
         t.link(t.nodes[0], t.nodes[1]);
         t.link(t.nodes[0], t.nodes[1]);
     },
     [](Pattern &p) {
         // The order is a r2 b r1, with no node after r1 because b is already bound. Two data
         // links can fill two pattern links in 2 ways, hence two records.
         cNode *a = p.node(), *b = p.node();
         p.link(a, b);
         p.link(a, b);
     },
     "n0 l1 n1 l0 | n0 l0 n1 l1"},
    {"triangle: one record per start",
     [](TestDb &t) {
         t.nodesN(3);
         t.link(t.nodes[0], t.nodes[1]);
         t.link(t.nodes[1], t.nodes[2]);
         t.link(t.nodes[2], t.nodes[0]);
     },
     [](Pattern &p) {
         // The last link must end at the node bound to a. The same cycle is therefore found three
         // times, once from each of its nodes.
         cNode *a = p.node(), *b = p.node(), *c = p.node();
         p.link(a, b);
         p.link(b, c);
         p.link(c, a);
     },
     "n0 l0 n1 l1 n2 l2 | n1 l1 n2 l2 n0 l0 | n2 l2 n0 l0 n1 l1"},
    {"a pattern self-loop needs a data self-loop",
     [](TestDb &t) {
         t.nodesN(3);
         t.link(t.nodes[0], t.nodes[1]);
         t.link(t.nodes[1], t.nodes[0]);
         t.link(t.nodes[2], t.nodes[2]);
         t.link(t.nodes[2], t.nodes[0]);
     },
     [](Pattern &p) {
         // l0 and l1 form a cycle over two nodes, which is not enough: both ends of the link must
         // be the same node, as with l2.
         cNode *a = p.node();
         p.link(a, a);
     },
     "n2 l2"},
    {"properties of nodes and links",
     [](TestDb &t) {
         cNode *a = t.node({"P"}, {{"name", std::string("Ann")}});
         cNode *b = t.node({"P"}, {{"name", std::string("Bob")}});
         t.link(a, b, "K", {{"w", 1}});
         t.link(b, a, "K", {{"w", 2}});
     },
     [](Pattern &p) {
         cNode *x = p.node({"P"}, {{"name", std::string("Bob")}}, true);
         p.link(x, p.node(), "K", {{"w", 2}}, true);
     },
     "n1 l1 n0"},
    {"a disconnected pattern matches nothing",
     [](TestDb &t) { t.nodesN(2); },
     [](Pattern &p) {
         // No link leads from the first node to the second, so the traversal order covers one of
         // the two pattern nodes and no complete record can be formed.
         p.node();
         p.node();
     },
     ""},
    {"unknown names are filtered out",
     [](TestDb &t) { t.node({"A"}); },
     [](Pattern &p) { p.node({"Robot"}); }, "(filtered)"},
};

TEST(PatternMatch, RecordsInOrder) {
    for (const auto &c : kCases) {
        // The baseline is taken before the inner block, and the check comes after it, when the
        // database and the pattern have been destroyed. Moving either inside the block would count
        // their live memory.
        korvetest::MemoryBaseline memory;
        {
            TestDb t;
            c.data(t);
            Pattern p;
            c.pattern(p);
            EXPECT_EQ(match(t, p), c.expected) << c.name;
        }
        memory.expectBalanced();
    }
}

TEST(PatternMatch, StartsFromTheSmallestLabelList) {
    TestDb t;
    for (int i = 0; i < 7; i++) t.node({"A"});
    t.node({"A", "B"});
    t.node({"A"});
    t.node({"A", "B"});
    cNode *z = t.node({"B", "A"});
    // Reorder the B index (10 A nodes, 3 B nodes): the records follow it.
    list *bIndex = graphDbGetLmLists(t.db->lmLists, z);
    // Three entries show that this is the list for B, which holds n7, n9 and n10; the list for A
    // is longer.
    ASSERT_EQ(listLength(bIndex), 3u);
    // The rotation turns n7, n9, n10 into n9, n10, n7. A scan of the A list would still meet n7
    // first, so the expected order tells the two lists apart.
    listRotateHeadToTail(bIndex);
    Pattern p;
    p.node({"A", "B"});
    EXPECT_EQ(match(t, p), "n9 | n10 | n7");
}

TEST(PatternMatch, StartNodeMatching) {
    korvetest::MemoryBaseline memory;
    {
        TestDb t;
        personKnows(t);
        Pattern p;
        cNode *a = p.node({"Person"});
        cNode *b = p.node();
        p.link(a, b, "KNOWS");
        // startNodePatternMatch is called directly below, without the match helper, so the filter
        // step has to be done here.
        ASSERT_EQ(p.filter(t.db), 0);
        struct Case {
            cNode *data;
            cNode *start;
            // Counts elements, nodes and links together, along the walk from start. The pattern a,
            // link, b has 3, so 2 stops after the link and yields one record per matching link.
            int len;
            const char *expected;
        };
        // From b the walk begins at n7, whose incoming links are l2 and l1. l2 is a LIKES link and
        // fails the type, which leaves l1 and n5.
        const Case cases[] = {
            {t.nodes[5], a, 3, "n5 l1 n7 | n5 l0 n6"},
            {t.nodes[7], b, 3, "n7 l1 n5"},  // walked from b: the incoming chain
            {t.nodes[6], a, 3, ""},          // n6 has no KNOWS link out
            {t.nodes[0], a, 3, ""},          // fails the node step
            {t.nodes[5], a, 1, "n5"},
            {t.nodes[5], a, 2, "n5 l1 | n5 l0"},
            {t.nodes[5], a, 4, ""},  // more elements than the pattern has
            {t.nodes[5], a, 0, ""},  // no element to bind
            {nullptr, a, 3, ""},
            {t.nodes[5], nullptr, 3, ""},
        };
        for (const auto &c : cases) {
            list *r = startNodePatternMatch(c.data, c.start, c.len);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(t.strAll(r), c.expected) << t.name(c.data) << " len " << c.len;
            listRelease(r);
        }
        // patternMatch never answers NULL, also without a database or nodes.
        Pattern empty;
        for (list *r : {patternMatch(nullptr, p.cl), patternMatch(t.db, nullptr), patternMatch(t.db, empty.cl)}) {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(listLength(r), 0u);
            listRelease(r);
        }
    }
    memory.expectBalanced();
}

// ---- cross-check against brute force ----

struct PatternShape {
    const char *name;
    int nodes;
    // Positions in the shape's node list. Node 0 is created first, so it is where the traversal
    // starts.
    std::vector<std::pair<int, int>> links;  // from, to
};

// Shapes must be connected. patternMatch finds nothing for a disconnected pattern, whereas
// bruteForce has no such rule and would still report assignments.
const PatternShape kShapes[] = {
    {"chain", 3, {{0, 1}, {1, 2}}},
    {"fan in", 3, {{0, 1}, {2, 1}}},
    {"triangle", 3, {{0, 1}, {1, 2}, {2, 0}}},
    {"parallel", 2, {{0, 1}, {0, 1}}},
    {"loop and link", 2, {{0, 0}, {0, 1}}},
    {"back and forth", 2, {{0, 1}, {1, 0}}},
};

// All embeddings by enumerating every assignment, each as element names in
// the pattern order.
std::vector<std::string> bruteForce(TestDb &t, clist *pattern, list *order) {
    std::vector<cNode *> pnodes;
    std::vector<cLink *> plinks;
    for (listNode *ln = listFirst(pattern->nlist); ln; ln = listNextNode(ln))
        pnodes.push_back(static_cast<cNode *>(listNodeValue(ln)));
    for (listNode *ln = listFirst(pattern->llist); ln; ln = listNextNode(ln))
        plinks.push_back(static_cast<cLink *>(listNodeValue(ln)));
    // na[i] is the index of the data node tried for pattern node i, and la[i] the same for links.
    // The recursive functions below step through them, and check reads the current state.
    std::vector<size_t> na(pnodes.size()), la(plinks.size());
    std::vector<std::string> out;
    // The link ends must be in the pattern's node list; otherwise the result is one past the end
    // and indexes na out of range.
    auto pnodeIndex = [&](const cNode *p) { return std::find(pnodes.begin(), pnodes.end(), p) - pnodes.begin(); };
    std::function<void(size_t)> assignLink;
    auto check = [&] {
        for (size_t i = 0; i < plinks.size(); i++) {
            cLink *d = t.links[la[i]];
            // Comparing with earlier links is enough to cover every pair. In the parallel shape,
            // la = {0, 0} is rejected while {0, 1} and {1, 0} both pass.
            for (size_t j = 0; j < i; j++)
                if (la[j] == la[i]) return;
            if (d->hnode != t.nodes[na[pnodeIndex(plinks[i]->hnode)]] ||
                d->tnode != t.nodes[na[pnodeIndex(plinks[i]->tnode)]] || !isLinkMatch(d, plinks[i]))
                return;
        }
        // The order list mixes nodes and links, so both go into one map keyed by the pattern
        // element's address.
        std::map<const void *, const void *> bound;
        for (size_t i = 0; i < pnodes.size(); i++) bound[pnodes[i]] = t.nodes[na[i]];
        for (size_t i = 0; i < plinks.size(); i++) bound[plinks[i]] = t.links[la[i]];
        std::string s;
        for (listNode *ln = listFirst(order); ln; ln = listNextNode(ln)) s += t.name(bound[listNodeValue(ln)]) + " ";
        out.push_back(s);
    };
    assignLink = [&](size_t i) {
        if (i == plinks.size()) return check();
        for (la[i] = 0; la[i] < t.links.size(); la[i]++) assignLink(i + 1);
    };
    std::function<void(size_t)> assignNode = [&](size_t i) {
        if (i == pnodes.size()) return assignLink(0);
        // Nodes that fail isNodeMatch are dropped before any links are tried. The work is still
        // large: 6 nodes and 10 links give up to 216 * 1000 checks for the triangle, so larger
        // graphs slow the test quickly.
        for (na[i] = 0; na[i] < t.nodes.size(); na[i]++)
            if (isNodeMatch(t.nodes[na[i]], pnodes[i])) assignNode(i + 1);
    };
    assignNode(0);
    // Enumeration order differs from the matcher's, so both sides are sorted. Duplicates stay in,
    // and a record reported twice would still show up as a difference.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PatternMatch, AgreesWithBruteForceOnRandomGraphs) {
    // The fixed seed gives the same graphs on every run of a build, so a failing round can be
    // repeated.
    std::mt19937 rng(2024);
    for (int round = 0; round < 40; round++) {
        TestDb t;
        int n = 3 + static_cast<int>(rng() % 4);
        for (int i = 0; i < n; i++) {
            if (rng() % 2)
                t.node({"L"});
            else
                t.node();
        }
        // Between 4 and 10 links over 3 to 6 nodes. The ends are drawn independently, so
        // self-loops and parallel links can occur, as some shapes need.
        int m = 4 + static_cast<int>(rng() % 7);
        for (int i = 0; i < m; i++)
            t.link(t.nodes[rng() % n], t.nodes[rng() % n], rng() % 3 ? "T" : "U");
        for (const auto &shape : kShapes) {
            Pattern p;
            std::vector<cNode *> pn;
            // Odd rounds require the label L on the start node, and rounds divisible by 3 leave
            // the link type open. Six rounds in a row cover all four combinations.
            for (int i = 0; i < shape.nodes; i++) pn.push_back(i == 0 && round % 2 ? p.node({"L"}) : p.node());
            for (const auto &[from, to] : shape.links) p.link(pn[from], pn[to], round % 3 ? "T" : nullptr);
            // A label unknown to the database can make the filter fail, so a change to the seed or
            // the draws must keep the names used here present in the data.
            ASSERT_EQ(p.filter(t.db), 0);
            // bruteForce writes its records in this same order, so a wrong traversal order is for
            // the PatternOrder test to catch.
            list *order = simpleDFSTraverse(p.cl);
            list *results = patternMatch(t.db, p.cl);
            std::vector<std::string> got;
            for (listNode *ln = listFirst(results); ln; ln = listNextNode(ln))
                got.push_back(t.str(static_cast<list *>(listNodeValue(ln))) + " ");
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, bruteForce(t, p.cl, order)) << shape.name << " round " << round;
            listRelease(results);
            listRelease(order);
        }
    }
}

}  // namespace
