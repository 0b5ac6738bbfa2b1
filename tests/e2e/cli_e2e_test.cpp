// korvedb-cli against a real korvedb-server: typed requests on standard
// input, what the user sees on standard output.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_harness.h"

namespace {

using namespace korvee2e;
using namespace std::chrono_literals;

// Runs the command-line client with scripted input against a real server and compares the text it
// prints and its exit status with what a user should get. GoogleTest builds a new fixture for each
// test, so a test starts with its own server, port and directory. Input goes through cli(), and
// has() then looks for fragments of the captured output. The early tests speak protocol 1 through
// cli()'s default arguments; the later ones mostly pass their own arguments to choose a layout or
// script mode. Tests that end the server with SHUTDOWN also wait for its process to exit.
class CliE2E : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = freePort();
        // A fatal failure here keeps the test body from running, so no test talks to a server that
        // did not start.
        ASSERT_TRUE(server_.start(dir_, port_)) << server_.output();
    }
    // The defaults apply only to an empty args list. A list that is passed replaces them whole, so
    // it must name the port itself and gets protocol 1 only if it asks for it.
    std::string cli(const std::string &input, int *status = nullptr, std::vector<std::string> args = {}) {
        if (args.empty()) args = {"-p", std::to_string(port_), "--protocol", "1"};
        return runCli(args, input, status);
    }

    // Declared before server_ and so destroyed after it: the directory object outlives the server
    // that works in it.
    InstallDir dir_;
    ServerProcess server_;
    int port_ = 0;
};

// Tells only that part occurs somewhere: several calls on one output say nothing about their
// order, and an empty part is found in any text.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST_F(CliE2E, SessionShowsStatusLinesResultsAndMessages) {
    int status = -1;
    std::string out = cli(
        "CREATE (n:Person {name:'Ann'})\n"
        "MATCH (n:Person) RETURN n\n"
        "SHOW DATABASES\n"
        "USE nowhere\n"
        "USE default\n"
        "MATCH (n:Person RETURN n\n"
        "exit\n"
        "SHOW DATABASES\n",
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(has(out, "status:OK,cursor:0,result:0,add nodes:1,add links:0,modify nodes:0,modify links:0,"
                         "delete nodes:0,delete links:0\n"))
        << out;
    EXPECT_TRUE(has(out, "status:OK,cursor:0,result:1,")) << out;
    EXPECT_TRUE(has(out, "LABELS:Person PROPS:{name:\"Ann\"}")) << out;
    // The last check of this test leans on this one: find and rfind also agree when INFO: is
    // missing altogether.
    EXPECT_TRUE(has(out, "INFO:\ndefault\r\n")) << out;
    EXPECT_TRUE(has(out, "ERROR:\nno database found")) << out;
    EXPECT_TRUE(has(out, ">OK\n")) << out;
    // The refused request is the one whose node pattern lacks its closing bracket.
    EXPECT_TRUE(has(out, "status:SYNTAX_ERR,cursor:")) << out;
    // Nothing after exit was sent.
    EXPECT_EQ(out.find("INFO:"), out.rfind("INFO:")) << out;
}

TEST_F(CliE2E, ContinuedLinesAreOneRequest) {
    // Each \\\n in the literal sends a backslash and a line end, so four query lines make two
    // requests. The first adds both nodes, which the second then returns as two results.
    std::string out = cli("CREATE (a:T {v:1}),\\\n(b:T {v:2})\nMATCH (n:T)\\\nRETURN n.v\nexit\n");
    EXPECT_TRUE(has(out, "add nodes:2,")) << out;
    EXPECT_TRUE(has(out, "status:OK,cursor:0,result:2,")) << out;
}

TEST_F(CliE2E, HostNameAndPortOptions) {
    std::string out = cli("SHOW DATABASES\nexit\n", nullptr, {"-p", std::to_string(port_), "-h", "localhost", "--protocol", "1"});
    EXPECT_TRUE(has(out, "Connect to 127.0.0.1:" + std::to_string(port_))) << out;
    EXPECT_TRUE(has(out, "INFO:\ndefault")) << out;
}

TEST_F(CliE2E, ShutdownEndsServerAndClient) {
    int status = -1;
    cli("CREATE (n:Kept)\nSHUTDOWN\nMATCH (n) RETURN n\n", &status);
    EXPECT_EQ(status, 1);  // the server closed before a reply byte
    // SHUTDOWN ends the server with status 1, not 0. Waiting here also makes sure the old process
    // is gone before the next one takes over the same port and directory.
    EXPECT_EQ(server_.waitExit(), 1);

    ServerProcess again;
    ASSERT_TRUE(again.start(dir_, port_)) << again.output();
    std::string out = cli("MATCH (n:Kept) RETURN n\nexit\n");
    // One result means the node created before the shutdown was there again after the restart.
    EXPECT_TRUE(has(out, "status:OK,cursor:0,result:1,")) << out;
}

