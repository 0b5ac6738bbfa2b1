// Administration commands, saving, the background save, and the request
// path's decisions: no database, writes on a slave, forwarding to slaves.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graph/graphdb.h"
#include "persist/kvd.h"
#include "server/admin.h"
#include "server_fixture.h"

namespace korveservertest {
namespace {

std::string err(const std::string &text) { return "$" + std::to_string(text.size()) + "\r\n" + text; }
std::string info(const std::string &text) { return "#" + std::to_string(text.size()) + "\r\n" + text; }

// Database names in a database file, in file order.
std::vector<std::string> namesInFile(const char *path) {
    list *dbs = listCreate();
    std::vector<std::string> names;
    if (kvdLoadFile(path, dbs) == KVD_LOAD_OK)
        for (listNode *ln = listFirst(dbs); ln; ln = listNextNode(ln))
            names.push_back(static_cast<graphDb *>(listNodeValue(ln))->dbName);
    for (listNode *ln = listFirst(dbs); ln; ln = listNextNode(ln)) graphDbFree(static_cast<graphDb *>(listNodeValue(ln)));
    listRelease(dbs);
    return names;
}

// Replaces the data folder by a file, so that every save fails.
void breakDataFolder() {
    ASSERT_EQ(::rmdir(KORVE_DATA_DIR), 0);
    korvetest::writeFile(KORVE_DATA_DIR, "not a folder");
}

class AdminTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        c_ = connectClient(&peer_);
    }
    std::string run(const std::string &text) { return request(c_, peer_, text); }
    // A client that is an online slave of this server; its peer socket in *peer when asked.
    korveDbClient *connectOnlineSlave(int *peer) {
        int ignored;
        korveDbClient *slave = connectClient(peer ? peer : &ignored);
        slave->flags = CLIENT_SLAVE;
        slave->replstate = SLAVE_STATE_ONLINE;
        listAddNodeTail(server.slaves, slave);
        return slave;
    }
    korveDbClient *c_ = nullptr;
    int peer_ = -1;
};

TEST_F(AdminTest, DatabasesAreCreatedListedAndSelectedByName) {
    EXPECT_EQ(run("SHOW DATABASES"), info("default\r\n"));
    EXPECT_EQ(run("CREATE DATABASE sales"), "@");
    EXPECT_EQ(run("CREATE DATABASE sales REMARKS 'second'"), "@");  // names need not be unique
    EXPECT_EQ(run("SHOW DATABASES"), info("default\r\nsales\r\nsales\r\n"));
    EXPECT_EQ(run("USE sales"), "@");
    EXPECT_EQ(c_->db, database("sales"));
    EXPECT_EQ(c_->db->remarks, nullptr);  // the first of the two
    EXPECT_EQ(run("USE nowhere"), err("no database found"));
    EXPECT_EQ(c_->db, database("sales"));

    // The choice is the client's own.
    int otherPeer;
    korveDbClient *other = connectClient(&otherPeer);
    EXPECT_EQ(other->db, database("default"));
}

TEST_F(AdminTest, RemarksAreShownAlteredAndCleared) {
    EXPECT_EQ(run("SHOW REMARKS default"), info("(no remarks)"));
    EXPECT_EQ(run("CREATE DATABASE s REMARKS 'quarterly figures'"), "@");
    EXPECT_EQ(run("SHOW REMARKS s"), info("quarterly figures"));
    EXPECT_EQ(run("ALTER DATABASE s REMARKS 'yearly'"), "@");
    EXPECT_EQ(run("SHOW REMARKS s"), info("yearly"));
    EXPECT_EQ(run("ALTER DATABASE s REMARKS ''"), "@");
    EXPECT_EQ(run("SHOW REMARKS s"), info("(no remarks)"));
    EXPECT_EQ(run("CREATE DATABASE t REMARKS ''"), "@");
    EXPECT_EQ(run("SHOW REMARKS t"), info("(no remarks)"));
    for (const char *missing : {"SHOW REMARKS x", "ALTER DATABASE x REMARKS 'y'", "DROP DATABASE x"})
        EXPECT_EQ(run(missing), err("no database found")) << missing;
}

