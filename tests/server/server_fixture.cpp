// In-process server record for the server's unit tests.
#include "server_fixture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "foundation/util.h"
#include "graph/graphdb.h"
#include "server/admin.h"
#include "server/config.h"
#include "server/db_release.h"
#include "server/listen.h"
#include "server/persistence.h"

namespace korveservertest {

void ServerFixture::SetUp() {
    g_config_logLevel = logLevel_;
    loadServerConfig(0, nullptr);
    server.port = 0;  // any free port: the tests never connect to it
    // These suites test the database file and replication on their own; the
    // write log is tested against real servers.
    server.appendonly = 0;
    initServer();
    loadDataAtStart();
}

void ServerFixture::TearDown() {
    // A background save still writing must end before the state goes.
    saveDatabasesNow();
    reapFinishedBackgroundSave();
    persistenceRelease();
    while (listLength(server.clients) > 0)
        freeClient(static_cast<korveDbClient *>(listNodeValue(listFirst(server.clients))));
    emptyDb();
    waitForDatabaseReleases();
    listRelease(server.dbs);
    listRelease(server.clients);
    listRelease(server.slaves);
    listRelease(server.monitors);
    closeListeners();
    aeDeleteEventLoop(server.el);
    sdsfree(server.masterhost);
    server.masterhost = nullptr;
    sdsfree(server.masterauth);
    server.masterauth = nullptr;
    server.replstate = REPL_NONE;
    server.dbs = server.clients = server.slaves = server.monitors = nullptr;
    server.el = nullptr;
    for (int fd : peers_) ::close(fd);
    memory_.expectBalanced();
}

korveDbClient *ServerFixture::connectClient(int *peer) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    peers_.push_back(sv[1]);
    *peer = sv[1];
    return createClient(sv[0]);
}

// As aeMain does: the log's group commit before each pass.
void ServerFixture::pump() {
    beforeSleep(server.el);
    aeProcessEvents(server.el, AE_FILE_EVENTS | AE_DONT_WAIT);
}

std::string ServerFixture::readPeer(int peer) {
    std::string out;
    // Sends happen in the loop's handlers: pump until nothing is queued and
    // nothing more arrives.
    for (int round = 0; round < 10000; round++) {
        pump();
        bool got = false;
        char buf[65536];
        ssize_t n;
        while ((n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            out.append(buf, static_cast<size_t>(n));
            got = true;
        }
        bool pending = false;
        for (listNode *ln = listFirst(server.clients); ln; ln = listNextNode(ln))
            pending = pending || listLength(static_cast<korveDbClient *>(listNodeValue(ln))->reply) > 0;
        if (!got && !pending) break;
    }
    return out;
}

std::string ServerFixture::request(korveDbClient *c, int peer, const std::string &text) {
    EXPECT_EQ(processRequest(c, text.c_str(), text.size()), 1);
    return readPeer(peer);
}

graphDb *ServerFixture::database(const char *name) { return findDatabase(name); }

}  // namespace korveservertest
