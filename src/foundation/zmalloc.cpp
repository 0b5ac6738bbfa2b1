// The counting allocator: a size prefix per block and one atomic byte counter.
#include "foundation/zmalloc.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Updated from the event-loop thread and the background save thread.
std::atomic<size_t> used_memory{0};

// Size of the whole block for a request, or oom when it cannot be represented.
size_t blockSize(size_t size) {
    if (size > SIZE_MAX - ZMALLOC_PREFIX_SIZE) zmalloc_oom(size);
    return size + ZMALLOC_PREFIX_SIZE;
}

void *finish(void *block, size_t size) {
    std::memcpy(block, &size, sizeof(size));
    used_memory.fetch_add(size + ZMALLOC_PREFIX_SIZE, std::memory_order_relaxed);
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
    used_memory.fetch_sub(oldSize, std::memory_order_relaxed);
    used_memory.fetch_add(size, std::memory_order_relaxed);
    return static_cast<char *>(block) + ZMALLOC_PREFIX_SIZE;
}

void zfree(void *ptr) {
    if (!ptr) return;
    size_t size = storedSize(ptr);
    used_memory.fetch_sub(size + ZMALLOC_PREFIX_SIZE, std::memory_order_relaxed);
    std::free(static_cast<char *>(ptr) - ZMALLOC_PREFIX_SIZE);
}

char *zstrdup(const char *s) {
    if (!s) return nullptr;
    size_t len = std::strlen(s) + 1;
    char *copy = static_cast<char *>(zmalloc(len));
    std::memcpy(copy, s, len);
    return copy;
}

size_t zmalloc_used_memory() { return used_memory.load(std::memory_order_relaxed); }
