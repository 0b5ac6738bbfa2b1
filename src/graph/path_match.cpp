// Path searches: depth-first enumeration with an explicit stack, and
// breadth-first shortest paths whose states share their path prefixes
// (each state refers to the state it came from), with hashed visit tables.
#include "graph/path_match.h"

#include <time.h>

#include <cfloat>
#include <cstdint>

#include "foundation/request_cancel.h"
#include "foundation/request_memory.h"
#include "foundation/status.h"
#include "graph/u64map.h"
#include "graph/zvec.h"

int g_config_queryTimeout = 5;

namespace {

// Whole seconds of a monotonic clock (immune to wall-clock changes); the
// coarse clock is cheap enough to read on every step of a search.
int64_t nowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return ts.tv_sec;
}

// The limits of one search: the query time-out, a cancel by the client and
// the request's memory.
class SearchClock {
public:
    // 0 while the search may go on, else the status it ends with.
    int stopStatus() const {
        // A cancel by the client ends the search as the time-out does.
        if (nowSeconds() - start_ > g_config_queryTimeout || requestCancelled()) return PATH_SEARCH_TIMEOUT;
        return requestMemoryExceeded() ? NO_MEM_ERR : 0;
    }

private:
    int64_t start_ = nowSeconds();
};

bool followsOut(DirectionType dir) { return dir == DIR_OUT || dir == DIR_NO; }
bool followsIn(DirectionType dir) { return dir == DIR_IN || dir == DIR_NO; }

// ---- depth-first enumeration ----

// One node on the current path; its candidate links are cands[next, end).
struct Frame {
    cNode *n;
    cLink *arrival;  // NULL for the start node
    size_t begin, next, end;
};

class PathStack {
public:
    PathStack(cLink *pl, DirectionType dir) : pl_(pl), dir_(dir) {}
    ~PathStack() { u64MapFree(onPath_); }
    PathStack(const PathStack &) = delete;
    PathStack &operator=(const PathStack &) = delete;

    // Pushes n reached through arrival; its candidates are computed only
    // when the search may continue from it.
    void push(cNode *n, cLink *arrival, bool expandable) {
        if (arrival) u64MapSet(onPath_, u64FromPtr(arrival), 1);
        size_t begin = cands_.size();
        if (expandable) {
            if (followsIn(dir_))
                for (cLink *l = n->filink; l; l = l->tlink) consider(l);
            if (followsOut(dir_))
                for (cLink *l = n->folink; l; l = l->hlink) consider(l);
        }
        frames_.push({n, arrival, begin, begin, cands_.size()});
    }
    void pop() {
        Frame &f = frames_.back();
        if (f.arrival) u64MapDelete(onPath_, u64FromPtr(f.arrival));
        cands_.truncate(f.begin);
        frames_.pop();
    }
    bool empty() const { return frames_.empty(); }
    size_t depth() const { return frames_.size(); }
    Frame &top() { return frames_.back(); }
    cLink *takeCandidate(Frame &f) { return cands_[f.next++]; }

    // The current path, bottom of the stack first.
    list *path() const {
        list *p = listCreate();
        for (size_t i = 0; i < frames_.size(); i++) {
            if (frames_[i].arrival) listAddNodeTail(p, frames_[i].arrival);
            listAddNodeTail(p, frames_[i].n);
        }
        return p;
    }

private:
    // A link already on the path (the arrival link included) is no candidate.
    void consider(cLink *l) {
        if (u64MapGet(onPath_, u64FromPtr(l), nullptr) || !isLinkMatch(l, pl_)) return;
        cands_.push(l);
    }

    cLink *pl_;
    DirectionType dir_;
    ZVec<Frame> frames_;
    ZVec<cLink *> cands_;
    u64Map *onPath_ = u64MapCreate(16);
};

// ---- breadth-first searches ----

// A search state: a node, the link it was reached by and the state it was
// reached from (-1 for the first), so paths are shared prefixes.
struct BfsState {
    cNode *node;
    cLink *link;
    int64_t parent;
    int64_t dist;
};

