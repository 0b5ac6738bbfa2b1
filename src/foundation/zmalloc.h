// zmalloc: the counting allocator every allocation of the system goes through.
#pragma once

#include <cstddef>

// Each block carries an 8-byte prefix holding the requested size; the counter
// is the sum of (requested size + 8) over all live blocks.
inline constexpr size_t ZMALLOC_PREFIX_SIZE = 8;

// Returns a block of `size` bytes; aborts through zmalloc_oom when memory is
// exhausted or size + prefix overflows.  Never returns NULL.
void *zmalloc(size_t size);

// Returns a zero-filled block of `size` bytes; aborts like zmalloc.
void *zcalloc(size_t size);

// Resizes a zmalloc block (it may move); NULL ptr acts as zmalloc.  Aborts
// like zmalloc, leaving nothing to clean up.
void *zrealloc(void *ptr, size_t size);

// Releases a zmalloc block; NULL is ignored.  Cannot fail.
void zfree(void *ptr);

// Copies a NUL-terminated string into a zmalloc block; NULL gives NULL.
char *zstrdup(const char *s);

// The byte counter; safe to read from any thread.
size_t zmalloc_used_memory();

// While one lives, the heaps grow in 64 MB steps instead of 128 KB ones.
// Each step takes the address-space lock that page faults wait on, so
// threads that allocate a lot at once (a parallel load) queue behind each
// other with small steps.  Afterwards the step is small again, so that
// freed memory goes back to the system as before.  Cannot fail.
class ZmallocLargeSteps {
public:
    ZmallocLargeSteps();
    ~ZmallocLargeSteps();
    ZmallocLargeSteps(const ZmallocLargeSteps &) = delete;
    ZmallocLargeSteps &operator=(const ZmallocLargeSteps &) = delete;
};

// While one lives on a thread (with `active` true), what that thread
// releases, less what it allocates, is counted as released in the
// background as well, so that a request's own growth can be told apart from
// memory that another thread releases meanwhile (request_memory.h).  Scopes
// nest.  Cannot fail.
class ZmallocBackgroundRelease {
public:
    explicit ZmallocBackgroundRelease(bool active = true);
    ~ZmallocBackgroundRelease();
    ZmallocBackgroundRelease(const ZmallocBackgroundRelease &) = delete;
    ZmallocBackgroundRelease &operator=(const ZmallocBackgroundRelease &) = delete;

private:
    bool previous_;
};
// Whether this thread is in such a scope.
bool zmalloc_releasing_in_background();
// Bytes released less bytes allocated in such scopes since the start, on
// any thread, modulo 2^64 (as the byte counter's shards are).
size_t zmalloc_background_released();

// Writes "zmalloc: Out of memory trying to allocate %zu bytes" to standard
// error and aborts the process.  Does not return.
[[noreturn]] void zmalloc_oom(size_t size);
