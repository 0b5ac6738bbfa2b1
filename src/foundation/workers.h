// workers: one job run on several threads at once, and how many threads a
// job of the store (load, save, release) may take.
#pragma once

#include <system_error>
#include <thread>
#include <vector>

#include "foundation/zallocator.h"
#include "foundation/zmalloc.h"

// Threads a job may use: the cores this process may run on (taskset and
// cpusets included), at least 1 and at most 12.  Cannot fail.
unsigned workerCount();

// Runs work(0) .. work(n - 1) at once, work(0) on this thread, and returns
// when all have.  A thread that cannot be had leaves its share to this one.
// The helpers release in the background when this thread does (see
// ZmallocBackgroundRelease).
template <typename Work>
void runOnWorkers(unsigned n, Work work) {
    const bool background = zmalloc_releasing_in_background();
    auto helper = [&work, background](unsigned w) {
        ZmallocBackgroundRelease scope(background);
        work(w);
    };
    std::vector<std::thread, ZAllocator<std::thread>> helpers;
    for (unsigned w = 1; w < n; w++) {
        try {
            helpers.emplace_back(helper, w);
        } catch (const std::system_error &) {
            work(w);
        }
    }
    work(0);
    for (std::thread &t : helpers) t.join();
}
