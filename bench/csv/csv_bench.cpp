// Throughput of loadCSV on generated files of 100,000 and 1,000,000 rows, and
// the growth of the time from the smaller to the larger file (linear reading
// keeps it near 10x; more than 12x is reported as a failure).
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "executor/csv_reader.h"
#include "foundation/util.h"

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

// Prints the usual table, then the time ratio between the two file sizes.
class GrowthReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                timeByRows_[run.run_name.args] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // 0 when the growth stays within 12x, else 1.
    int summary() const {
        auto small = timeByRows_.find(std::to_string(kSmallRows));
        auto large = timeByRows_.find(std::to_string(kLargeRows));
        if (small == timeByRows_.end() || large == timeByRows_.end()) return 1;
        double ratio = large->second / small->second;
        std::printf("growth for 10x rows: %.2fx (limit 12x) %s\n", ratio,
                    ratio <= 12.0 ? "ok" : "TOO SLOW");
        return ratio <= 12.0 ? 0 : 1;
    }

private:
    std::map<std::string, double> timeByRows_;  // by the row-count argument
};

}  // namespace

int main(int argc, char **argv) {
    // A private server-style tree: the working directory is korve/bin, so the
    // import folder "../../import/" is <root>/import.
    std::string tmpl = (fs::temp_directory_path() / "korve-csv-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    const fs::path root = tmpl;
    for (const char *sub : {"korve/bin", "korve/logs", "import"})
        fs::create_directories(root / sub);
    for (int rows : {kSmallRows, kLargeRows}) writeCsv(root / "import" / fileName(rows), rows);
    fs::current_path(root / "korve/bin");
    g_config_logLevel = LL_WARNING;  // no success line per iteration

    benchmark::Initialize(&argc, argv);
    GrowthReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    int rc = reporter.summary();

    std::error_code ec;
    fs::current_path(root.parent_path(), ec);
    fs::remove_all(root, ec);
    return rc;
}
