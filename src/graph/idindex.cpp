// Node id index: direct tables for dense ids, a hash table for the rest.
#include "graph/idindex.h"

#include <cstring>
#include <vector>

#include "foundation/zmalloc.h"

namespace {

constexpr uint64_t DENSE_SLACK = 1024;
// Ids stay in the direct tables while at least a quarter of the ids below
// them are in use (after deletions, say), bounding their size by about
// 8 * count slots.
constexpr uint64_t DENSE_SPREAD = 4;

bool fitsDense(const nodeIdIndex *idx, uint64_t id) { return id < DENSE_SPREAD * idx->count + DENSE_SLACK; }

// Grows the direct tables to cover id and moves sparse entries they now cover.
void growDense(nodeIdIndex *idx, uint64_t id) {
    uint64_t capacity = idx->capacity ? idx->capacity : DENSE_SLACK;
    while (capacity <= id) capacity *= 2;
    idx->nodes = static_cast<cNode **>(zrealloc(idx->nodes, capacity * sizeof(cNode *)));
    idx->entries = static_cast<listNode **>(zrealloc(idx->entries, capacity * sizeof(listNode *)));
    std::memset(idx->nodes + idx->capacity, 0, (capacity - idx->capacity) * sizeof(cNode *));
    std::memset(idx->entries + idx->capacity, 0, (capacity - idx->capacity) * sizeof(listNode *));
    uint64_t old = idx->capacity;
    idx->capacity = capacity;
    std::vector<uint64_t> covered;
    size_t pos = 0;
    uint64_t key, val;
    while (u64MapNext(idx->sparse, &pos, &key, &val))
        if (key >= old && key < capacity) covered.push_back(key);
    for (uint64_t id : covered) {
        u64MapGet(idx->sparse, id, &val);
        u64MapDelete(idx->sparse, id);
        idx->entries[id] = u64ToPtr<listNode>(val);
        idx->nodes[id] = static_cast<cNode *>(listNodeValue(idx->entries[id]));
    }
}

listNode *entryOf(const nodeIdIndex *idx, uint64_t id) {
    if (id < idx->capacity) return idx->entries[id];
    uint64_t v;
    return u64MapGet(idx->sparse, id, &v) ? u64ToPtr<listNode>(v) : nullptr;
}

void setEntry(nodeIdIndex *idx, uint64_t id, listNode *ln) {
    if (id < idx->capacity) {
        idx->entries[id] = ln;
        idx->nodes[id] = ln ? static_cast<cNode *>(listNodeValue(ln)) : nullptr;
    } else if (ln) {
        u64MapSet(idx->sparse, id, u64FromPtr(ln));
    } else {
        u64MapDelete(idx->sparse, id);
    }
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
    zfree(idx->entries);
    u64MapFree(idx->sparse);
    u64MapFree(idx->duplicates);
    zfree(idx);
}

void nodeIdIndexSync(nodeIdIndex *idx, list *nlist) {
    if (idx->tail == listLast(nlist)) return;
    listNode *ln = idx->tail ? listNextNode(idx->tail) : listFirst(nlist);
    for (; ln; ln = listNextNode(ln)) {
        uint64_t id = static_cast<cNode *>(listNodeValue(ln))->id;
        idx->tail = ln;
        if (entryOf(idx, id)) {
            idx->hasDuplicates = 1;
            uint64_t extra = 0;
            u64MapGet(idx->duplicates, id, &extra);
            u64MapSet(idx->duplicates, id, extra + 1);
            continue;
        }
        if (id >= idx->capacity && fitsDense(idx, id)) growDense(idx, id);
        setEntry(idx, id, ln);
        idx->count++;
    }
}

cNode *nodeIdIndexGet(const nodeIdIndex *idx, uint64_t id) {
    if (id < idx->capacity) return idx->nodes[id];
    uint64_t v;
    return u64MapGet(idx->sparse, id, &v) ? static_cast<cNode *>(listNodeValue(u64ToPtr<listNode>(v))) : nullptr;
}

listNode *nodeIdIndexFind(const nodeIdIndex *idx, list *nlist, const cNode *nd) {
    listNode *ln = entryOf(idx, nd->id);
    if (ln && listNodeValue(ln) == nd) return ln;
    if (!idx->hasDuplicates) return nullptr;
    for (ln = listFirst(nlist); ln; ln = listNextNode(ln))
        if (listNodeValue(ln) == nd) return ln;
    return nullptr;
}

void nodeIdIndexForget(nodeIdIndex *idx, list *nlist, listNode *ln) {
    if (idx->tail == ln) idx->tail = listPrevNode(ln);
    uint64_t id = static_cast<cNode *>(listNodeValue(ln))->id;
    uint64_t extra = 0;
    if (u64MapGet(idx->duplicates, id, &extra)) {
        // One node fewer carries the id, whichever of them goes.
        if (extra > 1)
            u64MapSet(idx->duplicates, id, extra - 1);
        else
            u64MapDelete(idx->duplicates, id);
    }
    if (entryOf(idx, id) != ln) return;
    listNode *replacement = nullptr;
    if (extra)
        for (listNode *other = listFirst(nlist); other && !replacement; other = listNextNode(other))
            if (other != ln && static_cast<cNode *>(listNodeValue(other))->id == id) replacement = other;
    setEntry(idx, id, replacement);
    if (!replacement) idx->count--;
}