TEST_F(CliE2E, ProtocolTwoShowsColumnsErrorsWithACaretAndTiming) {
    int status = -1;
    // The refused statement covers three lines joined by backslashes. Its line ends survive the
    // joining, which is why the caret check can expect RETURN n on a line of its own.
    std::string out = cli(
        "CREATE (a:P {name: 'Ann', age: 41})-[:K {w: 1.5}]->(:P {name: 'Bob'})\n"
        "MATCH (a:P {name: 'Ann'})-[k]->(b) RETURN a.name, k, b\n"
        "EXPLAIN MATCH (n:P) RETURN n\n"
        "MATCH (n:P)\\\nWHERE n.age >\\\nRETURN n\n"
        "CREATE DATABASE second\n"
        "USE second\n"
        "USE nowhere\n"
        "exit\n",
        &status, {"-p", std::to_string(port_), "--format", "raw"});
    // Two statements fail on purpose, yet the raw layout ends with 0; the script test below
    // expects 1 after a failure.
    EXPECT_EQ(status, 0) << out;
    // The expected text stops at the bracket because the elapsed time after it varies.
    EXPECT_TRUE(has(out, "default>2 added nodes, 1 added links (")) << out;
    // The rule is as wide as the header: a.name, k and b with two separators of three characters
    // make 14 dashes.
    EXPECT_TRUE(has(out, "default>a.name | k | b\n--------------\n"
                         "\"Ann\" | [#0:K 0->1 {w: 1.5}] | (#1:P {name: \"Bob\"})\n1 row (")) << out;
    EXPECT_TRUE(has(out, "Slots: n node\nProject n\n  NodeByLabelScan (n:P)\n")) << out;
    // The caret stands under the token the parser refused, on its own line of the query.
    EXPECT_TRUE(has(out, "default>SyntaxError: syntax error, unexpected RETURN (SYNTAX_ERR)\nRETURN n\n^\n")) << out;
    // The prompt before the failing USE nowhere already reads second, so the earlier USE second
    // took effect.
    EXPECT_TRUE(has(out, "\nsecond>DatabaseError: no database found\n")) << out;
    EXPECT_TRUE(has(out, " ms)\n")) << out;
}

// Scripts: -e, -f and a pipe print results without prompts (tsv when the
// output is no terminal), errors with their caret, and end with status 1
// at the first failure unless told to go on.
TEST_F(CliE2E, ScriptsRunWithoutPromptsAndReportFailuresInTheirStatus) {
    const std::string port = std::to_string(port_);
    int status = -1;
    // The one write of this test: the cases below only read, so they do not depend on each other's
    // order. Ids 0 and 1 in the json case rely on these being the first nodes of a fresh server.
    cli("", &status, {"-p", port, "-e", "CREATE (:P {name: 'Ann', age: 41})-[:KNOWS {since: 2020}]->(:P {name: 'Bob'})"});
    ASSERT_EQ(status, 0);
    const std::string script = dir_.root() + "/script.cypher";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // client opens it.
    std::ofstream(script) << "MATCH (p:P {name: 'Ann'})\nRETURN p.age;\nMATCH (p:P) RETURN p.name;\n";
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string input;
        int status;
        // The start of the output, not all of it: the table case stops before the elapsed time,
        // the missing-file case before the path.
        std::string out;
    } cases[] = {
        {"-e with two statements", {"-e", "MATCH (p:P {name: 'Ann'}) RETURN p.name, p.age; MATCH (p:P) RETURN p.name"}, "", 0,
         "p.name\tp.age\nAnn\t41\np.name\nAnn\nBob\n"},
        {"-e keeps a statement over lines", {"-e", "MATCH (p:P {name: 'Bob'})\nRETURN p.name"}, "", 0, "p.name\nBob\n"},
        {"-f splits at ';' only", {"-f", script}, "", 0, "p.age\n41\np.name\nAnn\nBob\n"},
        {"a pipe without ';' has a statement per balanced line", {},
         "MATCH (p:P {name: 'Ann'}) RETURN p.age\nMATCH (p:P {name: 'Bob'}) RETURN p.name\n", 0, "p.age\n41\np.name\nBob\n"},
        {"a pipe goes on over open brackets", {}, "MATCH (p:P {\nname: 'Ann'}) RETURN p.age\n", 0, "p.age\n41\n"},
        {"the first failure ends the script", {}, "USE nowhere\nMATCH (p:P) RETURN p.name\n", 1,
         "DatabaseError: no database found\n"},
        {"--continue-on-error goes on, the status still says it failed", {"--continue-on-error"},
         "USE nowhere\nMATCH (p:P {name: 'Bob'}) RETURN p.name\n", 1,
         "DatabaseError: no database found\np.name\nBob\n"},
        {"exit ends a script", {}, "MATCH (p:P {name: 'Bob'}) RETURN p.name\nexit\nUSE nowhere\n", 0, "p.name\nBob\n"},
        {"a missing file", {"-f", dir_.root() + "/none.cypher"}, "", 1, "korvedb-cli: cannot read "},
        {"csv", {"--format", "csv", "-e", "MATCH (a:P)-[k]->(b) RETURN a.name, a, k"}, "", 0,
         "a.name,a,k\nAnn,\"(:P {name: \"\"Ann\"\", age: 41})\",[:KNOWS {since: 2020}]\n"},
        {"tsv", {"--format", "tsv", "-e", "MATCH (a:P)-[k]->(b) RETURN a, k, b.name"}, "", 0,
         "a\tk\tb.name\n(:P {name: \"Ann\", age: 41})\t[:KNOWS {since: 2020}]\tBob\n"},
        {"json", {"--format", "json", "-e", "MATCH (a:P)-[k]->(b) RETURN a.name, k, b"}, "", 0,
         "{\"a.name\":\"Ann\",\"k\":{\"id\":0,\"type\":\"KNOWS\",\"start\":0,\"end\":1,\"properties\":{\"since\":2020}},"
         "\"b\":{\"id\":1,\"labels\":[\"P\"],\"properties\":{\"name\":\"Bob\"}}}\n"},
        {"a path with every node", {"--format", "tsv", "-e", "MATCH (a:P {name: 'Bob'})<-[p*1..2]-(b) RETURN p"}, "", 0,
         "p\n(:P {name: \"Bob\"})<-[:KNOWS {since: 2020}]-(:P {name: \"Ann\", age: 41})\n"},
        {"the table on request", {"--format", "table", "-e", "MATCH (p:P {name: 'Bob'}) RETURN p.name"}, "", 0,
         "+--------+\n| p.name |\n+--------+\n| \"Bob\"  |\n+--------+\n1 row ("},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // With the port always in front the list is never empty, so cli() does not add protocol 1
        // even for a case without arguments.
        std::vector<std::string> args = {"-p", port};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string out = cli(c.input, &status, args);
        EXPECT_EQ(status, c.status) << out;
        // When the output is shorter than expected, substr returns what there is and the
        // comparison fails normally.
        EXPECT_EQ(out.substr(0, c.out.size()), c.out) << out;
        // Forbids the character anywhere, so a case must not print a right-pointing arrow; the
        // path case matches leftwards and shows only <-.
        EXPECT_FALSE(has(out, ">")) << "a prompt in a script's output: " << out;
    }
}

