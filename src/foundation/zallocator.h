// zallocator: a standard allocator drawing from zmalloc, so that standard
// containers show in the byte counter.
#pragma once

#include <cstddef>

#include "foundation/zmalloc.h"

// Stateless; every instance can release what another allocated.
template <typename T>
struct ZAllocator {
    using value_type = T;
    ZAllocator() = default;
    template <typename U>
    ZAllocator(const ZAllocator<U> &) {}
    // Aborts through zmalloc_oom when memory is exhausted.
    T *allocate(size_t n) { return static_cast<T *>(zmalloc(n * sizeof(T))); }
    void deallocate(T *p, size_t) { zfree(p); }
    template <typename U>
    bool operator==(const ZAllocator<U> &) const {
        return true;
    }
};
