// Cypher as clients meet it: texts the grammar rejects answered by the
// Cypher runtime over protocol 1 and protocol 2, refused as writes on a
// slave, forwarded to it from the master, and replayed from the write log
// after a kill.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "result_text.h"
#include "server_harness.h"
#include "test_support.h"

namespace {

using namespace korvee2e;
using namespace std::chrono_literals;

// One installation and its (restartable) server.
struct Server {
    InstallDir dir;
    std::unique_ptr<ServerProcess> proc;
    int port = freePort();
    bool start(const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args = {"log-level", "3"};
        args.insert(args.end(), extra.begin(), extra.end());
        proc = std::make_unique<ServerProcess>();
        return proc->start(dir, port, args);
    }
    Reply request(const std::string &text) {
        Connection c;
        EXPECT_TRUE(c.connect(port));
        return c.request(text);
    }
};

// The rows of a successful result reply; a line naming the failure otherwise.
std::vector<std::string> rowsOf(const Reply &r) {
    if (r.kind != '*' || r.status() != 1) return {"(failed: " + std::string(1, r.kind ? r.kind : '0') + r.text + ")"};
    return rowsText(r);
}

// Polls `query` until its rows are `want` (at most ~20 s).
bool waitRows(Server &s, const std::string &query, const std::vector<std::string> &want) {
    for (int i = 0; i < 200; i++) {
        if (rowsOf(s.request(query)) == want) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(CypherE2E, ProtocolOneCarriesValueRowsAndTheCounters) {
    Server s;
    ASSERT_TRUE(s.start());
    Reply w = s.request("UNWIND [1, 2, 3] AS i CREATE (:N {i: i}) RETURN count(*) AS made");
    ASSERT_EQ(w.kind, '*') << w.text;
    ASSERT_EQ(w.header.size(), 10u);
    EXPECT_EQ(w.status(), 1);
    EXPECT_EQ(w.header[2], 1);  // rows
    EXPECT_EQ(w.header[3], 3);  // nodes created
    EXPECT_EQ(w.header[5], 6);  // properties set and labels added
    EXPECT_EQ(rowsOf(w), std::vector<std::string>{"3"});

    // A map and a mixed list travel as their literal text; scalars as values.
    Reply r = s.request("MATCH (n:N) WITH n ORDER BY n.i RETURN n.i * 10 AS x, {i: n.i} AS m, [n.i, 'a'] AS l LIMIT 2");
    std::vector<std::string> rows = rowsOf(r);
    ASSERT_EQ(rows.size(), 2u) << (rows.empty() ? "" : rows[0]);
    EXPECT_NE(rows[0].find("10"), std::string::npos) << rows[0];
    EXPECT_NE(rows[0].find("{i: 1}"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find("[2, 'a']"), std::string::npos) << rows[1];

    // A run-time error has its status and no payload.
    Reply e = s.request("RETURN 1 / 0 AS x");
    ASSERT_EQ(e.kind, '*');
    EXPECT_EQ(e.status(), 15);
    EXPECT_TRUE(e.body.empty());
    // A text both front ends reject keeps the grammar's status and cursor,
    // and so does one the grammar rejects and the Cypher check refuses.
    struct Refused {
        const char *text;
        int cursor;
    } refused[] = {{"MATCH (n RETURN n", 9}, {"MATCH (n) RETURN m AS x", 19}};
    for (const Refused &r : refused) {
        Reply bad = s.request(r.text);
        ASSERT_EQ(bad.header.size(), 10u) << r.text;
        EXPECT_EQ(bad.status(), 3) << r.text;
        EXPECT_EQ(bad.header[1], r.cursor) << r.text;
        EXPECT_TRUE(bad.body.empty()) << r.text;
    }
}

// A runaway Cypher statement ends at query-timeout or query-memory-limit
// with the executor's statuses; a client that asked meanwhile is served
// right after, and the heavy client's connection goes on.  Each runaway has
// a server of its own whose other limit is out of reach, so that a loaded
// machine cannot make the other limit stop it first.
TEST(CypherE2E, RunawayStatementsAreStoppedAndOtherClientsServed) {
    struct Runaway {
        const char *text;
        int status;  // 4: the time-out stops it, 2: the memory limit
    };
    const Runaway runaways[] = {
        {"UNWIND range(1, 20000) AS a UNWIND range(1, 20000) AS b RETURN count(*) AS c", 4},
        {"MATCH (a:N) WITH a MATCH (b:N), (c:N), (d:N), (e:N), (f:N) RETURN count(*) AS c", 4},
        {"UNWIND range(1, 3000) AS a UNWIND range(1, 3000) AS b RETURN collect([a, b]) AS l", 2},
    };
    for (const Runaway &r : runaways) {
        bool byTime = r.status == 4;
        Server s;
        ASSERT_TRUE(s.start({"query-timeout", byTime ? "1" : "600", "query-memory-limit",
                             std::to_string(byTime ? 1 << 30 : 4 << 20)}));
        Connection heavy, other;
        ASSERT_TRUE(heavy.connect(s.port));
        ASSERT_TRUE(other.connect(s.port));
        ASSERT_EQ(heavy.request("UNWIND range(1, 50) AS i CREATE (:N {i: i})").status(), 1);
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(heavy.sendAll(r.text));
        std::this_thread::sleep_for(100ms);
        // Asked while the runaway holds the loop, answered once it ends.
        Reply answer = other.request("MATCH (n:N) RETURN count(n) AS c");
        Reply stopped = heavy.readReply(60s);
        EXPECT_EQ(stopped.status(), r.status) << r.text;
        EXPECT_TRUE(stopped.body.empty()) << r.text;
        EXPECT_EQ(rowsOf(answer), std::vector<std::string>{"50"}) << r.text;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << r.text;
        EXPECT_EQ(rowsOf(heavy.request("RETURN 1 AS x")), std::vector<std::string>{"1"});
        EXPECT_TRUE(s.proc->running());
        if (!byTime) EXPECT_NE(s.dir.logText().find("grew past query-memory-limit (4194304 bytes)"), std::string::npos);
    }
}

TEST(CypherE2E, ProtocolTwoCarriesTypedValuesAndErrorKinds) {
    Server s;
    ASSERT_TRUE(s.start());
    int status = 0;
    std::string out = runCli({"-p", std::to_string(s.port), "--protocol", "2", "-e",
                              "UNWIND [1, 2] AS i RETURN i AS n, {k: i} AS m, [i, 2.5] AS l ORDER BY n"},
                             "", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("{k: 1}"), std::string::npos) << out;
    EXPECT_NE(out.find("[2, 2.5]"), std::string::npos) << out;
    // Errors carry their kind: one the check finds before the run, one of the run.
    out = runCli({"-p", std::to_string(s.port), "--protocol", "2", "-e", "RETURN 123 AND true AS x"}, "", &status);
    EXPECT_NE(out.find("SyntaxError"), std::string::npos) << out;
    out = runCli({"-p", std::to_string(s.port), "--protocol", "2", "-e", "MATCH (n) RETURN m AS x"}, "", &status);
    EXPECT_NE(out.find("variable `m` not defined"), std::string::npos) << out;
    out = runCli({"-p", std::to_string(s.port), "--protocol", "2", "-e", "UNWIND [true, 1] AS b RETURN b AND true AS x"}, "",
                 &status);
    EXPECT_NE(out.find("TypeError"), std::string::npos) << out;
}

TEST(CypherE2E, ASlaveRefusesCypherWritesAndReceivesTheMastersOnes) {
    Server master, slave;
    ASSERT_TRUE(master.start());
    ASSERT_TRUE(slave.start({"slave-of-host", "127.0.0.1", "slave-of-port", std::to_string(master.port)}));
    Reply refused = slave.request("UNWIND [1] AS i CREATE (:N {i: i})");
    EXPECT_EQ(refused.kind, '$');
    EXPECT_NE(refused.text.find("slave"), std::string::npos) << refused.text;
    // The slave keeps answering Cypher reads.
    EXPECT_EQ(rowsOf(slave.request("RETURN 1 AS one")), std::vector<std::string>{"1"});

    Reply w = master.request("UNWIND [1, 2] AS i MERGE (:N {i: i})");
    ASSERT_EQ(w.status(), 1) << w.text;
    EXPECT_TRUE(waitRows(slave, "MATCH (n:N) RETURN count(*) AS c", {"2"}));
}

TEST(CypherE2E, ACypherWriteSurvivesAKillThroughTheWriteLog) {
    Server s;
    ASSERT_TRUE(s.start({"appendonly", "yes"}));
    Reply w = s.request("UNWIND range(1, 5) AS i CREATE (:N {i: i}) WITH count(*) AS c RETURN c");
    ASSERT_EQ(w.status(), 1) << w.text;
    Reply set = s.request("MATCH (n:N) WHERE n.i > 3 SET n.big = true RETURN count(n) AS c");
    ASSERT_EQ(rowsOf(set), std::vector<std::string>{"2"});
    s.proc->signal(SIGKILL);
    s.proc->waitExit();
    ASSERT_TRUE(s.start({"appendonly", "yes"}));
    EXPECT_EQ(rowsOf(s.request("MATCH (n:N) RETURN count(*) AS nodes, sum(n.i) AS total")),
              std::vector<std::string>{"5|15"});
    EXPECT_EQ(rowsOf(s.request("MATCH (n:N {big: true}) RETURN count(*) AS c")), std::vector<std::string>{"2"});
}

// Temporal values stored by the Cypher runtime: a slave receives them, a
// save writes them in a 2.2.0 file that loads back after a restart, and a
// protocol-1 read through the original grammar shows their text.
TEST(CypherE2E, TemporalValuesReachTheSlaveAndSurviveASaveAndARestart) {
    Server master, slave;
    ASSERT_TRUE(master.start());
    ASSERT_TRUE(slave.start({"slave-of-host", "127.0.0.1", "slave-of-port", std::to_string(master.port)}));
    Reply w = master.request(
        "CREATE (:E {at: datetime('2024-03-31T02:30[Europe/Berlin]'), took: duration('PT1.5S'), "
        "days: [date('2024-01-31'), date('2024-02-29')]})");
    ASSERT_EQ(w.status(), 1) << w.text;
    const std::vector<std::string> want = {"\"2024-03-31T03:30+02:00[Europe/Berlin]\"|\"PT1.5S\"|\"2024-02-29\""};
    const std::string read = "MATCH (e:E) RETURN toString(e.at) AS at, toString(e.took) AS took, toString(e.days[1]) AS d";
    EXPECT_TRUE(waitRows(slave, read, want));

    ASSERT_TRUE(master.request("SAVEDB").ok());
    EXPECT_EQ(korvetest::readFile(master.dir.dbFile()).substr(0, 12), "KORVEDB2.2.0");
    master.proc->signal(SIGTERM);
    master.proc->waitExit();
    ASSERT_TRUE(master.start());
    EXPECT_EQ(rowsOf(master.request(read)), want);
    EXPECT_EQ(rowsOf(master.request("MATCH (e:E) RETURN e.took")), std::vector<std::string>{"\"PT1.5S\""});
}

}  // namespace
