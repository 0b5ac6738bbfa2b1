// backend: what the scenario runner needs from a query engine - run a query
// on a graph of its own, describe an error the kit's way, snapshot the graph,
// take parameters and test procedures.  engine_backend.cpp is the one file
// that talks to the engine; replacing the engine means replacing that file.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "results.h"
#include "side_effects.h"
#include "value.h"

namespace tck {

// When an error was raised, as the kit distinguishes it.
enum class Phase { CompileTime, Runtime };

// An error the way the kit names it: kind "SyntaxError", "TypeError", ...;
// detail "UndefinedVariable", ... or empty when the engine does not say;
// message the engine's own text for the report.
struct QueryError {
    std::string kind;
    Phase phase = Phase::CompileTime;
    std::string detail;
    std::string message;
};

// The outcome of one query: rows, an error, or `Unsupported` when the
// engine cannot even attempt what the scenario asks (parameters, say), which
// fails the scenario whatever it expects.
struct Outcome {
    enum class Status { Rows, Error, Unsupported } status = Status::Rows;
    Table table;       // Rows
    QueryError error;  // Error
    std::string why;   // Unsupported

    static Outcome rows(Table t) { return Outcome{Status::Rows, std::move(t), {}, {}}; }
    static Outcome failed(QueryError e) { return Outcome{Status::Error, {}, std::move(e), {}}; }
    static Outcome unsupported(std::string why) { return Outcome{Status::Unsupported, {}, {}, std::move(why)}; }
};

using Parameters = std::vector<std::pair<std::string, Value>>;

// A test procedure: name, typed inputs and outputs, and the rows it yields
// (each holding the input values, then the output values) - a call yields
// the outputs of the rows whose inputs equal the arguments.
struct TestProcedure {
    struct Field {
        std::string name;
        std::string type;  // as written: INTEGER?, STRING?, NUMBER?, ...
    };
    std::string name;
    std::vector<Field> inputs;
    std::vector<Field> outputs;
    std::vector<std::vector<Value>> rows;
};

// One engine with one graph, empty when made.  Methods never throw for
// what a query does: engine errors come back in the Outcome.
class Backend {
public:
    virtual ~Backend() = default;

    // Runs one query with the given parameters.
    virtual Outcome run(const std::string &query, const Parameters &params) = 0;

    // The graph as it is now.
    virtual GraphState state() = 0;

    // Registers a procedure for the queries that follow; returns an empty
    // string, or why the engine cannot.
    virtual std::string defineProcedure(const TestProcedure &proc) = 0;
};

// A backend on a new, empty graph of the engine in use.
std::unique_ptr<Backend> makeEngineBackend();

}  // namespace tck
