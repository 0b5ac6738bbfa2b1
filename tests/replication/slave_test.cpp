// The slave's side against a stand-in master: connecting, the transfer and
// its failures, the framed stream of writes, SLAVEOF, time-outs and AUTH.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <thread>

#include "persist/kvd.h"
#include "protocol/wire.h"
#include "repl_fixture.h"
#include "persist/frame.h"
#include "replication/replication.h"
#include "server/admin.h"

namespace {

using namespace korverepltest;

// The transfer as a master sends it: a size line, then the bytes with nothing after them. Whatever
// follows in the stream starts right behind the last byte, so only the count marks the end.
std::string sized(const std::string &file) { return "$" + std::to_string(file.size()) + "\r\n" + file; }

// Looks in the working directory for names that begin with "temp-"; rfind with position 0 can
// match only at the start. imageOf's own file has another prefix and so cannot be mistaken for
// one.
bool tempFilesLeft() {
    DIR *d = ::opendir(".");
    bool found = false;
    while (dirent *e = ::readdir(d)) found = found || std::string(e->d_name).rfind("temp-", 0) == 0;
    ::closedir(d);
    return found;
}

// Every test starts with a default database holding the single node Local. One node under the name
// "default" therefore means that the old data was kept, and a synchronisation that succeeds makes
// that node disappear.
class Slave : public ReplFixture {
protected:
    void SetUp() override {
        ReplFixture::SetUp();
        client_ = connectClient(&clientPeer_);
        run(dbAt(0), "CREATE (:Local)");
    }
    std::string ask(const std::string &text) {
        EXPECT_EQ(processRequest(client_, text.c_str(), text.size()), 1);
        return drain(clientPeer_);
    }
    // Makes this server a slave of the stand-in and runs the cron once: it
    // connects and sends SYNC.
    void connectTo(FakeMaster &master) {
        // The old host is released first because a test may connect several times.
        sdsfree(server.masterhost);
        server.masterhost = sdsnew("127.0.0.1");
        server.masterport = master.port();
        // Setting the state by hand stands for the SLAVEOF command; the cron run below picks it
        // up. The accept can come after it because the connection waits in the listening queue.
        server.replstate = REPL_CONNECT;
        replicationCron();
        ASSERT_EQ(server.replstate, REPL_TRANSFER);
        ASSERT_TRUE(master.accept());
        ASSERT_EQ(master.read(7), "SYNC \r\n");
    }
    // A complete synchronisation with the given file.
    void synchronise(FakeMaster &master, const std::string &file) {
        connectTo(master);
        master.send(sized(file));
        // Loading happens inside the loop's socket handlers, so the loop is pumped until the state
        // changes. As the assertion ends only this helper, callers check the results themselves.
        ASSERT_TRUE(pumpUntil([] { return server.replstate == REPL_CONNECTED; })) << logText();
    }
    bool logHas(const std::string &text) const { return logText().find(text) != std::string::npos; }

