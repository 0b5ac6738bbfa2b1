// korvedb-server as a user meets it: started in a private installation on a
// loopback port and spoken to over raw sockets.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_serz.h"
#include "server_harness.h"
#include "test_support.h"

namespace {

using namespace korvee2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The decoded payload of a result reply; released with the object.
struct Decoded {
    // Parses the raw reply body into lists of values. A body that does not decode leaves rd null,
    // which rows() reports as 0.
    explicit Decoded(const std::string &body) : rd(korvecli::deserializeReturnData(body.data(), body.size(), stderr)) {}
    ~Decoded() { korvecli::returnDataFree(rd); }
    // Owned by this object. Pointers obtained through value() point into this data, so they must
    // not be used after the Decoded is gone.
    korvecli::returnData *rd;

    // Returning 0 for a null rd lets a failed decode show up as a wrong row count in the caller's
    // assertion rather than as a crash.
    size_t rows() const { return rd ? listLength(rd->l) : 0; }
    // The payload is a list of rows, each itself a list of values, so two index steps reach a
    // cell. Nothing is checked here: assert rows() first, and keep row and col in range.
    korvecli::pkv *value(size_t row, size_t col) const {
        auto *r = static_cast<list *>(listNodeValue(listIndex(rd->l, static_cast<long>(row))));
        return static_cast<korvecli::pkv *>(listNodeValue(listIndex(r, static_cast<long>(col))));
    }
};

// Joins the labels with commas in list order, so a node created as :Person:Admin gives
// "Person,Admin" and one without labels gives an empty string.
std::string labelsOf(const korvecli::cNode *n) {
    std::string out;
    for (listNode *ln = listFirst(n->labels); ln; ln = listNextNode(ln))
        out += std::string(out.empty() ? "" : ",") + static_cast<sds>(listNodeValue(ln));
    return out;
}

// Walks the list to the first property with this key and returns it as "key:value" text. An absent
// key gives "(missing)", which then appears in the failed comparison.
std::string propertyText(list *kvls, const char *key) {
    for (listNode *ln = listFirst(kvls); ln; ln = listNextNode(ln)) {
        auto *kv = static_cast<korvecli::pkv *>(listNodeValue(ln));
        if (kv->key && std::string(kv->key) == key) {
            // The rendered string belongs to this function, so it is copied with its full length
            // before being freed.
            sds s = korvecli::pkvToString(kv);
            std::string text(s, sdslen(s));
            sdsfree(s);
            return text;
        }
    }
    return "(missing)";
}

class ServerE2E : public ::testing::Test {
protected:
    // Index statements, a kill, a restart with the same settings: the
    // definitions are back (from the database file or the write log) and serve
    // queries, and writes after the start keep them current.
    void indexesSurviveAKill(const std::vector<std::string> &settings) {
        {
            // The inner block closes this connection before the server is killed, and the second
            // half works through a new one.
            Connection c = connect();
            ASSERT_EQ(c.request("CREATE (:City {name:'Oslo'}), (:City {name:'Rome'}), (:City {name:'Oslo', n:2})").status(), 1);
            ASSERT_EQ(c.request("CREATE INDEX ON :City(name)").status(), 1);
            EXPECT_EQ(c.request("CREATE INDEX ON :City(name)").status(), 22) << "an index that exists";
            // The second spelling of the statement, with a variable and FOR ... ON, must be stored
            // just like the short form above.
            ASSERT_EQ(c.request("CREATE INDEX FOR (p:Person) ON (p.id)").status(), 1);
            // Created and dropped again so that the restart also proves the drop was recorded: if
            // only the creation had been, SHOW INDEXES would list three rows below.
            ASSERT_EQ(c.request("CREATE INDEX ON :Tmp(x)").status(), 1);
            ASSERT_EQ(c.request("DROP INDEX ON :Tmp(x)").status(), 1);
            EXPECT_EQ(c.request("DROP INDEX ON :Tmp(x)").status(), 22) << "no such index";
        }
        // SIGKILL cannot be caught, so the server gets no chance to save on the way out. Whatever
        // the next start finds was written while the statements ran.
        server_.signal(SIGKILL);
        // Waits until the old process is gone, which frees its port and its files for the next
        // one.
        server_.waitExit();

        // A new object is needed because server_ keeps the exit status of the killed process, and
        // running() answers false once a status is stored.
        ServerProcess again;
        ASSERT_TRUE(again.start(dir_, port_, settings)) << again.output();
        Connection d;
        ASSERT_TRUE(d.connect(port_));
        Reply shown = d.request("SHOW INDEXES");
        ASSERT_EQ(shown.status(), 1);
        Decoded indexes(shown.body);
        // Two definitions remain of the three created: City(name) and Person(id). The rows are
        // checked in that order.
        ASSERT_EQ(indexes.rows(), 2u);
        EXPECT_STREQ(static_cast<sds>(indexes.value(0, 0)->val), "City");
        EXPECT_STREQ(static_cast<sds>(indexes.value(0, 1)->val), "name");
        EXPECT_STREQ(static_cast<sds>(indexes.value(1, 0)->val), "Person");
        EXPECT_STREQ(static_cast<sds>(indexes.value(1, 1)->val), "id");
        Reply r = d.request("MATCH (n:City {name:'Oslo'}) RETURN n.n");
        ASSERT_EQ(r.status(), 1);
        EXPECT_EQ(r.header[2], 2) << "both Oslo nodes, found through the loaded index";
        // Changes an indexed value after the restart. The next query must find 3 nodes, the two
        // old ones and the renamed one; an index that was loaded but no longer maintained would
        // still give 2.
        ASSERT_EQ(d.request("MATCH (n:City) WHERE n.name = 'Rome' SET n.name = 'Oslo'").status(), 1);
        EXPECT_EQ(d.request("MATCH (n:City {name:'Oslo'}) RETURN n").header[2], 3);
    }

