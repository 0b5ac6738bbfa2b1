// Path searches: depth-first path order and bounds, all shortest paths,
// the bidirectional shortest path, link filters, argument checks, the
// time-out, link weights, and cross-checks against plain reference searches
// on random graphs.
#include <algorithm>
#include <cfloat>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/status.h"
#include "graph/path_match.h"
#include "graph_fixture.h"
#include "test_support.h"

namespace {

using graphtest::templateLink;
using graphtest::TestDb;

// A result list as the executor creates it.
struct Paths {
    // Each entry of the result is itself a list, one per path. The hook releases those lists with
    // the result, while the nodes and links named in them stay with the database.
    list *l = listCreate();
    Paths() { listSetFreeMethod(l, graphElementListFree); }
    ~Paths() { listRelease(l); }
};

// Restores the configured time-out after a test changes it.
struct TimeoutGuard {
    // The time-out is a global, so a changed value would leak into later tests. Restoring it in a
    // destructor also works when an ASSERT leaves the test early.
    int saved = g_config_queryTimeout;
    ~TimeoutGuard() { g_config_queryTimeout = saved; }
};

// A -> B, A -> C, C -> B (links l0, l1, l2).
void triangleData(TestDb &t) {
    t.nodesN(3);
    t.link(t.nodes[0], t.nodes[1]);
    t.link(t.nodes[0], t.nodes[2]);
    t.link(t.nodes[2], t.nodes[1]);
}

// A -> B -> C -> A (links l0, l1, l2).
void cycleData(TestDb &t) {
    t.nodesN(3);
    t.link(t.nodes[0], t.nodes[1]);
    t.link(t.nodes[1], t.nodes[2]);
    t.link(t.nodes[2], t.nodes[0]);
}

TEST(PathMatch, DepthFirstPathsWithinBounds) {
    struct Case {
        const char *name;
        void (*data)(TestDb &);
        int from, to;
        DirectionType dir;
        int mindeep, maxDeep;
        const char *expected;
    };
    // A new link goes to the head of its chain, so the newest is tried first. From n0 that is l1,
    // which is why the longer path through n2 comes before the direct l0. A bound of zero or less
    // does not limit the search.
    const Case cases[] = {
        {"both paths in chain order", triangleData, 0, 1, DIR_OUT, 0, 0, "n0 l1 n2 l2 n1 | n0 l0 n1"},
        {"at least two links", triangleData, 0, 1, DIR_OUT, 2, 0, "n0 l1 n2 l2 n1"},
        {"at most one link", triangleData, 0, 1, DIR_OUT, 0, 1, "n0 l0 n1"},
        {"exactly two", triangleData, 0, 1, DIR_OUT, 2, 2, "n0 l1 n2 l2 n1"},
        {"too long a minimum", triangleData, 0, 1, DIR_OUT, 3, 0, ""},
        {"negative bounds are no bounds", triangleData, 0, 1, DIR_OUT, -1, -1, "n0 l1 n2 l2 n1 | n0 l0 n1"},
        {"against the links", triangleData, 1, 0, DIR_IN, 0, 0, "n1 l2 n2 l1 n0 | n1 l0 n0"},
        {"wrong way finds nothing", triangleData, 1, 0, DIR_OUT, 0, 0, ""},
        {"a node to itself", triangleData, 0, 0, DIR_NO, 0, 0, ""},
        {"undirected: incoming chain first", cycleData, 0, 2, DIR_NO, 0, 0, "n0 l2 n2 | n0 l0 n1 l1 n2"},
        {"never through the end", cycleData, 0, 1, DIR_OUT, 0, 0, "n0 l0 n1"},
        {"undirected self-loop is a candidate twice",
         [](TestDb &t) {
             t.nodesN(2);
             t.link(t.nodes[0], t.nodes[0]);
             t.link(t.nodes[0], t.nodes[1]);
         },
         0, 1, DIR_NO, 0, 0, "n0 l0 n0 l1 n1 | n0 l1 n1 | n0 l0 n0 l1 n1"},
    };
    for (const auto &c : cases) {
        korvetest::MemoryBaseline memory;
        {
            TestDb t;
            c.data(t);
            Paths r;
            // The return value 1 means that the search ran to its end, not that it found
            // something. Cases that expect an empty string get 1 as well.
            EXPECT_EQ(pathMatch(r.l, t.nodes[c.from], t.nodes[c.to], nullptr, c.dir, c.mindeep, c.maxDeep), 1)
                << c.name;
            EXPECT_EQ(t.strAll(r.l), c.expected) << c.name;
        }
        memory.expectBalanced();
    }
}

// A -> B, A -> C, B -> D, C -> D, with an optional direct A -> D.
void diamond(TestDb &t, bool direct) {
    // Link ids follow the order of these calls: l0 and l1 leave A, l2 and l3 enter D, and the
    // optional direct link is l4.
    t.nodesN(4);
    t.link(t.nodes[0], t.nodes[1]);
    t.link(t.nodes[0], t.nodes[2]);
    t.link(t.nodes[1], t.nodes[3]);
    t.link(t.nodes[2], t.nodes[3]);
    if (direct) t.link(t.nodes[0], t.nodes[3]);
}

// Two links from A to B.
void parallel(TestDb &t) {
    t.nodesN(2);
    t.link(t.nodes[0], t.nodes[1]);
    t.link(t.nodes[0], t.nodes[1]);
}

// Every shortest path (BFSShortestPath) and the one of BidirectionalBFS.
TEST(ShortestPaths, AllShortestAndOneShortest) {
    struct Case {
        const char *name;
        void (*data)(TestDb &);
        int from, to;
        DirectionType dir;
        const char *all, *one;
    };
    // The newest link comes first here too, so the path through l1 and l3 precedes the one through
    // l0 and l2. A direct link makes a path of one link, and the two-link paths are then no longer
    // shortest and must disappear.
    const Case cases[] = {
        {"diamond", [](TestDb &t) { diamond(t, false); }, 0, 3, DIR_OUT, "n0 l1 n2 l3 n3 | n0 l0 n1 l2 n3",
         "n0 l1 n2 l3 n3"},
        {"diamond backwards", [](TestDb &t) { diamond(t, false); }, 3, 0, DIR_IN, "n3 l3 n2 l1 n0 | n3 l2 n1 l0 n0",
         "n3 l3 n2 l1 n0"},
        {"diamond the wrong way", [](TestDb &t) { diamond(t, false); }, 3, 0, DIR_OUT, "", ""},
        {"a direct link is the only shortest", [](TestDb &t) { diamond(t, true); }, 0, 3, DIR_OUT, "n0 l4 n3",
         "n0 l4 n3"},
        // Parallel links give separate paths; the single search takes the
        // first matching link of the start's chains, outgoing chain first.
        {"parallel links", parallel, 0, 1, DIR_OUT, "n0 l1 n1 | n0 l0 n1", "n0 l1 n1"},
        {"parallel links, either way", parallel, 0, 1, DIR_NO, "n0 l1 n1 | n0 l0 n1", "n0 l1 n1"},
        {"parallel links from the incoming chain", parallel, 1, 0, DIR_NO, "n1 l1 n0 | n1 l0 n0", "n1 l1 n0"},
        {"parallel links the wrong way", parallel, 1, 0, DIR_OUT, "", ""},
    };
    for (const auto &c : cases) {
        korvetest::MemoryBaseline memory;
        {
            TestDb t;
            c.data(t);
            Paths all, one;
            EXPECT_EQ(BFSShortestPath(all.l, t.nodes[c.from], t.nodes[c.to], nullptr, c.dir), 1) << c.name;
            EXPECT_EQ(t.strAll(all.l), c.all) << c.name;
            EXPECT_EQ(BidirectionalBFS(one.l, t.nodes[c.from], t.nodes[c.to], nullptr, c.dir), 1) << c.name;
            EXPECT_EQ(t.strAll(one.l), c.one) << c.name;
        }
        memory.expectBalanced();
    }
}

// Searching from both ends, the first meeting node found lies on a path of
// four links (n0 n5 n10 n4 n1); a node met later on the same level, from
// another state, gives the shortest path of three.
TEST(ShortestPaths, BidirectionalKeepsTheBestMeetingOfALevel) {
    korvetest::MemoryBaseline memory;
    {
        TestDb t;
        t.nodesN(11);
        // The position in this table is the link id. The three-link path uses entries 2, 9 and 5,
        // that is 0 to 8, 8 to 2 and 2 to 1. The longer one uses entries 8, 0, 3 and 7. The order
        // decides the chains and so which meeting is found first.
        const int links[][2] = {{5, 10}, {5, 9}, {0, 8}, {10, 4}, {6, 1}, {2, 1}, {0, 7}, {4, 1}, {0, 5}, {8, 2}};
        for (const auto &l : links) t.link(t.nodes[l[0]], t.nodes[l[1]]);
        Paths r;
        EXPECT_EQ(BidirectionalBFS(r.l, t.nodes[0], t.nodes[1], nullptr, DIR_OUT), 1);
        EXPECT_EQ(t.strAll(r.l), "n0 l2 n8 l9 n2 l5 n1");
        Paths back;
        EXPECT_EQ(BidirectionalBFS(back.l, t.nodes[1], t.nodes[0], nullptr, DIR_IN), 1);
        // Three links and four nodes make seven elements.
        EXPECT_EQ(listLength(static_cast<list *>(listNodeValue(listFirst(back.l)))), 7u);
    }
    memory.expectBalanced();
}

TEST(ShortestPaths, EdgeArguments) {
    TestDb t;
    t.nodesN(3);
    t.link(t.nodes[0], t.nodes[1]);
    using Search = int (*)(list *, cNode *, cNode *, cLink *, DirectionType);
    // Both functions share one signature, and the casts give the list a common element type so
    // that one loop checks both.
    for (Search search : {static_cast<Search>(BFSShortestPath), static_cast<Search>(BidirectionalBFS)}) {
        Paths r;
        EXPECT_EQ(search(nullptr, t.nodes[0], t.nodes[1], nullptr, DIR_OUT), 0);
        EXPECT_EQ(search(r.l, nullptr, t.nodes[1], nullptr, DIR_OUT), 0);
        EXPECT_EQ(search(r.l, t.nodes[0], nullptr, nullptr, DIR_OUT), 0);
        EXPECT_EQ(listLength(r.l), 0u) << "NULL arguments leave the result alone";
        EXPECT_EQ(search(r.l, t.nodes[0], t.nodes[2], nullptr, DIR_NO), 1) << "unconnected";
        EXPECT_EQ(listLength(r.l), 0u);
        // The shortest-path searches answer a node to itself with a path of that single node.
        // pathMatch differs: it wants at least one link and stops at the end node, so it finds
        // nothing there.
        EXPECT_EQ(search(r.l, t.nodes[2], t.nodes[2], nullptr, DIR_OUT), 1);
        EXPECT_EQ(t.strAll(r.l), "n2") << "the one-node path";
    }
    Paths r;
    EXPECT_EQ(pathMatch(nullptr, t.nodes[0], t.nodes[1], nullptr, DIR_OUT, 0, 0), 0);
    EXPECT_EQ(pathMatch(r.l, nullptr, t.nodes[1], nullptr, DIR_OUT, 0, 0), 0);
    EXPECT_EQ(pathMatch(r.l, t.nodes[0], nullptr, nullptr, DIR_OUT, 0, 0), 0);
    EXPECT_EQ(listLength(r.l), 0u);
}

TEST(PathSearches, LinkTemplateHidesOtherLinks) {
    korvetest::MemoryBaseline memory;
    {
        TestDb t;  // A -KNOWS-> B -LIKES-> C, A -KNOWS-> X -KNOWS-> Y -KNOWS-> C
        t.nodesN(5);
        t.link(t.nodes[0], t.nodes[1], "KNOWS");
        t.link(t.nodes[1], t.nodes[2], "LIKES");
        t.link(t.nodes[0], t.nodes[3], "KNOWS");
        t.link(t.nodes[3], t.nodes[4], "KNOWS");
        t.link(t.nodes[4], t.nodes[2], "KNOWS");
        // The template carries the database's own type string, so the shallow cLinkFree below is
        // the right release; a deep one would free a string the database still uses.
        cLink *knows = templateLink(t.db, "KNOWS");
        const char *expected = "n0 l2 n3 l3 n4 l4 n2";
        Paths a, b, c, any;
        EXPECT_EQ(pathMatch(a.l, t.nodes[0], t.nodes[2], knows, DIR_OUT, 0, 0), 1);
        EXPECT_EQ(t.strAll(a.l), expected);
        EXPECT_EQ(BFSShortestPath(b.l, t.nodes[0], t.nodes[2], knows, DIR_OUT), 1);
        EXPECT_EQ(t.strAll(b.l), expected);
        EXPECT_EQ(BidirectionalBFS(c.l, t.nodes[0], t.nodes[2], knows, DIR_OUT), 1);
        EXPECT_EQ(t.strAll(c.l), expected);
        // Without the template the two-link route over LIKES is shorter. It confirms that the
        // three-link answers above come from the filter and not from the shape of the graph.
        EXPECT_EQ(BFSShortestPath(any.l, t.nodes[0], t.nodes[2], nullptr, DIR_OUT), 1);
        EXPECT_EQ(t.strAll(any.l), "n0 l0 n1 l1 n2");
        cLinkFree(knows);
    }
    memory.expectBalanced();
}

// ---- cross-checks against plain references ----

struct Step {
    cLink *link;
    cNode *to;
};

// The links a search may follow from n, in chain order (incoming chain first
// when `inFirst`).
std::vector<Step> steps(cNode *n, DirectionType dir, const char *type, bool inFirst) {
    std::vector<Step> out, in;
    // A link without a type passes when no type is asked for and fails otherwise. Text is compared
    // here, so the reference does not depend on interning.
    auto ok = [&](cLink *l) { return !type || (l->type && std::string(l->type) == type); };
    if (dir != DIR_IN)
        for (cLink *l = n->folink; l; l = l->hlink)
            if (ok(l)) out.push_back({l, l->tnode});
    if (dir != DIR_OUT)
        for (cLink *l = n->filink; l; l = l->tlink)
            if (ok(l)) in.push_back({l, l->hnode});
    // After the swap the variable out holds the incoming links, so one append serves both orders.
    // In an undirected search a self-loop is in both chains and appears twice in the result.
    if (inFirst) std::swap(out, in);
    out.insert(out.end(), in.begin(), in.end());
    return out;
}

// Plain breadth-first search. A node gets its distance when first reached, which is the smallest
// possible because the queue hands nodes out in order of distance. Nodes missing from the map
// cannot be reached.
std::map<cNode *, int> distances(cNode *from, DirectionType dir, const char *type) {
    std::map<cNode *, int> dist{{from, 0}};
    std::deque<cNode *> queue{from};
    while (!queue.empty()) {
        cNode *n = queue.front();
        queue.pop_front();
        for (const Step &s : steps(n, dir, type, false))
            if (!dist.count(s.to)) {
                dist[s.to] = dist[n] + 1;
                queue.push_back(s.to);
            }
    }
    return dist;
}

// Every shortest path, as element names.
std::vector<std::string> allShortest(TestDb &t, cNode *from, cNode *to, DirectionType dir, const char *type) {
    auto dist = distances(from, dir, type);
    std::vector<std::string> out;
    if (!dist.count(to)) return out;
    // Follows just those links that raise the distance by exactly one, so each walk that arrives
    // at the end is a shortest path. Self-loops and links back never qualify, which keeps the
    // recursion finite. Parallel links give separate paths.
    std::function<void(cNode *, std::string)> walk = [&](cNode *n, std::string path) {
        if (n == to) {
            out.push_back(path);
            return;
        }
        for (const Step &s : steps(n, dir, type, false))
            if (dist.count(s.to) && dist[s.to] == dist[n] + 1 && dist[s.to] <= dist[to])
                walk(s.to, path + " " + t.name(s.link) + " " + t.name(s.to));
    };
    walk(from, t.name(from));
    // The order of the shortest paths is not part of this comparison, so both sides are sorted.
    std::sort(out.begin(), out.end());
    return out;
}

// Every path of pathMatch, in its depth-first order.
std::vector<std::string> allTrails(TestDb &t, cNode *from, cNode *to, DirectionType dir, int lo, int hi) {
    std::vector<std::string> out;
    // The links of the current path, used as a stack. A trail may visit a node again but not a
    // link, so each link is pushed before the recursion and popped after it.
    std::vector<cLink *> used;
    std::function<void(cNode *, std::string)> walk = [&](cNode *n, std::string path) {
        int links = static_cast<int>(used.size());
        // The walk ends at the end node even when the path is still too short for lo. A path of
        // one link with lo at 2 is dropped, not extended through the end node.
        if (n == to) {
            if (links >= 1 && links >= lo) out.push_back(path);
            return;
        }
        if (hi && links >= hi) return;
        for (const Step &s : steps(n, dir, nullptr, true)) {
            if (std::find(used.begin(), used.end(), s.link) != used.end()) continue;
            // Undirected self-loops appear in both chains and are tried twice.
            used.push_back(s.link);
            walk(s.to, path + " " + t.name(s.link) + " " + t.name(s.to));
            used.pop_back();
        }
    };
    walk(from, t.name(from));
    return out;
}

// A valid path from `from` to `to` following `dir` with links of `type`.
void expectValidPath(TestDb &t, list *path, cNode *from, cNode *to, DirectionType dir, const char *type) {
    // A path alternates nodes and links and has a node at both ends, so its length is odd: three
    // links give seven elements.
    ASSERT_EQ(listLength(path) % 2, 1u);
    std::set<void *> links;
    listNode *ln = listFirst(path);
    EXPECT_EQ(listNodeValue(ln), from);
    // Moves two entries at a time, from node to node, and leaves ln on the last node for the final
    // check.
    for (; listNextNode(ln); ln = listNextNode(listNextNode(ln))) {
        auto *a = static_cast<cNode *>(listNodeValue(ln));
        auto *l = static_cast<cLink *>(listNodeValue(listNextNode(ln)));
        auto *b = static_cast<cNode *>(listNodeValue(listNextNode(listNextNode(ln))));
        bool forward = l->hnode == a && l->tnode == b, backward = l->tnode == a && l->hnode == b;
        EXPECT_TRUE(dir == DIR_OUT ? forward : dir == DIR_IN ? backward : forward || backward) << t.str(path);
        if (type) EXPECT_STREQ(l->type, type);
        EXPECT_TRUE(links.insert(l).second) << "link used twice: " << t.str(path);
    }
    EXPECT_EQ(listNodeValue(ln), to);
}

TEST(PathSearches, AgreeWithReferencesOnRandomGraphs) {
    std::mt19937 rng(7);
    const DirectionType dirs[] = {DIR_OUT, DIR_IN, DIR_NO};
    for (int round = 0; round < 60; round++) {
        TestDb t;
        // Between 4 and 10 nodes, with at least n and fewer than 3n links. Ends are drawn freely,
        // so self-loops and parallel links occur. The graphs stay small because the references
        // enumerate whole sets of paths.
        int n = 4 + static_cast<int>(rng() % 7);
        t.nodesN(n);
        int m = n + static_cast<int>(rng() % (2 * n));
        for (int i = 0; i < m; i++) t.link(t.nodes[rng() % n], t.nodes[rng() % n], rng() % 4 ? "T" : "U");
        // Odd rounds filter by "T", which about three quarters of the links carry; even rounds
        // search without a template.
        const char *type = round % 2 ? "T" : nullptr;
        cLink *pl = type ? templateLink(t.db, type) : nullptr;
        for (int pair = 0; pair < 6; pair++) {
            cNode *a = t.nodes[rng() % n], *b = t.nodes[rng() % n];
            // For equal ends the searches disagree by design, a one-node path against none, so
            // these pairs are left to the tests with fixed arguments.
            if (a == b) continue;
            for (DirectionType dir : dirs) {
                auto expected = allShortest(t, a, b, dir, type);
                std::string where = "round " + std::to_string(round) + " " + t.name(a) + "->" + t.name(b) +
                                    " dir " + std::to_string(dir);
                Paths all, one;
                ASSERT_EQ(BFSShortestPath(all.l, a, b, pl, dir), 1);
                std::vector<std::string> got;
                for (listNode *ln = listFirst(all.l); ln; ln = listNextNode(ln))
                    got.push_back(t.str(static_cast<list *>(listNodeValue(ln))));
                std::sort(got.begin(), got.end());
                EXPECT_EQ(got, expected) << where;

                ASSERT_EQ(BidirectionalBFS(one.l, a, b, pl, dir), 1);
                // Which of several shortest paths the bidirectional search picks is left open. It
                // must return one exactly when the reference has any, and that one is then checked
                // for length and validity.
                ASSERT_EQ(listLength(one.l), expected.empty() ? 0u : 1u) << where;
                if (!expected.empty()) {
                    list *path = static_cast<list *>(listNodeValue(listFirst(one.l)));
                    // Names are separated by single spaces, so elements number one more than
                    // spaces: "n0 l1 n2" has two spaces and three elements.
                    size_t shortest = std::count(expected[0].begin(), expected[0].end(), ' ') + 1;
                    EXPECT_EQ(listLength(path), shortest) << where << ": " << t.str(path);
                    expectValidPath(t, path, a, b, dir, type);
                }

                if (type) continue;  // trails are checked without a filter
                // Bounded: unbounded undirected trails of these graphs are too many.
                int lo = static_cast<int>(rng() % 3), hi = 1 + static_cast<int>(rng() % 4);
                // lo ranges over 0 to 2 and hi over 1 to 4, so the minimum can exceed the maximum;
                // with 2 and 1 both sides must find nothing.
                Paths trails;
                ASSERT_EQ(pathMatch(trails.l, a, b, nullptr, dir, lo, hi), 1);
                std::vector<std::string> gotTrails;
                for (listNode *ln = listFirst(trails.l); ln; ln = listNextNode(ln))
                    gotTrails.push_back(t.str(static_cast<list *>(listNodeValue(ln))));
                // Compared unsorted, because the depth-first order is part of what pathMatch is
                // held to.
                EXPECT_EQ(gotTrails, allTrails(t, a, b, dir, lo, hi)) << where << " bounds " << lo << ".." << hi;
            }
        }
        cLinkFree(pl);
    }
}

// ---- time-out ----

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(PathSearches, TimeOutKeepsPathsFoundSoFar) {
    TimeoutGuard guard;
    korvetest::MemoryBaseline memory;
    {
        // The start leads into a complete graph of 12 nodes, whose trails are
        // far too many to walk, and to the end node, found first.
        TestDb t;
        // Nodes 0 to 11 form the complete graph, with 12 * 11 = 132 links numbered 0 to 131. The
        // two links from the start are then 132 and 133.
        t.nodesN(14);
        cNode *start = t.nodes[12], *end = t.nodes[13];
        for (int i = 0; i < 12; i++)
            for (int j = 0; j < 12; j++)
                if (i != j) t.link(t.nodes[i], t.nodes[j]);
        t.link(start, t.nodes[0]);
        // Has to be added after the link into the complete graph. As the newest link it is
        // followed first, so its path is already in the result when the search gets lost among the
        // trails.
        t.link(start, end);
        g_config_queryTimeout = 0;
        Paths r;
        auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(pathMatch(r.l, start, end, nullptr, DIR_OUT, 0, 0), PATH_SEARCH_TIMEOUT);
        // A time-out that was not noticed inside the deep walk would show as a long run, so the
        // elapsed time is checked as well as the return value.
        EXPECT_LT(secondsSince(began), 2.5);
        EXPECT_EQ(t.strAll(r.l), "n12 l133 n13") << "the path found before the time-out stays";
    }
    memory.expectBalanced();
}

TEST(PathSearches, TimeOutOfShortestPathSearches) {
    TimeoutGuard guard;
    korvetest::MemoryBaseline memory;
    {
        // s -> a_i -> h for w nodes a_i and h -> a_i back: every one of the w
        // shortest paths to h walks h's w back links, w * w steps in all;
        // the end node is unreachable.
        const int w = 30000;
        TestDb t;
        // These take ids 0, 1 and 2, so the first of the a nodes is t.nodes[3], which is used
        // further down. The end node never gets a link.
        cNode *s = t.node(), *h = t.node(), *end = t.node();
        for (int i = 0; i < w; i++) {
            cNode *a = t.node();
            t.link(s, a);
            t.link(a, h);
            t.link(h, a);
        }
        g_config_queryTimeout = 0;
        Paths r;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(BFSShortestPath(r.l, s, end, nullptr, DIR_OUT), PATH_SEARCH_TIMEOUT);
        EXPECT_LT(secondsSince(start), 2.5);
        EXPECT_EQ(listLength(r.l), 0u);

        // A negative time-out is exceeded at the first step of any search.
        g_config_queryTimeout = -1;
        // h is two links away from s, so a real search is needed and the time-out applies. The
        // result list must stay empty through all three calls.
        EXPECT_EQ(BidirectionalBFS(r.l, s, h, nullptr, DIR_OUT), PATH_SEARCH_TIMEOUT);
        EXPECT_EQ(BFSShortestPath(r.l, s, h, nullptr, DIR_OUT), PATH_SEARCH_TIMEOUT);
        EXPECT_EQ(pathMatch(r.l, s, h, nullptr, DIR_OUT, 0, 0), PATH_SEARCH_TIMEOUT);
        EXPECT_EQ(listLength(r.l), 0u);
        // Answers that need no search still come back.
        EXPECT_EQ(BidirectionalBFS(r.l, s, t.nodes[3], nullptr, DIR_OUT), 1);
        EXPECT_EQ(BidirectionalBFS(r.l, s, s, nullptr, DIR_OUT), 1);
        EXPECT_EQ(listLength(r.l), 2u);
    }
    memory.expectBalanced();
}

TEST(PathSearches, LinkWeights) {
    TestDb t;
    t.nodesN(3);
    cLink *ab = t.link(t.nodes[0], t.nodes[1], "R", {{"w", 3}});
    cLink *bc = t.link(t.nodes[1], t.nodes[2], "R", {{"w", std::string("heavy")}});
    cLink *ca = t.link(t.nodes[2], t.nodes[0], "S", {{"f", 2.5}});
    // The keys are read from stored records, so they are the database's interned strings and not
    // fresh copies.
    sds f = static_cast<pkv *>(listNodeValue(listFirst(ca->kvls)))->key;
    sds w = static_cast<pkv *>(listNodeValue(listFirst(ab->kvls)))->key;
    cLink *r = templateLink(t.db, "R");
    cNode *a = t.nodes[0], *b = t.nodes[1];
    struct Case {
        const char *name;
        double got, expected;
    };
    // DBL_MAX stands for a link that cannot be used: wrong direction, wrong type, or no numeric
    // value under the key. Without a key a usable link weighs 1. getLinkWeight weighs its second
    // link, so going from bc to ab inwards gives 3, the "w" of ab.
    const Case cases[] = {
        {"no key", getStartLinkWeight(a, ab, DIR_OUT, nullptr, nullptr), 1},
        {"int weight", getStartLinkWeight(a, ab, DIR_OUT, w, r), 3},
        {"float weight", getStartLinkWeight(a, ca, DIR_IN, f, nullptr), 2.5},
        {"either way", getStartLinkWeight(a, ca, DIR_NO, nullptr, nullptr), 1},
        {"wrong way", getStartLinkWeight(a, ab, DIR_IN, nullptr, nullptr), DBL_MAX},
        {"other node", getStartLinkWeight(b, ca, DIR_NO, nullptr, nullptr), DBL_MAX},
        {"type filter", getStartLinkWeight(a, ca, DIR_IN, nullptr, r), DBL_MAX},
        {"string property", getLinkWeight(ab, bc, DIR_OUT, w, nullptr), DBL_MAX},
        {"missing property", getLinkWeight(ab, bc, DIR_OUT, f, nullptr), DBL_MAX},
        {"follows out", getLinkWeight(ab, bc, DIR_OUT, nullptr, nullptr), 1},
        {"does not follow out", getLinkWeight(bc, ab, DIR_OUT, nullptr, nullptr), DBL_MAX},
        {"follows in", getLinkWeight(bc, ab, DIR_IN, w, nullptr), 3},
        {"shares an end", getLinkWeight(ca, bc, DIR_NO, nullptr, nullptr), 1},
        {"bad direction", getLinkWeight(ab, bc, static_cast<DirectionType>(7), nullptr, nullptr), DBL_MAX},
    };
    // Exact comparison is fine here, since 1, 2.5 and 3 have exact binary representations and
    // DBL_MAX is returned as it is.
    for (const auto &c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
    cLinkFree(r);
}

}  // namespace
