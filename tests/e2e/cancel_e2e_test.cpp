// Cancelling a running protocol-2 request: a cancel frame stops the query
// (the loop is free for other clients again), the session goes on, and a
// cancel that finds nothing running changes nothing.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "cli/cli_v2.h"
#include "server_harness.h"

namespace {

using namespace korvee2e;
using namespace std::chrono_literals;

constexpr const char *LONG_SEARCH = "MATCH (a:K)-[*]->(b:K) RETURN a.i";

// A protocol-2 frame: the 4-byte big-endian length, then the packed map.
std::string frame(const std::string &type, const std::string &query = "") {
    msgpack::sbuffer body;
    msgpack::packer<msgpack::sbuffer> pk(body);
    pk.pack_map(query.empty() ? 1 : 2);
    pk.pack(std::string("type")), pk.pack(type);
    if (!query.empty()) pk.pack(std::string("query")), pk.pack(query);
    uint32_t n = static_cast<uint32_t>(body.size());
    std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
    return out + std::string(body.data(), body.size());
}

// A protocol-2 connection after its hello.
class Session {
public:
    explicit Session(int port) {
        if (!conn_.connect(port)) return;
        std::string database;
        welcomed_ = korvecli::v2Hello(conn_.fd(), nullptr, "", &database, stderr);
    }
    bool welcomed() const { return welcomed_; }
    bool send(const std::string &bytes) { return conn_.sendAll(bytes); }
    // The type of the next server message and, for an error, its kind
    // ("type/kind"); "" when none came within limit.
    std::string next(std::chrono::milliseconds limit = 60s) {
        std::string head, body;
        if (!conn_.readExact(4, head, limit)) return "";
        uint32_t n = 0;
        for (char ch : head) n = n << 8 | static_cast<unsigned char>(ch);
        if (!conn_.readExact(n, body, limit)) return "";
        msgpack::object_handle oh = msgpack::unpack(body.data(), body.size());
        std::string type = korvecli::v2Text(oh.get(), "type");
        return type == "error" ? type + "/" + korvecli::v2Text(oh.get(), "kind") : type;
    }
    // The messages of one reply, up to its summary or error, joined by ' '.
    std::string reply(std::chrono::milliseconds limit = 60s) {
        std::string all;
        for (;;) {
            std::string m = next(limit);
            all += (all.empty() ? "" : " ") + m;
            if (m.empty() || m == "summary" || m.rfind("error", 0) == 0) return all;
        }
    }

private:
    Connection conn_;
    bool welcomed_ = false;
};

class CancelE2E : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = freePort();
        // A time-out far beyond the test's bounds: only a cancel stops the search.
        ASSERT_TRUE(server_.start(dir_, port_, {"query-timeout", "3600"})) << server_.output();
        Connection setup;
        ASSERT_TRUE(setup.connect(port_));
        ASSERT_EQ(setup.request(completeGraph()).status(), 1);
    }

    InstallDir dir_;
    ServerProcess server_;
    int port_ = 0;
};

TEST_F(CancelE2E, ACancelStopsTheRunningQueryAndTheLoopServesOthersAgain) {
    Session busy(port_), other(port_);
    ASSERT_TRUE(busy.welcomed() && other.welcomed());
    ASSERT_TRUE(busy.send(frame("run", LONG_SEARCH)));
    std::this_thread::sleep_for(300ms);
    // Waits behind the running search: the server has one loop.
    ASSERT_TRUE(other.send(frame("run", "MATCH (n:K {i: 3}) RETURN n.i")));
    auto cancelled = std::chrono::steady_clock::now();
    ASSERT_TRUE(busy.send(frame("cancel")));
    EXPECT_EQ(busy.reply(), "error/Cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 20s);
    EXPECT_EQ(other.reply(), "header rows summary");
    // The cancel frame is taken after the request it stopped and does no harm.
    ASSERT_TRUE(busy.send(frame("run", "MATCH (n:K {i: 4}) RETURN n.i")));
    EXPECT_EQ(busy.reply(), "header rows summary");
}

TEST_F(CancelE2E, ACancelWithNothingRunningIsHarmless) {
    Session s(port_);
    ASSERT_TRUE(s.welcomed());
    // Before any request, and after one has fully answered.
    ASSERT_TRUE(s.send(frame("cancel")));
    ASSERT_TRUE(s.send(frame("run", "MATCH (n:K {i: 1}) RETURN n.i")));
    EXPECT_EQ(s.reply(), "header rows summary");
    ASSERT_TRUE(s.send(frame("cancel")));
    ASSERT_TRUE(s.send(frame("run", "MATCH (n:K {i: 2}) RETURN n.i")));
    EXPECT_EQ(s.reply(), "header rows summary");
    // Nothing came for the cancels themselves.
    EXPECT_EQ(s.next(500ms), "");
}

TEST_F(CancelE2E, ACancelledWriteKeepsWhatItChangedAsATimeOutDoes) {
    Session s(port_);
    ASSERT_TRUE(s.welcomed());
    ASSERT_TRUE(s.send(frame("run", std::string("CREATE (:Mark) ") + LONG_SEARCH)));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(s.send(frame("cancel")));
    EXPECT_EQ(s.reply(), "error/Cancelled");
    ASSERT_TRUE(s.send(frame("run", "MATCH (m:Mark) RETURN m")));
    EXPECT_EQ(s.reply(), "header rows summary") << "the node created before the search is gone";
    // Kept by a snapshot, not as text: a replay of the text would search
    // for an hour before the server listens again.
    server_.signal(SIGKILL);
    ASSERT_EQ(server_.waitExit(), 128 + SIGKILL);
    ServerProcess restarted;
    ASSERT_TRUE(restarted.start(dir_, port_, {"query-timeout", "3600"})) << restarted.output();
    Session after(port_);
    ASSERT_TRUE(after.welcomed());
    ASSERT_TRUE(after.send(frame("run", "MATCH (m:Mark) RETURN m")));
    EXPECT_EQ(after.reply(), "header rows summary") << "the cancelled write was lost";
}

}  // namespace
