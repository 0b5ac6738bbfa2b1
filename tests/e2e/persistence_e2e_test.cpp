// The write log through real servers: restarts after kill -9 at random
// moments and at chosen steps of an append or a compaction, cut and damaged
// logs, compaction under load against a model, and replay against the live
// database.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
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
namespace fs = std::filesystem;
using korvetest::readFile;
using korvetest::writeFile;

// Compacts about every second while writes go on.
const std::vector<std::string> kEagerCompaction = {"auto-rewrite-min-size", "4096", "auto-rewrite-percentage", "10"};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string segmentPath(const InstallDir &dir, int n) {
    char name[32];
    std::snprintf(name, sizeof name, "/korve-log.%06d", n);
    return dir.data() + name;
}

// The one segment the manifest names last.
std::string lastSegment(const InstallDir &dir) {
    std::string m = readFile(dir.data() + "/korve.manifest");
    size_t at = m.rfind("segment ");
    if (at == std::string::npos) return "";
    return segmentPath(dir, std::stoi(m.substr(at + 8)));
}

// Every file of the data folder with its content.
std::map<std::string, std::string> dataFiles(const InstallDir &dir) {
    std::map<std::string, std::string> out;
    for (auto &e : fs::directory_iterator(dir.data())) out[e.path().filename().string()] = readFile(e.path().string());
    return out;
}

std::string infoField(Connection &c, const std::string &key) {
    Reply r = c.request("INFO PERSISTENCE");
    size_t at = r.text.find(key + ":");
    if (r.kind != '#' || at == std::string::npos) return "(missing)";
    size_t from = at + key.size() + 1;
    return r.text.substr(from, r.text.find("\r\n", from) - from);
}

// Writers that each create pairs (:W)-[:R]->(:V) with their own number c
// and a counter k, one request at a time, until told to stop or their
// connection breaks.  acked[c] is the last k whose reply arrived.
struct WriteLoad {
    explicit WriteLoad(int port, int writers, int maxPerWriter = 20000) : acked(writers) {
        for (auto &a : acked) a.store(-1);
        for (int c = 0; c < writers; c++)
            threads.emplace_back([this, port, c, maxPerWriter] {
                Connection conn;
                if (!conn.connect(port)) return;
                for (int k = 0; k < maxPerWriter && !stop.load(); k++) {
                    std::string id = "{c:" + std::to_string(c) + ", k:" + std::to_string(k) + "}";
                    Reply r = conn.request("CREATE (:W " + id + ")-[:R]->(:V " + id + ")", 10s);
                    if (r.status() != 1) return;
                    acked[c].store(k);
                }
            });
    }
    void join() {
        stop.store(true);
        for (auto &t : threads) t.join();
        threads.clear();
    }
    ~WriteLoad() { join(); }

