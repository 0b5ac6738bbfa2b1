// zallocator: a standard allocator drawing from zmalloc, so that standard
// containers show in the byte counter.
#pragma once

#include <cstddef>

#include "foundation/zmalloc.h"

// Stateless; every instance can release what another allocated.  The
// member types and rebind of the older allocator interface are there for
// containers that still ask for them (libstdc++'s policy-based trees).
template <typename T>
struct ZAllocator {
    using value_type = T;
    using size_type = size_t;
    using difference_type = ptrdiff_t;
    using pointer = T *;
    using const_pointer = const T *;
    using reference = T &;
    using const_reference = const T &;
    template <typename U>
    struct rebind {
        using other = ZAllocator<U>;
    };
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