TEST_F(AdminTest, DroppingASelectedDatabaseMovesItsClientsToTheFirst) {
    int otherPeer;
    korveDbClient *other = connectClient(&otherPeer);
    EXPECT_EQ(run("CREATE DATABASE a"), "@");
    EXPECT_EQ(run("USE a"), "@");
    EXPECT_EQ(request(other, otherPeer, "USE a"), "@");
    EXPECT_EQ(run("DROP DATABASE a"), "@");
    EXPECT_EQ(c_->db, database("default"));
    EXPECT_EQ(other->db, database("default"));
    EXPECT_EQ(run("SHOW DATABASES"), info("default\r\n"));
}

TEST_F(AdminTest, WithoutDatabasesOnlyAdministrationRuns) {
    int otherPeer;
    korveDbClient *other = connectClient(&otherPeer);
    EXPECT_EQ(run("DROP DATABASE default"), "@");
    EXPECT_EQ(c_->db, nullptr);
    EXPECT_EQ(other->db, nullptr);
    EXPECT_EQ(run("MATCH (n) RETURN n"), err("no database selected"));
    EXPECT_EQ(run("CREATE (n)"), err("no database selected"));
    EXPECT_EQ(run("SHOW DATABASES"), info(""));
    EXPECT_EQ(run("USE default"), err("no database found"));
    EXPECT_EQ(run("CREATE DATABASE fresh"), "@");
    // Every client without a database is on the new first one.
    EXPECT_EQ(c_->db, database("fresh"));
    EXPECT_EQ(other->db, database("fresh"));
    std::string reply = run("MATCH (n) RETURN n");
    EXPECT_EQ(reply.rfind("*1,0,", 0), 0u) << reply;
}

TEST_F(AdminTest, SavedbWritesEveryDatabase) {
    EXPECT_EQ(run("CREATE DATABASE sales"), "@");
    EXPECT_EQ(run("SAVEDB"), "@");
    EXPECT_EQ(namesInFile(KORVE_DB_FILE), (std::vector<std::string>{"default", "sales"}));
}

TEST_F(AdminTest, FailedSavesAreReportedAndShutdownDoesNotExit) {
    breakDataFolder();
    EXPECT_EQ(run("SAVEDB"), err("save database failed"));
    EXPECT_EQ(run("SHUTDOWN"), err("save database failed,can't exit"));
    // A write still answers; its automatic save fails silently.
    std::string reply = run("CREATE (n)");
    EXPECT_EQ(reply.rfind("*1,0,0,1,", 0), 0u) << reply;
    ::unlink(KORVE_DATA_DIR);
    ::mkdir(KORVE_DATA_DIR, 0755);
}

TEST_F(AdminTest, WritesAreSavedWhenTheStrategyAsks) {
    server.saveStrategy = 0;
    run("CREATE (n)");
    EXPECT_NE(::access(KORVE_DB_FILE, F_OK), 0);
    run("MATCH (n) RETURN n");
    EXPECT_NE(::access(KORVE_DB_FILE, F_OK), 0);
    server.saveStrategy = 1;
    run("MATCH (n) RETURN n");  // reads never save
    EXPECT_NE(::access(KORVE_DB_FILE, F_OK), 0);
    // A write is saved wherever it stands in the request, also before a MATCH.
    for (const char *write :
         {"CREATE (n)", "CREATE (m:P) MATCH (n) RETURN n", "MATCH (n:P) DELETE n MATCH (m) RETURN m"}) {
        ::unlink(KORVE_DB_FILE);
        run(write);
        EXPECT_EQ(::access(KORVE_DB_FILE, F_OK), 0) << write;
    }
}

