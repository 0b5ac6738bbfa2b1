// WebSocket access end to end: a real WebSocket client library and raw
// frames against a running server (tests/e2e/ws/ws_client.py), and the
// browser console (web/console.html) in headless Chromium, whose table is
// read back from the page.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server_harness.h"

namespace {

using namespace std::chrono_literals;
using korvee2e::InstallDir;
using korvee2e::runProgram;
using korvee2e::sourceDir;
using korvee2e::ServerProcess;

// Where test artifacts are kept: <build>/artifacts.  Tests run in
// <build>/testrun/korve/bin unless KORVE_BINARY_DIR names the build.
std::string artifactDir() {
    if (const char *dir = std::getenv("KORVE_BINARY_DIR")) return std::string(dir) + "/artifacts";
    return std::filesystem::weakly_canonical(std::filesystem::current_path() / "../../../artifacts").string();
}

// Time allowed to one run of a client script or of the browser.
constexpr auto SCRIPT_LIMIT = 120s;

// A Python 3 that has the websockets package: KORVE_PYTHON, else Debian's
// interpreter, else the first python3 on PATH.
std::string pythonWithWebsockets() {
    std::vector<std::string> candidates;
    if (const char *py = std::getenv("KORVE_PYTHON")) candidates.push_back(py);
    candidates.insert(candidates.end(), {"/usr/bin/python3", "python3"});
    for (const std::string &py : candidates) {
        int status = 0;
        runProgram({py, "-c", "import websockets"}, "", &status, 30s);
        if (status == 0) return py;
    }
    return "";
}

class WebSocketE2E : public ::testing::Test {
protected:
    InstallDir dir;
    ServerProcess server;
    std::string python;

    void SetUp() override {
        python = pythonWithWebsockets();
        ASSERT_FALSE(python.empty()) << "no python3 with the websockets package (scripts/setup.sh installs it)";
        ASSERT_TRUE(server.start(dir, korvee2e::freePort())) << server.output();
    }
    void expectServerAlive() {
        EXPECT_TRUE(server.running()) << "server ended:\n" << server.output();
        korvee2e::Connection plain;
        ASSERT_TRUE(plain.connect(server.port()));
        EXPECT_EQ(plain.request("MATCH (n) RETURN n").kind, '*') << "plain clients no longer served";
    }
};

// Each scenario of the client script against a fresh server, which must
// still serve plain clients afterwards.
class WebSocketClientScenario : public WebSocketE2E, public ::testing::WithParamInterface<const char *> {};

TEST_P(WebSocketClientScenario, Passes) {
    int status = 0;
    std::string output = runProgram(
        {python, sourceDir() + "/tests/e2e/ws/ws_client.py", std::to_string(server.port()), GetParam()}, "", &status,
        SCRIPT_LIMIT);
    EXPECT_EQ(status, 0) << output << "\nserver output:\n" << server.output();
    EXPECT_NE(output.find("1 passed, 0 failed"), std::string::npos) << output;
    expectServerAlive();
}

std::string scenarioName(const ::testing::TestParamInfo<const char *> &info) { return info.param; }

INSTANTIATE_TEST_SUITE_P(Library, WebSocketClientScenario,
                         ::testing::Values("replies", "fragmented", "ping", "close"), scenarioName);
INSTANTIATE_TEST_SUITE_P(RawFrames, WebSocketClientScenario,
                         ::testing::Values("coalesced", "split", "unmasked", "oversized_header", "oversized_key",
                                           "oversized_frame"),
                         scenarioName);

// Path of an artifact file in the build folder, removed if an earlier run left it.
std::string freshArtifact(const std::string &name) {
    std::filesystem::create_directories(artifactDir());
    std::string path = artifactDir() + "/" + name;
    std::filesystem::remove(path);
    return path;
}

void expectPng(const std::string &path) {
    std::ifstream png(path, std::ios::binary);
    char magic[8] = {};
    png.read(magic, sizeof(magic));
    EXPECT_EQ(std::string(magic, 8), "\x89PNG\r\n\x1a\n") << "no screenshot at " << path;
}

// The lines the browser driver printed, split at tabs.
std::vector<std::vector<std::string>> pageLines(const std::string &output) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream fs(line);
        std::string f;
        while (std::getline(fs, f, '\t')) fields.push_back(f);
        if (!fields.empty()) lines.push_back(fields);
    }
    return lines;
}

