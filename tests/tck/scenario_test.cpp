// Step semantics on a scripted backend: which step does what, what passes and
// what fails - rows, side effects measured around the query alone, error
// kinds and phases, parameters, procedures, named graphs.
#include "scenario.h"

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

namespace tck {
namespace {

// Answers queries from a script; each answer may change the graph.
struct Script {
    // What the backend replies to one query. A test sets the two halves independently, so a query
    // can return rows and change nothing, or return no rows and still add nodes.
    struct Answer {
        Outcome outcome;
        // May be empty, as answer() leaves it for queries that only read. ScriptedBackend::run()
        // tests it first because calling an empty std::function throws.
        std::function<void(GraphState &)> effect;
    };
    // Keyed by the exact query text, so a lookup succeeds only if the text taken from the doc
    // string or graph file matches the scripted one character for character.
    std::map<std::string, Answer> answers;
    std::vector<std::string> ran;          // every query, in order
    // Grows together with `ran`: entry i holds what was passed with query i, and an empty set is
    // recorded too.
    std::vector<Parameters> params;        // the parameters of each
    std::vector<TestProcedure> procedures;
    // Set to false to play an engine that refuses procedures; defineProcedure() then records
    // nothing and returns a reason.
    bool proceduresSupported = true;
    int backendsMade = 0;
};

// The script is shared by reference while graph_ belongs to one backend. A new backend therefore
// starts with an empty graph, yet the logs of queries, parameters and procedures carry on across
// backends and across several run() calls in a test. The Script must outlive the backend.
class ScriptedBackend : public Backend {
public:
    explicit ScriptedBackend(Script &s) : s_(s) {}
    // Logs the query before looking it up, so unscripted queries show up in `ran` as well. A
    // missing answer comes back as an ordinary compile-time SyntaxError, not an exception, so a
    // typo in a test surfaces through the verdict's message.
    Outcome run(const std::string &query, const Parameters &params) override {
        s_.ran.push_back(query);
        s_.params.push_back(params);
        auto it = s_.answers.find(query);
        if (it == s_.answers.end()) return Outcome::failed({"SyntaxError", Phase::CompileTime, "", "unscripted"});
        // The change is applied before the outcome is handed back, so a state() call made before
        // run() sees the old graph and one made after it sees the new graph.
        if (it->second.effect) it->second.effect(graph_);
        return it->second.outcome;
    }
    // Returned by value: a snapshot already taken keeps its contents when a later effect alters
    // graph_, which is what makes a before/after comparison meaningful.
    GraphState state() override { return graph_; }
    // An empty string means the procedure was accepted; any other text is the reason for refusing,
    // which DefinesProcedures expects to find in the verdict.
    std::string defineProcedure(const TestProcedure &proc) override {
        if (!s_.proceduresSupported) return "no procedures here";
        s_.procedures.push_back(proc);
        return "";
    }

private:
    Script &s_;
    GraphState graph_;
};

// GoogleTest builds a new fixture for each TEST_F, so script_ starts without answers or logs.
// Within one test it persists, and counts such as backendsMade add up over the calls to run().
class ScenarioSteps : public ::testing::Test {
protected:
    Verdict run(const std::string &steps) {
        Feature f = parseFeature("Feature: F\n  Scenario: s\n" + steps, "f.feature");
        ScenarioContext ctx{graphs_.string(), [this] {
                                script_.backendsMade++;
                                return std::make_unique<ScriptedBackend>(script_);
                            }};
        return runScenario(f.scenarios.at(0), ctx);
    }

    // Assigning through operator[] replaces an earlier answer to the same query, which lets the
    // error cases reuse "Q" with a new outcome each time.
    void answer(const std::string &query, Outcome o, std::function<void(GraphState &)> effect = {}) {
        script_.answers[query] = {std::move(o), std::move(effect)};
    }

    // The first row is the header and the cells are written in value notation, so a string needs
    // its own quotes: "'one'". A table of just {{"x"}} is a result with column x and no rows.
    static Outcome rows(std::vector<TableRow> t) { return Outcome::rows(parseExpectedTable(t)); }

    // Produces four lines: the step, the opening quotes, the text and the closing quotes. Count
    // them when working out the line number a message should name.
    static std::string query(const std::string &step, const std::string &text) {
        return "    " + step + "\n      \"\"\"\n      " + text + "\n      \"\"\"\n";
    }

