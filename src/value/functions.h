// functions: the registry of Cypher's functions (scalar, graph, temporal),
// found by name, each checking its arity range and argument types.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/error.h"
#include "value/value.h"

namespace korve {

// What a function may read besides its arguments.
struct FunctionContext {
    int64_t statementEpochNanos = 0;    // wall clock when the statement started (UTC ns since 1970)
    int64_t transactionEpochNanos = 0;  // the same for the transaction (= statement here)
    std::string defaultTimeZone = "Z";
};

struct Function {
    std::string name;  // lower case, with its namespace: "tolower", "duration.between"
    int minArgs = 0, maxArgs = 0;  // maxArgs -1: any number
    // Throws KorveError (foundation/error.h) with the kind the TCK expects (Type, Argument, ...).
    std::function<Value(const std::vector<Value> &args, FunctionContext &ctx)> call;
};

// The function of that name, compared without case; nullptr when unknown.
const Function *findFunction(std::string_view name);

std::vector<Function> scalarFunctions();    // strings, math, lists, conversions
std::vector<Function> graphFunctions();     // id, labels, type, keys, properties, nodes, ...
std::vector<Function> temporalFunctions();  // dates, times, durations

}  // namespace korve
