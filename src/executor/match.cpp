// MATCH: pattern groups, variants, segments joined by path searches, and the
// combination of records with those of earlier clauses.
#include "executor/match.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "executor/ast_convert.h"
#include "executor/where.h"
#include "executor/where_seek.h"
#include "foundation/request_cancel.h"
#include "foundation/request_memory.h"
#include "foundation/status.h"
#include "foundation/zmalloc.h"
#include "graph/graphdb.h"
#include "graph/path_match.h"
#include "graph/pattern_match.h"
#include "plan/pattern_groups.h"

namespace {

bool isNodePattern(const ASTNode *n) { return n && n->type == AST_NODE_PATTERN; }
bool isRelPattern(const ASTNode *n) { return n && n->type == AST_REL_PATTERN; }

ASTVariable *elementVariable(const ASTNode *n) {
    if (isNodePattern(n)) return reinterpret_cast<const ASTNodePattern *>(n)->variable;
    if (isRelPattern(n)) return reinterpret_cast<const ASTRelPattern *>(n)->variable;
    return nullptr;
}

const char *elementVarName(const ASTNode *n) {
    ASTVariable *v = elementVariable(n);
    return v ? v->name : nullptr;
}

bool hasElements(const ASTPattern *p) { return p && p->elements && listLength(p->elements) > 0; }

// The variable of the pattern's first node, or "" when it has none.
const char *firstVariable(const ASTPattern *p) {
    auto *first = hasElements(p) ? static_cast<const ASTNode *>(listNodeValue(listFirst(p->elements))) : nullptr;
    if (!first || first->type != AST_NODE_PATTERN) return "";
    const ASTVariable *v = reinterpret_cast<const ASTNodePattern *>(first)->variable;
    return v && v->name ? v->name : "";
}

// A new pattern holding deep copies of the given elements, in order.
ASTPattern *patternOfCopies(const std::vector<ASTNode *> &elements) {
    list *copies = listCreate();
    for (ASTNode *e : elements) listAddNodeTail(copies, ast_dup_node(e));
    return ast_create_pattern(copies);
}

std::vector<ASTNode *> elementsOf(const ASTPattern *p) {
    std::vector<ASTNode *> out;
    if (p && p->elements)
        for (listNode *ln = listFirst(p->elements); ln; ln = listNextNode(ln))
            out.push_back(static_cast<ASTNode *>(listNodeValue(ln)));
    return out;
}

// A one-entry list holding a copy of the entry at `position` of a list of
// sds, releasing the old list with its strings.
list *keepOneName(list *names, int position) {
    list *one = listCreate();
    listNode *chosen = listIndex(names, position);
    listAddNodeTail(one, sdsdup(static_cast<sds>(listNodeValue(chosen))));
    for (listNode *ln = listFirst(names); ln; ln = listNextNode(ln)) sdsfree(static_cast<sds>(listNodeValue(ln)));
    listRelease(names);
    return one;
}

// Saturating product, so that huge variant counts cannot overflow.
int saturatingMultiply(int a, long long b) {
    long long p = static_cast<long long>(a) * b;
    return p > INT_MAX ? INT_MAX : static_cast<int>(p);
}

// ---- Pattern clists -----------------------------------------------------------

// One column of a pattern: the element it stands for, by position in the
// pattern's element list.
struct PatternColumn {
    int position;
    int type;  // VO_NODE or VO_LINK
    const char *varName;
};

// Where a fixed-length pattern's first and last node patterns sit in its
// records (-1 when it has none).  A repeated variable makes the last node
// share the column of its first occurrence, so it need not be last.
struct PatternEnds {
    int first = -1;
    int last = -1;
};

// Builds the clist of a fixed-length pattern and lists its columns in the
// matcher's record order; `ends` (may be NULL) receives where its first and
// last node patterns sit in those columns.
clist *buildPatternClist(ASTPattern *pattern, graphDb *db, const char *rowVar, std::vector<PatternColumn> *columns,
                         PatternEnds *ends = nullptr) {
    clist *cl = clistCreate();
    VarBindingTable *bindings = var_binding_table_create();
    std::unordered_map<const void *, PatternColumn> origin;
    std::vector<ASTNode *> elements = elementsOf(pattern);

    auto resolve = [&](ASTNodePattern *np, int position) {
        VarBinding *vb = np->variable ? find_or_create_var_binding(bindings, np->variable->name, 1) : nullptr;
        if (vb && vb->node) return vb->node;
        cNode *n = ast_node_pattern_to_cnode(np, db, rowVar);
        clistAddNode(cl, n);
        if (vb) vb->node = n;
        origin[n] = {position, VO_NODE, elementVarName(&np->base)};
        return n;
    };

    cNode *previous = nullptr;
    cNode *firstNode = nullptr;
    for (size_t i = 0; i < elements.size(); i++) {
        ASTNode *e = elements[i];
        if (isNodePattern(e)) {
            previous = resolve(reinterpret_cast<ASTNodePattern *>(e), static_cast<int>(i));
            if (!firstNode) firstNode = previous;
        } else if (isRelPattern(e)) {
            ASTNode *next = i + 1 < elements.size() ? elements[i + 1] : nullptr;
            i++;  // the relationship and what follows it are taken together
            if (!isNodePattern(next)) continue;
            cNode *current = resolve(reinterpret_cast<ASTNodePattern *>(next), static_cast<int>(i));
            auto *rel = reinterpret_cast<ASTRelPattern *>(e);
            if (previous && current) {
                cLink *link = ast_rel_pattern_to_clink(rel, db, rowVar);
                if (rel->direction == -1)
                    clistAddLink(cl, current, previous, link);
                else
                    clistAddLink(cl, previous, current, link);
                origin[link] = {static_cast<int>(i - 1), VO_LINK, elementVarName(e)};
            }
            previous = current;
        }
    }
    var_binding_table_free(bindings);

    if (columns) columns->clear();
    if (ends) *ends = PatternEnds();
    if (list *order = simpleDFSTraverse(cl)) {
        int at = 0;
        for (listNode *ln = listFirst(order); ln; ln = listNextNode(ln), at++) {
            if (columns) columns->push_back(origin[listNodeValue(ln)]);
            if (ends && listNodeValue(ln) == firstNode) ends->first = at;
            if (ends && listNodeValue(ln) == previous) ends->last = at;
        }
        listRelease(order);
    }
    return cl;
}

void appendColumns(list *matchColumns, const std::vector<PatternColumn> &columns) {
    if (!matchColumns) return;
    for (const PatternColumn &c : columns)
        listAddNodeTail(matchColumns, matchColumnProxyCreate(c.varName ? sdsdup(c.varName) : nullptr, c.type));
}

// ---- Records --------------------------------------------------------------------

size_t recordHash(list *record) {
    size_t h = listLength(record);
    for (listNode *ln = listFirst(record); ln; ln = listNextNode(ln)) {
        // Elements begin with their 64-bit id (nodes and links alike).
        uint64_t id = listNodeValue(ln) ? *static_cast<uint64_t *>(listNodeValue(ln)) : 0;
        h ^= id + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}

// A record holding the values of `from` at the positions of `perm`.
list *permutedRecord(list *from, const std::vector<int> &perm) {
    std::vector<void *> values;
    for (listNode *ln = listFirst(from); ln; ln = listNextNode(ln)) values.push_back(listNodeValue(ln));
    list *record = listCreate();
    for (int p : perm)
        listAddNodeTail(record, p >= 0 && static_cast<size_t>(p) < values.size() ? values[p] : nullptr);
    return record;
}

// A new record holding a's values, then `middle` (when not NULL), then b's
// values; a and b may be NULL.
list *concatRecord(list *a, list *middle, list *b) {
    list *record = listCreate();
    if (a)
        for (listNode *ln = listFirst(a); ln; ln = listNextNode(ln)) listAddNodeTail(record, listNodeValue(ln));
    if (middle) listAddNodeTail(record, middle);
    if (b)
        for (listNode *ln = listFirst(b); ln; ln = listNextNode(ln)) listAddNodeTail(record, listNodeValue(ln));
    return record;
}

void *lastValue(list *record) { return listLength(record) ? listNodeValue(listLast(record)) : nullptr; }

// The node at `at` of a record; NULL when the record is shorter or `at` is
// negative.
cNode *nodeAt(list *record, int at) {
    listNode *ln = at >= 0 ? listIndex(record, at) : nullptr;
    return ln ? static_cast<cNode *>(listNodeValue(ln)) : nullptr;
}

// Releases a record list whose records may hold paths (positions from the
// column list) and the paths themselves.
void releaseRecords(list *records, list *columns) {
    if (!records) return;
    resetMatchColumnsIndex(columns);
    matchRecordsFreePaths(records, columns, nullptr);
    listRelease(records);
}

// ---- Path joins ------------------------------------------------------------------

// The link every link of a path must match: the first type only.
cLink *pathLinkTemplate(ASTRelPattern *rel) {
    sds type = rel->types && listLength(rel->types) ? sdsdup(static_cast<sds>(listNodeValue(listFirst(rel->types))))
                                                    : nullptr;
    return cLinkCreate(type, nullptr, CLIST_ANY_ID);
}

void releasePathTemplate(cLink *pl) {
    sdsfree(pl->type);
    cLinkFree(pl);
}

// Paths from one start node to each wanted end node, in search order.
using PathsByEnd = std::unordered_map<const cNode *, std::vector<list *>>;

}  // namespace

int pathMatchFromStart(cNode *start, cLink *pl, int dir, int mindeep, int maxDeep,
                       const std::unordered_set<const cNode *> *ends, list *result,
                       std::unordered_set<const cNode *> *reached) {
    if (!start || (!result && !reached)) return 0;
    const size_t minLinks = mindeep > 0 ? static_cast<size_t>(mindeep) : 0;
    const size_t maxLinks = maxDeep > 0 ? static_cast<size_t>(maxDeep) : 0;
    struct Frame {
        cNode *n;
        cLink *arrival;
        size_t begin, next, end;
    };
    std::vector<Frame> frames;
    std::vector<cLink *> cands;
    std::unordered_set<const cLink *> onPath;
    std::unordered_map<const cNode *, int> onStack;  // occurrences of each node on the path
    // The same candidates, in the same order, as the graph store's search.
    auto push = [&](cNode *n, cLink *arrival) {
        if (arrival) onPath.insert(arrival);
        size_t begin = cands.size();
        if (maxLinks == 0 || frames.size() + 1 <= maxLinks) {
            auto consider = [&](cLink *l) {
                if (!onPath.count(l) && isLinkMatch(l, pl)) cands.push_back(l);
            };
            if (dir == DIR_IN || dir == DIR_NO)
                for (cLink *l = n->filink; l; l = l->tlink) consider(l);
            if (dir == DIR_OUT || dir == DIR_NO)
                for (cLink *l = n->folink; l; l = l->hlink) consider(l);
        }
        frames.push_back({n, arrival, begin, begin, cands.size()});
        onStack[n]++;
        // A path counts for its end node when that node is not on it before.
        size_t links = frames.size() - 1;
        if (links >= 1 && links >= minLinks && onStack[n] == 1 && (!ends || ends->count(n))) {
            if (reached) reached->insert(n);
            if (result) {
                list *p = listCreate();
                for (const Frame &f : frames) {
                    if (f.arrival) listAddNodeTail(p, f.arrival);
                    listAddNodeTail(p, f.n);
                }
                listAddNodeTail(result, p);
            }
        }
    };
    auto pop = [&]() {
        Frame &f = frames.back();
        if (f.arrival) onPath.erase(f.arrival);
        if (--onStack[f.n] == 0) onStack.erase(f.n);
        cands.resize(f.begin);
        frames.pop_back();
    };
    // Time-out as in the graph store's searches: whole seconds of a
    // monotonic clock, checked on every step.
    auto seconds = [] {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
        return static_cast<long long>(ts.tv_sec);
    };
    const long long started = seconds();
    push(start, nullptr);
    while (!frames.empty()) {
        if (seconds() - started > g_config_queryTimeout || requestCancelled()) return PATH_SEARCH_TIMEOUT;
        if (requestMemoryExceeded()) return NO_MEM_ERR;
        Frame &top = frames.back();
        if (top.next < top.end) {
            cLink *l = cands[top.next++];
            cNode *far = l->tnode != top.n ? l->tnode : l->hnode;
            push(far, l);
        } else {
            pop();
        }
    }
    return 1;
}

namespace {

// The paths of one variable-length relationship searched with pathMatch
// semantics from the node at `startAt` of every former record: one
// depth-first search per distinct start node serves every end node at once.
class PathIndex {
public:
    PathIndex(ExtendedPattern *ep, cLink *pl, list *former, int startAt)
        : ep_(ep), pl_(pl), former_(former), startAt_(startAt) {
        for (listNode *fn = listFirst(former); fn; fn = listNextNode(fn)) {
            cNode *start = nodeAt(static_cast<list *>(listNodeValue(fn)), startAt_);
            if (start && byStart_.emplace(start, PathsByEnd()).second) starts_.push_back(start);
        }
    }
    PathIndex(const PathIndex &) = delete;
    PathIndex &operator=(const PathIndex &) = delete;
    ~PathIndex() {
        for (auto &[start, paths] : byStart_)
            for (auto &[end, ps] : paths)
                for (list *p : ps)
                    if (!used_.count(p)) listRelease(p);
    }

