// value_rows_view: the result view over rows of engine values.
#pragma once

#include <string>
#include <vector>

#include "protocol/result_view.h"
#include "value/value.h"

namespace korve {

// Writes one value: scalars, lists, maps and temporal values as such, nodes,
// relationships and paths with their stored labels, types and properties.
// Cannot fail.
void writeValue(const Value &v, ValueSink &sink);

// Reads rows it owns, front to back.  The rows borrow the database's nodes
// and links, so the view must be finished (or dropped) before anything
// changes the database.
class ValueRowsView final : public ResultView {
public:
    ValueRowsView(std::vector<std::string> columns, std::vector<std::vector<Value>> rows)
        : columns_(std::move(columns)), rows_(std::move(rows)) {}
    const std::vector<std::string> &columns() const override { return columns_; }
    bool nextRow(ValueSink &sink) override;

private:
    std::vector<std::string> columns_;
    std::vector<std::vector<Value>> rows_;
    size_t next_ = 0;
};

}  // namespace korve
