// Pattern matching as a resumable depth-first search: one step per start
// node and per relationship of each part, each step keeping where it is so
// that matches stream out one at a time.
#include "exec/cypher_match.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "cypher/ast.h"
#include "exec/cypher_explain.h"
#include "exec/cypher_limits.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "graph/path_match.h"
#include "graph/u64map.h"
#include "value/property.h"

namespace korve::exec {

namespace {

// A stored name (an sds, NULL for none) equal to name: the lengths and the
// first byte before the rest, as names are short and mostly differ early.
bool sameName(const std::string &name, const char *stored) {
    size_t n = name.size();
    return stored && sdslen(stored) == n && (n == 0 || (stored[0] == name[0] && std::memcmp(stored, name.data(), n) == 0));
}

}  // namespace

bool hasLabels(const cNode *n, const std::vector<std::string> &labels) {
    for (const std::string &label : labels) {
        bool found = false;
        for (listNode *ln = n->labels ? listFirst(n->labels) : nullptr; ln && !found; ln = listNextNode(ln))
            found = sameName(label, static_cast<const char *>(listNodeValue(ln)));
        if (!found) return false;
    }
    return true;
}

namespace {

// The label entry whose node list a start node scans: the smallest of its
// labels' lists, or NULL to scan every node.  none: a label no node carries.
const lmList *startLabel(const graphDb *db, const std::vector<std::string> &labels, bool &none) {
    const lmList *smallest = nullptr;
    for (const std::string &label : labels) {
        const lmList *entry = nullptr;
        for (listNode *ln = listFirst(db->lmLists); ln; ln = listNextNode(ln)) {
            auto *lm = static_cast<lmList *>(listNodeValue(ln));
            if (label == lm->label) entry = lm;
        }
        if (!entry) {
            none = true;
            return nullptr;
        }
        if (!smallest || listLength(entry->nlist) < listLength(smallest->nlist)) smallest = entry;
    }
    return smallest;
}

const pkv *findProperty(list *kvls, const std::string &key) {
    for (listNode *ln = kvls ? listFirst(kvls) : nullptr; ln; ln = listNextNode(ln)) {
        auto *kv = static_cast<const pkv *>(listNodeValue(ln));
        if (sameName(key, kv->key)) return kv;
    }
    return nullptr;
}

// Whether every entry of the map equals the element's property (a null
// entry equals nothing); a null map matches, any other value does not.
bool mapMatches(list *kvls, const Value &map) {
    if (map.kind() != Kind::Map) return map.isNull();
    for (const MapEntry &e : map.asMap())
        if (equals(fromProperty(findProperty(kvls, e.key)), e.value) != Tri::True) return false;
    return true;
}

// The pattern's property map against the element's properties; a map of
// literals is compared as it is, without building it for every element.
template <class Step>
bool propertiesMatch(list *kvls, const Step &step, const Row &row, Context &ctx) {
    if (step.fixedProperties) return mapMatches(kvls, *step.fixedProperties);
    return !step.properties || mapMatches(kvls, step.properties(row, ctx));
}

bool isDeleted(const void *element, const Context &ctx) { return !ctx.deleted.empty() && ctx.deleted.count(element); }

// A node or link the statement deleted is not found again: the deletion
// itself waits for the statement's end.
bool nodeMatches(const cNode *n, const NodeStep &step, const Row &row, Context &ctx) {
    return !isDeleted(n, ctx) && hasLabels(n, step.labels) && propertiesMatch(n->kvls, step, row, ctx);
}

bool typeMatches(const cLink *l, const std::vector<std::string> &types) {
    if (types.empty()) return true;
    for (const std::string &t : types)
        if (sameName(t, l->type)) return true;
    return false;
}

// The links of n in the order a step visits them: outgoing, then incoming
// (a self-loop once when both directions are taken).
class LinkCursor {
public:
    LinkCursor() = default;
    LinkCursor(const cNode *n, Dir dir) : node_(n), dir_(dir) {
        phase_ = dir == Dir::In ? 1 : 0;
        link_ = phase_ == 0 ? n->folink : n->filink;
    }
    // The next link and the node at its other end; false when done.
    bool next(const cLink *&l, const cNode *&other) {
        while (node_) {
            if (!link_) {
                if (phase_ == 0 && dir_ == Dir::Both) {
                    phase_ = 1;
                    link_ = node_->filink;
                    continue;
                }
                node_ = nullptr;
                return false;
            }
            l = link_;
            link_ = phase_ == 0 ? link_->hlink : link_->tlink;
            if (phase_ == 1 && dir_ == Dir::Both && l->hnode == l->tnode) continue;
            other = phase_ == 0 ? l->tnode : l->hnode;
            return true;
        }
        return false;
    }

private:
    const cNode *node_ = nullptr;
    Dir dir_ = Dir::Out;
    int phase_ = 0;
    const cLink *link_ = nullptr;
};

struct StepState {
    enum Kind { Start, Hop, Shortest } kind = Start;
    size_t part = 0, rel = 0;
    size_t usedMark = 0;
    // Start: candidates from a list, an index seek or one bound node.
    listNode *cursor = nullptr;
    std::unique_ptr<ZVec<cNode *>> sought;  // the seek's candidates, when one serves
    size_t soughtPos = 0;
    bool single = false, singleDone = false;
    // Hop of length one.
    LinkCursor links;
    // Variable-length hop: the search frames.
    std::vector<LinkCursor> frames;
    std::vector<const cLink *> path;
    bool zeroDone = false;
    // Shortest: the paths found for the current end node, and the end
    // nodes still to try.
    std::vector<std::vector<const cLink *>> found;
    size_t foundPos = 0;
    listNode *endCursor = nullptr;
    bool endSingle = false, endDone = false;
};

class Match final : public Op {
public:
    Match(OpPtr child, std::vector<PartStep> parts) : child_(std::move(child)), parts_(std::move(parts)) {
        for (size_t p = 0; p < parts_.size(); p++) {
            StepState s;
            s.part = p;
            steps_.push_back(std::move(s));
            if (parts_[p].search != Search::None) {
                StepState h;
                h.kind = StepState::Shortest;
                h.part = p;
                steps_.push_back(std::move(h));
                continue;
            }
            for (size_t r = 0; r < parts_[p].rels.size(); r++) {
                StepState h;
                h.kind = StepState::Hop;
                h.part = p;
                h.rel = r;
                steps_.push_back(std::move(h));
            }
        }
    }

