// cypher_limits: what keeps one Cypher statement from holding the server -
// query-timeout, the client's cancel and query-memory-limit, checked in
// every operator loop, and the byte count of the rows and values the
// materialising operators hold (their containers bypass the allocator's
// counter).
#pragma once

#include <cstddef>

#include "exec/cypher_row.h"

namespace korve::exec {

// Throws the statement's failure once the client cancelled it (Cancelled,
// PATH_SEARCH_TIMEOUT), it ran past query-timeout (Database,
// PATH_SEARCH_TIMEOUT) or it grew past query-memory-limit, by the
// allocator's count or by what its operators hold (Database, NO_MEM_ERR).
// Cheap enough for every step: the clock is read once every few hundred
// calls.
void checkLimits(Context &ctx);

// The memory-limit failure, also for a std::bad_alloc met while running.
KorveError memoryLimitError();

// About how many bytes v takes, with what it owns.  Cannot fail.
size_t valueBytes(const Value &v);
size_t rowBytes(const Row &row);

// Bytes one operator holds, added to the statement's count while held and
// taken back by clear() or at destruction.  The context must outlive it.
class HeldBytes {
public:
    HeldBytes() = default;
    HeldBytes(const HeldBytes &) = delete;
    HeldBytes &operator=(const HeldBytes &) = delete;
    ~HeldBytes() { clear(); }
    // Counts n more bytes and checks the limits (throws as checkLimits).
    void add(Context &ctx, size_t n);
    void clear();

private:
    size_t *total_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace korve::exec