// The STATUS and ROW lines that follow the ENTRY line of a query.
// The lines after a query's ENTRY, up to the next one.
std::vector<std::vector<std::string>> entryLines(const std::vector<std::vector<std::string>> &lines,
                                                 const std::string &query) {
    std::vector<std::vector<std::string>> out;
    std::string entry = query;
    std::replace(entry.begin(), entry.end(), '\n', ' ');
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i][0] == "ENTRY" && lines[i].size() > 1 && lines[i][1] == entry)
            for (size_t k = i + 1; k < lines.size() && lines[k][0] != "ENTRY"; k++) out.push_back(lines[k]);
    return out;
}

// Whether the lines of an entry show PROFILE's rows and its figures.
bool profileShown(const std::vector<std::vector<std::string>> &entry) {
    bool row = false, figures = false;
    for (const auto &l : entry) {
        row = row || (l[0] == "ROW" && l.size() > 1 && l.back() == "\"Ann!\"");
        figures = figures || (l[0] == "TEXT" && l.size() > 2 &&
                              std::regex_search(l[2], std::regex(R"(Project a\.name \+ '!' AS x +rows=1 +time=\d+\.\d{3} ms .*NodeByLabelScan \(a:Person\) +rows=2)")));
    }
    return row && figures;
}

struct Shown {
    std::vector<std::string> status;
    std::vector<std::vector<std::string>> rows;
    bool found = false;
};

Shown shownFor(const std::vector<std::vector<std::string>> &lines, const std::string &query) {
    Shown shown;
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i][0] != "ENTRY" || lines[i].size() < 2 || lines[i][1] != query) continue;
        shown.found = true;
        for (size_t k = i + 1; k < lines.size() && lines[k][0] != "ENTRY"; k++) {
            if (lines[k][0] == "STATUS") shown.status.assign(lines[k].begin() + 1, lines[k].end());
            if (lines[k][0] == "ROW") shown.rows.emplace_back(lines[k].begin() + 1, lines[k].end());
        }
        break;
    }
    return shown;
}

bool hasField(const std::vector<std::string> &status, const std::string &field) {
    return std::find(status.begin(), status.end(), field) != status.end();
}