    bool next(Row &row, Context &ctx) override {
        for (;;) {
            checkLimits(ctx);
            if (k_ < 0) {
                if (!pullInput(ctx)) return false;
                used_.clear();
                k_ = 0;
                initStep(0, ctx);
            }
            if (advanceStep(static_cast<size_t>(k_), ctx)) {
                if (static_cast<size_t>(k_) + 1 == steps_.size()) {
                    row = cur_;
                    bindPaths(row);
                    return true;
                }
                k_++;
                initStep(static_cast<size_t>(k_), ctx);
            } else {
                k_--;
            }
        }
    }
    void reset() override {
        child_->reset();
        k_ = -1;
    }
    std::vector<const Op *> inputs() const override { return {child_.get()}; }

    // One line per step, the first start first.  A bound start node is only
    // a Filter on its labels and properties (without them, no line).
    std::vector<OpLine> describe(const graphDb *db) const override {
        std::vector<OpLine> lines;
        for (size_t k = 0; k < steps_.size(); k++) {
            const StepState &s = steps_[k];
            const PartStep &part = parts_[s.part];
            OpLine line;
            switch (s.kind) {
                case StepState::Start: line = startLine(part.nodes[0], db); break;
                case StepState::Hop: {
                    const RelStep &rel = part.rels[s.rel];
                    const NodeStep &to = part.nodes[s.rel + 1];
                    line.name = rel.variableLength ? "VarLengthExpand" : "Expand";
                    if (to.bound) line.name += " into";
                    line.details = part.nodes[s.rel].text + rel.text + to.text;
                    break;
                }
                case StepState::Shortest:
                    line.name = part.search == Search::AllShortest ? "AllShortestPaths" : "ShortestPath";
                    line.details = part.text;
                    break;
            }
            if (!profile_.empty()) line.stats = profile_[k];
            lines.push_back(std::move(line));
        }
        return lines;
    }

private:
    static OpLine startLine(const NodeStep &node, const graphDb *db) {
        // A bound node is only checked: against its labels and properties.
        if (node.bound) return {node.labels.empty() && !node.properties ? "" : "Filter", node.text, std::nullopt};
        if (node.labels.empty()) return {"AllNodesScan", node.text, std::nullopt};
        bool none = false;
        const lmList *entry = db ? startLabel(db, node.labels, none) : nullptr;
        std::string label = entry ? entry->label : node.labels[0];
        std::string seek = seekText(db, label, node.variable, node.seeks);
        if (!seek.empty()) return {"NodeIndexSeek", node.text + " " + seek, std::nullopt};
        // Of several labels, the one whose list is scanned.
        std::string from = node.labels.size() > 1 ? " on :" + cypher::nameText(label) : "";
        return {"NodeByLabelScan", node.text + from, std::nullopt};
    }