    std::vector<std::atomic<int>> acked;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

// Checks the pairs a restarted server holds against what the writers saw:
// every acknowledged write is there once, each writer's writes are a prefix
// (the one in flight at the crash may or may not be there), and no write is
// half there (a W without its V, or the other way round).
void expectAcknowledgedWrites(int port, const WriteLoad &load) {
    Connection c;
    ASSERT_TRUE(c.connect(port));
    Reply w = c.request("MATCH (a:W)-[:R]->(b:V) RETURN a.c, a.k, b.c, b.k");
    ASSERT_EQ(w.status(), 1);
    std::map<int, std::set<int>> seen;
    size_t pairs = 0;
    for (const std::string &row : rowsText(w)) {
        int ac, ak, bc, bk;
        ASSERT_EQ(std::sscanf(row.c_str(), "%d|%d|%d|%d", &ac, &ak, &bc, &bk), 4) << row;
        ASSERT_EQ(ac, bc);
        ASSERT_EQ(ak, bk);
        EXPECT_TRUE(seen[ac].insert(ak).second) << "write " << ac << "/" << ak << " is there twice";
        pairs++;
    }
    Reply nodes = c.request("MATCH (n) RETURN n.c");
    ASSERT_EQ(nodes.status(), 1);
    EXPECT_EQ(rowsText(nodes).size(), 2 * pairs) << "a node without its pair";
    for (size_t i = 0; i < load.acked.size(); i++) {
        int acked = load.acked[i].load();
        const std::set<int> &ks = seen[static_cast<int>(i)];
        int count = static_cast<int>(ks.size());
        EXPECT_TRUE(count == acked + 1 || count == acked + 2) << "writer " << i << ": " << count << " writes, "
                                                              << acked + 1 << " acknowledged";
        if (!ks.empty()) EXPECT_EQ(*ks.rbegin(), count - 1) << "writer " << i << " has a gap";
    }
}

class PersistenceE2E : public ::testing::Test {
protected:
    void start(const std::vector<std::string> &args = {}) {
        port_ = freePort();
        server_ = std::make_unique<ServerProcess>();
        ASSERT_TRUE(server_->start(dir_, port_, args)) << server_->output();
    }
    void crash() {
        server_->signal(SIGKILL);
        server_->waitExit();
    }
    Connection connect() {
        Connection c;
        EXPECT_TRUE(c.connect(port_));
        return c;
    }
    std::vector<std::string> rows(const std::string &query) {
        Connection c = connect();
        Reply r = c.request(query);
        if (r.status() != 1) return {"(failed: " + std::string(1, r.kind ? r.kind : '0') + r.text + ")"};
        std::vector<std::string> out = rowsText(r);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Three writes (:N {i:0..2}) logged by a server that is then killed;
    // the segment that holds them.
    std::string logThreeWritesAndCrash() {
        start();
        Connection c = connect();
        for (int i = 0; i < 3; i++) EXPECT_EQ(c.request("CREATE (:N {i:" + std::to_string(i) + "})").status(), 1);
        crash();
        return lastSegment(dir_);
    }
    // A start that must fail: its exit status.
    int failedStart(const std::vector<std::string> &args = {}) {
        ServerProcess bad;
        bad.start(dir_, freePort(), args, 10s);
        return bad.waitExit();
    }

    InstallDir dir_;
    std::unique_ptr<ServerProcess> server_;
    int port_ = 0;
};

TEST_F(PersistenceE2E, AcknowledgedWritesSurviveKillAtRandomMomentsUnderLoad) {
    std::random_device seedSource;
    unsigned seed = seedSource();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::unique_ptr<WriteLoad> previous;
    for (int round = 0; round < 3; round++) {
        start(kEagerCompaction);
        if (previous) expectAcknowledgedWrites(port_, *previous);
        // Each round starts on the data of the last one; its writers count
        // from where they are told, so their pairs stay apart.
        Connection c = connect();
        ASSERT_EQ(c.request("MATCH (n) DETACH DELETE n").status(), 1);
        auto load = std::make_unique<WriteLoad>(port_, 8);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 1500)(rng)));
        crash();
        load->join();
        previous = std::move(load);
    }
    start();
    expectAcknowledgedWrites(port_, *previous);
}

// The server kills itself at a chosen step; a restart loads a consistent
// set holding every acknowledged write.
TEST_F(PersistenceE2E, KillAtEachStepOfAppendAndCompactionLosesNoAcknowledgedWrite) {
    struct Case {
        const char *point;
        const char *skip;
        const char *logged;  // what the restart logs, or ""
    } cases[] = {
        {"append", "40", "cut short"},
        {"compaction", "0", ""},
        {"rename", "0", ""},
        {"promote", "0", ""},
        {"compaction", "2", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.point) + " after " + k.skip);
        InstallDir dir;
        ServerProcess s;
        int port = freePort();
        ASSERT_TRUE(s.start(dir, port, plus(kEagerCompaction, {"debug-kill-at", k.point, "debug-kill-skip", k.skip})));
        auto load = std::make_unique<WriteLoad>(port, 4);
        ASSERT_NE(s.waitExit(60s), -1) << "the server never reached the step";
        load->join();
        EXPECT_NE(dir.logText().find(std::string("debug-kill-at ") + k.point), std::string::npos);

        ServerProcess again;
        int port2 = freePort();
        ASSERT_TRUE(again.start(dir, port2)) << again.output();
        expectAcknowledgedWrites(port2, *load);
        if (*k.logged) EXPECT_NE(dir.logText().find(k.logged), std::string::npos);
        // Whatever the step left behind is gone or in use.
        EXPECT_FALSE(fs::exists(dir.data() + "/korve-next.kvd") &&
                     readFile(dir.data() + "/korve.manifest").find("korve-next.kvd") == std::string::npos);
    }
}

