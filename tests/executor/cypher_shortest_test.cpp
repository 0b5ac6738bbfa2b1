// Shortest paths of the Cypher runtime against a plain breadth-first search
// from the start node on random graphs: the same paths in the same order
// (each node's links from the level above in the order the search finds
// them, the first path for shortestPath), for every direction, a type
// filter and hop bounds.
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exec/cypher_plan.h"
#include "graph/graphdb.h"
#include "persist/value_rows.h"
#include "plan/request.h"
#include "test_support.h"

namespace {

// The rows of a text the Cypher runtime answers, one string each.
std::vector<std::string> cypherRows(graphDb *db, const std::string &text) {
    korve::plan::Request request(text.c_str());
    EXPECT_NE(request.cypher(), nullptr) << text;
    if (!request.cypher()) return {};
    korve::exec::CypherResult r = korve::exec::runStatement(db, *request.cypher(), nullptr);
    EXPECT_FALSE(r.error) << text << ": " << (r.error ? r.error->message : "");
    std::vector<std::string> rows;
    for (const korve::exec::Row &row : r.rows) rows.push_back(korve::valueLiteral(row.at(0)));
    return rows;
}

int64_t intProperty(list *kvls, const char *key) {
    sds k = sdsnew(key);
    const pkv *kv = pkvListGet(kvls, k);
    sdsfree(k);
    return kv ? kv->value.int_val : -1;
}

enum class Way { Out, In, Both };

// The links a search takes from n, in order: the outgoing chain, then the
// incoming one (a self-loop once when both are taken).
std::vector<std::pair<const cLink *, const cNode *>> steps(const cNode *n, Way way, const char *type) {
    std::vector<std::pair<const cLink *, const cNode *>> out;
    auto typed = [&](const cLink *l) { return !type || std::string(l->type) == type; };
    if (way != Way::In)
        for (const cLink *l = n->folink; l; l = l->hlink)
            if (typed(l)) out.emplace_back(l, l->tnode);
    if (way != Way::Out)
        for (const cLink *l = n->filink; l; l = l->tlink)
            if (typed(l) && !(way == Way::Both && l->hnode == l->tnode)) out.emplace_back(l, l->hnode);
    return out;
}

// The reference: level by level from start, recording for each node every
// link from the level above in the order found, up to the level of end;
// then the walk back from end through those links.  Paths as the lists of
// their links' `e`.
std::vector<std::string> referencePaths(const cNode *start, const cNode *end, Way way, const char *type,
                                        int64_t minHops, int64_t maxHops, bool all) {
    std::map<const cNode *, int64_t> depth{{start, 0}};
    std::map<const cNode *, std::vector<std::pair<const cNode *, const cLink *>>> parents;
    std::vector<const cNode *> level{start};
    int64_t d = 0;
    bool reached = false;
    while (!level.empty() && !reached && (maxHops < 0 || d < maxHops)) {
        std::vector<const cNode *> next;
        for (const cNode *n : level)
            for (auto [l, other] : steps(n, way, type)) {
                auto it = depth.find(other);
                if (it != depth.end() && it->second != d + 1) continue;
                if (it == depth.end()) {
                    depth[other] = d + 1;
                    next.push_back(other);
                }
                parents[other].emplace_back(n, l);
                reached = reached || other == end;
            }
        level = next;
        d++;
    }
    std::vector<std::string> out;
    if (!reached || d < minHops) return out;
    std::vector<int64_t> path;
    std::function<void(const cNode *)> walk = [&](const cNode *n) {
        if (!all && !out.empty()) return;
        if (n == start) {
            std::string s = "[";
            for (auto e = path.rbegin(); e != path.rend(); ++e) s += (e == path.rbegin() ? "" : ", ") + std::to_string(*e);
            out.push_back(s + "]");
            return;
        }
        for (auto [parent, l] : parents[n]) {
            path.push_back(intProperty(l->kvls, "e"));
            walk(parent);
            path.pop_back();
        }
    };
    walk(end);
    return out;
}

TEST(CypherShortestPaths, SamePathsInTheOrderOfABreadthFirstSearch) {
    korvetest::MemoryBaseline memory;
    {
        std::mt19937 rng(2024);
        struct Shape {
            Way way;
            const char *arrow;  // the pattern between (a) and (b), with %s for the relationship
        };
        const Shape shapes[] = {{Way::Out, "-[%s]->"}, {Way::In, "<-[%s]-"}, {Way::Both, "-[%s]-"}};
        for (int round = 0; round < 40; round++) {
            graphDb *db = graphDbCreate(sdsnew("paths"));
            int n = 6 + static_cast<int>(rng() % 30);
            cypherRows(db, "UNWIND range(0, " + std::to_string(n - 1) + ") AS i CREATE (:N {id: i}) RETURN i");
            int links = n + static_cast<int>(rng() % (3 * n));
            for (int e = 0; e < links; e++)
                cypherRows(db, "MATCH (a:N {id: " + std::to_string(rng() % n) + "}), (b:N {id: " +
                                   std::to_string(rng() % n) + "}) CREATE (a)-[:" + (rng() % 4 ? "T" : "U") +
                                   " {e: " + std::to_string(e) + "}]->(b) RETURN 1");
            std::map<int64_t, const cNode *> byId;
            for (listNode *ln = listFirst(db->cl->nlist); ln; ln = listNextNode(ln)) {
                auto *node = static_cast<const cNode *>(listNodeValue(ln));
                byId[intProperty(node->kvls, "id")] = node;
            }
            for (int pair = 0; pair < 8; pair++) {
                int s = static_cast<int>(rng() % n), t = static_cast<int>(rng() % n);
                if (s == t) continue;
                const Shape &shape = shapes[rng() % 3];
                bool typed = rng() % 2, all = rng() % 2;
                int64_t minHops = rng() % 2, maxHops = rng() % 3 ? -1 : 1 + static_cast<int64_t>(rng() % 4);
                std::string rel = std::string(typed ? ":T" : "") + "*" + std::to_string(minHops) + "..";
                if (maxHops >= 0) rel += std::to_string(maxHops);
                char pattern[64];
                std::snprintf(pattern, sizeof pattern, shape.arrow, rel.c_str());
                std::string q = "MATCH (a:N {id: " + std::to_string(s) + "}), (b:N {id: " + std::to_string(t) +
                                "}) MATCH p = " + (all ? "allShortestPaths" : "shortestPath") + "((a)" + pattern +
                                "(b)) RETURN [r IN relationships(p) | r.e]";
                EXPECT_EQ(cypherRows(db, q), referencePaths(byId[s], byId[t], shape.way, typed ? "T" : nullptr,
                                                            minHops, maxHops, all))
                    << "round " << round << ": " << q;
            }
            graphDbFree(db);
        }
    }
    memory.expectBalanced();
}

}  // namespace