    // Under PROFILE each step counts the rows it gives and its time (the
    // steps before it and the input included: the input's pull counts for
    // every step).
    void initStep(size_t k, Context &ctx) {
        if (!ctx.profiling) return init(k, ctx);
        auto start = std::chrono::steady_clock::now();
        init(k, ctx);
        measure(k, start, false);
    }
    bool advanceStep(size_t k, Context &ctx) {
        if (!ctx.profiling) return advance(k, ctx);
        auto start = std::chrono::steady_clock::now();
        bool got = advance(k, ctx);
        measure(k, start, got);
        return got;
    }
    bool pullInput(Context &ctx) {
        if (!ctx.profiling) return child_->next(cur_, ctx);
        auto start = std::chrono::steady_clock::now();
        bool got = child_->next(cur_, ctx);
        measure(0, start, false);
        return got;
    }
    void measure(size_t k, std::chrono::steady_clock::time_point start, bool got) {
        if (profile_.empty()) profile_.resize(steps_.size());
        uint64_t spent = nanosSince(start);
        // A step's time includes the steps it starts from.
        for (size_t j = k; j < steps_.size(); j++) profile_[j].nanos += spent;
        profile_[k].rows += got ? 1 : 0;
    }

    bool isUsed(const cLink *l, const std::vector<const cLink *> &extra) const {
        return std::find(used_.begin(), used_.end(), l) != used_.end() ||
               std::find(extra.begin(), extra.end(), l) != extra.end();
    }

    // Where a start node's candidates come from: the bound node, an index
    // seek on the smallest label list, that list, or every node.
    void startCandidates(const NodeStep &node, Context &ctx, listNode *&cursor, bool &single, bool &done,
                         std::unique_ptr<ZVec<cNode *>> &sought, size_t &soughtPos) {
        single = node.bound;
        done = false;
        cursor = nullptr;
        sought.reset();
        soughtPos = 0;
        if (single) return;
        const lmList *sourceEntry = startLabel(ctx.db, node.labels, done);
        if (done) return;  // a label no node carries
        list *source = sourceEntry ? sourceEntry->nlist : ctx.db->cl->nlist;
        if (sourceEntry && !node.seeks.empty()) {
            auto hits = std::make_unique<ZVec<cNode *>>();
            if (seekCandidates(sourceEntry, ctx.db, node.seeks, cur_, ctx, *hits)) {
                sought = std::move(hits);
                return;
            }
        }
        cursor = listFirst(source);
    }