TEST_F(PersistenceE2E, CutTailIsDroppedWithAWarningAndTheRestLoads) {
    std::string seg = logThreeWritesAndCrash();
    std::string log = readFile(seg);
    ASSERT_FALSE(log.empty());
    // Every cut inside the last record: its bytes without the last 1..all.
    std::string text = "CREATE (:N {i:2})";
    std::string last = "$" + std::to_string(text.size()) + ",0\r\n" + text;
    size_t lastStart = log.rfind(last);
    ASSERT_NE(lastStart, std::string::npos);
    for (size_t cut : {size_t{1}, size_t{5}, log.size() - lastStart - 1}) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        writeFile(seg, log.substr(0, log.size() - cut));
        start();
        EXPECT_EQ(rows("MATCH (n:N) RETURN n.i"), (std::vector<std::string>{"0", "1"}));
        EXPECT_NE(dir_.logText().find(std::to_string(log.size() - cut - lastStart) + " bytes dropped"),
                  std::string::npos);
        crash();
    }
}

TEST_F(PersistenceE2E, DamagedRecordStopsTheStartUnlessTheOperatorAsksToLoadUpToIt) {
    std::string seg = logThreeWritesAndCrash();
    std::string log = readFile(seg);
    size_t second = log.find("{i:1}");
    ASSERT_NE(second, std::string::npos);
    log[second + 3] = '7';  // the same length, a wrong checksum
    writeFile(seg, log);

    auto before = dataFiles(dir_);
    EXPECT_EQ(failedStart(), 1);
    EXPECT_NE(dir_.logText().find("is damaged at byte"), std::string::npos);
    EXPECT_NE(dir_.logText().find("log-load-damaged"), std::string::npos);
    EXPECT_EQ(dataFiles(dir_), before) << "a refused start changed the data folder";

    start({"log-load-damaged", "yes"});
    EXPECT_EQ(rows("MATCH (n:N) RETURN n.i"), (std::vector<std::string>{"0"}));
    size_t kept = 0;
    for (auto &[name, content] : dataFiles(dir_))
        if (name.find(".damaged-") != std::string::npos && content == log) kept++;
    EXPECT_EQ(kept, 1u) << "the damaged segment is kept aside";
    // The new set no longer holds the damage: a plain start loads it.
    Connection w = connect();
    ASSERT_EQ(w.request("CREATE (:N {i:9})").status(), 1);
    crash();
    start();
    EXPECT_EQ(rows("MATCH (n:N) RETURN n.i"), (std::vector<std::string>{"0", "9"}));
}

TEST_F(PersistenceE2E, MissingOrDamagedFilesOfTheSetStopTheStart) {
    start();
    ASSERT_EQ(connect().request("CREATE (:N)").status(), 1);
    ASSERT_TRUE(connect().request("SAVEDB").ok());
    ASSERT_EQ(connect().request("CREATE (:N)").status(), 1);
    crash();
    struct Case {
        const char *what;
        std::function<void()> damage;
        const char *message;
    } cases[] = {
        {"manifest", [&] { writeFile(dir_.data() + "/korve.manifest", "KORVEDB-MANIFEST 1\nsnapshot korve.kvd\n"); },
         "manifest"},
        {"segment", [&] { fs::remove(lastSegment(dir_)); }, "is missing"},
        {"snapshot", [&] { fs::remove(dir_.dbFile()); }, "is missing"},
        // Segments with records and no manifest: not leftovers to remove.
        {"no manifest", [&] { fs::remove(dir_.data() + "/korve.manifest"); }, "there is no manifest"},
    };
    auto intact = dataFiles(dir_);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        for (auto &[name, content] : intact) writeFile(dir_.data() + "/" + name, content);
        k.damage();
        auto before = dataFiles(dir_);
        EXPECT_EQ(failedStart(), 1);
        EXPECT_NE(dir_.logText().find(k.message), std::string::npos);
        EXPECT_EQ(dataFiles(dir_), before);
    }
}