TEST_F(AdminTest, ShutdownSavesAndExitsWithStatusOne) {
    run("CREATE DATABASE kept");
    EXPECT_EXIT(processRequest(c_, "SHUTDOWN", 8), ::testing::ExitedWithCode(1), "");
}

// Waits for the recorded background save and reaps it as the cron does.
void reapBackgroundSave() {
    int status;
    while ((status = backgroundSaveStatus()) == BGSAVE_STILL_ACTIVE) ::usleep(1000);
    ASSERT_NE(status, -1);
    serverCron(server.el, 0, nullptr);
    EXPECT_EQ(server.bgsavethread, nullptr);
}

int g_bgsaveOutcome = -1;
const replicationHooks kBgsaveHooks = {
    .replicationFeedSlaves = nullptr,
    .replicationCron = nullptr,
    .syncCommand = nullptr,
    .slaveofCommand = nullptr,
    .updateSlavesWaitingBgsave = [](int ok) { g_bgsaveOutcome = ok; },
};

TEST_F(AdminTest, BackgroundSaveWritesTheStateOfItsStart) {
    serverSetReplication(&kBgsaveHooks);
    g_bgsaveOutcome = -1;
    server.lastsave = 0;
    ASSERT_EQ(rdbSaveBackground("../data/bg.kvd"), 1);
    // Changes after the start are not in the file, however the thread runs.
    run("CREATE DATABASE later");
    run("DROP DATABASE default");
    reapBackgroundSave();
    EXPECT_EQ(namesInFile("../data/bg.kvd"), (std::vector<std::string>{"default"}));
    EXPECT_GT(server.lastsave, 0);
    EXPECT_EQ(g_bgsaveOutcome, 1);
    serverSetReplication(nullptr);
}

TEST_F(AdminTest, FailedBackgroundSaveIsReportedToReplication) {
    serverSetReplication(&kBgsaveHooks);
    g_bgsaveOutcome = -1;
    server.lastsave = 0;
    ASSERT_EQ(rdbSaveBackground("../no-such-folder/bg.kvd"), 1);
    reapBackgroundSave();
    EXPECT_EQ(server.lastsave, 0);
    EXPECT_EQ(g_bgsaveOutcome, 0);
    serverSetReplication(nullptr);
}

TEST_F(AdminTest, ForegroundSaveIsNeverOverwrittenByAnOlderBackgroundImage) {
    ASSERT_EQ(rdbSaveBackground(KORVE_DB_FILE), 1);
    run("CREATE DATABASE newer");
    ASSERT_EQ(saveDatabasesNow(), 0);
    EXPECT_EQ(namesInFile(KORVE_DB_FILE), (std::vector<std::string>{"default", "newer"}));
    reapBackgroundSave();
}

TEST_F(AdminTest, ReplicationCommandsNeedReplication) {
    EXPECT_EQ(run("SYNC"), err("replication is not available on this server"));
    EXPECT_EQ(run("SLAVEOF '127.0.0.1' '9000'"), err("replication is not available on this server"));
}

// Replication stand-in that records what the server hands it.
struct Recorded {
    std::vector<std::string> fed;
    int syncs = 0;
    std::string slaveof;
};
Recorded g_recorded;
const replicationHooks kRecordingHooks = {
    .replicationFeedSlaves = [](korveDbClient *, const char *text, size_t len,
                                 std::string_view) { g_recorded.fed.emplace_back(text, len); },
    .replicationCron = nullptr,
    .syncCommand = [](korveDbClient *c) {
        g_recorded.syncs++;
        addReplyOK(c);
    },
    .slaveofCommand = [](korveDbClient *c, sds host, sds port) {
        g_recorded.slaveof = std::string(host) + ":" + port;
        sdsfree(host);
        sdsfree(port);
        addReplyOK(c);
    },
    .updateSlavesWaitingBgsave = nullptr,
};

