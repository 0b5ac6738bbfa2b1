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

// The count with what other threads released in the background meanwhile
// added back: a database released while a request runs does not make room
// for the request to grow past its limit.
size_t countedUse() { return zmalloc_used_memory() + zmalloc_background_released(); }

}  // namespace

void requestMemoryBegin() { requestStart.store(countedUse(), std::memory_order_relaxed); }

bool requestMemoryExceeded() {
    if (g_config_queryMemoryLimit == 0) return false;
    size_t used = countedUse(), start = requestStart.load(std::memory_order_relaxed);
    return used > start && used - start > g_config_queryMemoryLimit;
}

bool requestMemoryAllows(size_t bytes) {
    if (g_config_queryMemoryLimit == 0) return true;
    size_t used = countedUse(), start = requestStart.load(std::memory_order_relaxed);
    size_t grown = used > start ? used - start : 0;
    return grown <= g_config_queryMemoryLimit && bytes <= g_config_queryMemoryLimit - grown;
}

size_t defaultQueryMemoryLimit() {
    long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<size_t>(pages) / 4 * static_cast<size_t>(pageSize);
}
