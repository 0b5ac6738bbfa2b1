// aggregate: Cypher's aggregating functions as accumulators that take one
// row's arguments at a time and give the group's result at the end.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace korve {

class Aggregator {
public:
    virtual ~Aggregator() = default;
    // Takes one row's arguments (none for count(*)); nulls are skipped
    // (except by count(*)).  Throws KorveError on arguments of the wrong
    // type or range.
    virtual void add(const std::vector<Value> &args) = 0;
    // The result for the rows added so far.  Throws KorveError when the
    // arguments cannot give one.
    virtual Value result() = 0;
};

// A new aggregator for the function of that lower-case name ("count",
// "count(*)", "sum", "avg", "min", "max", "collect", "percentilecont",
// "percentiledisc", "stdev", "stdevp"); with `distinct` it sees each
// distinct first argument once.  nullptr for other names.
std::unique_ptr<Aggregator> makeAggregator(std::string_view lowerName, bool distinct);

// Whether that lower-case name is an aggregating function.
bool isAggregateName(std::string_view lowerName);

}  // namespace korve