TEST_F(AdminTest, WritesOfOrdinaryClientsAreForwardedToSlaves) {
    g_recorded = {};
    serverSetReplication(&kRecordingHooks);
    int slavePeer;
    korveDbClient *slave = connectOnlineSlave(&slavePeer);

    for (const char *text : {"CREATE (n:Person)", "MATCH (n:User) RETURN n", "USE default", "CREATE DATABASE x",
                             "MATCH (n) SET n.a = 1", "SHOW DATABASES", "CREATE (broken"})
        run(text);
    // A text the parser rejects changed nothing, so slaves do not get it.
    EXPECT_EQ(g_recorded.fed,
              (std::vector<std::string>{"CREATE (n:Person)", "CREATE DATABASE x", "MATCH (n) SET n.a = 1"}));
    // A slave's own requests are not fed back.
    request(slave, slavePeer, "CREATE (m)");
    EXPECT_EQ(g_recorded.fed.size(), 3u);

    EXPECT_EQ(run("SYNC"), "@");
    EXPECT_EQ(g_recorded.syncs, 1);
    EXPECT_EQ(run("SLAVEOF 'localhost' '9000'"), "@");
    EXPECT_EQ(g_recorded.slaveof, "localhost:9000");
    serverSetReplication(nullptr);
}

TEST_F(AdminTest, ExplainAnswersThePlanAndRunsNothing) {
    g_recorded = {};
    serverSetReplication(&kRecordingHooks);
    connectOnlineSlave(nullptr);

    EXPECT_EQ(run("EXPLAIN CREATE (n:P)"), info("Create (n:P)\n"));
    EXPECT_EQ(listLength(database("default")->cl->nlist), 0u);
    // Refused statements answer with their status; commands have no plan.
    EXPECT_EQ(run("EXPLAIN MATCH (a)-[r]->(b) CREATE (r)"), "*3,0,0,0,0,0,0,0,0,0\r\n\r\n");
    EXPECT_EQ(run("EXPLAIN SHOW DATABASES"), "*16,0,0,0,0,0,0,0,0,0\r\n\r\n");
    // A plan changes nothing, so slaves do not get it, and without a
    // database it is still answered.
    EXPECT_TRUE(g_recorded.fed.empty());
    EXPECT_EQ(run("DROP DATABASE default"), "@");
    EXPECT_EQ(run("EXPLAIN MATCH (n) RETURN n"), info("Slots: n node\nProject n\n  AllNodesScan (n)\n"));
    serverSetReplication(nullptr);
}

TEST_F(AdminTest, SlaveRefusesWritesOfOrdinaryClientsOnly) {
    server.masterhost = sdsnew("10.0.0.5");
    EXPECT_EQ(run("CREATE (n)"), err("writing data to the slave is prohibited"));
    EXPECT_EQ(run("CREATE DATABASE x"), err("writing data to the slave is prohibited"));
    std::string read = run("MATCH (n:User) RETURN n");
    EXPECT_EQ(read.rfind("*1,0,0,", 0), 0u) << read;
    // A text the parser rejects runs nothing: the slave answers with the
    // parse outcome, as a master does.
    std::string rejected = run("CREATE (n");
    EXPECT_EQ(rejected, "*3,8,0,0,0,0,0,0,0,0\r\n\r\n");
    EXPECT_EQ(run("EXPLAIN CREATE (n)"), info("Create (n)\n"));
    EXPECT_EQ(run("USE default"), "@");
    // The master's own connection writes; its replies are consumed.
    int masterPeer;
    korveDbClient *master = connectClient(&masterPeer);
    master->flags = CLIENT_MASTER;
    EXPECT_EQ(request(master, masterPeer, "CREATE (n:Fed)"), "");
    EXPECT_EQ(listLength(database("default")->cl->nlist), 1u);
}

}  // namespace
}  // namespace korveservertest