    // Finds the end nodes of the paths, keeping no path.  Returns 1 or the
    // status of a search that failed.
    int reach() {
        for (cNode *start : starts_)
            if (int status = search(start, nullptr, nullptr, &ends_); status != 1) return status;
        return 1;
    }
    bool reaches(const cNode *n) const { return ends_.count(n) > 0; }
    bool nothingReached() const { return ends_.empty(); }

    // Joins: for each former record F and latter record G, in that order,
    // and each path from F's start node to G's node at `endAt`,
    // F + [path] + G.  Only the paths to those end nodes are kept; records
    // joining through the same path share it.  Returns 1 or a search's
    // status.
    int join(list *latter, int endAt, list *out) {
        std::unordered_set<const cNode *> wanted;
        for (listNode *gn = listFirst(latter); gn; gn = listNextNode(gn))
            if (cNode *e = nodeAt(static_cast<list *>(listNodeValue(gn)), endAt)) wanted.insert(e);
        if (wanted.empty()) return 1;
        for (cNode *start : starts_) {
            list *paths = listCreate();
            int status = search(start, &wanted, paths, nullptr);
            PathsByEnd &grouped = byStart_[start];
            for (listNode *pn = listFirst(paths); pn; pn = listNextNode(pn)) {
                auto *p = static_cast<list *>(listNodeValue(pn));
                grouped[static_cast<cNode *>(lastValue(p))].push_back(p);
            }
            listRelease(paths);  // the paths moved into `grouped`
            if (status != 1) return status;
        }
        for (listNode *fn = listFirst(former_); fn; fn = listNextNode(fn)) {
            auto *f = static_cast<list *>(listNodeValue(fn));
            cNode *start = nodeAt(f, startAt_);
            auto found = start ? byStart_.find(start) : byStart_.end();
            if (found == byStart_.end()) continue;
            for (listNode *gn = listFirst(latter); gn; gn = listNextNode(gn)) {
                auto *g = static_cast<list *>(listNodeValue(gn));
                cNode *end = nodeAt(g, endAt);
                if (!end || end == start) continue;
                auto it = found->second.find(end);
                if (it == found->second.end()) continue;
                for (list *p : it->second) {
                    listAddNodeTail(out, concatRecord(f, p, g));
                    used_.insert(p);
                }
                if (requestMemoryExceeded()) return NO_MEM_ERR;
            }
        }
        return 1;
    }

private:
    int search(cNode *start, const std::unordered_set<const cNode *> *ends, list *result,
               std::unordered_set<const cNode *> *reached) {
        return pathMatchFromStart(start, pl_, ep_->path_direction, ep_->path_min_length, ep_->path_max_length, ends,
                                  result, reached);
    }