TEST_F(WebSocketE2E, BrowserConsoleShowsStatusAndRows) {
    const std::string create =
        "CREATE (a:Person {name: 'Ann', age: 30})-[:KNOWS {since: 2020}]->(b:Person {name: 'Bob'})";
    const std::string match = "MATCH (a:Person)-[r:KNOWS]->(b:Person) RETURN a, r, b";
    const std::string names = "MATCH (n:Person) RETURN n.name ORDER BY n.name";
    const std::string broken = "MATCH (n:Person RETURN n";
    // Paths, every property type, and a missing value, each row matched cell by cell.
    const std::string steps = "CREATE (x:Step {n: 1})-[:NEXT]->(y:Step {n: 2})-[:NEXT]->(z:Step {n: 3})";
    const std::string typed =
        "CREATE (t:Typed {f: 2.5, b: true, arr: [1, 2], s: ['x', 'y'], big: 9007199254740993, "
        "bigs: [2147483648, 9223372036854775807]})";
    // PROFILE's figures follow its result as an information reply.
    const std::string profiled = "PROFILE MATCH (a:Person)-[:KNOWS]->(b) RETURN a.name + '!' AS x";
    struct Expected {
        std::string query;
        std::vector<std::vector<std::string>> rows;  // one pattern per cell
    };
    const std::string step = R"(\(#\d+:Step \{n: )";
    const std::string next = R"(\}\)-\[#\d+:NEXT \d+→\d+\]->)";
    const Expected tables[] = {
        {"MATCH (x:Step {n: 1})-[r:NEXT*1..2]->(y) RETURN r, y.n ORDER BY y.n",
         {{step + "1" + next + step + R"(2\}\))", "2"},
          {step + "1" + next + step + "2" + next + step + R"(3\}\))", "3"}}},
        // Integers beyond 2^53 are shown exactly, not rounded.
        {"MATCH (t:Typed) RETURN t, t.f, t.missing, t.b, t.s, t.big",
         {{R"(\(#\d+:Typed \{f: 2\.500000, b: TRUE, arr: \[1, 2\], s: \["x", "y"\], big: 9007199254740993, )"
           R"(bigs: \[2147483648, 9223372036854775807\]\}\))",
           R"(2\.500000)", R"(\(nil\))", "TRUE", R"(\["x", "y"\])", "9007199254740993"}}},
    };

    std::string screenshot = freshArtifact("websocket_console.png");

    std::vector<std::string> args = {python, sourceDir() + "/tests/e2e/ws/browser.py", "--page",
                                     sourceDir() + "/web/console.html", "--server",
                                     "ws://127.0.0.1:" + std::to_string(server.port()), "--screenshot", screenshot,
                                     "--protocol", "1", "--graph"};
    for (const std::string &q : {create, match, names, broken, steps, typed, profiled})
        args.insert(args.end(), {"--run", q});
    for (const Expected &e : tables) args.insert(args.end(), {"--run", e.query});
    int status = 0;
    std::string output = runProgram(args, "", &status, SCRIPT_LIMIT);
    ASSERT_EQ(status, 0) << output << "\nserver output:\n" << server.output();
    auto lines = pageLines(output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], (std::vector<std::string>{"STATE", "done"}));
    EXPECT_EQ(output.find("ERROR\t"), std::string::npos) << output;

    Shown created = shownFor(lines, create);
    ASSERT_TRUE(created.found) << output;
    EXPECT_TRUE(hasField(created.status, "status=OK")) << output;
    EXPECT_TRUE(hasField(created.status, "add nodes=2")) << output;
    EXPECT_TRUE(hasField(created.status, "add links=1")) << output;
    EXPECT_EQ(created.status.size(), 9u) << "status, cursor and the seven counters";
    EXPECT_TRUE(created.rows.empty());

    Shown matched = shownFor(lines, match);
    ASSERT_TRUE(matched.found) << output;
    EXPECT_TRUE(hasField(matched.status, "status=OK")) << output;
    ASSERT_EQ(matched.rows.size(), 1u) << output;
    ASSERT_EQ(matched.rows[0].size(), 3u) << output;
    const std::regex ann(R"(\(#(\d+):Person \{name: "Ann", age: 30\}\))");
    const std::regex knows(R"(\[#\d+:KNOWS (\d+)→(\d+) \{since: 2020\}\])");
    const std::regex bob(R"(\(#(\d+):Person \{name: "Bob"\}\))");
    std::smatch a, r, b;
    EXPECT_TRUE(std::regex_match(matched.rows[0][0], a, ann)) << matched.rows[0][0];
    EXPECT_TRUE(std::regex_match(matched.rows[0][1], r, knows)) << matched.rows[0][1];
    EXPECT_TRUE(std::regex_match(matched.rows[0][2], b, bob)) << matched.rows[0][2];
    if (!a.empty() && !r.empty() && !b.empty()) {
        EXPECT_EQ(r[1], a[1]) << "link does not start at Ann";
        EXPECT_EQ(r[2], b[1]) << "link does not end at Bob";
    }

    EXPECT_TRUE(profileShown(entryLines(lines, profiled))) << output;
    Shown named = shownFor(lines, names);
    ASSERT_TRUE(named.found) << output;
    EXPECT_EQ(named.rows, (std::vector<std::vector<std::string>>{{"\"Ann\""}, {"\"Bob\""}})) << output;

    Shown failed = shownFor(lines, broken);
    ASSERT_TRUE(failed.found) << output;
    EXPECT_TRUE(hasField(failed.status, "status=SYNTAX_ERR")) << output;

    for (const Expected &e : tables) {
        SCOPED_TRACE(e.query);
        Shown shown = shownFor(lines, e.query);
        ASSERT_TRUE(shown.found) << output;
        EXPECT_TRUE(hasField(shown.status, "status=OK")) << output;
        ASSERT_EQ(shown.rows.size(), e.rows.size()) << output;
        for (size_t i = 0; i < e.rows.size(); i++) {
            ASSERT_EQ(shown.rows[i].size(), e.rows[i].size()) << "row " << i + 1 << "\n" << output;
            for (size_t k = 0; k < e.rows[i].size(); k++)
                EXPECT_TRUE(std::regex_match(shown.rows[i][k], std::regex(e.rows[i][k])))
                    << "row " << i + 1 << " cell " << k + 1 << ": " << shown.rows[i][k];
        }
    }

    // The graph view draws the result's nodes and links: the path query
    // reaches three steps over two links.
    auto graphAfter = [&](const std::string &query) {
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i][0] == "ENTRY" && lines[i].size() > 1 && lines[i][1] == query)
                for (size_t k = i + 1; k < lines.size() && lines[k][0] != "ENTRY"; k++)
                    if (lines[k][0] == "GRAPH") return lines[k];
        return std::vector<std::string>{};
    };
    EXPECT_EQ(graphAfter(match), (std::vector<std::string>{"GRAPH", "nodes=2", "edges=1"})) << output;
    EXPECT_EQ(graphAfter(tables[0].query), (std::vector<std::string>{"GRAPH", "nodes=3", "edges=2"})) << output;
    EXPECT_TRUE(graphAfter(names).empty()) << "no graph for a result of strings\n" << output;

    // The screenshot is kept in the build folder as an artifact of the run.
    expectPng(screenshot);

    // What the browser created is in the server for plain clients too.
    korvee2e::Connection plain;
    ASSERT_TRUE(plain.connect(server.port()));
    korvee2e::Reply reply = plain.request("MATCH (n:Person) RETURN n");
    EXPECT_EQ(reply.status(), 1);
    EXPECT_NE(reply.body.find("Bob"), std::string::npos);
}