    korveDbClient *client_ = nullptr;
    int clientPeer_ = -1;
};

TEST_F(Slave, SynchronisationReplacesEveryDatabaseAndRunsTheFramedWrites) {
    server.saveStrategy = 0;  // the database file stays the received one
    FakeMaster master;
    // Two databases are called alpha on purpose: a slave that looked up a write's target by name
    // would put it in the wrong one.
    std::string file = imageOf({{"alpha", "CREATE (:A {v:1})"}, {"beta", ""}, {"alpha", ""}});
    connectTo(master);
    EXPECT_TRUE(logHas("Connecting to MASTER..."));
    EXPECT_TRUE(logHas("MASTER <-> SLAVE sync started: SYNC sent"));
    EXPECT_TRUE(tempFilesLeft());

    // A keep-alive, then the file with the first writes right behind it in
    // the same send: the file's end must be found exactly.
    server.repl_transfer_lastio = 0;
    master.send("\n");
    ASSERT_TRUE(pumpUntil([] { return server.repl_transfer_lastio != 0; })) << "a keep-alive counts as data";
    // Still -1 after the line feed: no size has been read, so the keep-alive was not taken for the
    // start of the size line.
    EXPECT_EQ(server.repl_transfer_left, -1);
    master.send(sized(file) + frameOf("CREATE (:X)", 2) + "#6\r\nPING\r\n" + frameOf("CREATE (:Y)", 0));
    // Database 0 arrives with one node and Y makes it two. Y is the last frame sent, so once it
    // has run, the write to position 2 and the PING before it have been handled as well.
    ASSERT_TRUE(pumpUntil([&] { return server.replstate == REPL_CONNECTED && nodeCount(dbAt(0)) == 2; }));

    EXPECT_EQ(dbNames(), (std::vector<std::string>{"alpha", "beta", "alpha"}));
    EXPECT_EQ(nodeCount(dbAt(1)), 0u);
    EXPECT_EQ(nodeCount(dbAt(2)), 1u) << "positions tell apart databases of the same name";
    EXPECT_EQ(client_->db, dbAt(0)) << "clients move to the first database of the loaded list";
    ASSERT_NE(server.master, nullptr);
    EXPECT_TRUE(server.master->flags & CLIENT_MASTER);
    EXPECT_EQ(korvetest::readFile(KORVE_DB_FILE), file) << "the received file is the database file now";
    EXPECT_FALSE(tempFilesLeft());
    EXPECT_TRUE(logHas("MASTER <-> SLAVE sync: receiving " + std::to_string(file.size()) + " bytes from master"));
    EXPECT_TRUE(logHas("MASTER <-> SLAVE sync: Finished with success"));

    // A frame cut in two arrives whole.
    std::string cut = frameOf("CREATE (:Z)", 1);
    master.send(cut.substr(0, 9));
    // Nine bytes are not a whole frame, so nothing may run yet; the slave has to keep them until
    // the rest arrives.
    EXPECT_FALSE(pumpUntil([this] { return nodeCount(dbAt(1)) == 1; }, 100ms));
    master.send(cut.substr(9));
    EXPECT_TRUE(pumpUntil([this] { return nodeCount(dbAt(1)) == 1; }));

    // Database list changes run in order, so positions stay in step.
    master.send(frameOf("DROP DATABASE beta", 0) + frameOf("CREATE (:W)", 1));
    // Dropping beta moves the second alpha from position 2 to 1. It held X, so W makes two nodes
    // there; had the drop not run first, W would have landed in beta.
    ASSERT_TRUE(pumpUntil([this] { return listLength(server.dbs) == 2 && nodeCount(dbAt(1)) == 2; }));
    EXPECT_EQ(dbNames(), (std::vector<std::string>{"alpha", "alpha"}));

    // Emptied and refilled: the last drop names no database, the first
    // CREATE DATABASE names the one it makes.
    master.send(frameOf("DROP DATABASE alpha", 0) + frameOf("DROP DATABASE alpha", REPL_NO_DATABASE) +
                frameOf("CREATE DATABASE fresh", 0) + frameOf("CREATE (:F)", 0));
    // Both alpha databases held two nodes, so a single database with one node can only be the new
    // one with F in it. The length is tested first because the list is empty for a moment and
    // dbAt(0) would then be null.
    ASSERT_TRUE(pumpUntil([this] { return listLength(server.dbs) == 1 && nodeCount(dbAt(0)) == 1; })) << logText();
    EXPECT_EQ(dbNames(), (std::vector<std::string>{"fresh"}));
    // The client's database was dropped along the way, so its pointer must have been moved to the
    // new one rather than left on freed memory.
    EXPECT_EQ(client_->db, dbAt(0));

    // The slave's own clients still may not write, but may read and pick any database.
    EXPECT_EQ(ask("CREATE (:Mine)"), "$39\r\nwriting data to the slave is prohibited");
    EXPECT_EQ(ask("MATCH (n:User) RETURN n").substr(0, 3), "*1,");
    EXPECT_EQ(ask("USE beta"), "$17\r\nno database found");
    EXPECT_TRUE(ask("USE fresh") == "@");
    EXPECT_EQ(server.replstate, REPL_CONNECTED);
}

TEST_F(Slave, AFileWithoutDatabasesGivesADefaultOne) {
    FakeMaster master;
    // The new database has the same name as the one the slave started with; the node count of 0 is
    // what shows that it was replaced and not kept.
    synchronise(master, imageOf({}));
    EXPECT_EQ(dbNames(), (std::vector<std::string>{"default"}));
    EXPECT_EQ(nodeCount(dbAt(0)), 0u);
    EXPECT_EQ(client_->db, dbAt(0));
}

TEST_F(Slave, AFailedTransferKeepsTheDataAndTriesAgain) {
    std::string good = imageOf({{"alpha", "CREATE (:A)"}});
    // sized() later announces the shortened length, so the transfer itself completes and the fault
    // shows only when the file is loaded.
    std::string cut = good.substr(0, good.size() - 5);
    struct Case {
        const char *name;
        std::string sent;
        bool closeAfter;
        std::string logged;
    };
    // The cases follow the order of the transfer: the first line, the size, the content. In the
    // lost connection case 500 bytes are announced and only 7 sent, so the slave is still waiting
    // for data when the end comes.
    const Case cases[] = {
        {"abort line after a keep-alive", "\n-ERR not now\r\n", false, "MASTER aborted replication with an error: ERR not now"},
        {"another protocol", "+OK\r\n", false,
         "Bad protocol from MASTER, the first byte is not '$', are you sure the host and port are right?"},
        {"size that is no number", "$12x\r\n", false, "Bad protocol from MASTER, the size of the transfer is not a byte count"},
        {"negative size", "$-5\r\n", false, "Bad protocol from MASTER, the size of the transfer is not a byte count"},
        {"file cut short", sized(cut), false, "Failed trying to load the MASTER synchronization DB from disk"},
        {"not a database file", sized(std::string(KVD_MAGIC) + "9.9.9 from elsewhere"), false,
         "Failed trying to load the MASTER synchronization DB from disk"},
        {"an error reply to SYNC", "$33\r\nUnable to perform background save", false,
         "MASTER refused the synchronization: \"Unable to perform background save\""},
        {"connection lost in the file", "$500\r\nKORVEDB", true, "I/O error trying to sync with MASTER: connection lost"},
        {"connection lost before the size", "", true, "I/O error reading bulk count from MASTER: error"},
    };
    // Saving first puts a database file in place, so each round can show that a failed transfer
    // leaves it byte for byte as it was.
    ASSERT_EQ(saveDatabasesNow(), 0);
    std::string before = korvetest::readFile(KORVE_DB_FILE);
    FakeMaster master;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        connectTo(master);
        if (!c.sent.empty()) master.send(c.sent);
        if (c.closeAfter) master.closeConnection();
        // connectTo left the state at REPL_TRANSFER, so reaching REPL_CONNECT means that this
        // round's attempt was given up. It stays there because the pump does not run the cron, and
        // the next round connects anew.
        ASSERT_TRUE(pumpUntil([] { return server.replstate == REPL_CONNECT; })) << logText();
        EXPECT_TRUE(logHas(c.logged)) << logText();
        if (!c.closeAfter) EXPECT_TRUE(master.closedByPeer());
        EXPECT_FALSE(tempFilesLeft());
        EXPECT_EQ(server.repl_transfer_s, -1);
        EXPECT_EQ(dbNames(), (std::vector<std::string>{"default"}));
        EXPECT_EQ(nodeCount(dbAt(0)), 1u) << "the slave keeps serving what it had";
        EXPECT_EQ(korvetest::readFile(KORVE_DB_FILE), before);
    }
    // The next attempt succeeds.
    synchronise(master, good);
    EXPECT_EQ(dbNames(), (std::vector<std::string>{"alpha"}));
}

