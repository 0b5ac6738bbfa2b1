// Import and filter throughput: LOAD CSV NODES and RELATIONSHIPS of 100,000
// and 1,000,000 rows, and the growth of the time from the smaller to the
// larger size (a linear import stays near 10x; more than 12x is reported as
// a failure).
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "executor/load_csv.h"
#include "executor/result_info.h"
#include "foundation/status.h"
#include "foundation/util.h"
#include "graph/graphdb.h"
#include "query/ast.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSmallRows = 100000;
constexpr int kLargeRows = 1000000;

std::string nodeFile(int rows) { return "Person_" + std::to_string(rows) + ".csv"; }
std::string linkFile(int rows) { return "rel_KNOWS_" + std::to_string(rows) + ".csv"; }

void writeNodes(const fs::path &path, int rows) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "name|age|city\n";
    for (int i = 0; i < rows; ++i) out << "p" << i << '|' << i % 90 << "|City" << i % 97 << '\n';
}

// Links between the nodes of the node file of the same size: every node
// links to a pseudo-random other one; one row in 50 names a missing node.
void writeLinks(const fs::path &path, int rows) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "Person.name|Person.name|since\n";
    for (int i = 0; i < rows; ++i) {
        long to = (static_cast<long>(i) * 7919 + 13) % rows;
        out << 'p' << i << '|' << (i % 50 == 49 ? "missing" : "p") << to << '|' << 1990 + i % 30 << '\n';
    }
}

// Runs LOAD CSV FROM name NODES / RELATIONSHIPS; false on failure.
bool importFile(graphDb *db, const std::string &name, LoadCSVType type) {
    ASTLoadCSV *clause = ast_create_load_csv(sdsnew(name.c_str()), nullptr, 1, '|', type, nullptr);
    resultInfo *ri = resultInfoCreate(OK, CMD_WRITE);
    execute_ast_load_csv(db, clause, ri, nullptr, 0);
    bool ok = ri->type == OK;
    resultInfoFree(ri);
    ast_free_node(&clause->base);
    return ok;
}

void BM_LoadNodes(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        graphDb *db = graphDbCreate(sdsnew("bench"));
        state.ResumeTiming();
        bool ok = importFile(db, nodeFile(rows), LOAD_NODES) && listLength(db->cl->nlist) == static_cast<unsigned>(rows);
        state.PauseTiming();
        graphDbFree(db);
        ::malloc_trim(0);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("NODES import failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_LoadRelationships(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    const unsigned expected = static_cast<unsigned>(rows - rows / 50);
    for (auto _ : state) {
        state.PauseTiming();
        graphDb *db = graphDbCreate(sdsnew("bench"));
        bool ok = importFile(db, nodeFile(rows), LOAD_NODES);
        state.ResumeTiming();
        ok = ok && importFile(db, linkFile(rows), LOAD_RELATIONSHIPS) && listLength(db->cl->llist) == expected;
        state.PauseTiming();
        graphDbFree(db);
        ::malloc_trim(0);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("RELATIONSHIPS import failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

BENCHMARK(BM_LoadNodes)->Arg(kSmallRows)->Arg(kLargeRows)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRelationships)->Arg(kSmallRows)->Arg(kLargeRows)->MinTime(2.0)->Unit(benchmark::kMillisecond);

// Prints the usual table, then each benchmark's time ratio between the two sizes.
class GrowthReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                times_[run.run_name.function_name][run.run_name.args] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // 0 when every growth stays within 12x, else 1.
    int summary() const {
        int rc = 0;
        for (const auto &[name, bySize] : times_) {
            auto small = bySize.find(std::to_string(kSmallRows));
            auto large = bySize.find(std::to_string(kLargeRows));
            if (small == bySize.end() || large == bySize.end()) continue;
            double ratio = large->second / small->second;
            std::printf("%s: growth for 10x rows %.2fx (limit 12x) %s\n", name.c_str(), ratio,
                        ratio <= 12.0 ? "ok" : "TOO SLOW");
            if (ratio > 12.0) rc = 1;
        }
        return rc;
    }

private:
    std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char **argv) {
    // A private server-style tree: the working directory is korve/bin, so the
    // import folder "../../import/" is <root>/import.
    std::string tmpl = (fs::temp_directory_path() / "korve-load-csv-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    const fs::path root = tmpl;
    for (const char *sub : {"korve/bin", "korve/logs", "import"}) fs::create_directories(root / sub);
    for (int rows : {kSmallRows, kLargeRows}) {
        writeNodes(root / "import" / nodeFile(rows), rows);
        writeLinks(root / "import" / linkFile(rows), rows);
    }
    fs::current_path(root / "korve/bin");
    g_config_logLevel = LL_WARNING;  // no success line per import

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