    // The next candidate node of a start list; false when done.
    bool nextCandidate(const NodeStep &node, listNode *&cursor, bool single, bool &done,
                       const std::unique_ptr<ZVec<cNode *>> &sought, size_t &soughtPos, const cNode *&out) {
        if (sought) {
            if (soughtPos >= sought->size()) return false;
            out = (*sought)[soughtPos++];
            return true;
        }
        if (single) {
            if (done) return false;
            done = true;
            const Value &v = slotOf(cur_, node.slot);
            if (v.kind() != Kind::Node) return false;
            out = v.asNode();
            return true;
        }
        if (done || !cursor) return false;
        out = static_cast<const cNode *>(listNodeValue(cursor));
        cursor = listNextNode(cursor);
        return true;
    }

    void init(size_t k, Context &ctx) {
        StepState &s = steps_[k];
        s.usedMark = used_.size();
        const PartStep &part = parts_[s.part];
        switch (s.kind) {
            case StepState::Start: startCandidates(part.nodes[0], ctx, s.cursor, s.single, s.singleDone, s.sought, s.soughtPos); break;
            case StepState::Hop: {
                const RelStep &rel = part.rels[s.rel];
                const Value &from = slotOf(cur_, part.nodes[s.rel].slot);
                s.links = LinkCursor();
                s.frames.clear();
                s.path.clear();
                s.zeroDone = false;
                if (from.kind() != Kind::Node) break;
                if (!rel.variableLength)
                    s.links = LinkCursor(from.asNode(), rel.dir);
                else
                    s.frames.emplace_back(from.asNode(), rel.dir);
                break;
            }
            case StepState::Shortest:
                s.found.clear();
                s.foundPos = 0;
                startCandidates(part.nodes.back(), ctx, s.endCursor, s.endSingle, s.endDone, s.sought, s.soughtPos);
                break;
        }
    }

    bool advance(size_t k, Context &ctx) {
        StepState &s = steps_[k];
        used_.resize(s.usedMark);
        const PartStep &part = parts_[s.part];
        switch (s.kind) {
            case StepState::Start: {
                const NodeStep &node = part.nodes[0];
                const cNode *n;
                while (nextCandidate(node, s.cursor, s.single, s.singleDone, s.sought, s.soughtPos, n))
                    if (nodeMatches(n, node, cur_, ctx)) {
                        setSlot(cur_, node.slot, Value::node(n));
                        return true;
                    }
                return false;
            }
            case StepState::Hop:
                return part.rels[s.rel].variableLength ? advanceVariable(s, part, ctx) : advanceSingle(s, part, ctx);
            case StepState::Shortest: return advanceShortest(s, part, ctx);
        }
        return false;
    }

    bool endMatches(const NodeStep &node, const cNode *n, Context &ctx) {
        if (node.bound) {
            const Value &v = slotOf(cur_, node.slot);
            if (v.kind() != Kind::Node || v.asNode() != n) return false;
        }
        return nodeMatches(n, node, cur_, ctx);
    }

    bool relMatches(const RelStep &rel, const cLink *l, const std::vector<const cLink *> &extra, Context &ctx) {
        return !isDeleted(l, ctx) && typeMatches(l, rel.types) && !isUsed(l, extra) &&
               propertiesMatch(l->kvls, rel, cur_, ctx);
    }

    bool advanceSingle(StepState &s, const PartStep &part, Context &ctx) {
        const RelStep &rel = part.rels[s.rel];
        const NodeStep &to = part.nodes[s.rel + 1];
        const cLink *l;
        const cNode *other;
        static const std::vector<const cLink *> none;
        while (s.links.next(l, other)) {
            if (rel.bound) {
                const Value &v = slotOf(cur_, rel.slot);
                if (v.kind() != Kind::Relationship || v.asRelationship() != l) continue;
            }
            if (!relMatches(rel, l, none, ctx) || !endMatches(to, other, ctx)) continue;
            if (!rel.bound) setSlot(cur_, rel.slot, Value::relationship(l));
            setSlot(cur_, to.slot, Value::node(other));
            used_.push_back(l);
            return true;
        }
        return false;
    }