TEST_F(Slave, AFileThatCannotTakeTheDatabaseFilesPlaceIsAbandoned) {
    std::string file = imageOf({{"alpha", ""}});
    // The data folder is a file: the received file cannot be renamed into it.
    ASSERT_EQ(::rmdir(KORVE_DATA_DIR), 0);
    korvetest::writeFile(KORVE_DATA_DIR, "not a folder");
    FakeMaster master;
    connectTo(master);
    master.send(sized(file));
    ASSERT_TRUE(pumpUntil([] { return server.replstate == REPL_CONNECT; })) << logText();
    EXPECT_TRUE(logHas("Failed trying to rename the temp DB into dump.rdb in MASTER <-> SLAVE synchronization: "
                       "Not a directory"))
        << logText();
    EXPECT_TRUE(master.closedByPeer());
    EXPECT_FALSE(tempFilesLeft());
    // The file loads without error here and only the rename fails. The old databases must
    // therefore stay in use until the rename has succeeded; swapping them earlier would leave
    // memory and the file on disk out of step.
    EXPECT_EQ(dbNames(), (std::vector<std::string>{"default"}));
    EXPECT_EQ(nodeCount(dbAt(0)), 1u) << "the loaded databases are dropped, the old ones kept";
    ::unlink(KORVE_DATA_DIR);
    ::mkdir(KORVE_DATA_DIR, 0755);
}

