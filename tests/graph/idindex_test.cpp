// The node id index against a reference: dense, sparse and duplicate ids,
// appends between lookups, deletions, and tables growing over sparse ids.
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "graph/idindex.h"
#include "test_support.h"

namespace {

// The list has no free hook while a test runs, so listDelNode drops the entry and the test frees
// the node itself. The destructor sets the hook to release whatever nodes remain, after the index
// that refers to them is gone.
struct Fixture {
    list *nlist = listCreate();
    nodeIdIndex *idx = nodeIdIndexCreate();
    ~Fixture() {
        nodeIdIndexFree(idx);
        listSetFreeMethod(nlist, cNodeFreeHook);
        listRelease(nlist);
    }
    void add(uint64_t id) { listAddNodeTail(nlist, cNodeCreate(nullptr, nullptr, id)); }
    // The first node of the list with each id.
    std::map<uint64_t, cNode *> reference() const {
        // emplace leaves an existing key alone, so the earliest node in the list wins among
        // duplicates, as the index must also decide.
        std::map<uint64_t, cNode *> ref;
        for (listNode *ln = listFirst(nlist); ln; ln = listNextNode(ln)) {
            auto *n = static_cast<cNode *>(listNodeValue(ln));
            ref.emplace(n->id, n);
        }
        return ref;
    }
    void expectAgrees(const std::vector<uint64_t> &probes) {
        // add does not tell the index about a node, so the sync has to come before the lookups or
        // recent nodes would be missed.
        nodeIdIndexSync(idx, nlist);
        auto ref = reference();
        for (uint64_t id : probes) {
            auto it = ref.find(id);
            ASSERT_EQ(nodeIdIndexGet(idx, id), it == ref.end() ? nullptr : it->second) << id;
        }
    }
};

TEST(NodeIdIndex, AgreesWithReference) {
    korvetest::MemoryBaseline memory;
    {
        Fixture f;
        std::mt19937_64 rng(5);
        std::vector<uint64_t> probes;
        for (int round = 0; round < 20; round++) {
            for (int i = 0; i < 300; i++) {
                uint64_t id;
                switch (rng() % 6) {
                    case 0: id = rng(); break;                           // anywhere
                    case 1: id = 1000000000ULL + rng() % 100; break;     // clustered far away
                    case 2: id = probes.empty() ? 0 : probes[rng() % probes.size()]; break;  // duplicate
                    // Half of the draws land here. The other draws leave gaps in the dense range,
                    // so lookups also meet ids that were skipped.
                    default: id = static_cast<uint64_t>(round) * 300 + i;  // dense, as handed out
                }
                f.add(id);
                probes.push_back(id);
                probes.push_back(id + 1);
            }
            f.expectAgrees(probes);
            // Delete a few nodes the way the database does.
            for (int d = 0; d < 40 && listLength(f.nlist); d++) {
                listNode *ln = listIndex(f.nlist, static_cast<long>(rng() % listLength(f.nlist)));
                // Forget needs the entry while it is still linked and its node still readable, so
                // it comes before both the release and the unlinking.
                nodeIdIndexForget(f.idx, f.nlist, ln);
                cNodeFree(static_cast<cNode *>(listNodeValue(ln)));
                listDelNode(f.nlist, ln);
            }
            f.expectAgrees(probes);
        }
        // Shows that the random ids really reached the duplicate and sparse tables; otherwise the
        // agreement above would say nothing about them.
        EXPECT_GT(u64MapSize(f.idx->duplicates), 0u);
        EXPECT_GT(u64MapSize(f.idx->sparse), 0u);
    }
    memory.expectBalanced();
}

TEST(NodeIdIndex, GrowingTablesTakeOverSparseIds) {
    Fixture f;
    f.add(5000);  // beyond the first direct table: kept sparse
    // Syncing now is what places 5000 in the sparse table. Added together with the others, it
    // might never have been there to move.
    f.expectAgrees({5000});
    EXPECT_EQ(u64MapSize(f.idx->sparse), 1u);
    for (uint64_t id = 0; id < 4500; id++) f.add(id);
    f.expectAgrees({0, 4499, 4500, 5000, 5001});
    EXPECT_EQ(u64MapSize(f.idx->sparse), 0u) << "5000 moved into the grown direct table";
    EXPECT_GT(f.idx->capacity, 5000u);
}

TEST(NodeIdIndex, DeletingTheTailEntry) {
    Fixture f;
    f.add(1);
    f.add(2);
    nodeIdIndexSync(f.idx, f.nlist);
    for (int i = 0; i < 2; i++) {
        listNode *last = listLast(f.nlist);
        nodeIdIndexForget(f.idx, f.nlist, last);
        cNodeFree(static_cast<cNode *>(listNodeValue(last)));
        listDelNode(f.nlist, last);
    }
    // Each deletion removed the last entry, so the tail must step back and finally become null
    // instead of naming a released entry. The node added next is then the only one counted.
    EXPECT_EQ(f.idx->tail, nullptr);
    f.add(3);
    f.expectAgrees({1, 2, 3});
    EXPECT_EQ(f.idx->count, 1u);
}

}  // namespace
