// What access control adds to each request once a connection is past its
// handshake: the AUTH recognition every request of an ordinary client goes
// through, and, for comparison, the one-time checks of a new connection
// (the origin of a WebSocket handshake, a password check).
#include <cstring>

#include <benchmark/benchmark.h>

#include "server/auth.h"
#include "server/server.h"

namespace {

const char *const kRequest = "MATCH (n:Item) WHERE n.i < 10 RETURN n";

// The per-request cost: a request that is not AUTH.
void BM_RequestIsNotAuth(benchmark::State &state) {
    korveDbClient c{};
    size_t len = std::strlen(kRequest);
    for (auto _ : state) benchmark::DoNotOptimize(handleAuthRequest(&c, kRequest, len));
}
BENCHMARK(BM_RequestIsNotAuth);

// Once per WebSocket handshake.
void BM_OriginCheck(benchmark::State &state) {
    server.port = 8839;
    for (auto _ : state) benchmark::DoNotOptimize(wsOriginAllowed("http://localhost:8839"));
}
BENCHMARK(BM_OriginCheck);

// Once per AUTH: two SHA-256 digests and a constant-time compare.
void BM_PasswordCheck(benchmark::State &state) {
    server.requirepass = sdsnew("a-long-enough-password");
    korveDbClient c{};
    for (auto _ : state) benchmark::DoNotOptimize(authenticate(&c, "a-long-enough-passworX", 22).kind);
    sdsfree(server.requirepass);
    server.requirepass = nullptr;
}
BENCHMARK(BM_PasswordCheck);

}  // namespace

BENCHMARK_MAIN();