// The path from the root state to state i.
list *pathTo(const ZVec<BfsState> &states, int64_t i) {
    list *p = listCreate();
    for (; i >= 0; i = states[i].parent) {
        listAddNodeHead(p, states[i].node);
        if (states[i].link) listAddNodeHead(p, states[i].link);
    }
    return p;
}

list *onePath(cNode *n) {
    list *p = listCreate();
    listAddNodeTail(p, n);
    return p;
}

// isLinkMatch(l, pl) for the links of a search.  A pattern link without
// id, type or properties (`-[*]-`) takes every link, so it is not called.
class LinkTest {
public:
    explicit LinkTest(const cLink *pl)
        : pl_(pl), bare_(!pl || (pl->id == CLIST_ANY_ID && !pl->type && (!pl->kvls || !listLength(pl->kvls)))) {}
    bool operator()(const cLink *l) const { return bare_ || isLinkMatch(l, pl_); }

private:
    const cLink *pl_;
    bool bare_;
};

// Calls f(link, neighbour) for the links a state of `node` follows:
// the outgoing chain (neighbour tnode) when `out`, then the incoming chain
// (neighbour hnode) when `in`, each in chain order, skipping links that fail
// the test.
template <typename F>
void forEachStep(cNode *node, bool out, bool in, const LinkTest &test, F f) {
    if (out)
        for (cLink *l = node->folink; l; l = l->hlink)
            if (test(l)) f(l, l->tnode);
    if (in)
        for (cLink *l = node->filink; l; l = l->tlink)
            if (test(l)) f(l, l->hnode);
}

// Walks the chains of the states [from, from + kWarmChainBatch) ahead (see
// warmLinkChains), fetching the slot of each far node in `visits` too.
// Returns the end of the batch.
size_t warmChains(const ZVec<BfsState> &states, size_t from, bool out, bool in, const u64Map *visits) {
    size_t end = from + kWarmChainBatch < states.size() ? from + kWarmChainBatch : states.size();
    warmLinkChains(
        end - from, [&](size_t i) { return states[from + i].node; }, out, in,
        [visits](const cNode *far) { u64MapPrefetch(visits, u64FromPtr(far)); });
    return end;
}

// Forward and backward distances and states of one node (-1 until reached).
struct Visit {
    int64_t dist[2];
    int64_t state[2];
};

enum Side : int { FORWARD = 0, BACKWARD = 1 };

class Bidirectional {
public:
    Bidirectional(cNode *start, cNode *end, cLink *pl, DirectionType dir) : test_(pl) {
        follow_[FORWARD][0] = followsOut(dir);
        follow_[FORWARD][1] = followsIn(dir);
        follow_[BACKWARD][0] = followsIn(dir);  // reversed: outgoing for DIR_IN
        follow_[BACKWARD][1] = followsOut(dir);
        reach(FORWARD, start, nullptr, -1, 0);
        reach(BACKWARD, end, nullptr, -1, 0);
    }
    ~Bidirectional() { u64MapFree(visitOf_); }
    Bidirectional(const Bidirectional &) = delete;
    Bidirectional &operator=(const Bidirectional &) = delete;

    // Runs until the searches meet, one runs dry or time is up.  Returns 1
    // or the time-out status; *path is the path found, or NULL.
    int run(list **path) {
        *path = nullptr;
        SearchClock clock;
        while (queued(FORWARD) && queued(BACKWARD)) {
            if (int stop = clock.stopStatus()) return stop;
            Side side = queued(BACKWARD) >= queued(FORWARD) ? FORWARD : BACKWARD;
            int64_t level = states_[side][head_[side]].dist;
            expand(side, head_[side]++);
            if (best_ < 0) continue;
            // A meeting is known: finish this level of the side, keeping the
            // meeting node with the least total distance.
            while (queued(side) && states_[side][head_[side]].dist == level) {
                if (int stop = clock.stopStatus()) return stop;
                expand(side, head_[side]++);
            }
            *path = joinAt(best_);
            return 1;
        }
        return 1;
    }

private:
    size_t queued(Side s) const { return states_[s].size() - head_[s]; }

    size_t visitIndex(cNode *n) {
        uint64_t v;
        if (!u64MapGetOrAdd(visitOf_, u64FromPtr(n), visits_.size(), &v)) return v;
        visits_.push({{-1, -1}, {-1, -1}});
        return v;
    }

