// The limits of one Cypher statement's run.
#include "exec/cypher_limits.h"

#include <chrono>

#include "foundation/request_cancel.h"
#include "foundation/request_memory.h"
#include "foundation/status.h"
#include "graph/path_match.h"

namespace korve::exec {

namespace {

// Steps between two readings of the clock.
constexpr uint32_t CLOCK_EVERY = 256;

}  // namespace

KorveError memoryLimitError() {
    return KorveError{ErrorKind::Database, "the request grew past query-memory-limit", NO_MEM_ERR};
}

// The step counter lives in the context, so all operators of a statement share it; time is
// compared only on calls 256, 512 and so on, while cancellation and memory are tested on every
// call.
void checkLimits(Context &ctx) {
    if (requestCancelled()) throw KorveError{ErrorKind::Cancelled, "the query was cancelled by the client", PATH_SEARCH_TIMEOUT};
    if (requestMemoryExceeded() || (g_config_queryMemoryLimit != 0 && ctx.heldBytes > g_config_queryMemoryLimit))
        throw memoryLimitError();
    if (++ctx.steps % CLOCK_EVERY != 0) return;
    if (std::chrono::steady_clock::now() - ctx.started > std::chrono::seconds(g_config_queryTimeout))
        throw KorveError{ErrorKind::Database, "the query ran past query-timeout", PATH_SEARCH_TIMEOUT};
}

// Nested values are counted recursively: a list of two integers comes to three times
// sizeof(Value). A path adds only its pointers, not the nodes and links they point to.
size_t valueBytes(const Value &v) {
    size_t n = sizeof(Value);
    switch (v.kind()) {
    case Kind::String: n += v.asString().capacity(); break;
    case Kind::List:
        for (const Value &e : v.asList()) n += valueBytes(e);
        break;
    case Kind::Map:
        for (const MapEntry &e : v.asMap()) n += e.key.capacity() + valueBytes(e.value);
        break;
    case Kind::Path: {
        const Path &p = v.asPath();
        n += (p.nodes.size() + p.links.size()) * sizeof(void *);
        break;
    }
    default: break;
    }
    return n;
}

size_t rowBytes(const Row &row) {
    size_t n = sizeof(Row);
    for (const Value &v : row) n += valueBytes(v);
    return n;
}

void HeldBytes::add(Context &ctx, size_t n) {
    total_ = &ctx.heldBytes;
    bytes_ += n;
    // Both counts grow before the check, so if it throws, clear() still takes back exactly what
    // was added.
    ctx.heldBytes += n;
    checkLimits(ctx);
}

void HeldBytes::clear() {
    if (total_) *total_ -= bytes_;
    // Zeroing makes a repeated clear() harmless, such as an explicit one followed by the
    // destructor's.
    bytes_ = 0;
}

}  // namespace korve::exec
