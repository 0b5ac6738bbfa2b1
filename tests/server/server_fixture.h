// A server record set up in-process (listening on an ephemeral port, one
// "default" database) in a private working folder, and clients on socket
// pairs whose far end the test reads and writes.  The server's and the
// replication's tests build on it.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/util.h"
#include "server/server.h"
#include "test_support.h"

namespace korveservertest {

class ServerFixture : public ::testing::Test {
protected:
    // The log threshold while the test runs; LL_OFF writes no log.
    explicit ServerFixture(int logLevel = LL_OFF) : logLevel_(logLevel) {}
    void SetUp() override;
    // Ends a background save still writing, frees every client and the
    // databases, releases the record's lists and loop, resets the
    // replication settings and checks that no allocation is left.
    void TearDown() override;

    // A client on one end of a socket pair; *peer receives the other end
    // (owned by the fixture, closed at tear-down).
    korveDbClient *connectClient(int *peer);
    // Runs one non-blocking pass of the loop's socket handlers.
    void pump();
    // Everything the peer receives once every queued reply has been sent.
    std::string readPeer(int peer);
    // Runs text as a request of c and returns what the peer receives.
    std::string request(korveDbClient *c, int peer, const std::string &text);
    // The graphDb named name, or nullptr.
    graphDb *database(const char *name);

    korvetest::ScopedWorkDir dir_;

private:
    int logLevel_;
    korvetest::MemoryBaseline memory_;
    std::vector<int> peers_;
};

}  // namespace korveservertest