// Random creates, updates and deletes over a few keys while compactions run;
// the server must agree with a model before and after a crash.
TEST_F(PersistenceE2E, CompactionUnderLoadKeepsEveryWriteAsAModelSaysIt) {
    start(kEagerCompaction);
    std::mt19937 rng(7);
    std::map<int, std::multiset<int>> model;  // key -> values of its nodes
    Connection c = connect();
    auto modelRows = [&] {
        std::vector<std::string> out;
        for (auto &[k, vs] : model)
            for (int v : vs) out.push_back(std::to_string(k) + "|" + std::to_string(v));
        std::sort(out.begin(), out.end());
        return out;
    };
    auto deadline = std::chrono::steady_clock::now() + 20s;
    int compactions = 0;
    std::string lastTime = "0";
    // At least 4000 writes, and more until a compaction has been seen: a fast
    // server can finish 4000 before the cron starts one.
    for (int i = 0; (i < 4000 || compactions == 0) && std::chrono::steady_clock::now() < deadline; i++) {
        int key = std::uniform_int_distribution<int>(0, 40)(rng);
        int value = std::uniform_int_distribution<int>(0, 1000)(rng);
        std::string k = std::to_string(key), v = std::to_string(value);
        switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
        case 0:
        case 1:
        case 2:
            ASSERT_EQ(c.request("CREATE (:M {k:" + k + ", v:" + v + "})").status(), 1);
            model[key].insert(value);
            break;
        case 3:
        case 4: {
            ASSERT_EQ(c.request("MATCH (n:M {k:" + k + "}) SET n.v = " + v).status(), 1);
            size_t n = model[key].size();
            model[key] = std::multiset<int>();
            for (size_t j = 0; j < n; j++) model[key].insert(value);
            break;
        }
        default:
            ASSERT_EQ(c.request("MATCH (n:M {k:" + k + "}) DELETE n").status(), 1);
            model.erase(key);
            break;
        }
        if (i % 200 == 0) {
            std::string t = infoField(c, "last_compaction_time");
            if (t != lastTime) compactions++, lastTime = t;
            EXPECT_NE(infoField(c, "last_compaction_status"), "failed");
        }
    }
    EXPECT_GE(compactions, 1) << "no compaction ran during the writes";
    EXPECT_EQ(rows("MATCH (n:M) RETURN n.k, n.v"), modelRows());
    crash();
    start();
    EXPECT_EQ(rows("MATCH (n:M) RETURN n.k, n.v"), modelRows());
}

