// Parsing and printing temporal values.  Target: an ISO date-time with an
// offset parses in under 200 ns.
#include "temporal/codec.h"
#include "temporal/operations.h"

#include <benchmark/benchmark.h>

namespace {

using namespace korve::temporal;

void BM_ParseDateTimeWithOffset(benchmark::State &state) {
    // DoNotOptimize keeps the otherwise unused result alive, so the compiler cannot drop the parse
    // being timed.
    for (auto _ : state) benchmark::DoNotOptimize(parse(Type::DateTime, "2015-07-21T21:40:32.142+01:00"));
}
BENCHMARK(BM_ParseDateTimeWithOffset);

void BM_ParseDateTimeWithRegion(benchmark::State &state) {
    // The text names a region and carries no numeric offset, unlike the case above.
    for (auto _ : state) benchmark::DoNotOptimize(parse(Type::DateTime, "2015-07-21T21:40:32.142[Europe/Stockholm]"));
}
BENCHMARK(BM_ParseDateTimeWithRegion);

void BM_ParseDate(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(parse(Type::Date, "2015-07-21"));
}
BENCHMARK(BM_ParseDate);

void BM_ToStringDateTime(benchmark::State &state) {
    // Parsed once before the loop, so only the printing is timed.
    const Value v = parse(Type::DateTime, "2015-07-21T21:40:32.142+01:00");
    for (auto _ : state) benchmark::DoNotOptimize(toString(v));
}
BENCHMARK(BM_ToStringDateTime);

void BM_CompareDateTimes(benchmark::State &state) {
    const Value a = parse(Type::DateTime, "2015-07-21T21:40:32.142+01:00");
    // As instants, a is 20:40:32.142Z, so b is one millisecond later although its clock reading is
    // an hour earlier.
    const Value b = parse(Type::DateTime, "2015-07-21T20:40:32.143Z");
    for (auto _ : state) benchmark::DoNotOptimize(compare(a, b));
}
BENCHMARK(BM_CompareDateTimes);

void BM_EncodeDecodeDateTime(benchmark::State &state) {
    const Value v = parse(Type::DateTime, "2015-07-21T21:40:32.142+01:00");
    std::string bytes;
    for (auto _ : state) {
        // Emptied each round so the bytes of earlier rounds cannot pile up; the string itself is
        // reused.
        bytes.clear();
        encode(v, bytes);
        // Taken after encode, since growing the string may move its storage and leave an older
        // view dangling.
        std::string_view in = bytes;
        benchmark::DoNotOptimize(decode(in));
    }
}
BENCHMARK(BM_EncodeDecodeDateTime);

} // namespace

BENCHMARK_MAIN();
