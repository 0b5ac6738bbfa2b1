// request_memory: a limit on how far one request may grow the allocator's
// byte count, checked wherever intermediate results grow.
#pragma once

#include <cstddef>

// Bytes one request may add to the allocator's count; 0: no limit.
extern size_t g_config_queryMemoryLimit;

// Starts measuring a request: its growth counts from the allocator's count
// now.  Cannot fail.
void requestMemoryBegin();

// True when the allocator's count lies more than the limit above the count
// at requestMemoryBegin() (never without a limit).  Cheap: one atomic read.
bool requestMemoryExceeded();

// Whether the request may grow by `bytes` more and stay within the limit
// (always without a limit): asked before one large allocation, such as a
// file read whole, that would take the server's memory before any check.
bool requestMemoryAllows(size_t bytes);

// A quarter of the machine's physical memory, or 0 when it cannot be told.
size_t defaultQueryMemoryLimit();