    // Binds the variable-length relationship list and its end node.
    bool bindVariable(StepState &s, const PartStep &part, const cNode *end, Context &ctx) {
        const RelStep &rel = part.rels[s.rel];
        const NodeStep &to = part.nodes[s.rel + 1];
        if (!endMatches(to, end, ctx)) return false;
        List rels;
        for (const cLink *l : s.path) rels.push_back(Value::relationship(l));
        setSlot(cur_, rel.slot, Value::list(std::move(rels)));
        setSlot(cur_, to.slot, Value::node(end));
        used_.insert(used_.end(), s.path.begin(), s.path.end());
        return true;
    }

    bool advanceVariable(StepState &s, const PartStep &part, Context &ctx) {
        const RelStep &rel = part.rels[s.rel];
        const Value &from = slotOf(cur_, part.nodes[s.rel].slot);
        if (from.kind() != Kind::Node) return false;
        if (!s.zeroDone) {
            s.zeroDone = true;
            if (rel.minHops == 0 && bindVariable(s, part, from.asNode(), ctx)) return true;
        }
        static const std::vector<const cLink *> none;
        while (!s.frames.empty()) {
            checkLimits(ctx);
            const cLink *l;
            const cNode *other;
            bool deeper = rel.maxHops < 0 || static_cast<int64_t>(s.path.size()) < rel.maxHops;
            if (!deeper || !s.frames.back().next(l, other)) {
                s.frames.pop_back();
                if (!s.path.empty()) s.path.pop_back();
                continue;
            }
            if (!relMatches(rel, l, s.path, ctx)) continue;
            s.path.push_back(l);
            s.frames.emplace_back(other, rel.dir);
            if (static_cast<int64_t>(s.path.size()) >= rel.minHops && bindVariable(s, part, other, ctx)) return true;
        }
        return false;
    }

    // The length of the shortest paths from start to end (-1: none within
    // the hop bound), searched from both ends a whole level at a time, the
    // smaller frontier first; *toEnd gets the distance to end of every node
    // the backward search reached and *forwardRadius the depth up to which
    // the forward search reached every node.
    int64_t shortestLength(const RelStep &rel, const cNode *start, const cNode *end, Context &ctx, u64Map *toEnd,
                           int64_t *forwardRadius) {
        static const std::vector<const cLink *> none;
        std::unique_ptr<u64Map, void (*)(u64Map *)> fromStart(u64MapCreate(1024), u64MapFree);
        u64MapSet(fromStart.get(), u64FromPtr(start), 0);
        u64MapSet(toEnd, u64FromPtr(end), 0);
        std::vector<const cNode *> frontier[2] = {{start}, {end}}, next;
        u64Map *seen[2] = {fromStart.get(), toEnd};
        const Dir dirs[2] = {rel.dir, rel.dir == Dir::Out ? Dir::In : rel.dir == Dir::In ? Dir::Out : Dir::Both};
        int64_t radius[2] = {0, 0}, best = -1;
        while (best < 0) {
            if (frontier[0].empty() || frontier[1].empty()) return -1;
            if (rel.maxHops >= 0 && radius[0] + radius[1] >= rel.maxHops) return -1;
            checkLimits(ctx);
            int side = frontier[0].size() <= frontier[1].size() ? 0 : 1;
            int64_t depth = ++radius[side];
            next.clear();
            for (const cNode *n : frontier[side]) {
                LinkCursor c(n, dirs[side]);
                const cLink *l;
                const cNode *other;
                while (c.next(l, other)) {
                    if (!relMatches(rel, l, none, ctx)) continue;
                    uint64_t at;
                    if (!u64MapGetOrAdd(seen[side], u64FromPtr(other), static_cast<uint64_t>(depth), &at)) continue;
                    next.push_back(other);
                    uint64_t beyond;
                    if (u64MapGet(seen[1 - side], u64FromPtr(other), &beyond) &&
                        (best < 0 || depth + static_cast<int64_t>(beyond) < best))
                        best = depth + static_cast<int64_t>(beyond);
                }
            }
            frontier[side].swap(next);
        }
        *forwardRadius = radius[0];
        return rel.maxHops >= 0 && best > rel.maxHops ? -1 : best;
    }

