// Throughput of loadCSV on generated files of 100,000 and 1,000,000 rows, and
// the growth of the time from the smaller to the larger file (linear reading
// keeps it near 10x; more than 12x is reported as a failure).
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "csv/csv_reader.h"
#include "foundation/util.h"
#include "import_bench.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSmallRows = 100000;
constexpr int kLargeRows = 1000000;

std::string fileName(int rows) { return "bench_" + std::to_string(rows) + ".csv"; }

// Five columns; every third row quotes its name and note, with a doubled
// quote and a terminator inside, like exported real-world data.
void writeCsv(const fs::path &path, int rows) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "id,name,city,score,note\n";
    for (int i = 0; i < rows; ++i) {
        out << i << ',';
        if (i % 3 == 0)
            out << "\"Person " << i << "\",City" << i % 97 << ',' << i % 1000 << ".5,"
                << "\"said \"\"hi\"\", then left\"\n";
        else
            out << "Person " << i << ",City" << i % 97 << ',' << i % 1000 << ".5,plain note\n";
    }
}

void BM_LoadCSV(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string name = fileName(rows);
    CSVLoadOptions *options = csvLoadOptionsCreate();
    options->with_headers = 1;
    for (auto _ : state) {
        CSVTable *table = nullptr;
        if (!loadCSV(name.c_str(), options, &table) || table->rows != rows) {
            csvTableFree(table);
            state.SkipWithError("loadCSV failed");
            break;
        }
        state.PauseTiming();
        csvTableFree(table);
        ::malloc_trim(0);
        state.ResumeTiming();
    }
    csvLoadOptionsFree(options);
    state.SetItemsProcessed(state.iterations() * rows);
}
// Every load starts from a trimmed heap (malloc_trim after each free), so
// both sizes get their memory fresh from the kernel.  Without it the smaller
// file runs on recycled heap blocks (its 5 MB content buffer included) while
// the larger one's 50 MB buffer is always a fresh mapping, and the ratio
// would measure the allocator's thresholds rather than the reader.
BENCHMARK(BM_LoadCSV)
    ->Arg(kSmallRows)
    ->Arg(kLargeRows)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    korvebench::ImportTree tree("korve-csv-bench");
    if (!tree.ok()) return 1;
    for (int rows : {kSmallRows, kLargeRows}) writeCsv(tree.import() / fileName(rows), rows);
    g_config_logLevel = LL_WARNING;  // no success line per iteration

    benchmark::Initialize(&argc, argv);
    korvebench::GrowthReporter reporter(kSmallRows, kLargeRows, 12.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.summary();
}