// The master's error reply has the shape of a size line and a file; it must
// be reported as what it is, not as a file that failed to load.
TEST_F(Slave, AnErrorReplyToSyncIsLoggedAsTheMastersRefusal) {
    FakeMaster master;
    connectTo(master);
    // The text is exactly 33 bytes long, so by its framing alone it is a complete transfer; only
    // the content tells the refusal from a database file.
    master.send("$33\r\nUnable to perform background save");
    ASSERT_TRUE(pumpUntil([] { return server.replstate == REPL_CONNECT; })) << logText();
    EXPECT_TRUE(logHas("MASTER refused the synchronization: \"Unable to perform background save\"")) << logText();
    EXPECT_FALSE(logHas("Failed trying to load")) << logText();
    EXPECT_FALSE(logHas("Wrong signature")) << logText();
    EXPECT_TRUE(master.closedByPeer());
    EXPECT_FALSE(tempFilesLeft());
    EXPECT_EQ(nodeCount(dbAt(0)), 1u);

    // Text from the network is logged quoted: it cannot forge log lines.
    connectTo(master);
    // The 20 bytes include a real line feed after "no". Logged raw, the rest would stand at the
    // start of a line and look like an entry of its own.
    master.send("$20\r\nno\n[fake][INFO] line");
    ASSERT_TRUE(pumpUntil([] { return server.replstate == REPL_CONNECT; })) << logText();
    // The log must show a backslash and the letter n in place of the line feed, which the next
    // check confirms from the other side.
    EXPECT_TRUE(logHas("MASTER refused the synchronization: \"no\\n[fake][INFO] line\"")) << logText();
    EXPECT_FALSE(logHas("\n[fake]")) << logText();
}

TEST_F(Slave, ABrokenStreamEndsTheMasterLinkAndSynchronisesAgain) {
    struct Case {
        const char *name;
        std::string sent;
        bool closeAfter;
        std::string logged;
    };
    // Each case starts with a valid write that must run, followed by a fault that must stop the
    // stream. Position 3 is out of range because the image holds one database. In the last case 16
    // is the right length of the text, so the fault is the absent parameter length and not a wrong
    // count.
    const Case cases[] = {
        {"unframed text", frameOf("CREATE (:Ok)", 0) + "CREATE (:Bad)", false,
         "Bad protocol from MASTER: the stream of forwarded writes is broken"},
        {"a database this slave does not have", frameOf("CREATE (:Ok)", 0) + frameOf("CREATE (:Bad)", 3), false,
         "MASTER forwarded a write for database position 3, which this slave does not have"},
        {"the master closes", frameOf("CREATE (:Ok)", 0), true, "MASTER closed the connection"},
        {"parameters that are not MessagePack", frameOf("CREATE (:Ok)", 0) + frameOf("CREATE ({k: $k})", 0, "\xc1"),
         false, "Bad protocol from MASTER: a forwarded write's parameter block: not MessagePack"},
        {"parameters that are no map", frameOf("CREATE (:Ok)", 0) + frameOf("CREATE ({k: $k})", 0, "\x91\x01"),
         false, "Bad protocol from MASTER: a forwarded write's \"params\" must be a map"},
        {"a parameter frame with no parameter length",
         frameOf("CREATE (:Ok)", 0) + "%16,0\r\nCREATE ({k: $k})\x81\xa1k\x01", false,
         "Bad protocol from MASTER: the stream of forwarded writes is broken"},
    };
    FakeMaster master;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round loads an empty database again, so the node counted below is this round's Ok
        // and nothing left from the round before.
        synchronise(master, imageOf({{"alpha", ""}}));
        master.send(c.sent);
        if (c.closeAfter) master.closeConnection();
        ASSERT_TRUE(pumpUntil([] { return server.replstate == REPL_CONNECT; })) << logText();
        EXPECT_EQ(server.master, nullptr);
        EXPECT_TRUE(logHas(c.logged)) << logText();
        EXPECT_TRUE(logHas("Connection with MASTER lost, synchronizing again"));
        EXPECT_EQ(nodeCount(dbAt(0)), 1u) << "what came before the fault has run";
        // The cron does not run during these 50 ms, so no new synchronisation can replace the
        // database and hide a write that ran too late.
        EXPECT_FALSE(pumpUntil([this] { return nodeCount(dbAt(0)) > 1; }, 50ms)) << "nothing after it runs";
    }
}