// The console's default, protocol 2: column names, counters with the time
// and the database, values of every kind, errors with a caret.
TEST_F(WebSocketE2E, BrowserConsoleSpeaksProtocolTwo) {
    const std::string create = "CREATE (a:Person {name: 'Ann', age: 30, w: [1.5, 2], big: 9223372036854775807})"
                               "-[:KNOWS {since: 2020}]->(b:Person {name: 'Bob'})";
    const std::string match = "MATCH (a:Person)-[r:KNOWS]->(b) RETURN a.name, r, b, a.w, a.big";
    const std::string path = "MATCH (a:Person)-[p*1..2]->(b) RETURN p";
    const std::string broken = "MATCH (n:Person)\nWHERE n.age >\nRETURN n";
    const std::string use = "USE nowhere";
    const std::string shown = "SHOW DATABASES";
    const std::string profiled = "PROFILE MATCH (a:Person)-[:KNOWS]->(b) RETURN a.name + '!' AS x";

    std::string screenshot = freshArtifact("websocket_console_v2.png");
    std::vector<std::string> args = {python, sourceDir() + "/tests/e2e/ws/browser.py", "--page",
                                     sourceDir() + "/web/console.html", "--server",
                                     "ws://127.0.0.1:" + std::to_string(server.port()), "--screenshot", screenshot};
    for (const std::string &q : {create, match, path, broken, use, shown, profiled})
        args.insert(args.end(), {"--run", q});
    int status = 0;
    std::string output = runProgram(args, "", &status, SCRIPT_LIMIT);
    ASSERT_EQ(status, 0) << output << "\nserver output:\n" << server.output();
    auto lines = pageLines(output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], (std::vector<std::string>{"STATE", "done"}));

    auto after = [&](const std::string &query) { return entryLines(lines, query); };
    auto created = after(create);
    ASSERT_FALSE(created.empty()) << output;
    EXPECT_EQ(created[0][0], "STATUS") << output;
    EXPECT_TRUE(hasField(created[0], "add nodes=2")) << output;
    EXPECT_TRUE(hasField(created[0], "database=default")) << output;
    EXPECT_TRUE(std::any_of(created[0].begin(), created[0].end(), [](const std::string &f) {
        return std::regex_match(f, std::regex(R"(time=\d+\.\d{3} ms)"));
    })) << output;

    auto matched = after(match);
    ASSERT_EQ(matched.size(), 3u) << output;
    EXPECT_EQ(matched[1], (std::vector<std::string>{"COLUMNS", "a.name", "r", "b", "a.w", "a.big"}));
    ASSERT_EQ(matched[2].size(), 6u) << output;
    EXPECT_EQ(matched[2][1], "\"Ann\"");
    EXPECT_TRUE(std::regex_match(matched[2][2], std::regex(R"(\[#\d+:KNOWS \d+→\d+ \{since: 2020\}\])"))) << matched[2][2];
    EXPECT_TRUE(std::regex_match(matched[2][3], std::regex(R"(\(#\d+:Person \{name: "Bob"\}\))"))) << matched[2][3];
    EXPECT_EQ(matched[2][4], "[1.5, 2]");
    EXPECT_EQ(matched[2][5], "9223372036854775807");  // a 64-bit integer, not rounded

    auto paths = after(path);
    ASSERT_EQ(paths.size(), 3u) << output;
    EXPECT_TRUE(std::regex_match(paths[2][1], std::regex(R"(\(#\d+:Person \{name: "Ann", .*\}\)-\[#\d+:KNOWS \d+→\d+ \{since: 2020\}\]->\(#\d+:Person \{name: "Bob"\}\))")))
        << paths[2][1];

    auto failed = after(broken);
    ASSERT_EQ(failed.size(), 3u) << output;
    EXPECT_EQ(failed[0][0], "TEXT");
    EXPECT_EQ(failed[0][2].rfind("SyntaxError: syntax error, unexpected RETURN", 0), 0u) << output;
    EXPECT_EQ(failed[1], (std::vector<std::string>{"LINE", "RETURN n"}));
    EXPECT_EQ(failed[2], (std::vector<std::string>{"LINE", "^"}));

    auto refused = after(use);
    ASSERT_FALSE(refused.empty()) << output;
    EXPECT_EQ(refused[0], (std::vector<std::string>{"TEXT", "error", "DatabaseError: no database found"}));

    auto listed = after(shown);
    ASSERT_GE(listed.size(), 2u) << output;
    EXPECT_EQ(listed[1][0], "TEXT");
    EXPECT_EQ(listed[1][2], "default");

    EXPECT_TRUE(profileShown(after(profiled))) << output;

    expectPng(screenshot);
}

