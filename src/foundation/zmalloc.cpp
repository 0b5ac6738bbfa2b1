// The counting allocator: a size prefix per block and a byte counter kept in
// per-thread shards.
#include "foundation/zmalloc.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One atomic counter shared by the threads of a parallel load or save made
// its cache line the bottleneck of every allocation, so each thread adds to
// a shard of its own (threads beyond the shard count share them).  A block
// freed on another thread than the one that allocated it leaves one shard
// above and another below its true share; the sum, taken modulo 2^64, is
// still exact.
constexpr unsigned SHARDS = 16;
struct alignas(64) CounterShard {
    std::atomic<size_t> bytes{0};
};
CounterShard shards[SHARDS];
std::atomic<uint64_t> nextShard{0};  // threads that have counted, ever

// Constant-initialised, so that reading it needs no guard on every call.
thread_local CounterShard *threadShard = nullptr;

std::atomic<size_t> &myShard() {
    CounterShard *shard = threadShard;
    if (!shard) shard = threadShard = &shards[nextShard.fetch_add(1, std::memory_order_relaxed) % SHARDS];
    return shard->bytes;
}

thread_local bool releasingInBackground = false;
std::atomic<size_t> backgroundReleased{0};

void countAdd(size_t n) {
    myShard().fetch_add(n, std::memory_order_relaxed);
    if (releasingInBackground) backgroundReleased.fetch_sub(n, std::memory_order_relaxed);
}
void countSub(size_t n) {
    myShard().fetch_sub(n, std::memory_order_relaxed);
    if (releasingInBackground) backgroundReleased.fetch_add(n, std::memory_order_relaxed);
}

// Size of the whole block for a request, or oom when it cannot be represented.
size_t blockSize(size_t size) {
    if (size > SIZE_MAX - ZMALLOC_PREFIX_SIZE) zmalloc_oom(size);
    return size + ZMALLOC_PREFIX_SIZE;
}

void *finish(void *block, size_t size) {
    std::memcpy(block, &size, sizeof(size));
    countAdd(size + ZMALLOC_PREFIX_SIZE);
    return static_cast<char *>(block) + ZMALLOC_PREFIX_SIZE;
}

size_t storedSize(const void *ptr) {
    size_t size;
    std::memcpy(&size, static_cast<const char *>(ptr) - ZMALLOC_PREFIX_SIZE, sizeof(size));
    return size;
}

}  // namespace

static_assert(sizeof(size_t) <= ZMALLOC_PREFIX_SIZE, "the size prefix must hold a size_t");

void zmalloc_oom(size_t size) {
    std::fprintf(stderr, "zmalloc: Out of memory trying to allocate %zu bytes\n", size);
    std::fflush(stderr);
    std::abort();
}

void *zmalloc(size_t size) {
    void *block = std::malloc(blockSize(size));
    if (!block) zmalloc_oom(size);
    return finish(block, size);
}

void *zcalloc(size_t size) {
    void *block = std::calloc(1, blockSize(size));
    if (!block) zmalloc_oom(size);
    return finish(block, size);
}

void *zrealloc(void *ptr, size_t size) {
    if (!ptr) return zmalloc(size);
    size_t oldSize = storedSize(ptr);
    void *block = std::realloc(static_cast<char *>(ptr) - ZMALLOC_PREFIX_SIZE, blockSize(size));
    if (!block) zmalloc_oom(size);
    std::memcpy(block, &size, sizeof(size));
    // Two steps keep the counter an unsigned sum without a signed difference.
    countSub(oldSize);
    countAdd(size);
    return static_cast<char *>(block) + ZMALLOC_PREFIX_SIZE;
}

void zfree(void *ptr) {
    if (!ptr) return;
    size_t size = storedSize(ptr);
    countSub(size + ZMALLOC_PREFIX_SIZE);
    std::free(static_cast<char *>(ptr) - ZMALLOC_PREFIX_SIZE);
}

char *zstrdup(const char *s) {
    if (!s) return nullptr;
    size_t len = std::strlen(s) + 1;
    char *copy = static_cast<char *>(zmalloc(len));
    std::memcpy(copy, s, len);
    return copy;
}

// glibc's step, and the limits its adaptive rule reaches once blocks of up
// to 32 MB have been freed (as the scratch arrays of a large load are).
constexpr int DEFAULT_TOP_PAD = 128 * 1024;
constexpr int LARGE_TOP_PAD = 64 << 20;
constexpr int ADAPTED_MMAP_THRESHOLD = 32 << 20;
constexpr int ADAPTED_TRIM_THRESHOLD = 64 << 20;
std::atomic<int> largeStepScopes{0};

ZmallocLargeSteps::ZmallocLargeSteps() {
    if (largeStepScopes.fetch_add(1) != 0) return;
    // Setting any of these turns glibc's adaptive rule off, so its limits
    // are set to where it would have taken them, and stay there after the
    // last scope; only the step goes back.
    mallopt(M_MMAP_THRESHOLD, ADAPTED_MMAP_THRESHOLD);
    mallopt(M_TRIM_THRESHOLD, ADAPTED_TRIM_THRESHOLD);
    mallopt(M_TOP_PAD, LARGE_TOP_PAD);
}

ZmallocLargeSteps::~ZmallocLargeSteps() {
    if (largeStepScopes.fetch_sub(1) == 1) mallopt(M_TOP_PAD, DEFAULT_TOP_PAD);
}

size_t zmalloc_used_memory() {
    // Read on every step of some searches: only the shards handed out yet.
    auto used = static_cast<unsigned>(std::min<uint64_t>(nextShard.load(std::memory_order_relaxed), SHARDS));
    size_t sum = 0;
    for (unsigned i = 0; i < used; i++) sum += shards[i].bytes.load(std::memory_order_relaxed);
    return sum;
}

ZmallocBackgroundRelease::ZmallocBackgroundRelease(bool active) : previous_(releasingInBackground) {
    releasingInBackground = previous_ || active;
}

ZmallocBackgroundRelease::~ZmallocBackgroundRelease() { releasingInBackground = previous_; }

bool zmalloc_releasing_in_background() { return releasingInBackground; }

size_t zmalloc_background_released() { return backgroundReleased.load(std::memory_order_relaxed); }
