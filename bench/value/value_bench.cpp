// The per-row cost of the value operations a grouping query pays: reading a
// stored property and feeding aggregators, over 1,000,000 rows.  Budget:
// `MATCH (n:P) RETURN n.city, count(*)` over 1,000,000 nodes in 300 ms, so a
// row's property read and aggregation should stay well under 300 ns.
#include <benchmark/benchmark.h>

#include <vector>

#include "graph/clist.h"
#include "value/aggregate.h"
#include "value/operators.h"

namespace {

using namespace korve;

constexpr int rows = 1'000'000;

// A node with a handful of properties, `city` among them.
struct StoredNode {
    cNode *node;
    StoredNode() {
        list *kvls = listCreate();
        listAddNodeTail(kvls, pkvCreateStr(sdsnew("name"), sdsnew("Ann")));
        listAddNodeTail(kvls, pkvCreateInt(sdsnew("age"), 42));
        listAddNodeTail(kvls, pkvCreateStr(sdsnew("city"), sdsnew("Stockholm")));
        node = cNodeCreate(nullptr, kvls, 1);
    }
    ~StoredNode() { cNodeDeepFree(node); }
};

void BM_StoredPropertyRead(benchmark::State &state) {
    StoredNode n;
    Value v = Value::node(n.node);
    for (auto _ : state)
        for (int i = 0; i < rows; i++) benchmark::DoNotOptimize(property(v, "city"));
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_StoredPropertyRead)->Unit(benchmark::kMillisecond);

// One aggregator fed 1,000,000 rows of integers with `state.range(0)`
// distinct values, in a scrambled order (sorted input would flatter trees).
void aggregate(benchmark::State &state, const char *name, bool distinct) {
    std::vector<Value> values;
    values.reserve(rows);
    for (int64_t i = 0; i < rows; i++) values.push_back(Value::integer(i * 7919 % state.range(0)));
    for (auto _ : state) {
        auto agg = makeAggregator(name, distinct);
        std::vector<Value> args(1);
        for (const Value &v : values) {
            args[0] = v;
            agg->add(args);
        }
        benchmark::DoNotOptimize(agg->result());
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_Count(benchmark::State &s) { aggregate(s, "count", false); }
void BM_Sum(benchmark::State &s) { aggregate(s, "sum", false); }
void BM_Avg(benchmark::State &s) { aggregate(s, "avg", false); }
void BM_Max(benchmark::State &s) { aggregate(s, "max", false); }
void BM_Collect(benchmark::State &s) { aggregate(s, "collect", false); }
void BM_CountDistinct(benchmark::State &s) { aggregate(s, "count", true); }
void BM_PercentileDisc(benchmark::State &state) {
    std::vector<Value> args{Value::null(), Value::real(0.9)};
    for (auto _ : state) {
        auto agg = makeAggregator("percentiledisc", false);
        for (int i = 0; i < rows; i++) {
            args[0] = Value::integer((int64_t{i} * 7919) % rows);
            agg->add(args);
        }
        benchmark::DoNotOptimize(agg->result());
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_Count)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sum)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Avg)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Max)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Collect)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountDistinct)->Arg(1000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PercentileDisc)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
