// result_info_view: the result view over the executor's result record.
#pragma once

#include <memory>

#include "executor/result_info.h"
#include "protocol/result_view.h"

struct ResultInfoFree {
    void operator()(resultInfo *ri) const { resultInfoFree(ri); }
};
using ResultInfoPtr = std::unique_ptr<resultInfo, ResultInfoFree>;

// Reads the return rows of a result record it owns.  The rows borrow the
// database's nodes, links and property records, so the view must be
// finished (or dropped) before anything changes the database.
class ResultInfoView final : public ResultView {
public:
    explicit ResultInfoView(ResultInfoPtr ri);
    const std::vector<std::string> &columns() const override { return columns_; }
    bool nextRow(ValueSink &sink) override;
    const resultInfo &record() const { return *ri_; }

private:
    ResultInfoPtr ri_;
    std::vector<std::string> columns_;
    std::vector<int> types_;
    listNode *next_ = nullptr;  // next row of ri_->returnList
};
