// Replication as users meet it: korvedb-server processes on loopback ports,
// made masters and slaves by configuration and by SLAVEOF, compared by
// dumping every node and link of every database through the wire.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_serz.h"
#include "server_harness.h"

namespace {

using namespace korvee2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Short time-outs and a keep-alive every cron run, so that losses are found
// in seconds.
const std::vector<std::string> FAST = {"log-level", "3", "repl-timeout", "4", "repl-ping-period", "1"};

// One installation and the process running in it (restartable).
struct Server {
    InstallDir dir;
    std::unique_ptr<ServerProcess> proc;
    int port = freePort();

    bool start(const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args = FAST;
        args.insert(args.end(), extra.begin(), extra.end());
        proc = std::make_unique<ServerProcess>();
        return proc->start(dir, port, args);
    }
    std::string log() const { return dir.logText(); }
    size_t logCount(const std::string &text) const {
        std::string l = log();
        size_t n = 0;
        for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) n++;
        return n;
    }
    bool waitForLog(const std::string &text, size_t times = 1, std::chrono::seconds limit = 30s) const {
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (logCount(text) >= times) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    Connection connect() const {
        Connection c;
        EXPECT_TRUE(c.connect(port));
        return c;
    }
};

std::vector<std::string> slaveOf(const Server &master) {
    return {"slave-of-host", "127.0.0.1", "slave-of-port", std::to_string(master.port)};
}

// The text of every row (its values - nodes, links or properties - joined
// by " | "), sorted.
std::vector<std::string> rowTexts(const Reply &r) {
    std::vector<std::string> out;
    if (r.kind != '*' || r.status() != 1) {
        out.push_back("(request failed: kind " + std::string(1, r.kind ? r.kind : '0') + " " + r.text + ")");
        return out;
    }
    if (r.body.empty()) return out;
    korvecli::returnData *rd = korvecli::deserializeReturnData(r.body.data(), r.body.size(), stderr);
    if (!rd) return {"(undecodable result)"};
    for (listNode *row = listFirst(rd->l); row; row = listNextNode(row)) {
        std::string line;
        for (listNode *v = listFirst(static_cast<list *>(listNodeValue(row))); v; v = listNextNode(v)) {
            auto *kv = static_cast<korvecli::pkv *>(listNodeValue(v));
            sds text = kv->type == korvecli::VO_NODE ? korvecli::cNodeToString(static_cast<korvecli::cNode *>(kv->val))
                       : kv->type == korvecli::VO_LINK
                           ? korvecli::cLinkToString(static_cast<korvecli::cLink *>(kv->val))
                           : korvecli::pkvToString(kv);
            line += (line.empty() ? "" : " | ") + std::string(text, sdslen(text));
            sdsfree(text);
        }
        out.push_back(line);
    }
    korvecli::returnDataFree(rd);
    std::sort(out.begin(), out.end());
    return out;
}

// Every database of the server in list order, each with its remarks, the
// full text of every node and link (ids, labels, types, ends, properties)
// and its index definitions.
// Database names must be unique for this (USE takes the first of a name).
std::string dump(const Server &s) {
    Connection c = s.connect();
    Reply names = c.request("SHOW DATABASES");
    if (names.kind != '#') return "(SHOW DATABASES failed)";
    std::string out;
    size_t from = 0;
    for (size_t end; (end = names.text.find("\r\n", from)) != std::string::npos; from = end + 2) {
        std::string name = names.text.substr(from, end - from);
        out += "database " + name + " remarks " + c.request("SHOW REMARKS " + name).text + "\n";
        if (!c.request("USE " + name).ok()) return out + "(USE failed)";
        for (const std::string &e : rowTexts(c.request("MATCH (n) RETURN n"))) out += "  node" + e + "\n";
        for (const std::string &e : rowTexts(c.request("MATCH ()-[r]->() RETURN r"))) out += "  link" + e + "\n";
        for (const std::string &e : rowTexts(c.request("SHOW INDEXES"))) out += "  index " + e + "\n";
    }
    return out;
}

// Waits until the slave's dump equals the master's; both are left in *m, *s.
bool waitEqual(const Server &master, const Server &slave, std::string *m, std::string *s,
               std::chrono::seconds limit = 60s) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        *m = dump(master);
        *s = dump(slave);
        if (*m == *s) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
}

