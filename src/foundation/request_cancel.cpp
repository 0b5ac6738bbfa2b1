// The probe of the running request and how often it is asked.
#include "foundation/request_cancel.h"

#include <time.h>

#include <cstdint>
#include <utility>

namespace {

// Milliseconds of work between two questions to the probe.
constexpr int64_t PROBE_EVERY_MS = 4;

// Requests run on the event-loop thread only.
std::function<bool()> probe;
int64_t nextProbeMs = 0;
bool cancelled = false;

int64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void requestCancelBegin(std::function<bool()> p) {
    probe = std::move(p);
    cancelled = false;
    nextProbeMs = nowMs() + PROBE_EVERY_MS;
}

void requestCancelEnd() {
    probe = nullptr;
    cancelled = false;
}

bool requestCancelled() {
    if (cancelled || !probe) return cancelled;
    int64_t now = nowMs();
    if (now < nextProbeMs) return false;
    nextProbeMs = now + PROBE_EVERY_MS;
    cancelled = probe();
    return cancelled;
}