    // Every shortest path from the start node to `end` (only the first for
    // shortestPath), within the hop bounds, in the order of a breadth-first
    // search from start: the walk back from `end` through each node's links
    // from the level above, taken in the order the search found them.  The
    // length is found first from both ends; the breadth-first search then
    // keeps, beyond the depth where the forward search saw every node, only
    // nodes on a shortest path (their distance to end fits), which are the
    // only ones the walk visits and whose order among themselves is the
    // same.  The first path follows the first such link of every node, so a
    // search for one path stops as soon as it reaches `end`.
    void shortestPaths(const PartStep &part, const cNode *start, const cNode *end, bool all, Context &ctx,
                       std::vector<std::vector<const cLink *>> &out) {
        const RelStep &rel = part.rels[0];
        static const std::vector<const cLink *> none;
        if (start == end) {
            if (rel.minHops == 0) out.emplace_back();
            return;
        }
        std::unique_ptr<u64Map, void (*)(u64Map *)> toEnd(u64MapCreate(1024), u64MapFree);
        int64_t radius = 0;
        int64_t length = shortestLength(rel, start, end, ctx, toEnd.get(), &radius);
        if (length < 0 || length < rel.minHops) return;
        struct Reached {
            const cNode *node;
            int64_t depth;
            int64_t firstParent = -1, lastParent = -1;  // into parents, a chain through ParentLink::next
        };
        struct ParentLink {
            size_t parent;  // into nodes
            const cLink *link;
            int64_t next = -1;
        };
        std::vector<Reached> nodes{{start, 0}};  // in the order reached: level after level
        std::vector<ParentLink> parents;
        std::unique_ptr<u64Map, void (*)(u64Map *)> indexOf(u64MapCreate(1024), u64MapFree);
        u64MapSet(indexOf.get(), u64FromPtr(start), 0);
        bool out_ = rel.dir != Dir::In, in_ = rel.dir != Dir::Out;
        size_t levelBegin = 0, levelEnd = 1, warmed = 0;
        int64_t d = 0, endIndex = -1;
        while (levelBegin < levelEnd && endIndex < 0 && d < length) {
            checkLimits(ctx);
            for (size_t i = levelBegin; i < levelEnd && (all || endIndex < 0); i++) {
                if (i >= warmed) {
                    warmed = std::min(i + kWarmChainBatch, levelEnd);
                    warmLinkChains(
                        warmed - i, [&](size_t k) { return nodes[i + k].node; }, out_, in_,
                        [&](const cNode *far) { u64MapPrefetch(indexOf.get(), u64FromPtr(far)); });
                }
                LinkCursor c(nodes[i].node, rel.dir);
                const cLink *l;
                const cNode *other;
                while (c.next(l, other)) {
                    if (!relMatches(rel, l, none, ctx)) continue;
                    uint64_t left;
                    if (d + 1 > radius && (!u64MapGet(toEnd.get(), u64FromPtr(other), &left) ||
                                           static_cast<int64_t>(left) != length - d - 1))
                        continue;
                    uint64_t at;
                    if (u64MapGetOrAdd(indexOf.get(), u64FromPtr(other), nodes.size(), &at))
                        nodes.push_back({other, d + 1});
                    else if (nodes[at].depth != d + 1)
                        continue;
                    parents.push_back({i, l});
                    int64_t entry = static_cast<int64_t>(parents.size() - 1);
                    Reached &r = nodes[at];
                    (r.lastParent < 0 ? r.firstParent : parents[r.lastParent].next) = entry;
                    r.lastParent = entry;
                    if (other == end) {
                        endIndex = static_cast<int64_t>(at);
                        if (!all) break;
                    }
                }
            }
            levelBegin = levelEnd;
            levelEnd = nodes.size();
            d++;
        }
        if (endIndex < 0) return;
        // Walk back from end through the recorded parents.
        std::vector<const cLink *> path;
        std::function<void(size_t)> walk = [&](size_t n) {
            if (!all && !out.empty()) return;
            if (n == 0) {
                out.emplace_back(path.rbegin(), path.rend());
                return;
            }
            for (int64_t e = nodes[n].firstParent; e >= 0; e = parents[e].next) {
                const cLink *link = parents[e].link;
                if (std::find(path.begin(), path.end(), link) != path.end()) continue;
                path.push_back(link);
                walk(parents[e].parent);
                path.pop_back();
            }
        };
        walk(static_cast<size_t>(endIndex));
    }

