// The master's side: SYNC, the transfer of the saved file, the backlog of
// forwarded writes, keep-alives, and slaves that fail along the way.
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/util.h"
#include "persist/kvd.h"
#include "repl_fixture.h"
#include "replication/replication.h"
#include "server/admin.h"
#include "server/config.h"

namespace {

using namespace korverepltest;

class Master : public ReplFixture {
protected:
    void SetUp() override {
        ReplFixture::SetUp();
        client_ = connectClient(&clientPeer_);
        slave_ = connectClient(&slavePeer_);
    }
    // Runs text as a request of the ordinary client and returns its reply.
    std::string ask(const std::string &text) {
        EXPECT_EQ(processRequest(client_, text.c_str(), text.size()), 1);
        return drain(clientPeer_);
    }
    void sync() { ASSERT_EQ(processRequest(slave_, "SYNC \r\n", 7), 1); }
    // The nodes of the first database of a database file's content.
    static size_t nodesInFirstDb(const std::string &file) {
        list *dbs = listCreate();
        EXPECT_EQ(kvdLoadBuffer(file.data(), file.size(), dbs), KVD_LOAD_OK);
        size_t n = listLength(dbs) ? nodeCount(static_cast<graphDb *>(listNodeValue(listFirst(dbs)))) : 0;
        for (listNode *ln = listFirst(dbs); ln; ln = listNextNode(ln))
            graphDbFree(static_cast<graphDb *>(listNodeValue(ln)));
        listRelease(dbs);
        return n;
    }
    bool slaveGone() { return listSearchKey(server.clients, slave_) == nullptr; }

