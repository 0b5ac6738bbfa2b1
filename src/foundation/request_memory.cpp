// Growth of one request measured on the allocator's byte count.
#include "foundation/request_memory.h"

#include <unistd.h>

#include <atomic>

#include "foundation/zmalloc.h"

size_t g_config_queryMemoryLimit = 0;

namespace {

// Requests run on the event-loop thread; atomic so that a reader elsewhere
// never sees a torn value.
std::atomic<size_t> requestStart{0};

}  // namespace

void requestMemoryBegin() { requestStart.store(zmalloc_used_memory(), std::memory_order_relaxed); }

bool requestMemoryExceeded() {
    if (g_config_queryMemoryLimit == 0) return false;
    size_t used = zmalloc_used_memory(), start = requestStart.load(std::memory_order_relaxed);
    return used > start && used - start > g_config_queryMemoryLimit;
}

size_t defaultQueryMemoryLimit() {
    long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<size_t>(pages) / 4 * static_cast<size_t>(pageSize);
}