    ExtendedPattern *ep_;
    cLink *pl_;
    list *former_;
    int startAt_;
    std::vector<cNode *> starts_;  // distinct, in record order
    std::unordered_map<const cNode *, PathsByEnd> byStart_;
    std::unordered_set<const cNode *> ends_;
    std::unordered_set<const list *> used_;  // paths the joined records hold
};

// Joins through a shortest-path search, one search per pair of records,
// from the former record's node at startAt to the latter's at endAt.
int joinByShortestPath(ExtendedPattern *ep, cLink *pl, list *former, int startAt, list *latter, int endAt,
                       list *out) {
    auto dir = static_cast<DirectionType>(ep->path_direction);
    for (listNode *fn = listFirst(former); fn; fn = listNextNode(fn)) {
        auto *f = static_cast<list *>(listNodeValue(fn));
        cNode *start = nodeAt(f, startAt);
        if (!start) continue;
        for (listNode *gn = listFirst(latter); gn; gn = listNextNode(gn)) {
            auto *g = static_cast<list *>(listNodeValue(gn));
            cNode *end = nodeAt(g, endAt);
            if (!end || end == start) continue;
            if (requestMemoryExceeded()) return NO_MEM_ERR;
            list *paths = listCreate();
            listSetFreeMethod(paths, graphElementListFree);
            int status = ep->path_rel->is_shortest_path == 1 ? BFSShortestPath(paths, start, end, pl, dir)
                                                              : BidirectionalBFS(paths, start, end, pl, dir);
            if (status != 1) {
                listRelease(paths);
                return status;
            }
            for (listNode *pn = listFirst(paths); pn; pn = listNextNode(pn)) {
                listAddNodeTail(out, concatRecord(f, static_cast<list *>(listNodeValue(pn)), g));
                pn->value = nullptr;  // the record holds the path now
            }
            listRelease(paths);
        }
    }
    return 1;
}

// ---- Plan execution -----------------------------------------------------------------

// Runs the steps of one pattern's plan.  With `matching` false only the
// columns are built (the clause already has no records).
class PlanRun {
public:
    // seek, when given, narrows the start candidates of the plan's first
    // node (not owned).
    PlanRun(graphDb *db, list *columns, bool matching, const WhereSeek *seek)
        : db_(db), columns_(columns), matching_(matching), seek_(seek), base_(listLength(columns)) {}
    PlanRun(const PlanRun &) = delete;
    PlanRun &operator=(const PlanRun &) = delete;
    ~PlanRun() {
        releaseRecords(segment_, nullptr);
        releaseRecords(acc_, columns_);
        dropPathIndex();
    }