    // Records n as reached on `side`; returns its visit index.
    size_t reach(Side side, cNode *n, cLink *l, int64_t parent, int64_t dist) {
        __builtin_prefetch(n);  // its chains are read when it is expanded
        size_t vi = visitIndex(n);
        states_[side].push({n, l, parent, dist});
        visits_[vi].dist[side] = dist;
        visits_[vi].state[side] = static_cast<int64_t>(states_[side].size() - 1);
        return vi;
    }

    void expand(Side side, size_t si) {
        if (si >= warmed_[side]) warmed_[side] = warmChains(states_[side], si, follow_[side][0], follow_[side][1], visitOf_);
        BfsState s = states_[side][si];
        forEachStep(s.node, follow_[side][0], follow_[side][1], test_, [&](cLink *l, cNode *n) {
            size_t vi = visitIndex(n);
            if (visits_[vi].dist[side] < 0) reach(side, n, l, static_cast<int64_t>(si), s.dist + 1);
            const Visit &v = visits_[vi];
            if (v.dist[FORWARD] < 0 || v.dist[BACKWARD] < 0) return;
            int64_t total = v.dist[FORWARD] + v.dist[BACKWARD];
            if (best_ < 0 || total < bestTotal_) {
                best_ = static_cast<int64_t>(vi);
                bestTotal_ = total;
            }
        });
    }

    // Start ... meeting node, then the backward path back to the end node.
    list *joinAt(int64_t vi) {
        list *p = pathTo(states_[FORWARD], visits_[vi].state[FORWARD]);
        for (int64_t i = visits_[vi].state[BACKWARD]; states_[BACKWARD][i].parent >= 0;
             i = states_[BACKWARD][i].parent) {
            listAddNodeTail(p, states_[BACKWARD][i].link);
            listAddNodeTail(p, states_[BACKWARD][states_[BACKWARD][i].parent].node);
        }
        return p;
    }

    LinkTest test_;
    bool follow_[2][2];  // [side][outgoing chain, incoming chain]
    ZVec<BfsState> states_[2];
    size_t head_[2] = {0, 0};
    size_t warmed_[2] = {0, 0};  // states whose chains have been walked ahead
    ZVec<Visit> visits_;
    u64Map *visitOf_ = u64MapCreate(1024);
    int64_t best_ = -1;  // visit index of the best meeting node
    int64_t bestTotal_ = 0;
};

// The first link from start to end that passes pl: outgoing chain first.
cLink *directLink(cNode *start, cNode *end, cLink *pl, DirectionType dir) {
    if (followsOut(dir))
        for (cLink *l = start->folink; l; l = l->hlink)
            if (l->tnode == end && (!pl || isLinkMatch(l, pl))) return l;
    if (followsIn(dir))
        for (cLink *l = start->filink; l; l = l->tlink)
            if (l->hnode == end && (!pl || isLinkMatch(l, pl))) return l;
    return nullptr;
}

double linkWeight(const cLink *tlk, sds key) {
    if (!key) return 1;
    const pkv *kv = pkvListGet(tlk->kvls, key);
    if (kv && kv->type == VO_INT) return static_cast<double>(kv->value.int_val);
    if (kv && kv->type == VO_FLOAT) return kv->value.float_val;
    return DBL_MAX;
}

}  // namespace

int pathMatch(list *result, cNode *n1, cNode *n2, cLink *pl, DirectionType dir, int mindeep, int maxDeep) {
    if (!result || !n1 || !n2) return 0;
    size_t minLinks = mindeep > 0 ? static_cast<size_t>(mindeep) : 0;
    size_t maxLinks = maxDeep > 0 ? static_cast<size_t>(maxDeep) : 0;
    // A node can be continued from when it is not the end and the path to
    // it is still shorter than the bound (stack depth = links + 1).
    auto expandable = [&](cNode *n, size_t depth) { return n != n2 && (maxLinks == 0 || depth <= maxLinks); };
    SearchClock clock;
    PathStack stack(pl, dir);
    stack.push(n1, nullptr, expandable(n1, 1));
    while (!stack.empty()) {
        if (int stop = clock.stopStatus()) return stop;
        Frame &top = stack.top();
        if (top.n == n2) {
            size_t links = stack.depth() - 1;
            if (links >= 1 && links >= minLinks) listAddNodeTail(result, stack.path());
            stack.pop();
        } else if (top.next < top.end) {
            cLink *l = stack.takeCandidate(top);
            cNode *far = l->tnode != top.n ? l->tnode : l->hnode;
            stack.push(far, l, expandable(far, stack.depth() + 1));
        } else {
            stack.pop();
        }
    }
    return 1;
}

