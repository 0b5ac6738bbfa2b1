// The hash table behind the id index and the search tables: agreement with a
// reference map under random insertions and deletions, and extreme keys.
#include <cstdint>
#include <random>
#include <unordered_map>

#include <gtest/gtest.h>

#include "graph/u64map.h"
#include "test_support.h"

namespace {

TEST(U64Map, AgreesWithReferenceUnderRandomOperations) {
    korvetest::MemoryBaseline memory;
    u64Map *m = u64MapCreate(0);
    std::unordered_map<uint64_t, uint64_t> ref;
    std::mt19937_64 rng(42);
    for (int step = 0; step < 200000; step++) {
        // A small key range forces long probe runs, wrap-around and reuse.
        uint64_t key = rng() % 5000;
        if (step % 7 == 0) key = key * 0x100000000ULL;  // keys differing in high bits only
        uint64_t val = rng();
        switch (rng() % 4) {
            case 0: EXPECT_EQ(u64MapSet(m, key, val), ref.count(key) ? 0 : 1); ref[key] = val; break;
            case 1: {
                int added = u64MapAdd(m, key, val);
                EXPECT_EQ(added, ref.count(key) ? 0 : 1);
                ref.emplace(key, val);
                break;
            }
            case 2: EXPECT_EQ(u64MapDelete(m, key), static_cast<int>(ref.erase(key))); break;
            default: {
                uint64_t got = 0;
                int found = u64MapGet(m, key, &got);
                ASSERT_EQ(found, ref.count(key) ? 1 : 0) << key;
                if (found) EXPECT_EQ(got, ref[key]);
            }
        }
        ASSERT_EQ(u64MapSize(m), ref.size());
    }
    for (const auto &[k, v] : ref) {
        uint64_t got;
        ASSERT_TRUE(u64MapGet(m, k, &got));
        EXPECT_EQ(got, v);
    }
    // Emptying the map entry by entry leaves nothing behind.
    for (const auto &[k, v] : ref) ASSERT_EQ(u64MapDelete(m, k), 1);
    EXPECT_EQ(u64MapSize(m), 0u);
    EXPECT_FALSE(u64MapGet(m, ref.begin()->first, nullptr));
    u64MapFree(m);
    u64MapFree(nullptr);
    memory.expectBalanced();
}

TEST(U64Map, ExtremeKeysAndPointers) {
    u64Map *m = u64MapCreate(4);
    EXPECT_EQ(u64MapSet(m, 0, 1), 1);
    EXPECT_EQ(u64MapSet(m, UINT64_MAX, 2), 1);
    uint64_t v;
    ASSERT_TRUE(u64MapGet(m, 0, &v));
    EXPECT_EQ(v, 1u);
    ASSERT_TRUE(u64MapGet(m, UINT64_MAX, &v));
    EXPECT_EQ(v, 2u);
    int x = 0;
    u64MapSet(m, u64FromPtr(&x), u64FromPtr(&x));
    ASSERT_TRUE(u64MapGet(m, u64FromPtr(&x), &v));
    EXPECT_EQ(u64ToPtr<int>(v), &x);
    EXPECT_EQ(u64MapDelete(m, 12345), 0);
    EXPECT_EQ(u64MapDelete(m, 0), 1);
    EXPECT_FALSE(u64MapGet(m, 0, nullptr));
    EXPECT_TRUE(u64MapGet(m, UINT64_MAX, nullptr));
    u64MapFree(m);
}

}  // namespace
