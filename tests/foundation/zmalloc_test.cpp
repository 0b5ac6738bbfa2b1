// Counting allocator: prefix accounting, resizing, and atomic updates from
// several threads.
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/request_memory.h"
#include "foundation/workers.h"
#include "foundation/zmalloc.h"

namespace {

TEST(Zmalloc, CountsRequestedSizePlusPrefix) {
    size_t base = zmalloc_used_memory();
    void *a = zmalloc(100);
    EXPECT_EQ(zmalloc_used_memory(), base + 100 + ZMALLOC_PREFIX_SIZE);
    void *b = zcalloc(10);
    EXPECT_EQ(std::memcmp(b, "\0\0\0\0\0\0\0\0\0\0", 10), 0);
    a = zrealloc(a, 1000);
    EXPECT_EQ(zmalloc_used_memory(), base + 1000 + 10 + 2 * ZMALLOC_PREFIX_SIZE);
    a = zrealloc(a, 1);
    EXPECT_EQ(zmalloc_used_memory(), base + 1 + 10 + 2 * ZMALLOC_PREFIX_SIZE);
    zfree(a);
    zfree(b);
    zfree(nullptr);
    EXPECT_EQ(zmalloc_used_memory(), base);
}

TEST(Zmalloc, ReallocOfNullAllocates) {
    size_t base = zmalloc_used_memory();
    void *p = zrealloc(nullptr, 16);
    EXPECT_EQ(zmalloc_used_memory(), base + 16 + ZMALLOC_PREFIX_SIZE);
    zfree(p);
    EXPECT_EQ(zmalloc_used_memory(), base);
}

TEST(Zmalloc, StrdupCopiesTerminator) {
    size_t base = zmalloc_used_memory();
    char *s = zstrdup("korve");
    EXPECT_STREQ(s, "korve");
    EXPECT_EQ(zmalloc_used_memory(), base + 6 + ZMALLOC_PREFIX_SIZE);
    zfree(s);
    EXPECT_EQ(zstrdup(nullptr), nullptr);
}

TEST(Zmalloc, ConcurrentUpdatesAreNotLost) {
    size_t base = zmalloc_used_memory();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([] {
            for (int i = 0; i < 20000; i++) {
                void *p = zmalloc(static_cast<size_t>(i % 64) + 1);
                p = zrealloc(p, static_cast<size_t>(i % 128) + 1);
                zfree(p);
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(zmalloc_used_memory(), base);
}

// Threads count into shards of their own; a block released by another
// thread than its allocator must still leave the total exact.
TEST(Zmalloc, BlocksFreedOnAnotherThreadKeepTheTotalExact) {
    size_t base = zmalloc_used_memory();
    constexpr int kThreads = 6, kBlocks = 5000;
    std::vector<std::vector<void *>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kBlocks; i++) made[t].push_back(zmalloc(static_cast<size_t>(t + 1)));
        });
    for (auto &t : threads) t.join();
    size_t held = 0;
    for (int t = 0; t < kThreads; t++) held += size_t{kBlocks} * (static_cast<size_t>(t + 1) + ZMALLOC_PREFIX_SIZE);
    EXPECT_EQ(zmalloc_used_memory(), base + held);
    threads.clear();
    // Every phase runs on new threads: half the blocks are resized on
    // another thread than the one that made them, and all are freed on a
    // third.
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kBlocks / 2; i++) made[t][i] = zrealloc(made[t][i], 3);
        });
    for (auto &t : threads) t.join();
    threads.clear();
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&made, t] {
            for (void *p : made[(t + 1) % kThreads]) zfree(p);
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(zmalloc_used_memory(), base);
}

TEST(ZmallocDeathTest, ImpossibleSizeTakesOutOfMemoryPath) {
    EXPECT_DEATH(zmalloc(static_cast<size_t>(-1)), "zmalloc: Out of memory trying to allocate");
    EXPECT_DEATH(zmalloc(static_cast<size_t>(-1) - 4), "Out of memory");
}

}  // namespace

// What a thread releases in a background scope, less what it takes there,
// is counted apart, also on the helpers it runs; a request's growth ignores it, so a release running
// meanwhile does not let the request grow past its limit unnoticed.
TEST(ZmallocBackgroundRelease, IsCountedApartAndKeepsRequestLimits) {
    size_t released = zmalloc_background_released();
    void *old = zmalloc(1 << 20);
    void *outside = zmalloc(64);
    zfree(outside);
    EXPECT_EQ(zmalloc_background_released(), released);

    size_t limit = g_config_queryMemoryLimit;
    g_config_queryMemoryLimit = 1 << 19;
    requestMemoryBegin();
    std::thread([old] {
        ZmallocBackgroundRelease background;
        EXPECT_TRUE(zmalloc_releasing_in_background());
        std::vector<void *> blocks(4);
        for (void *&b : blocks) b = zmalloc(100);
        runOnWorkers(4, [&blocks](unsigned w) {
            EXPECT_TRUE(zmalloc_releasing_in_background());
            zfree(blocks[w]);
        });
        zfree(old);
    }).join();
    EXPECT_FALSE(zmalloc_releasing_in_background());
    // Blocks taken and given back in the scope count nothing.
    EXPECT_EQ(zmalloc_background_released(), released + (1 << 20) + ZMALLOC_PREFIX_SIZE);
    // The count fell by a megabyte; the request's own 768 KB still exceed the limit.
    void *grown = zmalloc(3 << 18);
    EXPECT_TRUE(requestMemoryExceeded());
    zfree(grown);
    EXPECT_FALSE(requestMemoryExceeded());
    g_config_queryMemoryLimit = limit;

    {
        ZmallocBackgroundRelease inactive(false);
        EXPECT_FALSE(zmalloc_releasing_in_background());
        ZmallocBackgroundRelease nested;
        EXPECT_TRUE(zmalloc_releasing_in_background());
    }
    EXPECT_FALSE(zmalloc_releasing_in_background());
}