int BFSShortestPath(list *result, cNode *startNode, cNode *endNode, cLink *pl, DirectionType dir) {
    if (!result || !startNode || !endNode) return 0;
    if (startNode == endNode) {
        listAddNodeTail(result, onePath(startNode));
        return 1;
    }
    SearchClock clock;
    ZVec<BfsState> states;  // also the queue: states are queued as created
    u64Map *distance = u64MapCreate(1024);
    states.push({startNode, nullptr, -1, 0});
    u64MapSet(distance, u64FromPtr(startNode), 0);
    int64_t best = -1;  // length of the shortest paths once found
    int status = 1;
    size_t warmed = 0;
    LinkTest test(pl);
    for (size_t head = 0; head < states.size(); head++) {
        if (int stop = clock.stopStatus()) {
            status = stop;
            break;
        }
        if (head >= warmed) warmed = warmChains(states, head, followsOut(dir), followsIn(dir), distance);
        BfsState s = states[head];
        if (best >= 0 && s.dist > best) continue;
        if (s.node == endNode) {
            if (best < 0) best = s.dist;
            listAddNodeTail(result, pathTo(states, static_cast<int64_t>(head)));
            continue;
        }
        int64_t next = s.dist + 1;
        if (best >= 0 && next > best) continue;  // such states would only be dropped
        forEachStep(s.node, followsOut(dir), followsIn(dir), test, [&](cLink *l, cNode *n) {
            uint64_t known;
            if (!u64MapGetOrAdd(distance, u64FromPtr(n), static_cast<uint64_t>(next), &known) &&
                static_cast<int64_t>(known) != next)
                return;
            __builtin_prefetch(n);
            states.push({n, l, static_cast<int64_t>(head), next});
        });
    }
    u64MapFree(distance);
    return status;
}

int BidirectionalBFS(list *result, cNode *startNode, cNode *endNode, cLink *pl, DirectionType dir) {
    if (!result || !startNode || !endNode) return 0;
    if (startNode == endNode) {
        listAddNodeTail(result, onePath(startNode));
        return 1;
    }
    if (cLink *l = directLink(startNode, endNode, pl, dir)) {
        list *p = onePath(startNode);
        listAddNodeTail(p, l);
        listAddNodeTail(p, endNode);
        listAddNodeTail(result, p);
        return 1;
    }
    Bidirectional search(startNode, endNode, pl, dir);
    list *path;
    int status = search.run(&path);
    if (path) listAddNodeTail(result, path);
    return status;
}

double getStartLinkWeight(cNode *nd, cLink *tlk, DirectionType dir, sds key, cLink *pl) {
    if (!nd || !tlk) return DBL_MAX;
    bool continues = (dir == DIR_IN && tlk->tnode == nd) || (dir == DIR_OUT && tlk->hnode == nd) ||
                     (dir == DIR_NO && (tlk->hnode == nd || tlk->tnode == nd));
    if (!continues || !isLinkMatch(tlk, pl)) return DBL_MAX;
    return linkWeight(tlk, key);
}

double getLinkWeight(cLink *slk, cLink *tlk, DirectionType dir, sds key, cLink *pl) {
    if (!slk || !tlk) return DBL_MAX;
    bool shared = slk->hnode == tlk->hnode || slk->hnode == tlk->tnode || slk->tnode == tlk->hnode ||
                  slk->tnode == tlk->tnode;
    bool continues = (dir == DIR_OUT && slk->tnode == tlk->hnode) || (dir == DIR_IN && slk->hnode == tlk->tnode) ||
                     (dir == DIR_NO && shared);
    if (!continues || !isLinkMatch(tlk, pl)) return DBL_MAX;
    return linkWeight(tlk, key);
}