// The raw layout reads -e and -f as the original console reads its input:
// a request per line, prompts included.
TEST_F(CliE2E, RawScriptsKeepTheOriginalConsole) {
    const std::string port = std::to_string(port_);
    int status = -1;
    std::string out = cli("", &status, {"-p", port, "--protocol", "1", "-e", "CREATE (:R {v: 1})\nMATCH (n:R) RETURN n.v"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "\n>status:OK,cursor:0,result:0,add nodes:1,")) << out;
    EXPECT_TRUE(has(out, "\n>status:OK,cursor:0,result:1,")) << out;
    const std::string script = dir_.root() + "/raw.cypher";
    std::ofstream(script) << "MATCH (n:R) RETURN n.v\n";
    out = cli("", &status, {"-p", port, "--format", "raw", "-f", script});
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "\ndefault>n.v\n---\n1\n1 row (")) << out;
    // An empty script has nothing to run and counts as a success.
    out = cli("", &status, {"-p", port, "--format", "raw", "-e", ""});
    EXPECT_EQ(status, 0) << out;
}

// Integers beyond 2^53 print exactly in the original console and in the tables.
TEST_F(CliE2E, WideIntegersPrintExactly) {
    const std::string port = std::to_string(port_);
    int status = -1;
    // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992. The list adds
    // 2^31, one more than a signed 32-bit integer holds, and 2^63 - 1, the largest signed 64-bit
    // value.
    std::string out = cli("", &status, {"-p", port, "--protocol", "1", "-e",
                                        "CREATE (:W {v: 9007199254740993, l: [2147483648, 9223372036854775807]})\n"
                                        "MATCH (n:W) RETURN n.v, n.l, n"});
    EXPECT_EQ(status, 0) << out;
    // The original console writes lists without spaces and ends every value with a tab, the last
    // one too; the tsv check below expects a space after the comma and no tab at the end.
    EXPECT_TRUE(has(out, "\n9007199254740993\t[2147483648,9223372036854775807]\t ID:0 LABELS:W "
                         "PROPS:{v:9007199254740993,l:[2147483648,9223372036854775807]}\t\n")) << out;
    out = cli("", &status, {"-p", port, "--format", "tsv", "-e", "MATCH (n:W) RETURN n.v, n.l"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "n.v\tn.l\n9007199254740993\t[2147483648, 9223372036854775807]\n")) << out;
}

TEST_F(CliE2E, AScriptReportsTheLostConnection) {
    int status = -1;
    // Going on after errors does not hide a lost connection: the MATCH after SHUTDOWN has no
    // server left, and the status must still be 1.
    std::string out = cli("CREATE (:Gone)\nSHUTDOWN\nMATCH (n) RETURN n\n", &status, {"-p", std::to_string(port_), "--continue-on-error"});
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(has(out, "connection closed by the server: server shut down\n")) << out;
    EXPECT_EQ(server_.waitExit(), 1);
}

}  // namespace