    korveDbClient *client_ = nullptr;
    korveDbClient *slave_ = nullptr;
    int clientPeer_ = -1;
    int slavePeer_ = -1;
};

TEST_F(Master, SyncSendsTheSavedFileThenTheWritesForwardedMeanwhile) {
    run(dbAt(0), "CREATE (:Before {v:1})");
    sync();
    EXPECT_TRUE(slave_->flags & CLIENT_SLAVE);
    EXPECT_EQ(slave_->replstate, SLAVE_STATE_WAIT_BGSAVE_END);
    EXPECT_EQ(listLength(server.slaves), 1u);

    ask("CREATE (:During {v:2})");
    EXPECT_EQ(drain(slavePeer_), "") << "nothing goes out before the save has ended";

    finishBackgroundSave();
    EXPECT_EQ(slave_->replstate, SLAVE_STATE_SEND_BULK);
    std::string file = korvetest::readFile(REPL_SYNC_FILE);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(drain(slavePeer_),
              "$" + std::to_string(file.size()) + "\r\n" + file + frameOf("CREATE (:During {v:2})", 0));
    EXPECT_EQ(slave_->replstate, SLAVE_STATE_ONLINE);
    EXPECT_EQ(slave_->repldbfd, -1);
    EXPECT_EQ(nodesInFirstDb(file), 1u) << "the file is the state at SYNC; later writes come as the backlog";
    EXPECT_NE(logText().find("Synchronization with slave succeeded"), std::string::npos);

    // Online: each write goes out at once with the position of the writer's
    // database; USE and reads are not forwarded.
    ask("CREATE DATABASE second");
    ask("USE second");
    ask("MATCH (n) RETURN n");
    ask("CREATE (:Second)");
    EXPECT_EQ(drain(slavePeer_), frameOf("CREATE DATABASE second", 0) + frameOf("CREATE (:Second)", 1));

    server.cronloops = server.repl_ping_period;
    replicationCron();
    EXPECT_EQ(drain(slavePeer_), "#6\r\nPING\r\n");
}

TEST_F(Master, WaitingSlavesGetLineFeedsAndThoseWaitingForTheNextSaveGetItThroughIt) {
    sync();
    server.cronloops = 2 * server.repl_ping_period;
    replicationCron();
    EXPECT_EQ(drain(slavePeer_), "\n");
    server.cronloops++;
    replicationCron();
    EXPECT_EQ(drain(slavePeer_), "") << "keep-alives only every repl_ping_period runs";

    // As when SYNC came while a save of no use to it was running.
    slave_->replstate = SLAVE_STATE_WAIT_BGSAVE_START;
    ask("CREATE (:InTheNextSave)");
    EXPECT_EQ(listLength(slave_->reply), 0u) << "the next save holds this write; forwarding it too would run it twice";

    finishBackgroundSave();  // the save of no use ends: the next one starts for this slave
    EXPECT_EQ(slave_->replstate, SLAVE_STATE_WAIT_BGSAVE_END);
    finishBackgroundSave();
    std::string got = drain(slavePeer_);
    std::string file = korvetest::readFile(REPL_SYNC_FILE);
    EXPECT_EQ(got, "$" + std::to_string(file.size()) + "\r\n" + file);
    EXPECT_EQ(nodesInFirstDb(file), 1u);
    EXPECT_EQ(slave_->replstate, SLAVE_STATE_ONLINE);
}

TEST_F(Master, SyncWithPendingRepliesIsRefusedAndASecondSyncChangesNothing) {
    addReplyOK(slave_);
    sync();
    EXPECT_FALSE(slave_->flags & CLIENT_SLAVE);
    EXPECT_EQ(drain(slavePeer_), "@$34\r\nSYNC is invalid with pending input");

    sync();
    ASSERT_TRUE(slave_->flags & CLIENT_SLAVE);
    sync();
    EXPECT_EQ(listLength(server.slaves), 1u);
    EXPECT_EQ(slave_->replstate, SLAVE_STATE_WAIT_BGSAVE_END);
    EXPECT_EQ(drain(slavePeer_), "");
}

TEST_F(Master, AFailedSaveFreesTheSlavesWaitingForIt) {
    std::filesystem::remove_all(dir_.data());  // the save cannot write its file
    sync();
    finishBackgroundSave();
    EXPECT_TRUE(slaveGone());
    EXPECT_TRUE(listLength(server.slaves) == 0);
    EXPECT_NE(logText().find("SYNC failed. BGSAVE thread returned an error"), std::string::npos);
    char byte;
    EXPECT_EQ(::recv(slavePeer_, &byte, 1, 0), 0) << "the slave sees its connection end and may reconnect";
    EXPECT_EQ(ask("SHOW DATABASES"), "#9\r\ndefault\r\n");
}

TEST_F(Master, SyncIsRefusedWhenNoSaveCanStart) {
    dbAt(0)->maxnid = 1ull << 33;  // an id counter the file cannot hold: the image cannot be made
    sync();
    EXPECT_FALSE(slave_->flags & CLIENT_SLAVE);
    EXPECT_EQ(listLength(server.slaves), 0u);
    EXPECT_EQ(server.bgsavethread, nullptr);
    EXPECT_EQ(drain(slavePeer_), "$33\r\nUnable to perform background save");
    EXPECT_NE(logText().find("Replication failed, can't BGSAVE"), std::string::npos);
    dbAt(0)->maxnid = 0;
}

TEST_F(Master, ASavedFileThatCannotBeOpenedFreesTheSlave) {
    sync();
    while (backgroundSaveStatus() == BGSAVE_STILL_ACTIVE) usleep(1000);
    ASSERT_EQ(::unlink(REPL_SYNC_FILE), 0);
    backgroundSaveDoneHandler(backgroundSaveStatus());
    EXPECT_TRUE(slaveGone());
    EXPECT_NE(logText().find("SYNC failed. Can't open/stat DB after BGSAVE: error 2"), std::string::npos);
}

TEST_F(Master, ASlaveThatGoesAwayMidTransferIsFreedAndClientsAreStillServed) {
    // A file far larger than the socket's buffer, so the transfer takes many
    // writable events.
    std::string create = "CREATE ";
    for (int i = 0; i < 20000; i++) create += (i ? "," : "") + std::string("(:Filler {text:'") + std::string(40, 'x') + "'})";
    run(dbAt(0), create.c_str());
    sync();
    finishBackgroundSave();
    ASSERT_EQ(slave_->replstate, SLAVE_STATE_SEND_BULK);
    char buf[4096];
    ASSERT_GT(::recv(slavePeer_, buf, sizeof buf, 0), 0);
    ::shutdown(slavePeer_, SHUT_RDWR);
    EXPECT_TRUE(pumpUntil([&] { return slaveGone(); }));
    EXPECT_NE(logText().find("Write error sending DB to slave"), std::string::npos);
    EXPECT_EQ(ask("SHOW DATABASES"), "#9\r\ndefault\r\n");
}

// The replication settings: positive whole numbers only (a keep-alive
// period of 0 would divide by zero in the cron).
TEST(ReplicationSettings, ConfigurationKeysTakePositiveNumbers) {
    korvetest::ScopedWorkDir dir;
    g_config_logLevel = LL_OFF;
    loadServerConfig(0, nullptr);
    EXPECT_EQ(server.repl_timeout, 200);
    EXPECT_EQ(server.repl_ping_period, 100);
    struct Case {
        const char *key, *value;
        int timeout, period;
    };
    const Case cases[] = {
        {"repl-timeout", "7", 7, 100},     {"repl-ping-period", "3", 200, 3}, {"repl-timeout", "0", 200, 100},
        {"repl-ping-period", "0", 200, 100}, {"repl-ping-period", "-2", 200, 100}, {"repl-timeout", "soon", 200, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        loadServerConfig(0, nullptr);
        char *items[] = {const_cast<char *>(c.key), const_cast<char *>(c.value)};
        loadServerConfigFormArg(2, items);
        EXPECT_EQ(server.repl_timeout, c.timeout);
        EXPECT_EQ(server.repl_ping_period, c.period);
    }
}

}  // namespace