// Runs the browser driver on the console page from disk against `server`,
// with the given runs and further arguments; the output is split into lines.
struct BrowserRun {
    int status = 0;
    std::string output;
    std::vector<std::vector<std::string>> lines;

    // The lines of one kind, in order.
    std::vector<std::vector<std::string>> all(const std::string &kind) const {
        std::vector<std::vector<std::string>> out;
        for (const auto &l : lines)
            if (l[0] == kind) out.push_back(l);
        return out;
    }
    // The lines from the ENTRY of a query up to the next ENTRY.
    std::vector<std::vector<std::string>> after(const std::string &query) const {
        std::vector<std::vector<std::string>> out;
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i][0] == "ENTRY" && lines[i].size() > 1 && lines[i][1] == query)
                for (size_t k = i + 1; k < lines.size() && lines[k][0] != "ENTRY"; k++) out.push_back(lines[k]);
        return out;
    }
};

BrowserRun runBrowser(const std::string &python, int port, const std::vector<std::string> &runs,
                      const std::vector<std::string> &extra, const std::vector<std::string> &prefix = {}) {
    std::vector<std::string> args = prefix;
    args.insert(args.end(), {python, sourceDir() + "/tests/e2e/ws/browser.py", "--page",
                             sourceDir() + "/web/console.html", "--server", "ws://127.0.0.1:" + std::to_string(port)});
    for (const std::string &q : runs) args.insert(args.end(), {"--run", q});
    args.insert(args.end(), extra.begin(), extra.end());
    BrowserRun run;
    run.output = runProgram(args, "", &run.status, SCRIPT_LIMIT);
    run.lines = pageLines(run.output);
    return run;
}