    int run(list *steps, list *out) {
        for (listNode *ln = listFirst(steps); ln; ln = listNextNode(ln)) {
            auto *step = static_cast<ExtendedPattern *>(listNodeValue(ln));
            if (step->is_path_pattern) {
                if (int status = finishSegment(); status != 1) return status;
                pending_ = step;
                pathFrom_ = segEnds_.last < 0 ? -1 : segOffset_ + segEnds_.last;
                const char *name = elementVarName(step->path_rel ? &step->path_rel->base : nullptr);
                listAddNodeTail(columns_, matchColumnProxyCreate(name ? sdsdup(name) : nullptr, VO_PATH));
                continue;
            }
            if (!segment_ || step->segment != segmentIndex_) {
                if (int status = finishSegment(); status != 1) return status;
                if (int status = startSegment(step); status != 1) return status;
            }
            runVariant(step);
            // A variant's records are the largest thing a segment grows by.
            if (requestMemoryExceeded()) return NO_MEM_ERR;
        }
        if (int status = finishSegment(); status != 1) return status;
        if (acc_) {
            listJoin(out, acc_);
            listRelease(acc_);
            acc_ = nullptr;
        }
        return 1;
    }

private:
    // A segment after a variable-length relationship searched like
    // pathMatch: the paths are searched first, so that the segment is
    // matched only at their end nodes.
    int startSegment(ExtendedPattern *step) {
        segment_ = matchRecordListCreate();
        segmentIndex_ = step->segment;
        dedupe_ = step->dedupe;
        canonical_.clear();
        segEnds_ = PatternEnds();
        seen_.clear();
        if (!matching_ || !acc_ || !pending_ || pending_->path_rel->is_shortest_path) return 1;
        pathTemplate_ = pathLinkTemplate(pending_->path_rel);
        pathIndex_ = std::make_unique<PathIndex>(pending_, pathTemplate_, acc_, pathFrom_);
        return pathIndex_->reach();
    }

    void dropPathIndex() {
        pathIndex_.reset();
        if (pathTemplate_) releasePathTemplate(pathTemplate_);
        pathTemplate_ = nullptr;
    }

    // The variant's records, in the matcher's order: all of them, or, after
    // a path, those starting at a path's end node, found by walking the
    // matcher's start candidates in their order.
    list *variantRecords(clist *cl, const ExtendedPattern *step) {
        if (!pathIndex_) {
            ZVec<cNode *> starts;
            if (seek_ && step->segment == 0 && listFirst(cl->nlist) &&
                seek_->candidates(db_, static_cast<cNode *>(listNodeValue(listFirst(cl->nlist))),
                                  firstVariable(step->pattern), starts))
                return patternMatchAmong(db_, cl, starts);
            return patternMatch(db_, cl);
        }
        list *records = listCreate();
        listSetFreeMethod(records, graphElementListFree);
        auto *p0 = static_cast<cNode *>(listNodeValue(listFirst(cl->nlist)));
        if (pathIndex_->nothingReached() || !p0) return records;
        int len = static_cast<int>(listLength(cl->nlist) + listLength(cl->llist));
        forEachStartCandidate(db_, p0, [&](cNode *c) {
            if (!pathIndex_->reaches(c)) return;
            list *found = startNodePatternMatch(c, p0, len);
            listJoin(records, found);
            listRelease(found);
        });
        return records;
    }

    // Matches one variant and files its records under the segment's columns.
    void runVariant(ExtendedPattern *step) {
        if (!hasElements(step->pattern)) return;
        std::vector<PatternColumn> cols;
        PatternEnds ends;
        clist *cl = buildPatternClist(step->pattern, db_, nullptr, &cols, &ends);
        std::vector<int> perm;
        if (canonical_.empty() && !cols.empty()) {
            // Variants differ only in labels, types and directions, so the
            // first one's ends hold for all once rearranged.
            canonical_ = cols;
            segEnds_ = ends;
            segOffset_ = static_cast<int>(listLength(columns_) - base_);
            appendColumns(columns_, cols);
        }
        // Variants list their elements in their own order; records are
        // rearranged to the segment's first variant's order.
        bool identity = true;
        for (const PatternColumn &c : canonical_) {
            int at = -1;
            for (size_t i = 0; i < cols.size(); i++)
                if (cols[i].position == c.position) at = static_cast<int>(i);
            identity = identity && at == static_cast<int>(perm.size());
            perm.push_back(at);
        }
        identity = identity && cols.size() == canonical_.size();
        bool interned = false;
        if (matching_) {
            interned = !ptnLbTpKnFilter(db_, cl);
            if (interned) {
                list *records = variantRecords(cl, step);
                for (listNode *rn = listFirst(records); rn; rn = listNextNode(rn)) {
                    auto *record = static_cast<list *>(listNodeValue(rn));
                    if (identity) {
                        rn->value = nullptr;  // moved
                    } else {
                        record = permutedRecord(record, perm);
                    }
                    keep(record);
                }
                listRelease(records);  // the records not moved
            }
        }
        if (interned)
            clistRelease(cl);
        else
            clistDeepRelease(cl);
    }

    // Adds a record to the segment, unless dedupe is on and an equal record
    // (same elements, position by position) is there already.
    void keep(list *record) {
        if (dedupe_) {
            size_t h = recordHash(record);
            auto range = seen_.equal_range(h);
            for (auto it = range.first; it != range.second; ++it) {
                if (are_records_same_undirected_edge(it->second, record)) {
                    listRelease(record);
                    return;
                }
            }
            seen_.emplace(h, record);
        }
        listAddNodeTail(segment_, record);
    }