TEST_F(Slave, AForwardedWriteBindsTheParametersItCarries) {
    FakeMaster master;
    synchronise(master, imageOf({{"alpha", ""}}));
    ParamMap values;
    // Quotes, a backslash and "$n", which is also the name of the other parameter, would all be
    // altered or misread if values were pasted into the request's text instead of being bound.
    values["s"] = ParamValue{.kind = ParamValue::String, .text = "it's \"q\" \\ $n"};
    values["n"] = ParamValue{.kind = ParamValue::Int, .integer = -7};
    std::string encoded = encodeParams(values);
    master.send(frameOf("CREATE (:P {s: $s, n: $n})", 0, encoded));
    ASSERT_TRUE(pumpUntil([this] { return nodeCount(dbAt(0)) == 1; })) << logText();
    EXPECT_EQ(server.replstate, REPL_CONNECTED);

    // Found by the same typed values, and by no others.
    RequestParams same{values, encoded};
    std::string query = "MATCH (p:P {s: $s, n: $n}) RETURN p";
    ASSERT_EQ(processRequest(client_, query.c_str(), query.size(), &same), 1);
    // The two replies differ in the third number: 1 when the node is found, 0 when it is not.
    EXPECT_EQ(drain(clientPeer_).substr(0, 7), "*1,0,1,");
    ParamMap other = values;
    // The same characters as text instead of an integer: the match must fail, which shows that the
    // type of a value survives the transfer as well as its digits.
    other["n"] = ParamValue{.kind = ParamValue::String, .text = "-7"};
    RequestParams text{other, ""};
    ASSERT_EQ(processRequest(client_, query.c_str(), query.size(), &text), 1);
    EXPECT_EQ(drain(clientPeer_).substr(0, 7), "*1,0,0,");
}

TEST_F(Slave, TimeOutsAndALostMasterLinkLeadToANewSynchronisation) {
    // With a time-out of one second, moving a timestamp three seconds back is enough to exceed it,
    // so the test need not sleep.
    server.repl_timeout = 1;
    FakeMaster master;

    connectTo(master);
    server.repl_transfer_lastio = std::time(nullptr) - 3;
    replicationCron();
    EXPECT_TRUE(logHas("Timeout receiving bulk data from MASTER..."));
    EXPECT_TRUE(master.closedByPeer());
    EXPECT_EQ(server.replstate, REPL_TRANSFER) << "the same cron run connects again";
    ASSERT_TRUE(master.accept());
    EXPECT_EQ(master.read(7), "SYNC \r\n");
    master.send(sized(imageOf({{"alpha", ""}})));
    ASSERT_TRUE(pumpUntil([] { return server.replstate == REPL_CONNECTED; }));

    // A PING keeps the link; silence beyond the time-out ends it.
    server.master->lastinteraction = std::time(nullptr) - 3;
    master.send("#6\r\nPING\r\n");
    // One second of tolerance is needed because the clock counts whole seconds and may tick
    // between the handler and this check.
    ASSERT_TRUE(pumpUntil([] { return std::time(nullptr) - server.master->lastinteraction <= 1; }));
    replicationCron();
    EXPECT_EQ(server.replstate, REPL_CONNECTED);
    server.master->lastinteraction = std::time(nullptr) - 3;
    replicationCron();
    EXPECT_TRUE(logHas("MASTER time out: no data nor PING received..."));
    EXPECT_TRUE(master.closedByPeer());
    EXPECT_EQ(server.replstate, REPL_TRANSFER);
    ASSERT_TRUE(master.accept());
    // The SYNC request is taken out of the stream before the file is answered, as in the first
    // round.
    master.read(7);
    master.send(sized(imageOf({{"alpha", ""}})));
    ASSERT_TRUE(pumpUntil([] { return server.replstate == REPL_CONNECTED; }));

    // Freed elsewhere (the idle time-out does this): the cron notices.
    freeClient(server.master);
    // One run does both steps: it finds the link gone and connects again, so the state is already
    // REPL_TRANSFER afterwards.
    replicationCron();
    EXPECT_TRUE(logHas("Connection with MASTER lost, synchronizing again"));
    EXPECT_EQ(server.replstate, REPL_TRANSFER);
}