// Protocol 2 graph view: labels coloured, captions from a chosen property, a
// double click adds the node's neighbours; the export links hold the result.
TEST_F(WebSocketE2E, BrowserConsoleDrawsGraphAndExports) {
    const std::string create = "CREATE (a:Person {name: 'Ann', age: 30})-[:KNOWS {since: 2020, n: 9007199254740993}]->"
                               "(b:Person {name: 'Lee, \"Jr\"'}), (a)-[:WORKS_AT]->(c:Company {name: 'Acme'})";
    // A second Ann elsewhere: expanding the first must not pull in her neighbours.
    const std::string other = "CREATE (:Person {name: 'Ann', age: 30})-[:KNOWS]->(:Person {name: 'Zed'})";
    const std::string knows = "MATCH (a:Person)-[r:KNOWS {since: 2020}]->(b) RETURN a, r, b";
    const std::string table = "MATCH (p:Person) RETURN p.name, p.age ORDER BY p.name";
    std::string shot = freshArtifact("websocket_console_graph.png");
    BrowserRun run = runBrowser(python, server.port(), {create, other, knows, table},
                                {"--graph", "--exports", "--step", "expand:Ann", "--step", "shot:" + shot, "--step",
                                 "caption:age"});
    ASSERT_EQ(run.status, 0) << run.output << "\nserver output:\n" << server.output();

    auto expanded = run.all("EXPANDED");
    ASSERT_EQ(expanded.size(), 1u) << run.output;
    EXPECT_EQ(expanded[0], (std::vector<std::string>{"EXPANDED", expanded[0][1], "nodes=3", "edges=2"})) << run.output;
    EXPECT_NE(expanded[0][1].find(": 1 new node, 1 new relationship"), std::string::npos) << run.output;

    auto shown = run.after(knows);
    auto graph = std::find_if(shown.begin(), shown.end(), [](const auto &l) { return l[0] == "GRAPH"; });
    ASSERT_NE(graph, shown.end()) << run.output;
    EXPECT_EQ(*graph, (std::vector<std::string>{"GRAPH", "nodes=3", "edges=2"})) << run.output;
    // Captions from the age: nodes without one show their label.
    EXPECT_EQ(graph[1], (std::vector<std::string>{"CAPTIONS", "30", "Company", "Person"})) << run.output;
    ASSERT_EQ(graph[2].size(), 3u) << run.output;
    const std::regex colour(R"((Company|Person)=rgb\(\d+,\d+,\d+\))");
    EXPECT_TRUE(std::regex_match(graph[2][1], colour) && std::regex_match(graph[2][2], colour)) << run.output;
    EXPECT_NE(graph[2][1].substr(graph[2][1].find('=')), graph[2][2].substr(graph[2][2].find('=')))
        << "labels share a colour\n" << run.output;

    // Exports: CSV with RFC 4180 quoting and empty missing values, JSON with
    // the columns and the rows.
    auto exported = [&](const std::string &query, const std::string &format) {
        auto ls = run.after(query);
        std::string text;
        bool in = false;
        for (const auto &l : ls) {
            if (l[0] == "EXPORT") in = l.size() > 1 && l[1] == format;
            else if (in && l[0] == "XLINE") text += (l.size() > 1 ? l[1] : "") + "\n";
        }
        return text;
    };
    EXPECT_EQ(exported(table, "csv"), "p.name,p.age\nAnn,30\nAnn,30\n\"Lee, \"\"Jr\"\"\",\nZed,\n") << run.output;
    std::string json = std::regex_replace(exported(knows, "json"), std::regex(R"(\s+)"), " ");
    EXPECT_NE(json.find("\"columns\": [ \"a\", \"r\", \"b\" ]"), std::string::npos) << json;
    // An integer beyond 2^53 is exported as its exact number.
    EXPECT_TRUE(std::regex_search(json, std::regex(R"(\{ "id": \d+, "type": "KNOWS", "start": \d+, "end": \d+, "properties": \{ "since": 2020, "n": 9007199254740993 \} \})")))
        << json;
    EXPECT_TRUE(std::regex_search(json, std::regex(R"(\{ "id": \d+, "labels": \[ "Person" \], "properties": \{ "name": "Ann", "age": 30 \} \})")))
        << json;
    auto links = run.all("EXPORT");
    ASSERT_FALSE(links.empty());
    EXPECT_TRUE(std::regex_match(links[0][2], std::regex(R"(korvedb-result-\d+\.(csv|json))"))) << links[0][2];
    expectPng(shot);
}

// History: typed queries come back with the up arrow after a reload (the
// scripted ones are not kept); the database selector follows USE; and the
// browser writes nothing into the home folder it is given.
TEST_F(WebSocketE2E, BrowserConsoleKeepsHistoryAndSelectsDatabases) {
    std::string home = dir.root() + "/home";
    std::filesystem::create_directories(home);
    const std::string first = "CREATE DATABASE sales";
    const std::string second = "MATCH (h:H) RETURN h.n";
    BrowserRun run = runBrowser(python, server.port(), {"CREATE (:H {n: 1})"},
                                {"--step", "type:" + first, "--step", "select:sales", "--step", "type:" + second,
                                 "--step", "reload", "--step", "recall:3"},
                                {"env", "HOME=" + home});
    ASSERT_EQ(run.status, 0) << run.output;
    // The USE the selector ran is no typed query; the third press stays on
    // the oldest one.
    EXPECT_EQ(run.all("RECALL"), (std::vector<std::vector<std::string>>{
                                     {"RECALL", second}, {"RECALL", first}, {"RECALL", first}}))
        << run.output;
    // Selecting sales ran USE, so the query typed after it ran there: no rows.
    auto databases = run.all("DATABASES");
    ASSERT_EQ(databases.size(), 1u) << run.output;
    EXPECT_EQ(databases[0], (std::vector<std::string>{"DATABASES", "default", "default", "sales"}))
        << "a reloaded page starts on the first database\n" << run.output;
    EXPECT_TRUE(std::filesystem::is_empty(home)) << "the browser wrote into the home folder";

    korvee2e::Connection plain;
    ASSERT_TRUE(plain.connect(server.port()));
    EXPECT_TRUE(plain.request("USE sales").ok());
    EXPECT_EQ(plain.request("MATCH (h:H) RETURN h").header.at(2), 0) << "the node went to the wrong database";
}