    // Picks the port and keeps it in port_, so that connect() and a later restart use the same
    // one. Tests that prepare files in dir_ must do so before calling this.
    void start(const std::vector<std::string> &args = {}) {
        port_ = freePort();
        ASSERT_TRUE(server_.start(dir_, port_, args)) << server_.output();
    }
    // Uses EXPECT because the fatal ASSERT macros work only in functions returning void. After a
    // failure the caller receives a connection that is not open.
    Connection connect() {
        Connection c;
        EXPECT_TRUE(c.connect(port_));
        return c;
    }
    // Opens a new connection and makes a full request, so a true result shows that the server
    // still accepts clients and still answers them.
    bool alive() {
        Connection c = connect();
        return c.isOpen() && c.request("SHOW DATABASES").kind == '#';
    }

    // Declared before server_ and therefore destroyed after it: the process is killed first, then
    // its directory is removed.
    InstallDir dir_;
    ServerProcess server_;
    int port_ = 0;
};

// Goes through the '#', '$' and '*' replies on a single connection. A reply framed wrongly would
// leave stray bytes that upset the checks after it.
TEST_F(ServerE2E, EveryReplyKindIsFramed) {
    start();
    Connection c = connect();

    Reply r = c.request("SHOW DATABASES");
    EXPECT_EQ(r.kind, '#');
    EXPECT_EQ(r.text, "default\r\n");

    EXPECT_TRUE(c.request("USE default").ok());

    r = c.request("USE nowhere");
    EXPECT_EQ(r.kind, '$');
    EXPECT_EQ(r.text, "no database found");

    r = c.request("CREATE (a:Person {name:'Ann'})-[:KNOWS]->(b:Person {name:'Bob'})");
    ASSERT_EQ(r.kind, '*');
    // Ten fields: status 1 first, then 2 created nodes at index 3 and 1 created link at index 4.
    // Index 9 is the body length, 0 here because nothing is returned.
    EXPECT_EQ(r.header, (std::vector<long long>{1, 0, 0, 2, 1, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(r.body.empty());

    r = c.request("MATCH (n:Person) SET n.seen = 1");
    ASSERT_EQ(r.kind, '*');
    EXPECT_EQ(r.header[0], 1);
    EXPECT_EQ(r.header[5], 2);  // modified nodes

    // The closing parenthesis of the node pattern is missing, so this must fail in the parser and
    // change nothing.
    r = c.request("MATCH (n:Person RETURN n");
    ASSERT_EQ(r.kind, '*');
    EXPECT_EQ(r.status(), 3);
    EXPECT_GT(r.header[1], 0);  // where the parser stopped
    // Fields 2 to 9 must stay zero on a syntax error. That includes the body length, so no payload
    // follows.
    EXPECT_EQ(std::vector<long long>(r.header.begin() + 2, r.header.end()), std::vector<long long>(8, 0));

    // A request of blanks still gets a complete reply, with a status of its own that differs from
    // the syntax error above.
    r = c.request("   ");
    ASSERT_EQ(r.kind, '*');
    EXPECT_EQ(r.status(), 4);
}

TEST_F(ServerE2E, ResultPayloadDecodesToTheStoredGraph) {
    start();
    Connection c = connect();
    ASSERT_EQ(c.request("CREATE (a:Person:Admin {name:'Ann', age:42})-[:KNOWS {since:2020}]->(b:Person {name:'Bob'})")
                  .status(),
              1);

    Reply r = c.request("MATCH (a:Person)-[k:KNOWS]->(b:Person) RETURN a, k, b.name");
    ASSERT_EQ(r.kind, '*');
    ASSERT_EQ(r.status(), 1);
    EXPECT_EQ(r.header[2], 1);
    // The length field counts the payload alone; readReply() has already removed the line end that
    // follows it.
    EXPECT_EQ(static_cast<size_t>(r.header[9]), r.body.size());
    Decoded d(r.body);
    // These two checks are fatal because value() dereferences rd and the first row without
    // looking.
    ASSERT_NE(d.rd, nullptr);
    ASSERT_EQ(d.rows(), 1u);

    // Columns follow the RETURN clause: 0 is the node a, 1 the link k, 2 the property b.name.
    auto *a = d.value(0, 0);
    ASSERT_EQ(a->type, korvecli::VO_NODE);
    auto *node = static_cast<korvecli::cNode *>(a->val);
    EXPECT_EQ(labelsOf(node), "Person,Admin");
    // Rendered strings carry quotes while numbers do not, as the age on the next line shows, so
    // the text also tells the two value types apart.
    EXPECT_EQ(propertyText(node->kvls, "name"), "name:\"Ann\"");
    EXPECT_EQ(propertyText(node->kvls, "age"), "age:42");

    auto *k = d.value(0, 1);
    ASSERT_EQ(k->type, korvecli::VO_LINK);
    auto *link = static_cast<korvecli::cLink *>(k->val);
    ASSERT_NE(link->type, nullptr);
    EXPECT_STREQ(link->type, "KNOWS");
    // Ties the link to the node from column 0: the pattern starts at a, so hnode must be that
    // node's id.
    EXPECT_EQ(link->hnode, node->id);
    EXPECT_EQ(propertyText(link->kvls, "since"), "since:2020");

    auto *name = d.value(0, 2);
    // A property returned by itself arrives as a plain string value, without the node around it
    // and without quotes.
    ASSERT_EQ(name->type, korvecli::VO_STRING);
    EXPECT_STREQ(static_cast<sds>(name->val), "Bob");
}

TEST_F(ServerE2E, AdministrationCommandsOverTheWire) {
    start();
    Connection c = connect();
    EXPECT_TRUE(c.request("CREATE DATABASE sales REMARKS 'figures'").ok());
    EXPECT_TRUE(c.request("CREATE DATABASE stock").ok());
    EXPECT_EQ(c.request("SHOW DATABASES").text, "default\r\nsales\r\nstock\r\n");
    EXPECT_EQ(c.request("SHOW REMARKS sales").text, "figures");
    EXPECT_TRUE(c.request("ALTER DATABASE sales REMARKS 'yearly figures'").ok());
    EXPECT_EQ(c.request("SHOW REMARKS sales").text, "yearly figures");
    // The stock database was created without REMARKS, and the server answers with a fixed text
    // rather than an empty reply.
    EXPECT_EQ(c.request("SHOW REMARKS stock").text, "(no remarks)");

    // Each database holds its own graph.
    EXPECT_TRUE(c.request("USE sales").ok());
    EXPECT_EQ(c.request("CREATE (n:Sale)").header[3], 1);
    EXPECT_TRUE(c.request("USE stock").ok());
    // The node was created in sales, so a count of 0 here shows that the two graphs are separate.
    EXPECT_EQ(c.request("MATCH (n:Sale) RETURN n").header[2], 0);

    // Dropping the database in use moves the client to the first one.
    EXPECT_TRUE(c.request("DROP DATABASE stock").ok());
    EXPECT_EQ(c.request("SHOW DATABASES").text, "default\r\nsales\r\n");
    // Only the status matters: the client must still have a usable database after the one it was
    // using has gone.
    EXPECT_EQ(c.request("MATCH (n:Sale) RETURN n").status(), 1);

    EXPECT_TRUE(c.request("SAVEDB").ok());
    // The first 12 bytes hold the name and the version. A file saved without index definitions
    // carries 2.0.0, while the index test below expects 2.1.0.
    EXPECT_EQ(korvetest::readFile(dir_.dbFile()).substr(0, 12), "KORVEDB2.0.0");
}

// A dropped database large enough to be released on several threads goes
// on the release thread: the server answers at once, on the dropped
// database's former clients too, and a shutdown right after waits for the
// release, leaving the sanitizers nothing to report.
TEST_F(ServerE2E, DroppedDatabasesAreReleasedWhileTheServerGoesOn) {
    start();
    // Two clients are needed: c stays inside the database while the other one drops it.
    Connection c = connect(), other = connect();
    ASSERT_TRUE(c.request("CREATE DATABASE big").ok());
    ASSERT_TRUE(c.request("USE big").ok());
    // Each round makes 25000 chains of three nodes and two links, so the two rounds leave 150000
    // nodes and 100000 links to release.
    for (int round = 0; round < 2; round++) {
        Reply made = c.request("UNWIND range(1, 25000) AS i CREATE (:N {i: i})-[:R]->(:M)-[:S {w: i}]->(:O)");
        ASSERT_EQ(made.status(), 1) << made.text;
    }
    // This client never sent USE, so the node lands in the default database. It serves as the
    // marker that c must find after being moved there.
    ASSERT_EQ(other.request("CREATE (:Kept {k: 1})").status(), 1);
    ASSERT_TRUE(other.request("DROP DATABASE big").ok());
    EXPECT_EQ(other.request("SHOW DATABASES").text, "default\r\n");
    Reply kept = c.request("MATCH (n:Kept) RETURN n.k");
    EXPECT_EQ(kept.status(), 1);
    EXPECT_EQ(kept.header[2], 1);
    // The big graph held 50000 :N nodes. Finding none shows that c no longer reads the dropped
    // database.
    EXPECT_EQ(c.request("MATCH (n:N) RETURN n").header[2], 0);

    ASSERT_TRUE(c.sendAll("SHUTDOWN"));
    // Kind 0 means that no complete reply arrived. The wait normally ends early, when the server
    // closes the connection.
    EXPECT_EQ(c.readReply(30s).kind, 0);
    EXPECT_EQ(server_.waitExit(), 1);
    // Sanitizer reports go to standard error, which the harness sends to the output file, so
    // searching that text is enough to find one.
    EXPECT_EQ(server_.output().find("Sanitizer"), std::string::npos) << server_.output();
}

TEST_F(ServerE2E, DataSurvivesShutdownAndRestart) {
    start();
    {
        // The block closes the writing client first; the shutdown is then requested over another
        // connection.
        Connection c = connect();
        ASSERT_TRUE(c.request("CREATE DATABASE kept REMARKS 'r'").ok());
        ASSERT_TRUE(c.request("USE kept").ok());
        ASSERT_EQ(c.request("CREATE (n:City {name:'Oslo'})").status(), 1);
    }
    // SHUTDOWN: no reply, the connection closes, the process exits with 1.
    Connection c = connect();
    ASSERT_TRUE(c.sendAll("SHUTDOWN"));
    Reply none = c.readReply(30s);
    EXPECT_EQ(none.kind, 0);
    EXPECT_EQ(server_.waitExit(), 1);
    EXPECT_NE(dir_.logText().find("Server exit now, bye bye..."), std::string::npos);

    // Started on the same directory and port as the first process, this one has just the files on
    // disk to work from.
    ServerProcess again;
    ASSERT_TRUE(again.start(dir_, port_)) << again.output();
    Connection d;
    ASSERT_TRUE(d.connect(port_));
    EXPECT_EQ(d.request("SHOW DATABASES").text, "default\r\nkept\r\n");
    EXPECT_EQ(d.request("SHOW REMARKS kept").text, "r");
    // The selected database belongs to a connection and not to the stored data, so the new client
    // has to choose it again.
    ASSERT_TRUE(d.request("USE kept").ok());
    Reply r = d.request("MATCH (n:City) RETURN n.name");
    ASSERT_EQ(r.status(), 1);
    Decoded dec(r.body);
    ASSERT_EQ(dec.rows(), 1u);
    EXPECT_STREQ(static_cast<sds>(dec.value(0, 0)->val), "Oslo");
    EXPECT_NE(dir_.logText().find("DB loaded from disk"), std::string::npos);
}

TEST_F(ServerE2E, IndexDefinitionsSurviveAKillThroughTheDatabaseFile) {
    start({"appendonly", "no"});  // each write saves the database file
    // The restart gets the same settings as the first start, so the definitions must come back by
    // the same route they were stored.
    indexesSurviveAKill({"appendonly", "no"});
    // The saved file is of the version that holds index definitions.
    EXPECT_EQ(korvetest::readFile(dir_.dbFile()).substr(0, 12), "KORVEDB2.1.0");
}

TEST_F(ServerE2E, IndexDefinitionsSurviveAKillThroughTheWriteLog) {
    start();
    // No settings are overridden on either start, in contrast to the test above, which turns
    // appendonly off both times.
    indexesSurviveAKill({});
}

TEST_F(ServerE2E, FileOfAnotherVersionIsKeptAsideAndTheServerRuns) {
    // The header has the right name but another version, so the file must be rejected for its
    // version and not as a damaged one.
    std::string foreign = std::string("KORVEDB1.0.0") + '\x02' + "older layout";
    korvetest::writeFile(dir_.dbFile(), foreign);
    start({"appendonly", "no"});  // each write saves the database file
    EXPECT_EQ(connect().request("SHOW DATABASES").text, "default\r\n");
    EXPECT_NE(dir_.logText().find("Can't handle KVD format version 1.0.0"), std::string::npos);

    // The first save does not destroy the file this server could not read.
    Connection c = connect();
    // This write triggers the save that would replace the foreign file if it had not been moved
    // away.
    ASSERT_EQ(c.request("CREATE (n)").status(), 1);
    std::string kept;
    // The test knows just the start of the new name, so it scans the folder. rfind with position 0
    // matches at the beginning of the name and nowhere else.
    for (auto &entry : fs::directory_iterator(dir_.data()))
        if (entry.path().filename().string().rfind("korve.kvd.unreadable-", 0) == 0) kept = entry.path().string();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(korvetest::readFile(kept), foreign);
    // The new database is saved under the usual name and in the current format, next to the file
    // kept aside.
    EXPECT_EQ(korvetest::readFile(dir_.dbFile()).substr(0, 12), "KORVEDB2.0.0");
}

TEST_F(ServerE2E, CorruptFileEndsTheStartWithStatusOne) {
    // The explicit length 8 is needed because the text contains zero bytes. The literal is split
    // because "defa" consists of hex digits, which would otherwise be read as part of the \x07
    // escape.
    std::string cut = std::string("KORVEDB2.0.0") + '\x02' + std::string("\x00\x00\x00\x07" "defa", 8);
    korvetest::writeFile(dir_.dbFile(), cut);
    ServerProcess bad;
    // The result of start() is ignored: depending on timing it sees the open port and returns
    // true, or sees the exit and returns false. The exit status decides the test.
    bad.start(dir_, freePort(), {}, 10s);  // the port opens before the file is read
    // Works in both cases, since a status already collected during start() is stored and returned
    // at once.
    EXPECT_EQ(bad.waitExit(), 1);
    EXPECT_NE(dir_.logText().find("Short read or OOM loading DB. Unrecoverable error, exiting now."),
              std::string::npos);
    EXPECT_EQ(korvetest::readFile(dir_.dbFile()), cut);  // untouched
}

TEST_F(ServerE2E, BusyPortEndsTheStartWithStatusOne) {
    int port = freePort();
    int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // Bound to all IPv4 addresses, so the server's own bind conflicts whichever local address it
    // uses.
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    // Since the blocker listens, the harness can connect to the port although the server failed to
    // bind it. For this reason the test relies on the exit status and the log.
    ASSERT_EQ(::listen(blocker, 1), 0);
    ServerProcess bad;
    bad.start(dir_, port, {}, 10s);  // may take the blocker for the server
    EXPECT_EQ(bad.waitExit(), 1);
    EXPECT_NE(dir_.logText().find("Opening TCP port: bind: "), std::string::npos) << dir_.logText();
    ::close(blocker);
}

TEST_F(ServerE2E, MissingFoldersAreCreatedAtStart) {
    // InstallDir creates both folders, so they are removed again before the start.
    fs::remove_all(dir_.data());
    fs::remove_all(dir_.logs());
    start({"appendonly", "no"});  // each write saves the database file
    Connection c = connect();
    ASSERT_EQ(c.request("CREATE (n)").status(), 1);
    // Checked right after the reply, so the save, including the creation of the data folder, must
    // be finished before the server answers.
    EXPECT_TRUE(fs::exists(dir_.dbFile()));
    EXPECT_NE(dir_.logText().find("Server start at localhost:"), std::string::npos);
}

TEST_F(ServerE2E, TwoHundredSimultaneousClients) {
    start({"save-strategy", "0"});
    constexpr int kClients = 200;
    std::vector<std::unique_ptr<Connection>> conns;
    // Connecting, sending and reading are separate loops on purpose. In a single loop each client
    // would finish before the next began, and no two requests would be pending together.
    for (int i = 0; i < kClients; i++) {
        conns.push_back(std::make_unique<Connection>());
        ASSERT_TRUE(conns.back()->connect(port_)) << i;
    }
    for (int i = 0; i < kClients; i++)
        ASSERT_TRUE(conns[i]->sendAll("CREATE (n:C {i:" + std::to_string(i) + "})")) << i;
    // Replies are read in connection order, whatever order the server finished in; those not yet
    // read wait on their own sockets.
    for (int i = 0; i < kClients; i++) {
        Reply r = conns[i]->readReply(60s);
        ASSERT_EQ(r.kind, '*') << i;
        EXPECT_EQ(r.header[3], 1) << i;
    }
    // Everyone was served, and all of them still are.
    for (int i = 0; i < kClients; i++) ASSERT_TRUE(conns[i]->sendAll("MATCH (n:C) RETURN n.i")) << i;
    for (int i = 0; i < kClients; i++) {
        Reply r = conns[i]->readReply(60s);
        ASSERT_EQ(r.kind, '*') << i;
        // The CREATE replies were all read before the first MATCH was sent, so each client must
        // see the full 200 nodes.
        EXPECT_EQ(r.header[2], kClients) << i;
    }
}

TEST_F(ServerE2E, ClientLeavingMidReplyDoesNotHurtTheServer) {
    start({"save-strategy", "0"});
    Connection c = connect();
    std::string text(1000, 't');
    // 50 requests of 20 nodes with 1000 characters each give 1000 nodes and about 1 MB of text,
    // enough for a reply that cannot leave in one piece.
    for (int i = 0; i < 50; i++) {
        std::string create = "CREATE ";
        for (int j = 0; j < 20; j++) create += std::string(j ? ", " : "") + "(:Big {s:'" + text + "'})";
        ASSERT_EQ(c.request(create).status(), 1);
    }
    for (int round = 0; round < 5; round++) {
        Connection quitter = connect();
        ASSERT_TRUE(quitter.sendAll("MATCH (n:Big) RETURN n"));
        std::string first;
        // Reads raw bytes without parsing the reply, so the client leaves with most of it unread.
        ASSERT_TRUE(quitter.readExact(100, first));  // the reply has started (about 1 MB)
        quitter.close();
    }
    // The first client was connected all along. readReply() accepts nothing but a complete body,
    // so this also shows that its own large reply arrives whole.
    Reply r = c.request("MATCH (n:Big) RETURN n.s");
    ASSERT_EQ(r.status(), 1);
    EXPECT_EQ(r.header[2], 1000);
    EXPECT_TRUE(alive());
}

TEST_F(ServerE2E, QueryLongerThanOneReadRunsAsOneRequest) {
    start();
    Connection c = connect();
    // Long enough that the server needs several reads to collect the request. Treating each part
    // as a query of its own would produce errors and extra replies.
    std::string value(20000, 'v');
    Reply r = c.request("CREATE (n:Long {s:'" + value + "'})");
    ASSERT_EQ(r.kind, '*');
    EXPECT_EQ(r.header[3], 1);
    // Exactly one reply came back.
    EXPECT_EQ(c.readReply(300ms).kind, 0);

    r = c.request("MATCH (n:Long) RETURN n.s");
    ASSERT_EQ(r.status(), 1);
    Decoded d(r.body);
    ASSERT_EQ(d.rows(), 1u);
    // Compares the full 20000 characters, so a piece lost or repeated where two reads meet would
    // be noticed.
    EXPECT_EQ(std::string(static_cast<sds>(d.value(0, 0)->val)), value);
}

TEST_F(ServerE2E, RequestAboveTheSizeLimitIsRefusedAndTheConnectionClosed) {
    // Written before start(), in the folder the server runs in, because the limit has to be in
    // place when the server comes up.
    korvetest::writeFile(dir_.bin() + "/korve.conf", "# limits\nmax-request-size 10000\n");
    start();
    Connection c = connect();
    Reply r = c.request("CREATE (n {s:'" + std::string(30000, 'x') + "'})");
    EXPECT_EQ(r.kind, '$');
    EXPECT_EQ(r.text, "request too large: the limit is 10000 bytes");
    // After the refusal the server must hang up; the rest of the oversized request is not to be
    // taken for new queries.
    EXPECT_TRUE(c.waitClosed(10s));

    // A request within the limit is served as usual.
    Connection d = connect();
    EXPECT_EQ(d.request("CREATE (n {s:'" + std::string(5000, 'x') + "'})").status(), 1);
    // One node in total: the 5000 character request was stored and the refused one left nothing
    // behind.
    EXPECT_EQ(d.request("MATCH (n) RETURN n").header[2], 1);
}

TEST_F(ServerE2E, IdleClientIsClosed) {
    start({"max-idletime", "1"});
    Connection idle = connect();
    ASSERT_TRUE(idle.request("SHOW DATABASES").kind == '#');
    // Timing begins after the first reply, when the client falls silent. The close must come no
    // sooner than the 1 second limit and within 25 seconds.
    auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(idle.waitClosed(25s));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 1s);
    EXPECT_NE(dir_.logText().find("Closing idle client"), std::string::npos);
    EXPECT_TRUE(alive());
}

TEST_F(ServerE2E, GarbageAndAbruptPeersNeverCrashTheServer) {
    start();
    std::string garbage;
    // A fixed sequence, so a failure can be repeated. Because 131 is odd, any 256 bytes in a row
    // contain each byte value once, zero included; the first three are 7, 138 and 13.
    for (int i = 0; i < 3000; i++) garbage += static_cast<char>((i * 131 + 7) % 256);
    {
        Connection c = connect();
        Reply r = c.request(garbage);
        EXPECT_EQ(r.kind, '*');
        EXPECT_NE(r.status(), 1);
        // The length is given because the literal contains a zero byte: 5 letters, the zero and 3
        // more characters make 9.
        r = c.request(std::string("MATCH\0(n)", 9));  // stops at the zero byte
        EXPECT_EQ(r.kind, '*');
    }
    for (int i = 0; i < 20; i++) {
        Connection c = connect();
        // Odd rounds send garbage and even rounds a valid query. The result is ignored, since the
        // server may react before everything is sent.
        c.sendAll(i % 2 ? garbage : "MATCH (n) RETURN n");
        c.close();  // gone before the reply
    }
    EXPECT_TRUE(alive());
}

TEST_F(ServerE2E, SlaveRefusesWritesButServesReads) {
    start({"slave-of-host", "127.0.0.1"});  // no port: it does not connect
    Connection c = connect();
    Reply r = c.request("CREATE (n:User)");
    EXPECT_EQ(r.kind, '$');
    // The refusal comes as a plain message instead of a result header, so the kind must be checked
    // before any header field is read.
    EXPECT_EQ(r.text, "writing data to the slave is prohibited");
    r = c.request("MATCH (n:User) RETURN n");
    ASSERT_EQ(r.kind, '*');
    EXPECT_EQ(r.status(), 1);
    // Choosing a database changes the client's state and no data, so a slave must allow it.
    EXPECT_TRUE(c.request("USE default").ok());
}

}  // namespace