TEST_F(Slave, SlaveofSwitchesMastersAndBackToMasterMode) {
    // The mixed case here and the lower case further down show that the words are compared without
    // regard to case.
    EXPECT_EQ(ask("SLAVEOF 'No' 'ONE'"), "@") << "on a server that is no slave it only replies";
    EXPECT_EQ(server.replstate, REPL_NONE);
    EXPECT_EQ(server.masterhost, nullptr);

    FakeMaster first, second;
    connectTo(first);
    // The command only records the new master and gives up the current transfer. The connection is
    // made by the next cron run, which is why the state is REPL_CONNECT below and not
    // REPL_TRANSFER.
    EXPECT_EQ(ask("SLAVEOF '127.0.0.1' '" + std::to_string(second.port()) + "'"), "@");
    EXPECT_TRUE(first.closedByPeer()) << "the transfer under way is abandoned";
    EXPECT_FALSE(tempFilesLeft());
    EXPECT_EQ(server.replstate, REPL_CONNECT);
    EXPECT_EQ(server.masterport, second.port());
    EXPECT_TRUE(logHas("SLAVE OF 127.0.0.1:" + std::to_string(second.port()) + " enabled (user request)"));
    // Writes are refused although no data has come from the new master yet: the ban follows from
    // being a slave, not from a working link.
    EXPECT_EQ(ask("CREATE (:Mine)"), "$39\r\nwriting data to the slave is prohibited");

    replicationCron();
    ASSERT_TRUE(second.accept());
    EXPECT_EQ(second.read(7), "SYNC \r\n");
    second.send(sized(imageOf({{"alpha", ""}})));
    ASSERT_TRUE(pumpUntil([] { return server.replstate == REPL_CONNECTED; }));

    EXPECT_EQ(ask("SLAVEOF 'no' 'one'"), "@");
    EXPECT_TRUE(second.closedByPeer());
    EXPECT_EQ(server.replstate, REPL_NONE);
    EXPECT_EQ(server.masterhost, nullptr);
    EXPECT_EQ(server.master, nullptr);
    EXPECT_TRUE(logHas("MASTER MODE enabled (user request)"));
    EXPECT_EQ(ask("CREATE (:Mine)").substr(0, 3), "*1,") << "a master again: writes run";
    // A further cron run must not connect again, now that there is no master host.
    replicationCron();
    EXPECT_EQ(server.replstate, REPL_NONE);
}

TEST_F(Slave, AuthRunsBeforeSyncAndNeverLogsThePassword) {
    server.masterauth = sdsnew("s3cret-pw");  // the fixture frees it
    for (bool accepted : {false, true}) {
        SCOPED_TRACE(accepted ? "accepted" : "refused");
        FakeMaster master;
        std::string authLine, syncLine;
        std::thread peer([&] {
            if (!master.accept()) return;
            authLine = master.read(std::string("AUTH s3cret-pw\r\n").size());
            master.send(accepted ? "+OK\r\n" : "-ERR invalid password\r\n");
            // SYNC is read only after an accepted password. In the refused round none is expected,
            // and waiting for it would hold up join() until the connection closed or the time ran
            // out.
            if (accepted) syncLine = master.read(7);
        });
        sdsfree(server.masterhost);
        server.masterhost = sdsnew("127.0.0.1");
        server.masterport = master.port();
        server.replstate = REPL_CONNECT;
        replicationCron();  // blocks until the answer has come
        peer.join();
        EXPECT_EQ(authLine, "AUTH s3cret-pw\r\n");
        if (accepted) {
            EXPECT_EQ(syncLine, "SYNC \r\n");
            EXPECT_EQ(server.replstate, REPL_TRANSFER);
        } else {
            // A refusal leaves the slave ready to try again at a later cron run, without having
            // sent SYNC.
            EXPECT_EQ(server.replstate, REPL_CONNECT);
            EXPECT_TRUE(logHas("Cannot AUTH to MASTER, is the masterauth password correct?"));
        }
    }
    // The whole log of both rounds is searched, and for a part of the password, so that a
    // shortened form would be found too.
    EXPECT_EQ(logText().find("s3cret"), std::string::npos);
    replicationAbortSyncTransfer();
}

}  // namespace
