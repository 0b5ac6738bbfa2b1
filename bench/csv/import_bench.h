// import_bench: what the CSV benchmarks share - a private server-style tree
// whose import folder they fill, and a reporter that checks how the time
// grows from the smaller input to the larger one.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

namespace korvebench {

// <tmp>/<prefix>-XXXXXX holding korve/bin, korve/logs and import, with
// korve/bin made the working directory, so that "../../import/" is import().
// The tree is removed on destruction.
class ImportTree {
public:
    explicit ImportTree(const char *prefix) {
        namespace fs = std::filesystem;
        std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) return;
        root_ = tmpl;
        for (const char *sub : {"korve/bin", "korve/logs", "import"}) fs::create_directories(root_ / sub);
        fs::current_path(root_ / "korve/bin");
    }
    ~ImportTree() {
        if (root_.empty()) return;
        std::error_code ec;
        std::filesystem::current_path(root_.parent_path(), ec);
        std::filesystem::remove_all(root_, ec);
    }
    ImportTree(const ImportTree &) = delete;
    ImportTree &operator=(const ImportTree &) = delete;

    // False when the tree could not be made.
    bool ok() const { return !root_.empty(); }
    std::filesystem::path import() const { return root_ / "import"; }

private:
    std::filesystem::path root_;
};

// Prints the usual table, then for every benchmark run at both sizes the
// ratio of its time at the larger size to its time at the smaller one.
class GrowthReporter : public benchmark::ConsoleReporter {
public:
    GrowthReporter(long smallArg, long largeArg, double limit)
        : small_(std::to_string(smallArg)), large_(std::to_string(largeArg)),
          factor_(static_cast<double>(largeArg) / static_cast<double>(smallArg)), limit_(limit) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            if (run.error_occurred)
                failed_ = true;
            else if (run.iterations > 0)
                times_[run.run_name.function_name][run.run_name.args] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // 0 when every benchmark measured at both sizes grew within the limit;
    // 1 when one grew faster, a run failed, or none ran at both sizes.
    int summary() const {
        int rc = failed_ ? 1 : 0;
        bool compared = false;
        for (const auto &[name, bySize] : times_) {
            auto small = bySize.find(small_);
            auto large = bySize.find(large_);
            if (small == bySize.end() || large == bySize.end()) continue;
            compared = true;
            double ratio = large->second / small->second;
            bool within = ratio <= limit_;
            std::printf("%s: growth for %.0fx rows %.2fx (limit %.0fx) %s\n", name.c_str(), factor_, ratio, limit_,
                        within ? "ok" : "TOO SLOW");
            if (!within) rc = 1;
        }
        if (failed_) std::printf("a benchmark failed\n");
        if (!compared) {
            std::printf("no benchmark ran at both sizes\n");
            rc = 1;
        }
        return rc;
    }

private:
    std::string small_, large_;  // the size arguments as the run names show them
    double factor_;
    double limit_;
    bool failed_ = false;
    std::map<std::string, std::map<std::string, double>> times_;  // by benchmark, then size
};

}  // namespace korvebench