    Script script_;
    // Only a path is formed here; LoadsNamedGraphs creates the directory and removes it again.
    std::filesystem::path graphs_ = std::filesystem::temp_directory_path() / "korve-tck-graphs-test";
};

void expectPass(const Verdict &v) { EXPECT_TRUE(v.passed) << v.message; }

// `part` is matched as a substring, so a case pins the telling piece of the message and leaves the
// rest free to change.
void expectFail(const Verdict &v, const std::string &part) {
    EXPECT_FALSE(v.passed);
    EXPECT_NE(v.message.find(part), std::string::npos) << v.message;
}

TEST_F(ScenarioSteps, ComparesRowsAndSideEffectsOfTheQueryOnly) {
    // The setup adds node 1 with label A and the measured query adds node 2 with label B. The
    // graph ends with two nodes and two labels, so a table asking for one of each passes only if
    // the first snapshot is taken after the setup.
    answer("CREATE (:A)", Outcome::rows({}), [](GraphState &g) { g.nodes.insert(1), g.labels.insert("A"); });
    answer("CREATE (:B) RETURN 1 AS x", rows({{"x"}, {"1"}}), [](GraphState &g) {
        g.nodes.insert(2), g.labels.insert("B");
    });
    answer("MATCH (n) RETURN n", rows({{"n"}, {"(:A)"}, {"(:B)"}}));
    std::string steps = "    Given an empty graph\n" + query("And having executed:", "CREATE (:A)") +
                        query("When executing query:", "CREATE (:B) RETURN 1 AS x") +
                        "    Then the result should be, in any order:\n      | x |\n      | 1 |\n";
    // The setup's node and label are not the query's side effects.
    expectPass(run(steps + "    And the side effects should be:\n      | +nodes | 1 |\n      | +labels | 1 |\n" +
                   query("When executing control query:", "MATCH (n) RETURN n") +
                   "    Then the result should be, in order:\n      | n |\n      | (:A) |\n      | (:B) |\n"));
    // Checked before the next run() because the log keeps growing. It also shows that each query
    // was sent once and in step order.
    EXPECT_EQ(script_.ran, (std::vector<std::string>{"CREATE (:A)", "CREATE (:B) RETURN 1 AS x",
                                                     "MATCH (n) RETURN n"}));
    // Works only because every run begins on a fresh graph: inserting node 2 into a set that
    // already holds it would leave no difference to report.
    expectFail(run(steps + "    And no side effects\n"), "side effects: expected none, got +nodes 1, +labels 1");
    // +labels is missing from the table and therefore stands for 0, so the label that was really
    // added makes the check fail.
    expectFail(run(steps + "    And the side effects should be:\n      | +nodes | 1 |\n"),
               "expected +nodes 1, got +nodes 1, +labels 1");
    expectFail(run("    Given an empty graph\n" + query("When executing query:", "CREATE (:B) RETURN 1 AS x") +
                   "    Then the result should be, in any order:\n      | x |\n      | 2 |\n"),
               "expected rows not returned:\n  | 2 |");
}

TEST_F(ScenarioSteps, EmptyResults) {
    answer("RETURN none", rows({{"x"}}));
    answer("RETURN one", rows({{"x"}, {"1"}}));
    expectPass(run("    Given any graph\n" + query("When executing query:", "RETURN none") +
                   "    Then the result should be empty\n"));
    expectFail(run("    Given any graph\n" + query("When executing query:", "RETURN one") +
                   "    Then the result should be empty\n"),
               "expected no rows, got 1");
}

TEST_F(ScenarioSteps, MatchesErrorsByKindPhaseAndDetail) {
    struct Case {
        const char *what;
        Outcome outcome;
        const char *step;
        bool passes;
    } cases[] = {
        {"same kind, phase and detail", Outcome::failed({"SyntaxError", Phase::CompileTime, "UndefinedVariable", ""}),
         "a SyntaxError should be raised at compile time: UndefinedVariable", true},
        {"another detail", Outcome::failed({"SyntaxError", Phase::CompileTime, "UnexpectedSyntax", ""}),
         "a SyntaxError should be raised at compile time: UndefinedVariable", false},
        {"no detail named by the engine", Outcome::failed({"SyntaxError", Phase::CompileTime, "", ""}),
         "a SyntaxError should be raised at compile time: UndefinedVariable", true},
        {"another kind", Outcome::failed({"TypeError", Phase::CompileTime, "", ""}),
         "a SyntaxError should be raised at compile time: UndefinedVariable", false},
        {"another phase", Outcome::failed({"TypeError", Phase::Runtime, "", ""}),
         "a TypeError should be raised at compile time: InvalidArgumentType", false},
        {"runtime", Outcome::failed({"TypeError", Phase::Runtime, "", ""}),
         "a TypeError should be raised at runtime: InvalidArgumentType", true},
        {"any time takes compile time", Outcome::failed({"TypeError", Phase::CompileTime, "X", ""}),
         "a TypeError should be raised at any time: X", true},
        {"any time takes runtime", Outcome::failed({"TypeError", Phase::Runtime, "X", ""}),
         "a TypeError should be raised at any time: X", true},
        {"any detail", Outcome::failed({"TypeError", Phase::Runtime, "Whatever", ""}),
         "a TypeError should be raised at any time: *", true},
        {"'an' before a vowel", Outcome::failed({"ArgumentError", Phase::Runtime, "", ""}),
         "an ArgumentError should be raised at runtime: NumberOutOfRange", true},
        {"rows instead of an error", Outcome::rows({}),
         "a SyntaxError should be raised at compile time: UndefinedVariable", false},
        {"an engine that cannot try", Outcome::unsupported("no parameters"),
         "a ParameterMissing should be raised at compile time: MissingParameter", false},
    };
    // All cases share one scenario and differ in the scripted outcome and the final step. An
    // outcome without a detail matches whatever detail the step names, while the kind must agree
    // and the phase too unless the step says "at any time".
    for (const Case &c : cases) {
        answer("Q", c.outcome);
        Verdict v = run("    Given any graph\n" + query("When executing query:", "Q") + "    Then " + c.step + "\n");
        EXPECT_EQ(v.passed, c.passes) << c.what << ": " << v.message;
    }
}

TEST_F(ScenarioSteps, FailsWhenTheQueryDoesNotRun) {
    answer("BAD", Outcome::failed({"SyntaxError", Phase::CompileTime, "UnexpectedSyntax", "at 3"}));
    expectFail(run("    Given any graph\n" + query("When executing query:", "BAD") +
                   "    Then the result should be empty\n"),
               "the query failed: SyntaxError at compile time: UnexpectedSyntax (at 3)");
    expectFail(run("    Given any graph\n" + query("And having executed:", "BAD") +
                   query("When executing query:", "BAD") + "    Then a SyntaxError should be raised at compile time: X\n"),
               "line 4: setup query failed");
    answer("CANNOT", Outcome::unsupported("the engine cannot do that"));
    expectFail(run("    Given any graph\n" + query("When executing query:", "CANNOT") +
                   "    Then the result should be empty\n"),
               "the engine cannot do that");
}

TEST_F(ScenarioSteps, PassesParametersToTheQuery) {
    answer("RETURN $x", rows({{"$x"}, {"[1, 'a']"}}));
    expectPass(run("    Given any graph\n    And parameters are:\n      | x | [1, 'a'] |\n      | y | null |\n" +
                   query("When executing query:", "RETURN $x") +
                   "    Then the result should be, in any order:\n      | $x |\n      | [1, 'a'] |\n"));
    // ASSERT, not EXPECT, because the lines below index into these vectors and would read past the
    // end if the sizes were wrong.
    ASSERT_EQ(script_.params.size(), 1u);
    ASSERT_EQ(script_.params[0].size(), 2u);
    EXPECT_EQ(script_.params[0][0].first, "x");
    EXPECT_EQ(render(script_.params[0][0].second), "[1, 'a']");
    // A null cell must reach the query as a parameter whose value is null, not be dropped as if it
    // had not been given.
    EXPECT_EQ(script_.params[0][1].second.kind, Value::Kind::Null);
    expectFail(run("    Given any graph\n    And parameters are:\n      | x | 'open |\n"), "line 4:");
}

TEST_F(ScenarioSteps, DefinesProcedures) {
    answer("CALL test.my.proc(1)", rows({{"out"}, {"'one'"}}));
    std::string steps = "    Given an empty graph\n"
                        "    And there exists a procedure test.my.proc(in :: INTEGER?) :: (out :: STRING?):\n"
                        "      | in | out   |\n      | 1  | 'one' |\n      | 2  | 'two' |\n" +
                        query("When executing query:", "CALL test.my.proc(1)") +
                        "    Then the result should be, in order:\n      | out |\n      | 'one' |\n";
    expectPass(run(steps));
    ASSERT_EQ(script_.procedures.size(), 1u);
    const TestProcedure &p = script_.procedures[0];
    EXPECT_EQ(p.name, "test.my.proc");
    ASSERT_EQ(p.inputs.size(), 1u);
    EXPECT_EQ(p.inputs[0].name, "in");
    EXPECT_EQ(p.inputs[0].type, "INTEGER?");
    ASSERT_EQ(p.outputs.size(), 1u);
    EXPECT_EQ(p.outputs[0].name, "out");
    ASSERT_EQ(p.rows.size(), 2u);
    // The header is not counted among the rows, so rows[1] is the line with 2 and 'two', and
    // column 1 is the first output after the single input.
    EXPECT_EQ(render(p.rows[1][1]), "'two'");

    // The flag lives in the shared script, so the new backend made for this second run picks it
    // up.
    script_.proceduresSupported = false;
    expectFail(run(steps), "line 4: the engine cannot define test procedures: no procedures here");
}

TEST(ProcedureSignatures, ReadsAndRefuses) {
    // {{}} is a table with one empty row, that is, a header naming no fields, which fits a
    // procedure without inputs or outputs. The bare {} further down has no header at all and is
    // refused.
    TestProcedure none = parseProcedure("test.doNothing() :: ()", {{}});
    EXPECT_EQ(none.name, "test.doNothing");
    EXPECT_TRUE(none.inputs.empty());
    EXPECT_TRUE(none.outputs.empty());
    TestProcedure two = parseProcedure("test.my.proc(name :: STRING?, id :: INTEGER?) :: (city :: STRING?, n :: INTEGER?)",
                                       {{"name", "id", "city", "n"}, {"'a'", "1", "'c'", "2"}});
    EXPECT_EQ(two.inputs.size(), 2u);
    EXPECT_EQ(two.outputs[1].name, "n");
    // Cells follow the header, inputs before outputs: name, id, city, n. Index 3 is therefore n,
    // with the value 2.
    EXPECT_EQ(two.rows[0][3].integer, 2);

    EXPECT_THROW(parseProcedure("test.p(in INTEGER?) :: (out :: STRING?)", {{"in", "out"}}), std::invalid_argument);
    EXPECT_THROW(parseProcedure("test.p(in :: INTEGER?)", {{"in"}}), std::invalid_argument);
    // Both names are present but in the wrong order; the inputs have to come first.
    EXPECT_THROW(parseProcedure("test.p(in :: INTEGER?) :: (out :: STRING?)", {{"out", "in"}}), std::invalid_argument);
    EXPECT_THROW(parseProcedure("test.p(in :: INTEGER?) :: (out :: STRING?)", {}), std::invalid_argument);
    EXPECT_THROW(parseProcedure("test.p(in :: INTEGER?) :: (out :: STRING?)", {{"in", "out"}, {"1", "'x"}}),
                 ValueSyntaxError);
}

TEST_F(ScenarioSteps, LoadsNamedGraphs) {
    std::filesystem::create_directories(graphs_ / "tiny");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the scenario reads it.
    std::ofstream(graphs_ / "tiny" / "tiny.cypher") << "CREATE (:Tiny)\n;\n";
    answer("CREATE (:Tiny)", Outcome::rows({}));
    answer("MATCH (n) RETURN n", rows({{"n"}, {"(:Tiny)"}}));
    expectPass(run("    Given the tiny graph\n" + query("When executing query:", "MATCH (n) RETURN n") +
                   "    Then the result should be, in any order:\n      | n |\n      | (:Tiny) |\n"));
    EXPECT_EQ(script_.ran.front(), "CREATE (:Tiny)");  // the file's text, without its final semicolon
    expectFail(run("    Given the missing graph\n"), "no named graph missing");
    std::filesystem::remove_all(graphs_);
}

TEST_F(ScenarioSteps, EveryGivenStartsAFreshGraph) {
    answer("Q", rows({{"x"}}));
    expectPass(run("    Given an empty graph\n    And any graph\n" + query("When executing query:", "Q") +
                   "    Then the result should be empty\n"));
    EXPECT_EQ(script_.backendsMade, 2);
}

TEST_F(ScenarioSteps, RefusesStepsItCannotCarryOut) {
    struct Case {
        const char *what;
        std::string steps;
        const char *message;
    } cases[] = {
        {"unknown step", "    Given any graph\n    When doing something else\n", "line 4: unknown step: When doing something else"},
        {"unknown result form", "    Given any graph\n" + query("When executing query:", "Q") +
                                    "    Then the result should be, sideways:\n      | x |\n",
         "unknown step"},
        {"no graph", query("When executing query:", "Q"), "no graph given"},
        {"a graph name that is a path", "    Given the ../graphs graph\n", "unknown step: Given the ../graphs graph"},
        {"query without doc string", "    Given any graph\n    When executing query:\n", "needs a query"},
        {"check before any query", "    Given any graph\n    Then the result should be empty\n", "no query executed"},
        {"side effects before any query", "    Given any graph\n    And no side effects\n", "before a query"},
        {"bad expected cell", "    Given any graph\n" + query("When executing query:", "Q") +
                                  "    Then the result should be, in order:\n      | x |\n      | (:A |\n",
         "row 1, column x"},
        {"bad side-effect table", "    Given any graph\n" + query("When executing query:", "Q") +
                                      "    Then the result should be empty\n    And the side effects should be:\n"
                                      "      | +edges | 1 |\n",
         "unknown side effect +edges"},
    };
    // Scripted so that the cases which get as far as running "Q" fail on the step under test and
    // not on an unscripted query.
    answer("Q", rows({{"x"}}));
    for (const Case &c : cases) expectFail(run(c.steps), c.message);
}

}  // namespace
}  // namespace tck
