// isolation: runs items of work in forked child processes, so that an item
// that crashes, trips a sanitizer or hangs costs only its own verdict - the
// run goes on with the next item in a new child.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "scenario.h"

namespace tck {

struct IsolationOptions {
    std::chrono::milliseconds timeout{10000};  // per item, from the moment it starts
    unsigned jobs = 1;                          // children at once
};

// Runs work(item) for each item of each batch (indexes below itemCount) and
// returns the verdicts by item.  The items of one batch run in order in one
// child process; a child that dies or outlives the timeout during an item
// is ended (SIGKILL, by its pid), that item fails with the cause and, where
// the child said something on standard error, its first line of report;
// the rest of the batch goes on in a new child.  work runs in the child
// only; an exception it throws fails its item.  Items listed in no batch
// keep a failed verdict saying so.  Throws std::system_error when a pipe,
// file or process cannot be made.
std::vector<Verdict> runIsolated(const std::vector<std::vector<size_t>> &batches, size_t itemCount,
                                 const std::function<Verdict(size_t)> &work, const IsolationOptions &options);

}  // namespace tck
