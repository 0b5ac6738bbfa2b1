// EXPLAIN and PROFILE text of an operator tree.
#include "exec/cypher_explain.h"

#include <cstdio>

namespace korve::exec {

namespace {

// Forwards each pull to a wrapped operator while timing it, and turns an operator tree into
// indented text. The wrapper reports the wrapped operator's inputs as its own, so it adds no level
// to the plan. Rendering asks each operator for its lines, prints them, then recurses into its
// inputs; a union does this for each part under a shared heading.
class Profiled final : public Op {
public:
    explicit Profiled(OpPtr op) : op_(std::move(op)) {}
    bool next(Row &row, Context &ctx) override {
        auto start = std::chrono::steady_clock::now();
        bool got = op_->next(row, ctx);
        stats_.nanos += nanosSince(start);
        // The final call that gives no row still adds its time but leaves the row count alone.
        stats_.rows += got ? 1 : 0;
        return got;
    }
    void reset() override { op_->reset(); }
    std::vector<const Op *> inputs() const override { return op_->inputs(); }
    std::vector<OpLine> describe(const graphDb *db) const override {
        std::vector<OpLine> lines = op_->describe(db);
        // An operator of several lines measured its own steps; its last
        // line is what the wrapper saw leave it.
        if (!lines.empty()) lines.back().stats = stats_;
        return lines;
    }

private:
    OpPtr op_;
    OpStats stats_;
};

// With 3 rows and 1500000 nanoseconds this gives "rows=3  time=1.500 ms" after two leading spaces.
std::string measured(const OpStats &s) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "  rows=%llu  time=%.3f ms", static_cast<unsigned long long>(s.rows),
                  static_cast<double>(s.nanos) / 1e6);
    return buf;
}

void render(const Op &op, const graphDb *db, int depth, std::string &out) {
    std::vector<OpLine> lines = op.describe(db);
    // Unnamed lines (an argument row) stand for nothing of their own.
    std::vector<const OpLine *> shown;
    // Operators list their first step first, so reading backwards puts the last step on top: a
    // scan followed by an expand prints the expand, with the scan indented below it.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!it->name.empty()) shown.push_back(&*it);
    for (const OpLine *l : shown) {
        out += std::string(static_cast<size_t>(depth) * 2, ' ') + l->name;
        if (!l->details.empty()) out += ' ' + l->details;
        if (l->stats) out += measured(*l->stats);
        out += '\n';
        depth++;
    }
    // Depth has grown by one per shown line, so inputs sit under the deepest one; with no shown
    // line they take this operator's place.
    for (const Op *input : op.inputs()) render(*input, db, depth, out);
}

}  // namespace

OpPtr makeProfiled(OpPtr op) { return std::make_unique<Profiled>(std::move(op)); }

uint64_t nanosSince(std::chrono::steady_clock::time_point since) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since).count());
}

std::string planText(const Op &root, const graphDb *db) {
    std::string out;
    render(root, db, 0, out);
    return out;
}

std::string unionText(const std::vector<const Op *> &parts, bool all, const graphDb *db, const OpStats *total) {
    std::string out = all ? "Union all" : "Union";
    if (total) out += measured(*total);
    out += '\n';
    for (const Op *part : parts) render(*part, db, 1, out);
    return out;
}

}  // namespace korve::exec
