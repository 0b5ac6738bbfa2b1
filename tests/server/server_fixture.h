// A server record set up in-process (listening on an ephemeral port, one
// "default" database) in a private working folder, and clients on socket
// pairs whose far end the test reads and writes.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/server.h"
#include "test_support.h"

namespace korveservertest {

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override;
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
    korvetest::MemoryBaseline memory_;
    std::vector<int> peers_;
};

}  // namespace korveservertest
