// Node id index: a direct table for dense ids, a hash table for the rest.
#include "graph/idindex.h"

#include <cstring>

#include "foundation/zmalloc.h"
#include "graph/zvec.h"

namespace {

constexpr uint64_t DENSE_SLACK = 1024;
// Ids stay in the direct table while at least a quarter of the ids below it
// are in use (after deletions, say), bounding its size by about 8 * count
// slots.
constexpr uint64_t DENSE_SPREAD = 4;

bool fitsDense(const nodeIdIndex *idx, uint64_t id) { return id < DENSE_SPREAD * idx->count + DENSE_SLACK; }

// Grows the direct table to cover id and moves sparse entries it now covers.
void growDense(nodeIdIndex *idx, uint64_t id) {
    uint64_t capacity = idx->capacity ? idx->capacity : DENSE_SLACK;
    while (capacity <= id) capacity *= 2;
    idx->nodes = static_cast<cNode **>(zrealloc(idx->nodes, capacity * sizeof(cNode *)));
    std::memset(idx->nodes + idx->capacity, 0, (capacity - idx->capacity) * sizeof(cNode *));
    uint64_t old = idx->capacity;
    idx->capacity = capacity;
    ZVec<uint64_t> covered;
    size_t pos = 0;
    uint64_t key, val;
    while (u64MapNext(idx->sparse, &pos, &key, &val))
        if (key >= old && key < capacity) covered.push(key);
    for (size_t i = 0; i < covered.size(); i++) {
        uint64_t covers = covered[i];
        u64MapGet(idx->sparse, covers, &val);
        u64MapDelete(idx->sparse, covers);
        idx->nodes[covers] = u64ToPtr<cNode>(val);
    }
}

void setNode(nodeIdIndex *idx, uint64_t id, cNode *n) {
    if (id < idx->capacity)
        idx->nodes[id] = n;
    else if (n)
        u64MapSet(idx->sparse, id, u64FromPtr(n));
    else
        u64MapDelete(idx->sparse, id);
}

}  // namespace

nodeIdIndex *nodeIdIndexCreate() {
    auto *idx = static_cast<nodeIdIndex *>(zcalloc(sizeof(nodeIdIndex)));
    idx->sparse = u64MapCreate(0);
    idx->duplicates = u64MapCreate(0);
    return idx;
}

void nodeIdIndexFree(nodeIdIndex *idx) {
    if (!idx) return;
    zfree(idx->nodes);
    u64MapFree(idx->sparse);
    u64MapFree(idx->duplicates);
    zfree(idx);
}

void nodeIdIndexSync(nodeIdIndex *idx, list *nlist) {
    if (idx->tail == listLast(nlist)) return;
    listNode *ln = idx->tail ? listNextNode(idx->tail) : listFirst(nlist);
    for (; ln; ln = listNextNode(ln)) {
        auto *n = static_cast<cNode *>(listNodeValue(ln));
        idx->tail = ln;
        if (nodeIdIndexGet(idx, n->id)) {
            uint64_t extra = 0;
            u64MapGet(idx->duplicates, n->id, &extra);
            u64MapSet(idx->duplicates, n->id, extra + 1);
            continue;
        }
        if (n->id >= idx->capacity && fitsDense(idx, n->id)) growDense(idx, n->id);
        setNode(idx, n->id, n);
        idx->count++;
    }
}

cNode *nodeIdIndexGet(const nodeIdIndex *idx, uint64_t id) {
    if (id < idx->capacity) return idx->nodes[id];
    uint64_t v;
    return u64MapGet(idx->sparse, id, &v) ? u64ToPtr<cNode>(v) : nullptr;
}

void nodeIdIndexForget(nodeIdIndex *idx, list *nlist, listNode *ln) {
    if (idx->tail == ln) idx->tail = listPrevNode(ln);
    auto *gone = static_cast<cNode *>(listNodeValue(ln));
    uint64_t id = gone->id;
    uint64_t extra = 0;
    if (u64MapGet(idx->duplicates, id, &extra)) {
        // One node fewer carries the id, whichever of them goes.
        if (extra > 1)
            u64MapSet(idx->duplicates, id, extra - 1);
        else
            u64MapDelete(idx->duplicates, id);
    }
    if (nodeIdIndexGet(idx, id) != gone) return;
    cNode *replacement = nullptr;
    if (extra)
        for (listNode *other = listFirst(nlist); other && !replacement; other = listNextNode(other)) {
            auto *n = static_cast<cNode *>(listNodeValue(other));
            if (n != gone && n->id == id) replacement = n;
        }
    setNode(idx, id, replacement);
    if (!replacement) idx->count--;
}
