// The step interpreter: each step text of the kit maps to one action.
#include "scenario.h"

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace tck {

namespace {

// Plays a scenario step by step against an engine backend and turns the first failure into a
// verdict. A graph step creates the backend, setup and parameter steps prepare the ground, an
// execution step stores its outcome, and the checking steps compare what was stored with their own
// text and tables. Order matters: a step that comes before what it depends on fails with a
// message. Failures travel as exceptions up to the step loop, which adds the line of the step.
std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The blank at the end belongs to the prefix, whose length marks where the signature starts in the
// step text.
constexpr std::string_view kProcedureStep = "there exists a procedure ";

// A step that cannot go on; carries the message of the scenario's failure.
struct StepFailure {
    std::string message;
};

std::vector<TestProcedure::Field> fieldList(const std::string &inner, const std::string &signature) {
    std::vector<TestProcedure::Field> fields;
    // An empty list is valid, so "()" declares no fields.
    if (trim(inner).empty()) return fields;
    std::stringstream ss(inner);
    std::string item;
    while (std::getline(ss, item, ',')) {
        size_t sep = item.find("::");
        // Splits at the first "::", so "a :: STRING" gives the name a and the type STRING. An item
        // without it leaves both empty and is refused below.
        std::string name = sep == std::string::npos ? "" : trim(item.substr(0, sep));
        std::string type = sep == std::string::npos ? "" : trim(item.substr(sep + 2));
        if (name.empty() || type.empty()) throw std::invalid_argument("not a procedure signature: " + signature);
        fields.push_back({name, type});
    }
    return fields;
}

std::string describeError(const QueryError &e) {
    std::string out = e.kind + (e.phase == Phase::CompileTime ? " at compile time" : " at runtime");
    if (!e.detail.empty()) out += ": " + e.detail;
    if (!e.message.empty()) out += " (" + e.message + ")";
    return out;
}

// Holds what the steps of one scenario share: the graph, the parameters, the last outcome and the
// last measured effects. A graph step replaces the backend but resets none of the rest, so each
// scenario needs a Run of its own.
class Run {
public:
    explicit Run(const ScenarioContext &context) : context_(context) {}

    void step(const Step &s) {
        // Static, so the patterns are built once and not for each step. regex_match asks for the
        // whole step text to fit, not just a part of it.
        static const std::regex namedGraph(R"(the ([\w-]+) graph)");  // a plain name: no path
        static const std::regex raised(R"(an? (\w+) should be raised at (compile time|runtime|any time): (\S+))");
        std::smatch m;
        const std::string &t = s.text;
        if (t == "an empty graph" || t == "any graph") {
            backend_ = context_.makeBackend();
        } else if (std::regex_match(t, m, namedGraph)) {
            // The new backend must be in place first, because setup() runs its query through it.
            backend_ = context_.makeBackend();
            setup(namedGraphQuery(m[1]), "graph " + m[1].str());
        } else if (t == "having executed:") {
            setup(doc(s), "setup query");
        } else if (t == "parameters are:") {
            // This table has no header: its first row is a parameter like the others.
            for (const TableRow &row : s.table) {
                if (row.size() != 2) fail("a parameter row holds a name and a value");
                params_.emplace_back(row[0], parseValue(row[1]));
            }
        } else if (t.rfind(kProcedureStep, 0) == 0) {
            // A colon at the end belongs to the sentence and not to the signature, and
            // parseProcedure would refuse it: "p() :: ():" becomes "p() :: ()".
            std::string sig = trim(t.substr(kProcedureStep.size()));
            if (!sig.empty() && sig.back() == ':') sig.pop_back();
            std::string why = backend().defineProcedure(parseProcedure(trim(sig), s.table));
            if (!why.empty()) fail("the engine cannot define test procedures: " + why);
        } else if (t == "executing query:") {
            // The snapshots enclose this query alone, so the changes of earlier setup queries do
            // not count as its effects. The second one is taken after an error outcome too, so a
            // failed query can be checked for side effects.
            GraphState before = backend().state();
            outcome_ = backend().run(doc(s), params_);
            effects_ = diffStates(before, backend().state());
        } else if (t == "executing control query:") {
            // Replaces the outcome but takes no snapshots, so a later side-effect step still sees
            // the effects of the query before this one.
            outcome_ = backend().run(doc(s), params_);
        } else if (t.rfind("the result should be", 0) == 0) {
            // The prefix just routes the step; result() compares the whole text and refuses an
            // unknown ending.
            result(s);
        } else if (t == "the side effects should be:") {
            sideEffects(parseSideEffects(s.table));
        } else if (t == "no side effects") {
            sideEffects(SideEffects{});
        } else if (std::regex_match(t, m, raised)) {
            error(m[1], m[2], m[3]);
        } else {
            fail("unknown step: " + s.keyword + " " + t);
        }
    }

private:
    [[noreturn]] static void fail(const std::string &message) { throw StepFailure{message}; }

    Backend &backend() {
        if (!backend_) fail("no graph given before this step");
        return *backend_;
    }

    // Returns a reference into the step, so the step must outlive its use.
    static const std::string &doc(const Step &s) {
        if (!s.docString) fail("the step needs a query in a doc string");
        return *s.docString;
    }

    // A graph called g is read from g/g.cypher below the graphs folder. One closing semicolon is
    // dropped, and the second trim removes blanks that stood before it.
    std::string namedGraphQuery(const std::string &name) const {
        std::ifstream in(context_.graphsDir + "/" + name + "/" + name + ".cypher");
        if (!in) fail("no named graph " + name + " in " + context_.graphsDir);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string q = trim(ss.str());
        if (!q.empty() && q.back() == ';') q.pop_back();
        return trim(q);
    }

    // Runs the query without the scenario's parameters. Rows it returns are ignored; an error or
    // an unsupported query fails the step.
    void setup(const std::string &query, const std::string &what) {
        Outcome o = backend().run(query, {});
        if (o.status == Outcome::Status::Unsupported) fail(what + ": " + o.why);
        if (o.status == Outcome::Status::Error) fail(what + " failed: " + describeError(o.error));
    }

    // An error outcome is passed on, because error() expects one and result() rejects it by
    // itself. An unsupported query fails the checking step with the engine's reason, even where an
    // error was expected.
    const Outcome &executed() const {
        if (!outcome_) fail("no query executed before this step");
        if (outcome_->status == Outcome::Status::Unsupported) fail(outcome_->why);
        return *outcome_;
    }

    void result(const Step &s) {
        const std::string &t = s.text;
        const Outcome &o = executed();
        if (o.status == Outcome::Status::Error) fail("the query failed: " + describeError(o.error));
        if (t == "the result should be empty") {
            if (!o.table.rows.empty())
                fail("expected no rows, got " + std::to_string(o.table.rows.size()) + ":\n" + renderTable(o.table));
            return;
        }
        struct Form {
            const char *text;
            RowOrder rows;
            ListOrder lists;
        };
        static constexpr Form kForms[] = {
            {"the result should be, in any order:", RowOrder::Any, ListOrder::Ordered},
            {"the result should be, in order:", RowOrder::InOrder, ListOrder::Ordered},
            {"the result should be (ignoring element order for lists):", RowOrder::Any, ListOrder::Ignored},
            {"the result should be, in order (ignoring element order for lists):", RowOrder::InOrder,
             ListOrder::Ignored},
        };
        // Stays null when no form equals the whole text, which is how a misspelt result step is
        // told from a known one.
        const Form *form = nullptr;
        for (const Form &f : kForms)
            if (t == f.text) form = &f;
        if (!form) fail("unknown step: " + s.keyword + " " + t);
        std::string diff = compareTables(parseExpectedTable(s.table), o.table, form->rows, form->lists);
        if (!diff.empty()) fail(diff + "\ngot:\n" + renderTable(o.table));
    }

    void sideEffects(const SideEffects &expected) {
        // Filled by "executing query:" alone; a control query leaves it as it was.
        if (!effects_) fail("side effects checked before a query was executed");
        if (!(*effects_ == expected))
            fail("side effects: expected " + describe(expected) + ", got " + describe(*effects_));
    }

    void error(const std::string &kind, const std::string &phase, const std::string &detail) {
        const Outcome &o = executed();
        std::string want = kind + " at " + phase + ": " + detail;
        if (o.status == Outcome::Status::Rows)
            fail("expected " + want + ", the query returned " + std::to_string(o.table.rows.size()) + " rows");
        const QueryError &e = o.error;
        // Apart from "any time", both sides are reduced to compile time or not. For "runtime" and
        // a runtime error this compares false with false, which holds; for "runtime" and a
        // compile-time error, false with true, which does not.
        bool phaseOk = phase == "any time" || (phase == "compile time") == (e.phase == Phase::CompileTime);
        // The kit's "*" takes any detail; an engine that names none is judged
        // by kind and phase alone.
        bool detailOk = detail == "*" || e.detail.empty() || e.detail == detail;
        if (e.kind != kind || !phaseOk || !detailOk) fail("expected " + want + ", got " + describeError(e));
    }

    // Held by reference, so the context must outlive the Run.
    const ScenarioContext &context_;
    // Null until a graph step; other members reach it through backend(), which turns a missing
    // graph into a step failure.
    std::unique_ptr<Backend> backend_;
    Parameters params_;
    std::optional<Outcome> outcome_;
    std::optional<SideEffects> effects_;
};

}  // namespace

TestProcedure parseProcedure(const std::string &signature, const std::vector<TableRow> &table) {
    // The name may contain dots, and neither list may contain parentheses. For "a.b(x :: T) :: (y
    // :: U)" the groups are a.b, "x :: T" and "y :: U".
    static const std::regex form(R"(\s*([\w.]+)\s*\(([^()]*)\)\s*::\s*\(([^()]*)\)\s*)");
    std::smatch m;
    if (!std::regex_match(signature, m, form)) throw std::invalid_argument("not a procedure signature: " + signature);
    TestProcedure proc;
    proc.name = m[1];
    proc.inputs = fieldList(m[2], signature);
    proc.outputs = fieldList(m[3], signature);
    if (table.empty()) throw std::invalid_argument("procedure " + proc.name + " without a table header");
    // The header itself is not stored, and cells are kept by position. With input x and output y
    // it must therefore read x, y; in another order the values would land under the wrong fields.
    std::vector<std::string> names;
    for (const auto &f : proc.inputs) names.push_back(f.name);
    for (const auto &f : proc.outputs) names.push_back(f.name);
    if (table.front() != names)
        throw std::invalid_argument("the table header of " + proc.name + " must list its inputs, then its outputs");
    for (size_t r = 1; r < table.size(); r++) {
        std::vector<Value> row;
        for (const std::string &cell : table[r]) row.push_back(parseValue(cell));
        proc.rows.push_back(std::move(row));
    }
    return proc;
}

Verdict runScenario(const Scenario &scenario, const ScenarioContext &context) {
    // A new Run for each call keeps graphs, parameters and outcomes from carrying over between
    // scenarios.
    Run run(context);
    for (const Step &s : scenario.steps) {
        // StepFailure has no std::exception base and needs its own handler; the other one takes
        // errors from the parsers, such as a malformed procedure signature. Either one ends the
        // scenario, since later steps build on earlier ones.
        try {
            run.step(s);
        } catch (const StepFailure &f) {
            return {false, "line " + std::to_string(s.line) + ": " + f.message};
        } catch (const std::exception &e) {
            return {false, "line " + std::to_string(s.line) + ": " + e.what()};
        }
    }
    return {true, ""};
}

}  // namespace tck