    bool advanceShortest(StepState &s, const PartStep &part, Context &ctx) {
        const Value &from = slotOf(cur_, part.nodes[0].slot);
        if (from.kind() != Kind::Node || part.rels.size() != 1) return false;
        const NodeStep &endStep = part.nodes.back();
        for (;;) {
            if (s.foundPos < s.found.size()) {
                s.path = std::move(s.found[s.foundPos++]);
                const cNode *end = s.path.empty() ? from.asNode() : nullptr;
                if (!end) {
                    const cNode *n = from.asNode();
                    for (const cLink *l : s.path) n = l->hnode == n ? l->tnode : l->hnode;
                    end = n;
                }
                List rels;
                for (const cLink *l : s.path) rels.push_back(Value::relationship(l));
                setSlot(cur_, part.rels[0].slot, Value::list(std::move(rels)));
                setSlot(cur_, endStep.slot, Value::node(end));
                return true;
            }
            const cNode *end;
            if (!nextCandidate(endStep, s.endCursor, s.endSingle, s.endDone, s.sought, s.soughtPos, end)) return false;
            if (!nodeMatches(end, endStep, cur_, ctx)) continue;
            s.found.clear();
            s.foundPos = 0;
            shortestPaths(part, from.asNode(), end, parts_[s.part].search == Search::AllShortest, ctx, s.found);
        }
    }

    // Each named path from its parts' slots.
    void bindPaths(Row &row) const {
        for (const PartStep &part : parts_) {
            if (part.pathSlot < 0) continue;
            Path p;
            const cNode *at = slotOf(row, part.nodes[0].slot).asNode();
            p.nodes.push_back(at);
            for (size_t r = 0; r < part.rels.size(); r++) {
                const Value &rv = slotOf(row, part.rels[r].slot);
                std::vector<const cLink *> links;
                if (rv.kind() == Kind::List) {
                    for (const Value &e : rv.asList()) links.push_back(e.asRelationship());
                } else {
                    links.push_back(rv.asRelationship());
                }
                for (const cLink *l : links) {
                    at = l->hnode == at ? l->tnode : l->hnode;
                    p.links.push_back(l);
                    p.nodes.push_back(at);
                }
            }
            setSlot(row, part.pathSlot, Value::path(std::move(p)));
        }
    }

    OpPtr child_;
    std::vector<PartStep> parts_;
    std::vector<StepState> steps_;
    int k_ = -1;
    Row cur_;
    std::vector<const cLink *> used_;
    std::vector<OpStats> profile_;  // per step, once PROFILE ran it
};

}  // namespace

OpPtr makeMatch(OpPtr child, std::vector<PartStep> parts) {
    return std::make_unique<Match>(std::move(child), std::move(parts));
}

}  // namespace korve::exec
