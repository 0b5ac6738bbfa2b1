// result_view: what the v2 encoder reads from a result - column names, then
// rows of typed values handed to a sink one at a time - so that any
// executor can feed it through its own small adapter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "temporal/temporal.h"

// Receives the values of a row in order.  Compound values announce how many
// values follow as their parts; those arrive through the same calls.
class ValueSink {
public:
    virtual ~ValueSink() = default;
    virtual void null() = 0;
    virtual void boolean(bool value) = 0;
    virtual void integer(int64_t value) = 0;
    virtual void number(double value) = 0;
    virtual void string(std::string_view value) = 0;
    virtual void bytes(std::string_view value) = 0;
    // `count` values follow.
    virtual void list(size_t count) = 0;
    // `count` pairs follow: a string() key, then its value.
    virtual void map(size_t count) = 0;
    // `properties` key/value pairs follow, as for map().
    virtual void node(uint64_t id, const std::vector<std::string_view> &labels, size_t properties) = 0;
    virtual void relationship(uint64_t id, std::string_view type, uint64_t start, uint64_t end,
                              size_t properties) = 0;
    // `elements` node and relationship values follow, starting and ending
    // with a node.
    virtual void path(size_t elements) = 0;
    // A date, time, date-time or duration.
    virtual void temporal(const korve::temporal::Value &value) = 0;
};

// A result read once, front to back.
class ResultView {
public:
    virtual ~ResultView() = default;
    virtual const std::vector<std::string> &columns() const = 0;
    // Writes the next row (one value per column) to sink; false, writing
    // nothing, when every row has been read.
    virtual bool nextRow(ValueSink &sink) = 0;
};