#define EXPECT_SAME_DATA(master, slave)                                  \
    do {                                                                 \
        std::string m_, s_;                                              \
        EXPECT_TRUE(waitEqual(master, slave, &m_, &s_)) << "master:\n"   \
                                                        << m_ << "slave:\n" << s_; \
    } while (0)

// Runs each request on one connection and expects success.
void runAll(const Server &s, const std::vector<std::string> &requests) {
    Connection c = s.connect();
    for (const std::string &q : requests) {
        Reply r = c.request(q);
        EXPECT_TRUE(r.ok() || (r.kind == '*' && r.status() == 1)) << q << " -> " << r.kind << r.text;
    }
}

// A node file for LOAD CSV ... NODES in the import folder: rows of a name and
// a text of textBytes characters.
void writeNodeCsv(const Server &s, const std::string &file, int rows, size_t textBytes) {
    std::ofstream out(s.dir.import() + "/" + file, std::ios::binary);
    out << "name|text\n";
    std::string text(textBytes, 't');
    for (int i = 0; i < rows; i++) out << "n" << i << "|" << text << "\n";
}

const std::vector<std::string> SAMPLE = {
    "CREATE (a:User {name:'ann', age:31, score:9.5})-[:KNOWS {since:2020}]->(b:User {name:'bob', admin:true})",
    "CREATE DATABASE shop REMARKS 'orders and stock'",
    "USE shop",
    "CREATE (:Purchase {n:1})-[:OF]->(:Item {sku:'x-1'})",
};

TEST(ReplicationE2E, AConfiguredSlaveSynchronisesAndFollowsItsMaster) {
    Server master, slave;
    ASSERT_TRUE(master.start()) << master.proc->output();
    runAll(master, SAMPLE);

    ASSERT_TRUE(slave.start(slaveOf(master))) << slave.proc->output();
    ASSERT_TRUE(slave.waitForLog("MASTER <-> SLAVE sync: Finished with success")) << slave.log();
    EXPECT_EQ(slave.logCount("Connecting to MASTER..."), 1u);
    EXPECT_EQ(slave.logCount("MASTER <-> SLAVE sync started: SYNC sent"), 1u);
    EXPECT_TRUE(master.waitForLog("Synchronization with slave succeeded"));
    EXPECT_SAME_DATA(master, slave);

    runAll(master, {"MATCH (n:User) WHERE n.name = 'bob' SET n.age = 40", "CREATE (:User {name:'cyd'})",
                    "USE shop", "MATCH (n:Item) DETACH DELETE n"});
    EXPECT_SAME_DATA(master, slave);

    Connection c = slave.connect();
    Reply refused = c.request("CREATE (:User {name:'eve'})");
    EXPECT_EQ(refused.kind, '$');
    EXPECT_EQ(refused.text, "writing data to the slave is prohibited");
    Reply read = c.request("MATCH (n:User) RETURN n");
    ASSERT_EQ(read.kind, '*');
    EXPECT_EQ(read.status(), 1);
    EXPECT_EQ(read.header[2], 3);
    EXPECT_TRUE(c.request("USE shop").ok()) << "clients of a slave may read any database";
    EXPECT_EQ(c.request("MATCH (n) RETURN n").header[2], 1);

    // Every database dropped, then new ones: the list stays in step.
    runAll(master, {"DROP DATABASE default", "DROP DATABASE shop", "CREATE DATABASE fresh", "CREATE (:New)",
                    "CREATE DATABASE second", "USE second", "CREATE (:Two)"});
    EXPECT_SAME_DATA(master, slave);
    EXPECT_EQ(slave.logCount("MASTER <-> SLAVE sync: Finished with success"), 1u);
}

