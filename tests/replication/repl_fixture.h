// The in-process server record of the server tests with replication
// registered; a stand-in master on a loopback port; database files built
// from databases made in the test.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/adlist.h"
#include "graph/graphdb.h"
#include "server/server.h"
#include "server_fixture.h"
#include "test_support.h"

namespace korverepltest {

using namespace std::chrono_literals;

// The server fixture with replication registered and the log written (the
// tests read it).
class ReplFixture : public korveservertest::ServerFixture {
protected:
    ReplFixture() : ServerFixture(LL_INFO) {}
    void SetUp() override;
    // Unregisters replication first, so that nothing reacts to what the
    // tear-down ends, and abandons a transfer under way.
    void TearDown() override;

    // Runs the loop's socket handlers until done() holds or limit passes;
    // returns done().
    bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 10s);
    // Everything the peer has received once the loop has sent what it can.
    std::string drain(int peer);
    // Waits for the background save and reaps it as the cron does.
    void finishBackgroundSave();
    // The log written so far.
    std::string logText() const;
    // The names of server.dbs in order.
    std::vector<std::string> dbNames() const;
    graphDb *dbAt(long pos) const;
};

// The frame a master sends for a write of text on the database at pos.
std::string frameOf(const std::string &text, long pos, const std::string &params = "");
// Runs a request on db directly and expects it to succeed.
void run(graphDb *db, const char *text);
// Nodes of db.
size_t nodeCount(const graphDb *db);
// The database file's content for the databases created from the given
// (name, request) pairs: each request runs on its database first (empty: none).
std::string imageOf(const std::vector<std::pair<std::string, std::string>> &dbs);

// A listening socket on 127.0.0.1 standing in for a master: it takes the
// slave's connection and sends whatever the test wants.
class FakeMaster {
public:
    FakeMaster();
    ~FakeMaster();
    FakeMaster(const FakeMaster &) = delete;
    FakeMaster &operator=(const FakeMaster &) = delete;

    int port() const { return port_; }
    // Accepts the next connection (the previous one is closed).
    bool accept(std::chrono::milliseconds limit = 5s);
    // Exactly n bytes from the connection; shorter when it closes or the time runs out.
    std::string read(size_t n, std::chrono::milliseconds limit = 5s);
    void send(const std::string &bytes);
    void closeConnection();
    // True when the slave has closed the connection within limit.
    bool closedByPeer(std::chrono::milliseconds limit = 5s);

private:
    int listen_ = -1;
    int conn_ = -1;
    int port_ = 0;
};

}  // namespace korverepltest
