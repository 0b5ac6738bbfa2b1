// MATCH internals that a table of queries cannot show: the one-search path
// enumeration against the graph store's pathMatch, the variant generators,
// the plan of a pattern, the time-out, and the dictionaries left untouched.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "executor/executor.h"
#include "executor/match.h"
#include "foundation/request_memory.h"
#include "foundation/status.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "graph/path_match.h"
#include "query/parser.h"
#include "test_support.h"

namespace {

// A random graph with self-loops and parallel links of types A and B.
struct RandomGraph {
    // Owns the nodes once the constructor has joined them in; the vector below just points at them
    // for use as starts and ends.
    graphDb *db = graphDbCreate(sdsnew("g"));
    std::vector<cNode *> nodes;
    // std::mt19937 yields the same sequence for a given seed on any platform, so a failing seed
    // can be run again with the same graph.
    RandomGraph(unsigned seed, int nodeCount, int linkCount) {
        std::mt19937 rng(seed);
        clist *cl = clistCreate();
        for (int i = 0; i < nodeCount; i++) {
            cNode *n = cNodeCreate(nullptr, nullptr, CLIST_ANY_ID);
            clistAddNode(cl, n);
            nodes.push_back(n);
        }
        for (int i = 0; i < linkCount; i++) {
            // Head and tail are drawn independently, so both may be the same node, and a pair may
            // be drawn more than once.
            cNode *h = nodes[rng() % nodes.size()], *t = nodes[rng() % nodes.size()];
            // rng() % 3 is non-zero for two values out of three, so about two thirds of the links
            // are of type A.
            clistAddLink(cl, h, t, cLinkCreate(sdsnew(rng() % 3 ? "A" : "B"), nullptr, CLIST_ANY_ID));
        }
        graphDbJoinClist(db, cl);
        clistRelease(cl);
    }
    ~RandomGraph() { graphDbFree(db); }
};

// Turns each path into a vector of element pointers, keeping the order in which the paths were
// found. A null end keeps all paths; otherwise paths that stop at another node are dropped.
std::vector<std::vector<void *>> pathsOf(list *paths, const cNode *end) {
    std::vector<std::vector<void *>> out;
    for (listNode *ln = listFirst(paths); ln; ln = listNextNode(ln)) {
        auto *p = static_cast<list *>(listNodeValue(ln));
        if (end && listNodeValue(listLast(p)) != end) continue;
        std::vector<void *> elements;
        for (listNode *e = listFirst(p); e; e = listNextNode(e)) elements.push_back(listNodeValue(e));
        out.push_back(elements);
    }
    return out;
}

TEST(PathsFromStart, ReportsForEveryEndWhatPathMatchReports) {
    korvetest::MemoryBaseline mem;
    struct Bounds {
        int min, max;
    };
    // A maximum of 0 means no upper limit, so {3, 0} asks for three or more links. {0, 4} also
    // covers the path of length zero.
    const Bounds bounds[] = {{1, 1}, {1, 3}, {2, 3}, {0, 4}, {3, 0}};
    for (unsigned seed = 1; seed <= 12; seed++) {
        RandomGraph g(seed, 6, seed % 2 ? 9 : 7);
        // The pattern link refers to this string without owning it, so the string is freed
        // separately, after the link.
        sds typeA = sdsnew("A");
        cLink *onlyA = cLinkCreate(typeA, nullptr, CLIST_ANY_ID);
        // The null pattern accepts links of both types, while onlyA restricts the search to type
        // A.
        for (cLink *pl : {static_cast<cLink *>(nullptr), onlyA}) {
            for (DirectionType dir : {DIR_NO, DIR_IN, DIR_OUT}) {
                for (const Bounds &b : bounds) {
                    if (b.max == 0 && dir == DIR_NO) continue;  // too many paths to compare
                    for (cNode *start : g.nodes) {
                        list *all = listCreate();
                        // Each path is itself a list, so the outer list needs this free method to
                        // release them.
                        listSetFreeMethod(all, graphElementListFree);
                        // One search from start covers all ends. The inner loop then picks out the
                        // paths for each end and compares them with a separate pathMatch call.
                        ASSERT_EQ(pathMatchFromStart(start, pl, dir, b.min, b.max, nullptr, all), 1);
                        for (cNode *end : g.nodes) {
                            list *expected = listCreate();
                            listSetFreeMethod(expected, graphElementListFree);
                            ASSERT_EQ(pathMatch(expected, start, end, pl, dir, b.min, b.max), 1);
                            // The vectors are compared element by element, so the two searches
                            // must agree on the order of the paths as well as on the paths
                            // themselves.
                            EXPECT_EQ(pathsOf(all, end), pathsOf(expected, nullptr))
                                << "seed " << seed << " dir " << dir << " bounds " << b.min << ".." << b.max
                                << " start " << start->id << " end " << end->id;
                            listRelease(expected);
                        }
                        listRelease(all);
                    }
                }
            }
        }
        cLinkFree(onlyA);
        sdsfree(typeA);
    }
    mem.expectBalanced();
}

TEST(PathsFromStart, WantedEndsAndTimeOut) {
    korvetest::MemoryBaseline mem;
    {
        RandomGraph g(7, 5, 10);
        // With a set of ends given, only paths whose last node is in the set are reported.
        std::unordered_set<const cNode *> ends{g.nodes[2]};
        list *some = listCreate();
        listSetFreeMethod(some, graphElementListFree);
        ASSERT_EQ(pathMatchFromStart(g.nodes[0], nullptr, DIR_OUT, 1, 3, &ends, some), 1);
        for (listNode *ln = listFirst(some); ln; ln = listNextNode(ln))
            EXPECT_EQ(listNodeValue(listLast(static_cast<list *>(listNodeValue(ln)))), g.nodes[2]);
        listRelease(some);
        EXPECT_EQ(pathMatchFromStart(nullptr, nullptr, DIR_OUT, 1, 3, nullptr, some), 0);
        // Without a path list and without a set for end nodes there is nowhere to put a result, so
        // the call returns 0. One of the two is enough, as the search with &reached shows.
        EXPECT_EQ(pathMatchFromStart(g.nodes[0], nullptr, DIR_OUT, 1, 3, nullptr, nullptr), 0);

        // Only the end nodes: those of the paths the full search keeps.
        list *all = listCreate();
        listSetFreeMethod(all, graphElementListFree);
        ASSERT_EQ(pathMatchFromStart(g.nodes[1], nullptr, DIR_NO, 2, 3, nullptr, all), 1);
        // Several paths may lead to the same node, and the set reduces them to the distinct ends
        // that the second search should report.
        std::unordered_set<const cNode *> expected, reached;
        for (listNode *ln = listFirst(all); ln; ln = listNextNode(ln))
            expected.insert(static_cast<cNode *>(listNodeValue(listLast(static_cast<list *>(listNodeValue(ln))))));
        listRelease(all);
        ASSERT_EQ(pathMatchFromStart(g.nodes[1], nullptr, DIR_NO, 2, 3, nullptr, nullptr, &reached), 1);
        EXPECT_EQ(reached, expected);
        // Two empty sets would also be equal, so this makes sure the comparison had something to
        // compare.
        EXPECT_FALSE(expected.empty());

        // The limit is a global shared with the other tests, so it is put back right after the
        // search.
        int saved = g_config_queryTimeout;
        g_config_queryTimeout = -1;  // every search is over time at once
        list *none = listCreate();
        EXPECT_EQ(pathMatchFromStart(g.nodes[0], nullptr, DIR_NO, 1, 3, nullptr, none), PATH_SEARCH_TIMEOUT);
        g_config_queryTimeout = saved;
        listRelease(none);
    }
    mem.expectBalanced();
}

// Runs a request on db and returns its status.
int run(graphDb *db, const std::string &text, resultInfo **out = nullptr) {
    // cypher_exec is given a writable, zero-terminated buffer, so the text is copied and the
    // terminator added by hand.
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    resultInfo *ri = cypher_exec(db, buf.data());
    int status = ri->type;
    // With out set, the result passes to the caller, who must free it. Otherwise it is freed here,
    // after its status has been read.
    if (out)
        *out = ri;
    else
        resultInfoFree(ri);
    return status;
}

TEST(Match, PathSearchTimeOutEndsTheRequestKeepingEarlierChanges) {
    korvetest::MemoryBaseline mem;
    graphDb *db = graphDbCreate(sdsnew("default"));
    // Runs before the limit is changed, and gives the searches below a start node S with two N
    // nodes behind it.
    ASSERT_EQ(run(db, "CREATE (:S)-[:R]->(:N)-[:R]->(:N)"), OK);
    int saved = g_config_queryTimeout;
    g_config_queryTimeout = -1;
    // Each request creates a node, searches, and then creates another, so the counters and the
    // graph show how far it got.
    for (const char *q : {"CREATE (:Before) MATCH (a:S)-[p*1..3]->(b) CREATE (:After)",
                          "CREATE (:Before) MATCH SHORTESTPATH((a:S)-[p*]->(b:N)) CREATE (:After)",
                          "CREATE (:Before) MATCH ALLSHORTESTPATHS((a:S)-[p*]->(b:N)) CREATE (:After)",
                          "CREATE (:Before) OPTIONAL MATCH (a:S)-[p*1..3]->(b) CREATE (:After)"}) {
        resultInfo *ri;
        EXPECT_EQ(run(db, q, &ri), PATH_SEARCH_TIMEOUT) << q;
        // One added node means Before was created and After was not.
        EXPECT_EQ(ri->anc, 1u) << q;
        resultInfoFree(ri);
    }
    // Restored before the checks below, which run requests of their own.
    g_config_queryTimeout = saved;
    resultInfo *ri;
    ASSERT_EQ(run(db, "MATCH (b:Before) RETURN b", &ri), OK);
    // One Before node for each of the four requests: the time-out did not undo earlier changes.
    EXPECT_EQ(ri->rc, 4u);
    resultInfoFree(ri);
    ASSERT_EQ(run(db, "MATCH (b:After) RETURN b", &ri), OK);
    EXPECT_EQ(ri->rc, 0u);
    resultInfoFree(ri);
    graphDbFree(db);
    mem.expectBalanced();
}

TEST(Match, MemoryLimitEndsTheRequestAndReleasesWhatItBuilt) {
    korvetest::MemoryBaseline mem;
    graphDb *db = graphDbCreate(sdsnew("default"));
    // 40 unlinked nodes for products, a complete graph of 7 for path searches.
    std::string nodes = "CREATE (:N {k: 0})";
    for (int i = 1; i < 40; i++) nodes += ", (:N {k: " + std::to_string(i) + "})";
    ASSERT_EQ(run(db, nodes), OK);
    // Links each pair i < j once, 21 links among 7 nodes, so the number of paths of up to six
    // links is large although the graph is small.
    std::string complete = "CREATE (k0:K)";
    for (int i = 1; i < 7; i++) complete += ", (k" + std::to_string(i) + ":K)";
    for (int i = 0; i < 7; i++)
        for (int j = i + 1; j < 7; j++) complete += ", (k" + std::to_string(i) + ")-[:R]->(k" + std::to_string(j) + ")";
    ASSERT_EQ(run(db, complete), OK);

    const size_t saved = g_config_queryMemoryLimit;
    // 128 KiB is too little for the requests below, yet enough for the 40 rows read afterwards
    // under the same limit.
    g_config_queryMemoryLimit = 128 * 1024;
    struct Case {
        const char *query;
        uint32_t added;  // nodes created before the limit was reached
    };
    // The products grow inside one MATCH, across several, and under OPTIONAL MATCH. The path cases
    // grow by enumeration, and the SHORTESTPATH case by repeating the search for 40 * 40 = 1600
    // rows.
    for (const Case &c : std::vector<Case>{
             {"MATCH (a:N), (b:N), (c:N) RETURN a, b, c", 0},
             {"MATCH (a:N) MATCH (b:N) MATCH (c:N) RETURN c.k", 0},
             {"OPTIONAL MATCH (a:N), (b:N), (c:N) RETURN a", 0},
             {"MATCH (a:K)-[p*1..6]-(b:K) RETURN p", 0},
             {"MATCH (a:K)-[p*1..6]-(b:K)-->(c:K) RETURN c", 0},
             {"MATCH (x:N), (y:N) MATCH SHORTESTPATH((a:K)-[p*]-(b:K)) RETURN p", 0},
             {"CREATE (:Before) MATCH (a:N), (b:N), (c:N) CREATE (:After)", 1},
         }) {
        korvetest::MemoryBaseline request;
        resultInfo *ri;
        EXPECT_EQ(run(db, c.query, &ri), NO_MEM_ERR) << c.query;
        EXPECT_EQ(ri->anc, c.added) << c.query;
        resultInfoFree(ri);
        // A request that created a node leaves it in the graph, so its memory is rightly still
        // held. The balance is checked only where nothing was added.
        if (c.added == 0) request.expectBalanced();
    }
    // Below the limit, and without one, requests run as before.
    resultInfo *ri;
    EXPECT_EQ(run(db, "MATCH (a:N) RETURN a.k", &ri), OK);
    EXPECT_EQ(ri->rc, 40u);
    resultInfoFree(ri);
    // Zero switches the limit off. The three-fold product then completes with 40 * 40 * 40 = 64000
    // rows.
    g_config_queryMemoryLimit = 0;
    EXPECT_EQ(run(db, "MATCH (a:N), (b:N), (c:N) RETURN c.k", &ri), OK);
    EXPECT_EQ(ri->rc, 64000u);
    resultInfoFree(ri);
    g_config_queryMemoryLimit = saved;
    ASSERT_EQ(run(db, "MATCH (b:After) RETURN b", &ri), OK);
    EXPECT_EQ(ri->rc, 0u);
    resultInfoFree(ri);
    graphDbFree(db);
    mem.expectBalanced();
}

TEST(Match, UnknownNamesStayOutOfTheDictionaries) {
    korvetest::MemoryBaseline mem;
    graphDb *db = graphDbCreate(sdsnew("default"));
    ASSERT_EQ(run(db, "CREATE (:A {k: 1})-[:R]->(:B)"), OK);
    // Counted after the CREATE, so the dictionaries already hold the names that really exist, and
    // any growth comes from the requests below.
    unsigned long labels = listLength(db->labels), types = listLength(db->types), keys = listLength(db->keyNames);
    // Unknown labels, types and keys appear in patterns, alternatives, path searches and
    // conditions. The last request copies the absent n.y, so not even the assigned key x may be
    // added.
    for (const char *q : {"MATCH (a:Nope) RETURN a", "MATCH ()-[r:NOTYPE]->() RETURN r", "MATCH (n {nokey: 1}) RETURN n",
                          "MATCH (a:A)-[r:T1|T2]-(b:L1|L2) RETURN a", "MATCH (a:A)-[p:PT*1..2]->(b) RETURN p",
                          "MATCH SHORTESTPATH((a:A)-[p:ST*]-(b:B)) RETURN p", "MATCH (n:A) WHERE (n)-[:WT]->(:WL) RETURN n",
                          "MATCH (n:A) SET n.x = n.y REMOVE n.gone, n:Gone"}) {
        EXPECT_EQ(run(db, q), OK) << q;
        EXPECT_EQ(listLength(db->labels), labels) << q;
        EXPECT_EQ(listLength(db->types), types) << q;
        EXPECT_EQ(listLength(db->keyNames), keys) << q;
    }
    graphDbFree(db);
    mem.expectBalanced();
}

// The first pattern of "MATCH <text>".
struct Parsed {
    // Owns the whole syntax tree. pattern points into it and is valid until the destructor frees
    // it.
    ParseResult *parsed;
    ASTPattern *pattern;
    explicit Parsed(const std::string &text) {
        // The text passed in is a temporary that ends with this statement, so the parse result
        // must not point into it.
        parsed = cypher_parse(("MATCH " + text).c_str());
        EXPECT_EQ(parsed->error_code, OK) << text;
        auto *m = static_cast<ASTMatch *>(listNodeValue(listFirst(parsed->query->clauses)));
        pattern = static_cast<ASTPattern *>(listNodeValue(listFirst(m->patterns)));
    }
    ~Parsed() { parse_result_free(parsed); }
};

// "(a:L)-[:T>1]->" style rendering of a fixed-length pattern.
std::string render(ASTPattern *p) {
    // Leaves out variables and properties, so (a:L1) becomes (:L1). Variants can then be compared
    // by labels, types and arrows alone.
    std::string out;
    for (listNode *ln = listFirst(p->elements); ln; ln = listNextNode(ln)) {
        auto *e = static_cast<ASTNode *>(listNodeValue(ln));
        if (e->type == AST_NODE_PATTERN) {
            auto *np = reinterpret_cast<ASTNodePattern *>(e);
            out += "(";
            if (np->labels)
                for (listNode *l = listFirst(np->labels); l; l = listNextNode(l))
                    out += ":" + std::string(static_cast<sds>(listNodeValue(l)));
            out += ")";
        } else {
            auto *rp = reinterpret_cast<ASTRelPattern *>(e);
            // Direction -1 opens with an arrow to the left and 1 closes with one to the right. An
            // undirected relationship gets neither, which is how an unexpanded pattern stays
            // recognisable.
            out += rp->direction == -1 ? "<-[" : "-[";
            if (rp->types)
                for (listNode *t = listFirst(rp->types); t; t = listNextNode(t))
                    out += ":" + std::string(static_cast<sds>(listNodeValue(t)));
            out += rp->direction == 1 ? "]->" : "]-";
        }
    }
    return out;
}

// Adds the segment number after an @. Path steps show their bounds instead of a pattern, so
// -[*2..]-> in segment 1 reads "path2..0@1", with 0 for no upper limit.
std::vector<std::string> stepTexts(list *steps) {
    std::vector<std::string> out;
    for (listNode *ln = listFirst(steps); ln; ln = listNextNode(ln)) {
        auto *ep = static_cast<ExtendedPattern *>(listNodeValue(ln));
        out.push_back(ep->is_path_pattern ? "path" + std::to_string(ep->path_min_length) + ".." +
                                                std::to_string(ep->path_max_length) + "@" + std::to_string(ep->segment)
                                          : render(ep->pattern) + "@" + std::to_string(ep->segment));
    }
    return out;
}

TEST(MatchPlan, VariantsInVariantOrder) {
    korvetest::MemoryBaseline mem;
    {
        Parsed p("(a:L1|L2)-[:X|Y]-(b)-[:Z]-(c)");
        PatternExpandInfo info = analyze_pattern_expansions(p.pattern);
        EXPECT_EQ(info.undirected_count, 2);
        EXPECT_EQ(info.multi_type_count, 1);
        EXPECT_EQ(info.multi_label_count, 1);
        EXPECT_EQ(info.path_count, 0);
        // Two undirected relationships give 4 direction choices, times 2 types, times 2 labels:
        // 16.
        EXPECT_EQ(info.total_combinations, 16);
        EXPECT_EQ(info.expand_types,
                  PATTERN_EXPAND_UNDIRECTED | PATTERN_EXPAND_MULTI_TYPE | PATTERN_EXPAND_MULTI_LABEL);
        list *steps = expand_pattern_all_combinations_with_db(p.pattern, info, nullptr, nullptr);
        std::vector<std::string> texts = stepTexts(steps);
        ASSERT_EQ(texts.size(), 16u);
        // Types change fastest, then labels, then directions (bit j: j-th
        // undirected relationship left to right).
        EXPECT_EQ(texts[0], "(:L1)<-[:X]-()<-[:Z]-()@0");
        EXPECT_EQ(texts[1], "(:L1)<-[:Y]-()<-[:Z]-()@0");
        EXPECT_EQ(texts[2], "(:L2)<-[:X]-()<-[:Z]-()@0");
        EXPECT_EQ(texts[4], "(:L1)-[:X]->()<-[:Z]-()@0");
        // Index 8 is 4 * 2: the direction number 2 has only bit 1 set, so the second relationship
        // points right and the first still points left.
        EXPECT_EQ(texts[8], "(:L1)<-[:X]-()-[:Z]->()@0");
        // Index 15 is 1 + 2 * 1 + 4 * 3: the second type, the second label and both relationships
        // pointing right.
        EXPECT_EQ(texts[15], "(:L2)-[:Y]->()-[:Z]->()@0");
        listRelease(steps);
        // The original pattern is untouched.
        EXPECT_EQ(render(p.pattern), "(:L1:L2)-[:X:Y]-()-[:Z]-()");
    }
    mem.expectBalanced();
}

TEST(MatchPlan, PatternsAreSplitAtVariableLengthRelationships) {
    korvetest::MemoryBaseline mem;
    struct Case {
        const char *pattern;
        std::vector<std::string> steps;
    };
    // A variable-length relationship starts a new segment, and its path step carries the number of
    // that segment. The node behind it opens the next fixed part. In the last case the variants
    // are formed per segment, 4 in segment 0 and 2 in segment 1, so with the path step there are 7
    // steps and not 8 full combinations.
    const Case cases[] = {
        {"(a)-[*1..3]->(b)", {"()@0", "path1..3@1", "()@1"}},
        {"(a:S)-->(b)-[*2..]->(c)-[:R]->(d)", {"(:S)-[]->()@0", "path2..0@1", "()-[:R]->()@1"}},
        {"(a)-[*]->(b)-[*..2]->(c)", {"()@0", "path1..0@1", "()@1", "path1..2@2", "()@2"}},
        {"(a)-[:X|Y]-(b)-[*1..2]->(c)--(d)",
         {"()<-[:X]-()@0", "()<-[:Y]-()@0", "()-[:X]->()@0", "()-[:Y]->()@0", "path1..2@1", "()<-[]-()@1",
          "()-[]->()@1"}},
    };
    for (const Case &c : cases) {
        Parsed p(c.pattern);
        PatternExpandInfo info = analyze_pattern_expansions(p.pattern);
        // The path flag stands alone, even for the last pattern, which also has an undirected
        // relationship and two types.
        EXPECT_EQ(info.expand_types, PATTERN_EXPAND_PATH) << c.pattern;
        list *steps = expand_pattern_all_combinations_with_db(p.pattern, info, nullptr, nullptr);
        EXPECT_EQ(stepTexts(steps), c.steps) << c.pattern;
        listRelease(steps);
        list *segments = expand_path_patterns(p.pattern);
        // n variable-length relationships separate n + 1 fixed parts, which makes 2n + 1 entries:
        // 5 for the third pattern with its two paths. Variants are not multiplied out here.
        EXPECT_EQ(listLength(segments), 2u * static_cast<unsigned>(info.path_count) + 1) << c.pattern;
        listRelease(segments);
    }
    EXPECT_EQ(expand_path_patterns(nullptr), nullptr);
    mem.expectBalanced();
}

TEST(MatchPlan, PathQueriesAndRecordEquality) {
    korvetest::MemoryBaseline mem;
    {
        Parsed p("(a)-[r]->(b)-[*1..2]->(c)-[*2..2]-(d)-[:T*]-(e)");
        std::vector<int> flags;
        for (listNode *ln = listFirst(p.pattern->elements); ln; ln = listNextNode(ln)) {
            auto *e = static_cast<ASTNode *>(listNodeValue(ln));
            if (e->type == AST_REL_PATTERN) flags.push_back(isPathQuery(reinterpret_cast<ASTRelPattern *>(e)));
        }
        // Equal bounds such as *2..2 still count as a path query; only the plain [r] does not.
        EXPECT_EQ(flags, (std::vector<int>{0, 1, 1, 1}));
        EXPECT_EQ(isPathQuery(nullptr), 0);
        EXPECT_EQ(count_path_queries_in_pattern(p.pattern), 3);
        // The undirected ones are [*2..2] and [:T*], so variable-length relationships are counted
        // too.
        EXPECT_EQ(count_undirected_relations_in_pattern(p.pattern), 2);
        EXPECT_EQ(count_undirected_relations_in_pattern(nullptr), 0);
    }
    // x and y are different nodes with the same id 4, which shows whether records are compared by
    // id or by pointer.
    cNode *x = cNodeCreate(nullptr, nullptr, 4), *y = cNodeCreate(nullptr, nullptr, 4), *z = cNodeCreate(nullptr, nullptr, 5);
    // The lists get no free method, so releasing them leaves the shared nodes alone; those are
    // freed afterwards.
    auto rec = [](std::initializer_list<void *> vs) {
        list *r = listCreate();
        for (void *v : vs) listAddNodeTail(r, v);
        return r;
    };
    list *a = rec({x, nullptr}), *b = rec({y, nullptr}), *c = rec({z, nullptr}), *d = rec({x}), *e = rec({}),
         *f = rec({});
    EXPECT_EQ(are_records_same_undirected_edge(a, b), 1);  // equal ids
    EXPECT_EQ(are_records_same_undirected_edge(a, c), 0);
    // Records of different length are unequal even when their common part matches, while two empty
    // records are equal.
    EXPECT_EQ(are_records_same_undirected_edge(a, d), 0);
    EXPECT_EQ(are_records_same_undirected_edge(e, f), 1);
    for (list *l : {a, b, c, d, e, f}) listRelease(l);
    for (cNode *n : {x, y, z}) cNodeFree(n);
    mem.expectBalanced();
}

}  // namespace