// The page notices that the server went away, shows its banner, connects
// again with back-off once the server is back, and returns to its database.
TEST_F(WebSocketE2E, BrowserConsoleReconnectsAfterRestart) {
    std::string signal = dir.root() + "/restart-now";
    const std::string count = "MATCH (r:R) RETURN r.n";
    BrowserRun run;
    std::thread browser([&] {
        run = runBrowser(python, server.port(), {"CREATE DATABASE other", "USE other", "CREATE (:R {n: 7})"},
                         {"--step", "restart:" + signal, "--step", "type:" + count});
    });
    auto deadline = std::chrono::steady_clock::now() + SCRIPT_LIMIT;
    while (!std::filesystem::exists(signal) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    bool signalled = std::filesystem::exists(signal);
    ServerProcess again;
    if (signalled) {
        server.signal(SIGTERM);
        server.waitExit();
        std::this_thread::sleep_for(1s);  // the page tries at least once while the server is away
        EXPECT_TRUE(again.start(dir, server.port())) << again.output();
    }
    browser.join();
    ASSERT_TRUE(signalled) << run.output;
    EXPECT_EQ(run.status, 0) << run.output << "\nserver output:\n" << again.output();
    auto banner = run.all("BANNER");
    ASSERT_EQ(banner.size(), 1u) << run.output;
    EXPECT_TRUE(std::regex_match(banner[0][1], std::regex(R"(Connection lost \(code \d+\)\. Reconnecting in [\d.]+ s \(attempt \d+\)\.)")))
        << banner[0][1];
    auto reconnected = run.all("RECONNECTED");
    ASSERT_EQ(reconnected.size(), 1u) << run.output;
    EXPECT_NE(reconnected[0][1].find("database other"), std::string::npos) << run.output;
    auto rows = run.after(count);
    EXPECT_NE(std::find(rows.begin(), rows.end(), std::vector<std::string>{"ROW", "7"}), rows.end())
        << "the query after the reconnect did not run on the database the page was on\n" << run.output;
}

// The page served by the server at its own address connects back to it
// without being told where, passes the origin check, and the browser run
// leaves nothing in the home folder it was given.
TEST_F(WebSocketE2E, ServedConsoleConnectsBackToItsOwnServer) {
    std::string screenshot = freshArtifact("served_console.png");
    std::string home = dir.root() + "/home";
    std::filesystem::create_directories(home);

    const std::string create = "CREATE (:Served {name: 'page'})";
    const std::string match = "MATCH (s:Served) RETURN s.name";
    int status = 0;
    std::string output = runProgram({"env", "HOME=" + home, python, sourceDir() + "/tests/e2e/ws/browser.py", "--url",
                                     "http://127.0.0.1:" + std::to_string(server.port()) + "/", "--screenshot",
                                     screenshot, "--run", create, "--run", match},
                                    "", &status, SCRIPT_LIMIT);
    ASSERT_EQ(status, 0) << output << "\nserver output:\n" << server.output();
    auto lines = pageLines(output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], (std::vector<std::string>{"STATE", "done"}));
    EXPECT_EQ(output.find("ERROR\t"), std::string::npos) << output;
    Shown matched = shownFor(lines, match);
    ASSERT_TRUE(matched.found) << output;
    EXPECT_EQ(matched.rows, (std::vector<std::vector<std::string>>{{"\"page\""}})) << output;
    EXPECT_EQ(dir.logText().find("refused"), std::string::npos) << "the page's own origin was refused";
    // It was this server the page reached, not one on the default port.
    korvee2e::Connection plain;
    ASSERT_TRUE(plain.connect(server.port()));
    EXPECT_NE(plain.request("MATCH (s:Served) RETURN s").body.find("page"), std::string::npos);

    EXPECT_TRUE(std::filesystem::is_empty(home)) << "the browser left files in HOME";
    expectPng(screenshot);
}


}  // namespace