    // Folds the finished segment into the records so far, through the
    // pending path step when there is one.
    int finishSegment() {
        if (!segment_) return 1;
        list *seg = segment_;
        segment_ = nullptr;
        seen_.clear();
        if (!acc_) {
            acc_ = seg;
        } else if (!pending_) {
            // Two segments without a path between them cannot occur in a
            // plan; keep the first.
            listRelease(seg);
        } else {
            list *joined = matchRecordListCreate();
            int status = 1;
            if (pathIndex_)
                status = pathIndex_->join(seg, segEnds_.first, joined);
            else if (matching_)
                status = process_path_pattern_results(db_, pending_, acc_, pathFrom_, seg, segEnds_.first, joined);
            dropPathIndex();
            resetMatchColumnsIndex(columns_);
            // Paths of records that found no partner go with them.
            matchRecordsFreePaths(acc_, columns_, joined);
            listRelease(acc_);
            listRelease(seg);
            acc_ = joined;
            pending_ = nullptr;
            if (status != 1) return status;
        }
        if (listLength(acc_) == 0) matching_ = false;
        return 1;
    }

    graphDb *db_;
    list *columns_;
    bool matching_;
    const WhereSeek *seek_;
    list *acc_ = nullptr;      // records of the segments so far, joined
    list *segment_ = nullptr;  // records of the segment being matched
    int segmentIndex_ = -1;
    bool dedupe_ = false;
    unsigned long base_;  // columns that were there before this plan's
    int segOffset_ = 0;   // where the current segment's columns start in a record
    PatternEnds segEnds_;  // its first and last node, within its own columns
    ExtendedPattern *pending_ = nullptr;  // path step waiting for the next segment
    int pathFrom_ = -1;                   // where its start node sits in the records so far
    std::unique_ptr<PathIndex> pathIndex_;  // its paths, once searched
    cLink *pathTemplate_ = nullptr;
    std::vector<PatternColumn> canonical_;
    std::unordered_multimap<size_t, list *> seen_;
};

int runPlan(graphDb *db, list *steps, list *out, list *columns, bool matching, const WhereSeek *seek = nullptr) {
    PlanRun run(db, columns, matching, seek);
    return run.run(steps, out);
}

// Matches one group pattern into records and columns of its own; seek (or
// NULL) narrows the start of its first node.
int matchGroup(graphDb *db, ASTPattern *pattern, resultInfo *ri, list *records, list *columns, bool matching,
               const WhereSeek *seek = nullptr) {
    PatternExpandInfo info = analyze_pattern_expansions(pattern);
    list *steps = expand_pattern_all_combinations_with_db(pattern, info, db, ri);
    int status = steps ? runPlan(db, steps, records, columns, matching, seek) : 1;
    if (steps) listRelease(steps);
    return status;
}

void appendColumnsToResult(resultInfo *ri, list *columns) {
    listJoin(ri->matchColumns, columns);
    listRelease(columns);
    resetMatchColumnsIndex(ri->matchColumns);
}

// Drops every record of the result (with its paths): nothing matched.
void emptyResults(resultInfo *ri) {
    resultPathFree(ri);
    listEmpty(ri->matchResults);
    ri->rc = 0;
}

void applyWhere(resultInfo *ri, ASTExpression *where) {
    if (!where || ri->type != OK || !ri->matchResults || listLength(ri->matchResults) == 0) return;
    list *kept = filter_results_by_where(ri->matchResults, ri->matchColumns, where);
    if (kept == ri->matchResults) return;
    listRelease(ri->matchResults);
    ri->matchResults = kept;
    ri->rc = static_cast<uint32_t>(listLength(kept));
}

void runMatch(graphDb *db, ASTMatch *match, list *groups, resultInfo *ri, bool emptied) {
    std::unique_ptr<WhereSeek> seek = WhereSeek::of(match, ri);
    for (listNode *gn = listFirst(groups); gn; gn = listNextNode(gn)) {
        list *records = matchRecordListCreate();
        list *columns = matchColumnListCreate();
        int status = matchGroup(db, static_cast<ASTPattern *>(listNodeValue(gn)), ri, records, columns, !emptied,
                                gn == listFirst(groups) ? seek.get() : nullptr);
        if (status != OK) {
            ri->type = status;
            releaseRecords(records, columns);
            listRelease(columns);
            return;
        }
        appendColumnsToResult(ri, columns);
        if (emptied) {
            listRelease(records);
            continue;
        }
        if (listLength(records) == 0) {
            listRelease(records);
            emptyResults(ri);
            return;  // later groups are not matched
        }
        combine_match_records(ri, records);
        if (ri->type != OK) return;
    }
    applyWhere(ri, match->where);
}

// OPTIONAL MATCH: as MATCH when its patterns find records; otherwise every
// record keeps going with missing values in the clause's columns.
void runOptionalMatch(graphDb *db, ASTMatch *match, list *groups, resultInfo *ri, bool emptied) {
    list *local = nullptr;
    list *localColumns = matchColumnListCreate();
    bool matching = !emptied;
    for (listNode *gn = listFirst(groups); gn; gn = listNextNode(gn)) {
        list *records = matchRecordListCreate();
        list *columns = matchColumnListCreate();
        int status = matchGroup(db, static_cast<ASTPattern *>(listNodeValue(gn)), ri, records, columns, matching);
        if (status != OK) {
            ri->type = status;
            releaseRecords(records, columns);
            listRelease(columns);
            releaseRecords(local, localColumns);
            listRelease(localColumns);
            return;
        }
        if (!local) {
            local = records;
        } else {
            if (listLength(records) == 0) {
                resetMatchColumnsIndex(localColumns);
                matchRecordsFreePaths(local, localColumns, nullptr);
                listEmpty(local);
            } else {
                status = mergeMatchResults(local, records);
            }
            listRelease(records);
        }
        listJoin(localColumns, columns);
        listRelease(columns);
        if (status != OK) {
            ri->type = status;
            releaseRecords(local, localColumns);
            listRelease(localColumns);
            return;
        }
        if (listLength(local) == 0) matching = false;
    }
    unsigned long added = listLength(localColumns);
    appendColumnsToResult(ri, localColumns);
    if (emptied) {
        listRelease(local);
        return;
    }
    if (local && listLength(local) > 0) {
        combine_match_records(ri, local);
        applyWhere(ri, match->where);
        return;
    }
    if (local) listRelease(local);
    if (listLength(ri->matchResults) == 0) listAddNodeTail(ri->matchResults, listCreate());
    for (listNode *rn = listFirst(ri->matchResults); rn; rn = listNextNode(rn))
        for (unsigned long i = 0; i < added; i++) listAddNodeTail(static_cast<list *>(listNodeValue(rn)), nullptr);
    ri->rc = static_cast<uint32_t>(listLength(ri->matchResults));
}

}  // namespace

int match_bindings_emptied(resultInfo *ri) {
    return ri->matchColumns && listLength(ri->matchColumns) > 0 && ri->matchResults &&
           listLength(ri->matchResults) == 0;
}

void combine_match_records(resultInfo *ri, list *records) {
    uint32_t n = static_cast<uint32_t>(listLength(records));
    int status = mergeMatchResults(ri->matchResults, records);
    ri->rc = ri->rc == 0 ? n : ri->rc * n;
    listRelease(records);
    if (status != 1) {
        ri->type = status;
        emptyResults(ri);
    }
}

void execute_ast_match(graphDb *db, ASTMatch *match, resultInfo *ri) {
    if (!match || !match->patterns || listLength(match->patterns) == 0) {
        ri->type = NOT_PATTERN_ERR;
        return;
    }
    if (!ri->matchColumns) ri->matchColumns = matchColumnListCreate();
    if (!ri->matchResults) ri->matchResults = matchRecordListCreate();
    // After a MATCH that found nothing there is nothing to extend.
    bool emptied = match_bindings_emptied(ri);
    list *groups = merge_patterns_by_common_variables(match->patterns);
    if (match->optional)
        runOptionalMatch(db, match, groups, ri, emptied);
    else
        runMatch(db, match, groups, ri, emptied);
    release_pattern_groups(groups, match->patterns);
}

// ---- Grouping -------------------------------------------------------------------------

list *merge_patterns_by_common_variables(list *patterns) {
    if (!patterns || listLength(patterns) <= 1) return patterns;
    std::vector<std::vector<ASTPattern *>> groups = korve::plan::groupPatterns(patterns);
    list *out = listCreate();
    for (auto &g : groups) {
        if (g.size() == 1) {
            listAddNodeTail(out, g[0]);
            continue;
        }
        std::vector<ASTNode *> elements;
        for (ASTPattern *p : g)
            for (ASTNode *e : elementsOf(p)) elements.push_back(e);
        listAddNodeTail(out, patternOfCopies(elements));
    }
    return out;
}

void release_pattern_groups(list *groups, list *patterns) {
    if (!groups || groups == patterns) return;
    for (listNode *ln = listFirst(groups); ln; ln = listNextNode(ln)) {
        auto *g = static_cast<ASTPattern *>(listNodeValue(ln));
        bool own = true;
        for (listNode *pn = listFirst(patterns); pn && own; pn = listNextNode(pn)) own = listNodeValue(pn) != g;
        if (own) ast_free_pattern(g);
    }
    listRelease(groups);
}

// ---- Analysis ---------------------------------------------------------------------------

int count_undirected_relations_in_pattern(ASTPattern *pattern) {
    int n = 0;
    for (ASTNode *e : elementsOf(pattern))
        if (isRelPattern(e) && reinterpret_cast<ASTRelPattern *>(e)->direction == 0) n++;
    return n;
}

int count_multi_type_relations_in_pattern(ASTPattern *pattern) {
    int n = 0;
    for (ASTNode *e : elementsOf(pattern)) {
        if (!isRelPattern(e)) continue;
        list *types = reinterpret_cast<ASTRelPattern *>(e)->types;
        if (types && listLength(types) > 1) n++;
    }
    return n;
}

int count_multi_label_nodes_in_pattern(ASTPattern *pattern) {
    int n = 0;
    for (ASTNode *e : elementsOf(pattern)) {
        if (!isNodePattern(e)) continue;
        list *labels = reinterpret_cast<ASTNodePattern *>(e)->labels;
        if (labels && listLength(labels) > 1) n++;
    }
    return n;
}

int count_path_queries_in_pattern(ASTPattern *pattern) {
    int n = 0;
    for (ASTNode *e : elementsOf(pattern))
        if (isRelPattern(e) && isPathQuery(reinterpret_cast<ASTRelPattern *>(e))) n++;
    return n;
}

int isPathQuery(ASTRelPattern *rel_pattern) {
    return rel_pattern && (rel_pattern->min_length > 1 || rel_pattern->max_length != 1);
}

PatternExpandInfo analyze_pattern_expansions(ASTPattern *pattern) {
    PatternExpandInfo info{};
    if (!pattern) return info;
    info.undirected_count = count_undirected_relations_in_pattern(pattern);
    info.multi_type_count = count_multi_type_relations_in_pattern(pattern);
    info.multi_label_count = count_multi_label_nodes_in_pattern(pattern);
    info.path_count = count_path_queries_in_pattern(pattern);
    if (info.path_count > 0) {
        info.expand_types = PATTERN_EXPAND_PATH;
    } else {
        if (info.undirected_count > 0) info.expand_types |= PATTERN_EXPAND_UNDIRECTED;
        if (info.multi_type_count > 0) info.expand_types |= PATTERN_EXPAND_MULTI_TYPE;
        if (info.multi_label_count > 0) info.expand_types |= PATTERN_EXPAND_MULTI_LABEL;
    }
    int total = 1;
    for (int i = 0; i < info.undirected_count; i++) total = saturatingMultiply(total, 2);
    for (ASTNode *e : elementsOf(pattern)) {
        list *alternatives = isRelPattern(e)    ? reinterpret_cast<ASTRelPattern *>(e)->types
                             : isNodePattern(e) ? reinterpret_cast<ASTNodePattern *>(e)->labels
                                                : nullptr;
        if (alternatives && listLength(alternatives) > 1)
            total = saturatingMultiply(total, static_cast<long long>(listLength(alternatives)));
    }
    info.total_combinations = total;
    return info;
}

// ---- Variants ------------------------------------------------------------------------------

ASTPattern *generate_pattern_type_combination(ASTPattern *pattern, int combination_index) {
    if (!pattern || !pattern->elements) return nullptr;
    ASTPattern *variant = ast_dup(pattern);
    int k = combination_index;
    for (listNode *ln = listFirst(variant->elements); ln; ln = listNextNode(ln)) {
        auto *e = static_cast<ASTNode *>(listNodeValue(ln));
        if (!isRelPattern(e)) continue;
        auto *rel = reinterpret_cast<ASTRelPattern *>(e);
        if (!rel->types || listLength(rel->types) <= 1) continue;
        int n = static_cast<int>(listLength(rel->types));
        rel->types = keepOneName(rel->types, k % n);
        k /= n;
    }
    return variant;
}

ASTPattern *generate_pattern_label_combination(ASTPattern *pattern, int combination_index) {
    if (!pattern || !pattern->elements) return nullptr;
    ASTPattern *variant = ast_dup(pattern);
    int k = combination_index;
    for (listNode *ln = listFirst(variant->elements); ln; ln = listNextNode(ln)) {
        auto *e = static_cast<ASTNode *>(listNodeValue(ln));
        if (!isNodePattern(e)) continue;
        auto *np = reinterpret_cast<ASTNodePattern *>(e);
        if (!np->labels || listLength(np->labels) <= 1) continue;
        int n = static_cast<int>(listLength(np->labels));
        np->labels = keepOneName(np->labels, k % n);
        k /= n;
    }
    return variant;
}

ASTPattern *generate_pattern_direction_combination(ASTPattern *pattern, int combination_index) {
    if (!pattern || !pattern->elements) return nullptr;
    ASTPattern *variant = ast_dup(pattern);
    int j = 0;
    for (listNode *ln = listFirst(variant->elements); ln; ln = listNextNode(ln)) {
        auto *e = static_cast<ASTNode *>(listNodeValue(ln));
        if (!isRelPattern(e)) continue;
        auto *rel = reinterpret_cast<ASTRelPattern *>(e);
        if (rel->direction != 0) continue;
        bool bit = j < 31 && ((combination_index >> j) & 1);
        rel->direction = bit ? 1 : -1;
        j++;
    }
    return variant;
}

ExtendedPattern *create_extended_pattern(ASTPattern *pattern, int is_path, int direction, int min_len, int max_len,
                                         ASTRelPattern *path_rel) {
    auto *ep = static_cast<ExtendedPattern *>(zcalloc(sizeof(ExtendedPattern)));
    ep->pattern = pattern;
    ep->is_path_pattern = is_path;
    ep->path_direction = direction;
    ep->path_min_length = min_len;
    ep->path_max_length = max_len;
    ep->path_rel = path_rel;
    return ep;
}

void free_extended_pattern(void *ptr) {
    auto *ep = static_cast<ExtendedPattern *>(ptr);
    if (!ep) return;
    if (ep->owns_pattern) ast_free_pattern(ep->pattern);
    zfree(ep);
}

namespace {

list *newStepList() {
    list *l = listCreate();
    listSetFreeMethod(l, free_extended_pattern);
    return l;
}

int pathDirection(int direction) { return direction == 1 ? DIR_OUT : direction == -1 ? DIR_IN : DIR_NO; }

}  // namespace

list *expand_pattern_non_path_combinations(ASTPattern *pattern, PatternExpandInfo info, graphDb *db, resultInfo *ri) {
    (void)db;
    (void)ri;
    if (!pattern) return nullptr;
    list *steps = newStepList();
    int flags = info.expand_types & ~PATTERN_EXPAND_PATH;
    if (flags == PATTERN_EXPAND_NONE) {
        ExtendedPattern *ep = create_extended_pattern(pattern, 0, 0, 0, 0, nullptr);
        ep->dedupe = info.undirected_count > 0;
        listAddNodeTail(steps, ep);
        return steps;
    }
    int U = 1, T = 1, L = 1;
    std::vector<ASTNode *> elements = elementsOf(pattern);
    if (flags & PATTERN_EXPAND_UNDIRECTED)
        for (int i = 0; i < info.undirected_count; i++) U = saturatingMultiply(U, 2);
    for (ASTNode *e : elements) {
        if ((flags & PATTERN_EXPAND_MULTI_TYPE) && isRelPattern(e)) {
            list *types = reinterpret_cast<ASTRelPattern *>(e)->types;
            if (types && listLength(types) > 1) T = saturatingMultiply(T, static_cast<long long>(listLength(types)));
        }
        if ((flags & PATTERN_EXPAND_MULTI_LABEL) && isNodePattern(e)) {
            list *labels = reinterpret_cast<ASTNodePattern *>(e)->labels;
            if (labels && listLength(labels) > 1) L = saturatingMultiply(L, static_cast<long long>(listLength(labels)));
        }
    }
    int total = saturatingMultiply(saturatingMultiply(U, T), L);
    for (int i = 0; i < total; i++) {
        int t = i % T, l = (i / T) % L, d = i / (T * L);
        ASTPattern *variant = nullptr;
        auto apply = [&](ASTPattern *next) {
            if (variant) ast_free_pattern(variant);
            variant = next;
        };
        if (flags & PATTERN_EXPAND_MULTI_TYPE) apply(generate_pattern_type_combination(pattern, t));
        if (flags & PATTERN_EXPAND_MULTI_LABEL) apply(generate_pattern_label_combination(variant ? variant : pattern, l));
        if (flags & PATTERN_EXPAND_UNDIRECTED)
            apply(generate_pattern_direction_combination(variant ? variant : pattern, d));
        ExtendedPattern *ep = create_extended_pattern(variant, 0, 0, 0, 0, nullptr);
        ep->owns_pattern = 1;
        ep->dedupe = info.undirected_count > 0;
        listAddNodeTail(steps, ep);
    }
    return steps;
}

list *expand_path_patterns(ASTPattern *pattern) {
    if (!pattern || !pattern->elements) return nullptr;
    list *steps = newStepList();
    if (count_path_queries_in_pattern(pattern) == 0) {
        listAddNodeTail(steps, create_extended_pattern(pattern, 0, 0, 0, 0, nullptr));
        return steps;
    }
    // Cut at every variable-length relationship: the elements between two
    // cuts form one fixed-length segment.
    std::vector<ASTNode *> segment;
    int index = 0;
    auto closeSegment = [&]() {
        ExtendedPattern *ep = create_extended_pattern(patternOfCopies(segment), 0, 0, 0, 0, nullptr);
        ep->owns_pattern = 1;
        ep->segment = index++;
        listAddNodeTail(steps, ep);
        segment.clear();
    };
    for (ASTNode *e : elementsOf(pattern)) {
        if (isRelPattern(e) && isPathQuery(reinterpret_cast<ASTRelPattern *>(e))) {
            auto *rel = reinterpret_cast<ASTRelPattern *>(e);
            closeSegment();
            ExtendedPattern *ep = create_extended_pattern(nullptr, 1, pathDirection(rel->direction), rel->min_length,
                                                          rel->max_length, rel);
            ep->segment = index;
            listAddNodeTail(steps, ep);
        } else {
            segment.push_back(e);
        }
    }
    closeSegment();
    return steps;
}

list *expand_pattern_all_combinations_with_db(ASTPattern *pattern, PatternExpandInfo info, graphDb *db,
                                              resultInfo *ri) {
    if (!pattern) return nullptr;
    if (!(info.expand_types & PATTERN_EXPAND_PATH)) return expand_pattern_non_path_combinations(pattern, info, db, ri);
    list *segments = expand_path_patterns(pattern);
    if (!segments) return nullptr;
    list *steps = newStepList();
    for (listNode *ln = listFirst(segments); ln; ln = listNextNode(ln)) {
        auto *seg = static_cast<ExtendedPattern *>(listNodeValue(ln));
        if (seg->is_path_pattern) {
            listAddNodeTail(steps, seg);
            ln->value = nullptr;
            continue;
        }
        // Each segment has its own variants.
        list *variants = expand_pattern_non_path_combinations(seg->pattern, analyze_pattern_expansions(seg->pattern), db, ri);
        for (listNode *vn = listFirst(variants); vn; vn = listNextNode(vn)) {
            auto *v = static_cast<ExtendedPattern *>(listNodeValue(vn));
            v->segment = seg->segment;
            if (v->pattern == seg->pattern) {
                v->owns_pattern = 1;  // the segment itself: it moves to the step
                seg->owns_pattern = 0;
            }
            listAddNodeTail(steps, v);
            vn->value = nullptr;
        }
        listRelease(variants);
    }
    listRelease(segments);
    return steps;
}

// ---- Clists and joins -----------------------------------------------------------------------

clist *ast_pattern_to_clist(ASTPattern *pattern, graphDb *db, list *matchColumns, const char *csv_row_variable) {
    if (!pattern || !pattern->elements) return nullptr;
    std::vector<PatternColumn> columns;
    clist *cl = buildPatternClist(pattern, db, csv_row_variable, &columns);
    appendColumns(matchColumns, columns);
    return cl;
}

int process_extended_patterns(graphDb *db, list *extended_patterns, PatternExpandInfo info, list *pattern_group_results,
                              list *matchColumns) {
    (void)info;
    if (!extended_patterns || !pattern_group_results || !matchColumns) return 1;
    return runPlan(db, extended_patterns, pattern_group_results, matchColumns, true);
}

int process_path_pattern_results(graphDb *db, ExtendedPattern *path_ep, list *former_pattern_results, int former_at,
                                 list *latter_pattern_results, int latter_at, list *pattern_group_results) {
    (void)db;
    if (!path_ep || !path_ep->is_path_pattern || !path_ep->path_rel) return 1;
    if (!former_pattern_results || !latter_pattern_results || !pattern_group_results) return 1;
    cLink *pl = pathLinkTemplate(path_ep->path_rel);
    int status;
    if (path_ep->path_rel->is_shortest_path) {
        status = joinByShortestPath(path_ep, pl, former_pattern_results, former_at, latter_pattern_results, latter_at,
                                    pattern_group_results);
    } else {
        PathIndex index(path_ep, pl, former_pattern_results, former_at);
        status = index.join(latter_pattern_results, latter_at, pattern_group_results);
    }
    releasePathTemplate(pl);
    return status;
}

int mergeMatchResults(list *former_results, list *new_results) {
    if (!former_results || !new_results) return 1;
    if (listLength(former_results) == 0) {
        listJoin(former_results, new_results);
        return 1;
    }
    if (listLength(new_results) == 0) {
        listEmpty(former_results);
        return 1;
    }
    list *product = listCreate();
    int status = 1;
    for (listNode *fn = listFirst(former_results); fn; fn = listNextNode(fn)) {
        for (listNode *nn = listFirst(new_results); nn; nn = listNextNode(nn))
            listAddNodeTail(product, concatRecord(static_cast<list *>(listNodeValue(fn)), nullptr,
                                                  static_cast<list *>(listNodeValue(nn))));
        // A cancel by the client stops the product as a time-out would.
        bool cancelled = requestCancelled();
        if (cancelled || requestMemoryExceeded()) {
            // Every new record is in the product now; the former records
            // not yet combined go in once each, so that every path stays
            // reachable for the caller's release.
            auto *first = static_cast<list *>(listNodeValue(listFirst(new_results)));
            for (listNode *rest = listNextNode(fn); rest; rest = listNextNode(rest))
                listAddNodeTail(product, concatRecord(static_cast<list *>(listNodeValue(rest)), nullptr, first));
            status = cancelled ? PATH_SEARCH_TIMEOUT : NO_MEM_ERR;
            break;
        }
    }
    listEmpty(former_results);
    listJoin(former_results, product);
    listRelease(product);
    return status;
}

int are_records_same_undirected_edge(list *record1, list *record2) {
    if (!record1 || !record2) return record1 == record2;
    if (listLength(record1) != listLength(record2)) return 0;
    for (listNode *a = listFirst(record1), *b = listFirst(record2); a && b; a = listNextNode(a), b = listNextNode(b)) {
        void *u = listNodeValue(a), *v = listNodeValue(b);
        if (!u || !v) {
            if (u != v) return 0;
            continue;
        }
        if (*static_cast<uint64_t *>(u) != *static_cast<uint64_t *>(v)) return 0;
    }
    return 1;
}