TEST(ReplicationE2E, IndexDefinitionsReachSlavesBySynchronisationAndForwardedWrites) {
    Server master, slave;
    ASSERT_TRUE(master.start()) << master.proc->output();
    runAll(master, SAMPLE);
    runAll(master, {"USE default", "CREATE INDEX ON :User(name)"});

    ASSERT_TRUE(slave.start(slaveOf(master))) << slave.proc->output();
    ASSERT_TRUE(slave.waitForLog("MASTER <-> SLAVE sync: Finished with success")) << slave.log();
    EXPECT_SAME_DATA(master, slave);
    EXPECT_NE(dump(slave).find("index \"User\" | \"name\""), std::string::npos) << dump(slave);

    runAll(master, {"USE shop", "CREATE INDEX FOR (i:Item) ON (i.sku)", "USE default", "DROP INDEX ON :User(name)",
                    "CREATE INDEX ON :User(age)", "MATCH (n:User {name:'ann'}) SET n.age = 32"});
    EXPECT_SAME_DATA(master, slave);

    Connection c = slave.connect();
    Reply refused = c.request("CREATE INDEX ON :User(score)");
    EXPECT_EQ(refused.kind, '$');
    EXPECT_EQ(refused.text, "writing data to the slave is prohibited");
    EXPECT_EQ(c.request("DROP INDEX ON :User(age)").text, "writing data to the slave is prohibited");
    Reply found = c.request("MATCH (n:User {age: 32}) RETURN n");
    ASSERT_EQ(found.kind, '*');
    EXPECT_EQ(found.header[2], 1) << "the forwarded SET reached the slave's index";
    EXPECT_SAME_DATA(master, slave);
}

// Integers beyond 32 bits reach the slave exactly, in the synchronised file
// and in forwarded writes (by the grammar's executor and by the Cypher runtime).
TEST(ReplicationE2E, WideIntegersReachSlavesExactly) {
    Server master, slave;
    ASSERT_TRUE(master.start()) << master.proc->output();
    runAll(master, {"CREATE INDEX ON :W(v)", "CREATE (:W {k: 'two53+1', v: 9007199254740993, l: [2147483648, 7]})"});

    ASSERT_TRUE(slave.start(slaveOf(master))) << slave.proc->output();
    ASSERT_TRUE(slave.waitForLog("MASTER <-> SLAVE sync: Finished with success")) << slave.log();
    runAll(master, {"CREATE (:W {k: 'max', v: 9223372036854775807})", "CREATE (:W {k: 'min', v: -9223372036854775808})",
                    "MATCH (n:W {k: 'two53+1'}) SET n.s = 4294967296"});
    EXPECT_SAME_DATA(master, slave);

    Connection c = slave.connect();
    const struct {
        const char *query;
        std::vector<std::string> rows;
    } reads[] = {
        {"MATCH (n:W {v: 9007199254740993}) RETURN n.k, n.l, n.s", {"\"two53+1\" | [2147483648,7] | 4294967296"}},
        {"MATCH (n:W {v: 9007199254740992}) RETURN n.k", {}},
        {"MATCH (n:W) WHERE n.v > 9007199254740993 RETURN n.v", {"9223372036854775807"}},
        {"MATCH (n:W) WHERE n.v < 0 RETURN n.v", {"-9223372036854775808"}},
    };
    for (const auto &r : reads) {
        SCOPED_TRACE(r.query);
        EXPECT_EQ(rowTexts(c.request(r.query)), r.rows);
    }
}

TEST(ReplicationE2E, SlaveofStartsASynchronisationAndNoOneEndsIt) {
    Server master, other;
    ASSERT_TRUE(master.start());
    ASSERT_TRUE(other.start());
    runAll(master, SAMPLE);
    runAll(other, {"CREATE (:Mine {v:1})", "CREATE DATABASE private"});

    Connection c = other.connect();
    EXPECT_TRUE(c.request("SLAVEOF '127.0.0.1' '" + std::to_string(master.port) + "'").ok());
    ASSERT_TRUE(other.waitForLog("MASTER <-> SLAVE sync: Finished with success")) << other.log();
    EXPECT_TRUE(other.log().find("SLAVE OF 127.0.0.1:" + std::to_string(master.port) + " enabled (user request)") !=
                std::string::npos);
    EXPECT_SAME_DATA(master, other);  // its own databases are gone

    runAll(master, {"CREATE (:User {name:'dan'})"});
    EXPECT_SAME_DATA(master, other);

    EXPECT_TRUE(c.request("SLAVEOF 'NO' 'One'").ok());
    EXPECT_TRUE(other.waitForLog("MASTER MODE enabled (user request)"));
    Reply own = c.request("CREATE (:Free)");
    ASSERT_EQ(own.kind, '*');
    EXPECT_EQ(own.status(), 1) << "a master again, it takes writes";

    runAll(master, {"CREATE (:Later)"});
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(c.request("MATCH (n:Later) RETURN n").header[2], 0) << "and no longer follows its old master";
    EXPECT_EQ(other.logCount("Connecting to MASTER..."), 1u);
}