// A long log replayed by a second server gives the live server's database
// file byte for byte.
TEST_F(PersistenceE2E, ReplayOfALongLogEqualsTheLiveDatabaseByteForByte) {
    start({"auto-rewrite-percentage", "0"});
    Connection c = connect();
    std::mt19937 rng(11);
    ASSERT_TRUE(c.request("CREATE DATABASE second REMARKS 'r'").ok());
    int logged = 3;  // the first start's "default", this CREATE DATABASE and the ALTER below; USE is no write
    for (int i = 0; i < 3000; i++) {
        int a = std::uniform_int_distribution<int>(0, 300)(rng);
        std::string n = std::to_string(i), k = std::to_string(a);
        std::string q;
        switch (i % 7) {
        case 0: q = "USE " + std::string(a % 2 ? "second" : "default"); break;
        case 1: q = "MATCH (x:P {k:" + k + "}) SET x.seen = 'yes', x.at = " + n; break;
        case 2: q = "MATCH (x:P {k:" + k + "}) DETACH DELETE x"; break;
        case 3: q = "MATCH (x:P {k:" + k + "}), (y:P {k:" + std::to_string(a / 2) + "}) CREATE (x)-[:L {i:" + n + "}]->(y)"; break;
        default: q = "CREATE (:P {k:" + k + ", name:'n" + n + "', f:" + n + ".5})"; break;
        }
        Reply r = c.request(q);
        ASSERT_TRUE(r.ok() || r.status() == 1) << q << ": " << r.text;
        logged += i % 7 != 0;
    }
    ASSERT_TRUE(c.request("ALTER DATABASE second REMARKS 'changed'").ok());

    // The log as it is now, in a second installation.
    InstallDir copy;
    for (auto &[name, content] : dataFiles(dir_)) writeFile(copy.data() + "/" + name, content);
    ASSERT_TRUE(c.request("SAVEDB").ok());
    std::string live = readFile(dir_.dbFile());

    ServerProcess replayed;
    int port = freePort();
    ASSERT_TRUE(replayed.start(copy, port)) << replayed.output();
    Connection r;
    ASSERT_TRUE(r.connect(port));
    ASSERT_TRUE(r.request("SAVEDB").ok());
    EXPECT_TRUE(readFile(copy.dbFile()) == live) << "the replayed database differs from the live one";
    EXPECT_NE(copy.logText().find("Log replayed: " + std::to_string(logged) + " records"), std::string::npos);
}

// The "default" database a start makes when it finds none is part of the
// list the records after it name positions in; a snapshot without
// databases must not get one ahead of the records.
TEST_F(PersistenceE2E, ListsWithoutDatabasesReplayToTheSameList) {
    start();
    Connection c = connect();
    ASSERT_EQ(c.request("CREATE (:X {v:1})").status(), 1);
    crash();  // the log alone holds "default" and X
    start();
    EXPECT_EQ(connect().request("SHOW DATABASES").text, "default\r\n");
    EXPECT_EQ(rows("MATCH (n:X) RETURN n.v"), (std::vector<std::string>{"1"}));

    Connection d = connect();
    ASSERT_TRUE(d.request("DROP DATABASE default").ok());
    ASSERT_TRUE(d.request("SAVEDB").ok());  // a snapshot without databases
    ASSERT_TRUE(d.request("CREATE DATABASE a").ok());
    ASSERT_TRUE(d.request("USE a").ok());
    ASSERT_EQ(d.request("CREATE (:Y {v:2})").status(), 1);
    for (int round = 0; round < 2; round++) {
        crash();
        start();
        Connection e = connect();
        EXPECT_EQ(e.request("SHOW DATABASES").text, "a\r\n");
        EXPECT_EQ(rows("MATCH (n) RETURN n.v"), (std::vector<std::string>{"2"}));
    }
}

// Integers beyond 32 bits come back exactly from the write log and from the
// database file.
TEST_F(PersistenceE2E, WideIntegersSurviveTheLogAndTheFile) {
    const std::vector<std::string> expected = {"9007199254740993|[2147483648,-9223372036854775808]",
                                               "9223372036854775807|[4294967296]"};
    start();
    Connection c = connect();
    ASSERT_EQ(c.request("CREATE (:W {v: 9007199254740993, l: [2147483648]})").status(), 1);
    ASSERT_EQ(c.request("MATCH (n:W) SET n.l = [2147483648, -9223372036854775808]").status(), 1);
    ASSERT_EQ(c.request("CREATE (:W {v: 9223372036854775807, l: [4294967296]})").status(), 1);
    crash();  // the log alone holds them
    start();
    EXPECT_EQ(rows("MATCH (n:W) RETURN n.v, n.l ORDER BY n.v"), expected);
    ASSERT_TRUE(connect().request("SAVEDB").ok());
    crash();  // now the file holds them, the log is empty
    start({"appendonly", "no"});
    EXPECT_EQ(rows("MATCH (n:W) RETURN n.v, n.l ORDER BY n.v"), expected);
}

