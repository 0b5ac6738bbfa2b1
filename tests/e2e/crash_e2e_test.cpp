// korvedb-server killed without warning and driven to its resource limits:
// what it acknowledged is on disk after a restart, and it keeps serving.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server_harness.h"
#include "test_support.h"

namespace {

using namespace korvee2e;
using namespace std::chrono_literals;

// A reply in one short line: the text of OK, information and error
// replies; status, record count and added nodes of a result.
std::string summary(const Reply &r) {
    switch (r.kind) {
    case '@': return "OK";
    case '#': return r.text;
    case '$': return "error: " + r.text;
    case '*':
        return "status " + std::to_string(r.status()) + " rc " + std::to_string(r.header.at(2)) + " anc " +
               std::to_string(r.header.at(3));
    default: return "(no reply)";
    }
}

// A complete graph of n nodes: the number of its simple paths grows as n!,
// so that a path search over it runs into any time-out.
std::string completeGraph(int n) {
    std::string q = "CREATE ";
    for (int i = 0; i < n; i++) q += (i ? ", (n" : "(n") + std::to_string(i) + ":K)";
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) q += ", (n" + std::to_string(i) + ")-[:R]->(n" + std::to_string(j) + ")";
    return q;
}

class CrashE2E : public ::testing::Test {
protected:
    void start(const std::vector<std::string> &args = {}) {
        port_ = freePort();
        ASSERT_TRUE(server_.start(dir_, port_, args)) << server_.output();
    }
    Connection connect() {
        Connection c;
        EXPECT_TRUE(c.connect(port_));
        return c;
    }

    InstallDir dir_;
    ServerProcess server_;
    int port_ = 0;
};

TEST_F(CrashE2E, EveryAcknowledgedChangeSurvivesKillNine) {
    struct Case {
        const char *name;
        std::vector<std::string> before;  // run and answered before the change
        std::string change;
        std::string changeReply;
        std::string check;  // after the restart
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"create database", {}, "CREATE DATABASE two", "OK", "SHOW DATABASES", "default\r\ntwo\r\n"},
        {"drop database", {"CREATE DATABASE two"}, "DROP DATABASE two", "OK", "SHOW DATABASES", "default\r\n"},
        {"alter database", {}, "ALTER DATABASE default REMARKS 'kept'", "OK", "SHOW REMARKS default", "kept"},
        {"write followed by a read clause", {}, "CREATE (a:Q) MATCH (b:Q) RETURN b", "status 1 rc 1 anc 1",
         "MATCH (n:Q) RETURN n", "status 1 rc 1 anc 0"},
        {"write cut short by the time-out", {completeGraph(11)}, "CREATE (:T) MATCH (a:K)-[*]-(b:K) RETURN b",
         "status 4 rc 0 anc 1", "MATCH (n:T) RETURN n", "status 1 rc 1 anc 0"},
        {"ordinary write", {}, "CREATE (:W)", "status 1 rc 0 anc 1", "MATCH (n:W) RETURN n", "status 1 rc 1 anc 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallDir dir;
        ServerProcess server;
        int port = freePort();
        const std::vector<std::string> args = {"query-timeout", "0"};
        ASSERT_TRUE(server.start(dir, port, args)) << server.output();
        {
            Connection conn;
            ASSERT_TRUE(conn.connect(port));
            for (const std::string &q : c.before) ASSERT_NE(conn.request(q).kind, 0) << q;
            EXPECT_EQ(summary(conn.request(c.change, 120s)), c.changeReply);
        }
        server.signal(SIGKILL);
        ASSERT_EQ(server.waitExit(), 128 + SIGKILL);
        ServerProcess again;
        ASSERT_TRUE(again.start(dir, port, args)) << again.output();
        Connection conn;
        ASSERT_TRUE(conn.connect(port));
        EXPECT_EQ(summary(conn.request(c.check)), c.expected);
    }
}

TEST_F(CrashE2E, FailedAdministrationLeavesTheFileAlone) {
    start({"appendonly", "no"});  // each change saves the database file
    {
        Connection c = connect();
        ASSERT_TRUE(c.request("CREATE DATABASE two").ok());
    }
    const std::string saved = dir_.dbFile();
    auto stamp = std::filesystem::last_write_time(saved);
    {
        Connection c = connect();
        EXPECT_EQ(summary(c.request("DROP DATABASE nothere")), "error: no database found");
        EXPECT_EQ(summary(c.request("ALTER DATABASE nothere REMARKS 'x'")), "error: no database found");
        EXPECT_EQ(summary(c.request("SHOW DATABASES")), "default\r\ntwo\r\n");
    }
    EXPECT_EQ(std::filesystem::last_write_time(saved), stamp);
}

