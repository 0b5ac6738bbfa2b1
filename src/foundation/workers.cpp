// How many threads a job may take.
#include "foundation/workers.h"

#include <sched.h>

namespace {
constexpr unsigned MAX_WORKERS = 12;
}  // namespace

// Chasing the records' pointers is what a load, save or release waits on,
// and more threads hide more of it, up to the cores there are.
unsigned workerCount() {
    cpu_set_t set;
    unsigned n = ::sched_getaffinity(0, sizeof(set), &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                               : std::thread::hardware_concurrency();
    return n < 1 ? 1 : n > MAX_WORKERS ? MAX_WORKERS : n;
}