// A slave's log starts again from the file its master sent and holds the
// writes forwarded after it: killed and started alone, it has the master's
// data, not its own older writes replayed over it.
TEST(ReplicationE2E, AKilledSlaveRestartsFromTheReceivedFileAndTheForwardedWrites) {
    Server master, other;
    ASSERT_TRUE(master.start());
    ASSERT_TRUE(other.start());
    runAll(master, SAMPLE);
    runAll(other, {"CREATE (:Mine {v:1})", "CREATE DATABASE private", "USE private", "CREATE (:Mine {v:2})"});

    Connection c = other.connect();
    EXPECT_TRUE(c.request("SLAVEOF '127.0.0.1' '" + std::to_string(master.port) + "'").ok());
    ASSERT_TRUE(other.waitForLog("MASTER <-> SLAVE sync: Finished with success")) << other.log();
    runAll(master, {"CREATE (:User {name:'dan'})", "CREATE DATABASE third", "USE third", "CREATE (:T)"});
    EXPECT_SAME_DATA(master, other);

    other.proc->signal(SIGKILL);
    other.proc->waitExit();
    ASSERT_TRUE(other.start()) << other.proc->output();  // without a master
    EXPECT_EQ(dump(other), dump(master));
}

// Several clients of the master write at once, each on its own database,
// creating and dropping databases in between, so the positions of the
// databases keep moving.  One slave follows from the start, a second one
// synchronises in the middle of the burst.
TEST(ReplicationE2E, ABurstOfConcurrentWritesLeavesEveryDatabaseEqual) {
    Server master, early, late;
    ASSERT_TRUE(master.start({"save-strategy", "0"}));
    ASSERT_TRUE(early.start(slaveOf(master)));
    ASSERT_TRUE(early.waitForLog("MASTER <-> SLAVE sync: Finished with success"));

    constexpr int CLIENTS = 8, WRITES_EACH = 250;  // 2,000 writes
    std::atomic<int> done{0};
    std::atomic<int> failures{0};
    auto client = [&](int i) {
        Connection c;
        if (!c.connect(master.port)) {
            failures++;
            return;
        }
        std::string I = std::to_string(i);
        auto write = [&](const std::string &q) {
            Reply r = c.request(q);
            if (!(r.ok() || (r.kind == '*' && r.status() == 1))) {
                failures++;
                ADD_FAILURE() << q << " -> " << r.kind << r.text;
            }
            done++;
        };
        write("CREATE DATABASE c" + I);
        if (!c.request("USE c" + I).ok()) failures++;
        for (int k = 1; k < WRITES_EACH; k++) {
            std::string K = std::to_string(k);
            switch (k % 8) {
            case 0:
            case 1:
            case 2:
                write("CREATE (:Item {k:" + K + ", owner:" + I + "})-[:NEXT {w:" + K + "}]->(:Item {k:" +
                      std::to_string(k + 100000) + ", owner:" + I + "})");
                break;
            case 3:  // k - 3 was made by case 0
                write("MATCH (n:Item) WHERE n.k = " + std::to_string(k - 3) + " SET n.seen = " + K +
                      ", n.tag = 'v" + K + "'");
                break;
            case 4:  // k - 3 was made by case 1
                write("MATCH (n:Item) WHERE n.k = " + std::to_string(k - 3) + " DETACH DELETE n");
                break;
            case 5:
                write("CREATE DATABASE t" + I + "_" + K);
                break;
            case 6:
                write("DROP DATABASE t" + I + "_" + std::to_string(k - 1));
                break;
            default:
                if ((k / 8) % 2 == 0)
                    write("CREATE DATABASE u" + I + "_" + K);
                else  // k - 5 by case 2, k - 7 by case 0
                    write("MATCH (a:Item),(b:Item) WHERE a.k = " + std::to_string(k - 5) +
                          " AND b.k = " + std::to_string(k - 7) + " CREATE (a)-[:LINK {k:" + K + "}]->(b)");
                break;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < CLIENTS; i++) threads.emplace_back(client, i);
    while (done < CLIENTS * WRITES_EACH / 4) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(late.start(slaveOf(master)));
    for (auto &t : threads) t.join();
    ASSERT_EQ(failures, 0);
    EXPECT_EQ(done, CLIENTS * WRITES_EACH);

    ASSERT_TRUE(late.waitForLog("MASTER <-> SLAVE sync: Finished with success")) << late.log();
    EXPECT_SAME_DATA(master, early);
    EXPECT_SAME_DATA(master, late);
    EXPECT_EQ(early.logCount("MASTER <-> SLAVE sync: Finished with success"), 1u) << "no resynchronisation was needed";
}

TEST(ReplicationE2E, ASlaveOutlivesItsMasterAndResynchronisesAfterItsRestart) {
    Server master, slave;
    ASSERT_TRUE(master.start());
    runAll(master, SAMPLE);
    ASSERT_TRUE(slave.start(slaveOf(master)));
    ASSERT_TRUE(slave.waitForLog("MASTER <-> SLAVE sync: Finished with success"));
    runAll(master, {"CREATE (:BeforeKill)"});
    EXPECT_SAME_DATA(master, slave);

    master.proc->signal(SIGKILL);
    EXPECT_EQ(master.proc->waitExit(), 128 + SIGKILL);
    EXPECT_TRUE(slave.waitForLog("Connection with MASTER lost, synchronizing again")) << slave.log();
    EXPECT_TRUE(slave.waitForLog("Unable to connect to MASTER: error", 2)) << "it retries every second";
    Connection c = slave.connect();
    EXPECT_EQ(c.request("MATCH (n:BeforeKill) RETURN n").header[2], 1) << "and keeps serving reads meanwhile";

    // The master comes back with what it had saved, and more is written.
    ASSERT_TRUE(master.start()) << master.proc->output();
    runAll(master, {"CREATE (:AfterRestart)", "CREATE DATABASE again"});
    ASSERT_TRUE(slave.waitForLog("MASTER <-> SLAVE sync: Finished with success", 2)) << slave.log();
    EXPECT_SAME_DATA(master, slave);
}

// The keep-alives hold an idle link well past repl-timeout; a master that
// goes silent (stopped, its connection still open) is given up after it.
TEST(ReplicationE2E, KeepAlivesHoldAnIdleLinkAndASilentMasterIsGivenUp) {
    Server master, slave;
    ASSERT_TRUE(master.start());
    ASSERT_TRUE(slave.start(slaveOf(master)));
    ASSERT_TRUE(slave.waitForLog("MASTER <-> SLAVE sync: Finished with success"));
    std::this_thread::sleep_for(6s);  // longer than repl-timeout (4 s), nothing written
    EXPECT_EQ(slave.logCount("MASTER time out"), 0u) << slave.log();

    master.proc->signal(SIGSTOP);
    EXPECT_TRUE(slave.waitForLog("MASTER time out: no data nor PING received...", 1, 15s)) << slave.log();
    master.proc->signal(SIGCONT);
    runAll(master, {"CREATE (:AfterTheSilence)"});
    ASSERT_TRUE(slave.waitForLog("MASTER <-> SLAVE sync: Finished with success", 2)) << slave.log();
    EXPECT_SAME_DATA(master, slave);
}

// Both slaves' SYNC requests wait while the master is stopped, so that it
// takes them one right after the other: the second joins the save started
// for the first, together with its backlog of writes.
TEST(ReplicationE2E, TwoSlavesAskingDuringOneSaveBothEndEqual) {
    Server master, first, second;
    ASSERT_TRUE(master.start({"save-strategy", "0"}));
    std::string create = "CREATE ";
    for (int i = 0; i < 3000; i++) create += (i ? "," : "") + std::string("(:Bulk {i:") + std::to_string(i) + "})";
    runAll(master, {create});

    master.proc->signal(SIGSTOP);
    ASSERT_TRUE(first.start(slaveOf(master)));
    ASSERT_TRUE(second.start(slaveOf(master)));
    bool bothSent = first.waitForLog("MASTER <-> SLAVE sync started: SYNC sent") &&
                    second.waitForLog("MASTER <-> SLAVE sync started: SYNC sent");
    master.proc->signal(SIGCONT);
    ASSERT_TRUE(bothSent);

    // Writes while the save and the transfers run go into the backlog.
    std::thread writer([&] {
        Connection c = master.connect();
        for (int i = 0; i < 100; i++) c.request("CREATE (:During {i:" + std::to_string(i) + "})");
    });
    writer.join();
    ASSERT_TRUE(first.waitForLog("MASTER <-> SLAVE sync: Finished with success")) << first.log();
    ASSERT_TRUE(second.waitForLog("MASTER <-> SLAVE sync: Finished with success")) << second.log();
    EXPECT_EQ(master.logCount("Starting BGSAVE for SYNC"), 1u) << master.log();
    EXPECT_EQ(master.logCount("Waiting for end of BGSAVE for SYNC"), 1u);
    EXPECT_SAME_DATA(master, first);
    EXPECT_SAME_DATA(master, second);
}

// The process id the master logged for its latest background save, or -1.
pid_t saveChildPid(const Server &s) {
    const std::string tag = "Background saving started by process ";
    std::string l = s.log();
    size_t at = l.rfind(tag);
    return at == std::string::npos ? -1 : static_cast<pid_t>(std::atol(l.c_str() + at + tag.size()));
}

// True once pid is gone or a zombie (the container's init may not reap it).
bool processEnded(pid_t pid, std::chrono::seconds limit = 10s) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::string fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file the master saves for its slaves.
std::string syncFile(const Server &s) { return s.dir.data() + "/korve-sync.kvd"; }

// Temporary files a save for slaves is writing (or left).
size_t syncTempFiles(const Server &s) {
    size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator(s.dir.data()))
        n += e.path().filename().string().rfind("korve-sync.kvd.tmp-", 0) == 0;
    return n;
}

// The save for a slave is held still right after it starts while writes,
// deletes included, change the master; the file it writes is still exactly
// the state of its start.
TEST(ReplicationE2E, TheBackgroundSaveWritesTheStateOfItsStartWhileWritesGoOn) {
    Server master, slave, check;
    ASSERT_TRUE(master.start({"appendonly", "no", "save-strategy", "0"}));
    std::string create = "CREATE ";
    for (int i = 0; i < 2000; i++)
        create += (i ? "," : "") + std::string("(:Bulk {i:") + std::to_string(i) + "})" + (i % 2 ? "" : "-[:NEXT]->(:Tail)");
    runAll(master, {create, "CREATE DATABASE other", "USE other", "CREATE (:Other {k:'v'})"});
    std::string atStart = dump(master);

    ASSERT_TRUE(slave.start(slaveOf(master)));
    ASSERT_TRUE(master.waitForLog("Background saving started by process"));
    pid_t child = saveChildPid(master);
    ASSERT_GT(child, 0);
    ::kill(child, SIGSTOP);
    std::vector<std::string> writes = {"MATCH (n:Bulk) WHERE n.i < 500 DETACH DELETE n",
                                       "MATCH (n:Tail) SET n.seen = true", "DROP DATABASE other",
                                       "CREATE DATABASE later"};
    for (int i = 0; i < 50; i++) writes.push_back("CREATE (:During {i:" + std::to_string(i) + "})");
    runAll(master, writes);
    ::kill(child, SIGCONT);
    ASSERT_TRUE(master.waitForLog("Background saving terminated with success")) << master.log();

    std::filesystem::copy_file(syncFile(master), check.dir.dbFile());
    ASSERT_TRUE(check.start({"appendonly", "no"}));
    EXPECT_EQ(dump(check), atStart);
    EXPECT_SAME_DATA(master, slave);
}

// kill -9 of a master whose background save is mid-write: the save dies
// with it, the file of the previous save stays as it was, and the next start
// loads the database file.
TEST(ReplicationE2E, AMasterKilledDuringItsBackgroundSaveKeepsTheOldFile) {
    Server master, first, second;
    ASSERT_TRUE(master.start({"appendonly", "no", "save-strategy", "0"}));
    runAll(master, {"CREATE (:Old {i:1})", "SAVEDB"});
    std::string oldState = dump(master);
    ASSERT_TRUE(first.start(slaveOf(master)));
    ASSERT_TRUE(first.waitForLog("MASTER <-> SLAVE sync: Finished with success"));
    first.proc->signal(SIGKILL);
    std::string before = fileBytes(syncFile(master));
    ASSERT_FALSE(before.empty());

    // Large enough that the next save is still writing when it is stopped.
    writeNodeCsv(master, "Big_nodes.csv", 120000, 300);
    runAll(master, {"LOAD CSV FROM 'Big_nodes.csv' NODES"});
    ASSERT_TRUE(second.start(slaveOf(master)));
    ASSERT_TRUE(master.waitForLog("Background saving started by process", 2));
    pid_t child = saveChildPid(master);
    ASSERT_GT(child, 0);
    ::kill(child, SIGSTOP);
    if (syncTempFiles(master) == 0) {
        ::kill(child, SIGCONT);
        GTEST_SKIP() << "the save ended before it could be stopped";
    }
    second.proc->signal(SIGKILL);
    master.proc->signal(SIGKILL);
    master.proc->waitExit();
    EXPECT_TRUE(processEnded(child)) << "the save outlived its server";
    EXPECT_EQ(fileBytes(syncFile(master)), before);

    ASSERT_TRUE(master.start({"appendonly", "no", "save-strategy", "0"}));
    EXPECT_EQ(dump(master), oldState);
}

TEST(ReplicationE2E, ASlaveKilledMidTransferLeavesTheMasterServing) {
    Server master, victim, next;
    ASSERT_TRUE(master.start({"save-strategy", "0"}));
    // A file far larger than the socket buffers between the two, so that the
    // transfer stalls while the slave is stopped.
    writeNodeCsv(master, "Big_nodes.csv", 120000, 300);
    runAll(master, {"LOAD CSV FROM 'Big_nodes.csv' NODES"});

    ASSERT_TRUE(victim.start(slaveOf(master)));
    // Stopped before any byte of the file arrives: the master saves first and
    // learns of the save's end at its next cron run.
    ASSERT_TRUE(victim.waitForLog("MASTER <-> SLAVE sync started: SYNC sent"));
    victim.proc->signal(SIGSTOP);
    ASSERT_TRUE(master.waitForLog("Background saving terminated with success"));
    std::this_thread::sleep_for(300ms);  // the transfer fills the buffers and stalls
    victim.proc->signal(SIGKILL);
    victim.proc->waitExit();
    EXPECT_EQ(victim.logCount("MASTER <-> SLAVE sync: Finished with success"), 0u);

    // The master frees that slave and goes on serving, new slaves included.
    Connection c = master.connect();
    Reply r = c.request("MATCH (n:Big) WHERE n.name = 'n7' RETURN n");
    ASSERT_EQ(r.kind, '*');
    EXPECT_EQ(r.header[2], 1);
    EXPECT_TRUE(master.log().find("Write error sending DB to slave") != std::string::npos ||
                master.log().find("Reading from client: error") != std::string::npos ||
                master.log().find("Client closed connection") != std::string::npos)
        << master.log();
    runAll(master, {"CREATE (:AfterTheKill)"});
    ASSERT_TRUE(next.start(slaveOf(master)));
    ASSERT_TRUE(next.waitForLog("MASTER <-> SLAVE sync: Finished with success", 1, 60s)) << next.log();
    Connection n = next.connect();
    EXPECT_EQ(n.request("MATCH (n:AfterTheKill) RETURN n").header[2], 1);
    EXPECT_EQ(n.request("MATCH (n:Big) WHERE n.name = 'n119999' RETURN n").header[2], 1);
}

}  // namespace