// The allocator's count from the server's last "bytes in use" log line
// after `from` in the log; -1 when there is none yet.
long long lastLoggedBytes(const std::string &log, size_t from) {
    const std::string mark = " bytes in use";
    size_t at = log.rfind(mark);
    if (at == std::string::npos || at < from) return -1;
    size_t begin = log.rfind(' ', at - 1);
    return std::stoll(log.substr(begin + 1, at - begin - 1));
}

TEST_F(CrashE2E, QueryPastTheMemoryLimitFailsAndOthersCarryOn) {
    constexpr long long limit = 64LL << 20;
    start({"query-memory-limit", std::to_string(limit)});
    Connection other = connect();
    Connection heavy = connect();
    std::string nodes = "CREATE (:N {k: 0})";
    for (int i = 1; i < 300; i++) nodes += ", (:N {k: " + std::to_string(i) + "})";
    ASSERT_EQ(heavy.request(nodes).status(), 1);

    // 27 million records would take gigabytes.
    for (int attempt = 0; attempt < 2; attempt++) {
        Reply r = heavy.request("MATCH (a:N), (b:N), (c:N) RETURN a.k, b.k, c.k", 120s);
        EXPECT_EQ(r.status(), 2) << summary(r);
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(summary(other.request("MATCH (n:N) RETURN n")), "status 1 rc 300 anc 0");
    }
    const std::string log = dir_.logText();
    EXPECT_NE(log.find("grew past query-memory-limit (67108864 bytes)"), std::string::npos);

    // The cron logs the allocator's count every few seconds: what the failed
    // requests built is gone again.
    long long bytes = -1;
    for (int i = 0; i < 150 && bytes < 0; i++) {
        std::this_thread::sleep_for(100ms);
        bytes = lastLoggedBytes(dir_.logText(), log.size());
    }
    ASSERT_GE(bytes, 0) << "no memory line in the log";
    EXPECT_LT(bytes, limit / 4);
    EXPECT_EQ(summary(heavy.request("MATCH (a:N), (b:N) RETURN a.k")), "status 1 rc 90000 anc 0");
}

TEST_F(CrashE2E, LeftoversOfKilledSavesAreRemovedAtStart) {
    start();
    {
        Connection c = connect();
        ASSERT_EQ(c.request("CREATE (:Kept)").status(), 1);
    }
    server_.signal(SIGKILL);
    ASSERT_EQ(server_.waitExit(), 128 + SIGKILL);
    // What saves killed mid-write leave, beside files that are not theirs.
    const std::vector<std::string> leftovers = {"korve.kvd.tmp-AbC123", "korve.kvd.tmp-x9y8z7"};
    const std::vector<std::string> others = {"korve.kvd.tmp-notmine", "korve-sync.kvd.tmp-AbC123", "notes.txt"};
    for (const auto &name : leftovers) korvetest::writeFile(dir_.data() + "/" + name, "partial");
    for (const auto &name : others) korvetest::writeFile(dir_.data() + "/" + name, "other");
    korvetest::writeFile(dir_.bin() + "/korve.kvd.tmp-AbC123", "not in the data folder");

    ServerProcess again;
    ASSERT_TRUE(again.start(dir_, port_)) << again.output();
    // The port accepts before the data is loaded; the first reply comes after.
    Connection c = connect();
    EXPECT_EQ(summary(c.request("MATCH (n:Kept) RETURN n")), "status 1 rc 1 anc 0");
    for (const auto &name : leftovers) EXPECT_FALSE(std::filesystem::exists(dir_.data() + "/" + name)) << name;
    for (const auto &name : others) EXPECT_TRUE(std::filesystem::exists(dir_.data() + "/" + name)) << name;
    EXPECT_TRUE(std::filesystem::exists(dir_.bin() + "/korve.kvd.tmp-AbC123"));
    EXPECT_NE(dir_.logText().find("Removed 2 temporary files left by interrupted saves"), std::string::npos);
}

TEST_F(CrashE2E, RunningOutOfDescriptorsIsLoggedAndServingGoesOn) {
    start();
    // Room for a few more descriptors only.
    int open = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(server_.pid()) + "/fd")) {
        (void)e;
        open++;
    }
    struct rlimit tight{};
    tight.rlim_cur = tight.rlim_max = static_cast<rlim_t>(open + 3);
    ASSERT_EQ(::prlimit(server_.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);

    std::vector<Connection> clients;
    bool refused = false;
    for (int i = 0; i < 20 && !refused; i++) {
        clients.emplace_back();
        ASSERT_TRUE(clients.back().connect(port_));
        // A connection the server could not accept stays in the backlog
        // unanswered.
        refused = clients.back().request("SHOW DATABASES", 3s).kind == 0;
    }
    ASSERT_TRUE(refused) << "every connection was accepted";
    EXPECT_NE(dir_.logText().find("Too many open files"), std::string::npos);

    clients.clear();
    Connection c;
    ASSERT_TRUE(c.connect(port_));
    EXPECT_EQ(summary(c.request("SHOW DATABASES", 30s)), "default\r\n");
}

}  // namespace