TEST_F(PersistenceE2E, SavedbAndShutdownCompactIntoTheDatabaseFile) {
    start();
    Connection c = connect();
    ASSERT_EQ(c.request("CREATE (:N {i:1})").status(), 1);
    EXPECT_NE(infoField(c, "log_bytes"), "0");
    ASSERT_TRUE(c.request("SAVEDB").ok());
    EXPECT_EQ(infoField(c, "log_bytes"), "0");
    EXPECT_EQ(infoField(c, "last_compaction_status"), "ok");
    EXPECT_EQ(readFile(dir_.data() + "/korve.manifest").find("korve-next"), std::string::npos);
    ASSERT_EQ(c.request("CREATE (:N {i:2})").status(), 1);
    c.sendAll("SHUTDOWN");
    EXPECT_EQ(server_->waitExit(), 1);
    // The file alone holds both writes: the log is empty.
    EXPECT_EQ(readFile(lastSegment(dir_)), "");
    start({"appendonly", "no"});
    EXPECT_EQ(rows("MATCH (n:N) RETURN n.i"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(PersistenceE2E, WithAppendonlyNoALogFoundIsFoldedIntoTheDatabaseFile) {
    start();
    ASSERT_EQ(connect().request("CREATE (:N {i:1})").status(), 1);
    crash();
    start({"appendonly", "no"});
    EXPECT_EQ(rows("MATCH (n:N) RETURN n.i"), (std::vector<std::string>{"1"}));
    EXPECT_FALSE(fs::exists(dir_.data() + "/korve.manifest"));
    EXPECT_FALSE(fs::exists(segmentPath(dir_, 1)));
    // save-strategy 1: each write saves the file.
    ASSERT_EQ(connect().request("CREATE (:N {i:2})").status(), 1);
    crash();
    start({"appendonly", "no"});
    EXPECT_EQ(rows("MATCH (n:N) RETURN n.i"), (std::vector<std::string>{"1", "2"}));
    Connection c = connect();
    EXPECT_EQ(infoField(c, "appendonly"), "no");
}

// An import reads a file that may be gone at the next start: its effect is
// kept by a snapshot, not by its text.
TEST_F(PersistenceE2E, AnImportIsKeptByASnapshotAndNeedsNotItsFileAgain) {
    writeFile(dir_.import() + "/people.csv", "name\nAnn\nBob\n");
    start();
    Connection c = connect();
    ASSERT_EQ(c.request("LOAD CSV WITH HEADERS FROM 'people.csv' AS line CREATE (:P {name: line.name})").status(),
              1);
    EXPECT_EQ(infoField(c, "last_compaction_status"), "ok");
    // The same for an import the Cypher runtime runs.
    ASSERT_EQ(c.request("LOAD CSV WITH HEADERS FROM 'file:///people.csv' AS line WITH line "
                        "CREATE (:Q {name: line.name})").status(),
              1);
    ASSERT_EQ(c.request("CREATE (:P {name:'Cid'})").status(), 1);
    crash();
    fs::remove(dir_.import() + "/people.csv");
    start();
    EXPECT_EQ(rows("MATCH (n:P) RETURN n.name"), (std::vector<std::string>{"\"Ann\"", "\"Bob\"", "\"Cid\""}));
    EXPECT_EQ(rows("MATCH (n:Q) RETURN n.name"), (std::vector<std::string>{"\"Ann\"", "\"Bob\""}));
}

// Writes that arrive while the server is busy are read in one pass and share
// one sync.
TEST_F(PersistenceE2E, WritesOfOnePassShareOneSync) {
    start({"query-timeout", "1"});
    Connection setup = connect();
    ASSERT_EQ(setup.request(completeGraph()).status(), 1);
    long long records = std::stoll(infoField(setup, "log_records")), syncs = std::stoll(infoField(setup, "log_syncs"));

    constexpr int kWriters = 20;
    std::vector<Connection> writers(kWriters);
    for (auto &w : writers) ASSERT_TRUE(w.connect(port_));
    // A read that keeps the loop busy for about a second.
    ASSERT_TRUE(setup.sendAll("MATCH (a:K)-[*]->(b:K) RETURN a.i"));
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < kWriters; i++) ASSERT_TRUE(writers[i].sendAll("CREATE (:G {i:" + std::to_string(i) + "})"));
    for (auto &w : writers) EXPECT_EQ(w.readReply().status(), 1);
    EXPECT_EQ(setup.readReply().status(), 4);
    EXPECT_EQ(std::stoll(infoField(setup, "log_records")) - records, kWriters);
    EXPECT_LE(std::stoll(infoField(setup, "log_syncs")) - syncs, 2) << "each write had its own sync";
}

// A write whose search the time-out cut short may change something else on
// a second run: the change it made is kept by a snapshot.
TEST_F(PersistenceE2E, AWriteCutShortByTheTimeOutIsKeptByASnapshot) {
    start({"query-timeout", "0"});
    Connection c = connect();
    ASSERT_EQ(c.request(completeGraph()).status(), 1);
    EXPECT_EQ(infoField(c, "last_compaction_status"), "none");

    Reply cut = c.request("CREATE (:Mark) MATCH (a:K)-[*]->(b:K) RETURN a.i");
    ASSERT_EQ(cut.kind, '*');
    EXPECT_EQ(cut.status(), 4) << "the search was not cut short";
    EXPECT_EQ(cut.header[3], 1) << "the node before the search";
    EXPECT_EQ(infoField(c, "last_compaction_status"), "ok");
    EXPECT_EQ(infoField(c, "log_bytes"), "0");
    // One that changed nothing before its time-out is not logged: a replay
    // with another time-out could make its CREATE run.
    EXPECT_EQ(c.request("MATCH (a:K)-[*]->(b:K) CREATE (:Never)").status(), 4);
    EXPECT_EQ(infoField(c, "log_bytes"), "0");
    crash();
    start();  // the default time-out: a replay of the text would not stop where the live run did
    EXPECT_EQ(rows("MATCH (m:Mark) RETURN m.i"), (std::vector<std::string>{""}));
    EXPECT_EQ(rows("MATCH (m:Never) RETURN m.i"), (std::vector<std::string>{}));
}

// The log takes the requests that changed data, and only those.
TEST_F(PersistenceE2E, RequestsThatChangeNothingAreNotLogged) {
    start();
    Connection c = connect();
    ASSERT_TRUE(c.request("CREATE DATABASE two").ok());
    long long records = std::stoll(infoField(c, "log_records"));
    for (const char *text : {"DROP DATABASE nothere", "ALTER DATABASE nothere REMARKS 'x'", "MATCH (n) RETURN n",
                             "USE two", "SHOW DATABASES", "CREATE (", "CALL db.labels()"})
        c.request(text);
    EXPECT_EQ(std::stoll(infoField(c, "log_records")), records);
    ASSERT_EQ(c.request("MATCH (n:None) SET n.v = 1").status(), 1);  // a write clause ran, over nothing
    ASSERT_EQ(c.request("CREATE (:N)").status(), 1);
    EXPECT_EQ(std::stoll(infoField(c, "log_records")), records + 2);
}

TEST_F(PersistenceE2E, InfoPersistenceShowsTheLogAndOtherTextsStayAsTheyWere) {
    start({"appendfsync", "everysec"});
    Connection c = connect();
    for (const char *text : {"INFO PERSISTENCE", "info persistence", "  Info Persistence ;"}) {
        Reply r = c.request(text);
        ASSERT_EQ(r.kind, '#') << text;
        EXPECT_NE(r.text.find("appendonly:yes\r\nappendfsync:everysec\r\nlog_bytes:"), std::string::npos);
        EXPECT_NE(r.text.find("compaction_running:0\r\n"), std::string::npos);
    }
    // Texts that are not the statement keep their replies.
    for (const char *text : {"INFO", "INFO PERSISTENCE PERSISTENCE", "INFO 'PERSISTENCE'"}) {
        Reply r = c.request(text);
        EXPECT_NE(r.kind, '#') << text;
    }
}

}  // namespace
