// scenario: carries out the steps of one concrete scenario on a backend and
// judges it by the kit's rules: rows, side effects and raised errors.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "backend.h"
#include "gherkin.h"

namespace tck {

struct Verdict {
    bool passed = false;
    std::string message;  // why it failed, with the step's line; empty on a pass
};

struct ScenarioContext {
    std::string graphsDir;  // holds <name>/<name>.cypher for "Given the <name> graph"
    std::function<std::unique_ptr<Backend>()> makeBackend;
};

// Runs the steps in order and stops at the first that fails.  Never throws:
// an unknown step, a malformed step table or an engine that cannot do what
// a step asks fails the scenario with a message.
Verdict runScenario(const Scenario &scenario, const ScenarioContext &context);

// Reads "test.my.proc(in :: INTEGER?) :: (out :: STRING?)" and the step
// table, whose header names the inputs and then the outputs.  Throws
// std::invalid_argument when the text is not such a signature or the header
// does not list exactly those fields, ValueSyntaxError for a bad cell.
TestProcedure parseProcedure(const std::string &signature, const std::vector<TableRow> &table);

}  // namespace tck
