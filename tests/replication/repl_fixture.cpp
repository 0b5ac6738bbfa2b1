// In-process server record, stand-in master and database images for the
// replication tests.
#include "repl_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "executor/executor.h"
#include "foundation/status.h"
#include "foundation/util.h"
#include "persist/kvd.h"
#include "persist/frame.h"
#include "replication/replication.h"
#include "server/admin.h"

namespace korverepltest {

using Clock = std::chrono::steady_clock;

void ReplFixture::SetUp() {
    ServerFixture::SetUp();
    serverSetReplication(replicationHooksTable());
}

void ReplFixture::TearDown() {
    serverSetReplication(nullptr);
    replicationAbortSyncTransfer();
    ServerFixture::TearDown();
}

// The condition is tested before the deadline on each round, so one that already holds gives true
// even with no time left. The flags ask for file events alone: timers do not run here, and the
// cron's work happens where a test calls it.
bool ReplFixture::pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        if (aeProcessEvents(server.el, AE_FILE_EVENTS | AE_DONT_WAIT) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Sending is taken as finished after 20 passes in a row without a byte, each followed by a 1 ms
// sleep; a byte received sets the count back to 0. A closed peer reads as quiet too, so what came
// before the close is still returned.
std::string ReplFixture::drain(int peer) {
    std::string out;
    int quiet = 0;
    while (quiet < 20) {
        aeProcessEvents(server.el, AE_FILE_EVENTS | AE_DONT_WAIT);
        char buf[65536];
        ssize_t n;
        bool got = false;
        // Without MSG_DONTWAIT an empty socket would block the very thread that has to run the
        // server's loop.
        while ((n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            out.append(buf, static_cast<size_t>(n));
            got = true;
        }
        quiet = got ? 0 : quiet + 1;
        if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return out;
}

void ReplFixture::finishBackgroundSave() {
    auto deadline = Clock::now() + 10s;
    while (backgroundSaveStatus() == BGSAVE_STILL_ACTIVE && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // A failed ASSERT leaves only this helper: the reaping is skipped, but the calling test goes
    // on.
    ASSERT_NE(backgroundSaveStatus(), BGSAVE_STILL_ACTIVE);
    reapFinishedBackgroundSave();
}

std::string ReplFixture::logText() const { return korvetest::readFile(KORVE_LOG_FILE); }

std::vector<std::string> ReplFixture::dbNames() const {
    std::vector<std::string> names;
    for (listNode *ln = listFirst(server.dbs); ln; ln = listNextNode(ln))
        names.emplace_back(static_cast<graphDb *>(listNodeValue(ln))->dbName);
    return names;
}

graphDb *ReplFixture::dbAt(long pos) const {
    listNode *ln = listIndex(server.dbs, pos);
    return ln ? static_cast<graphDb *>(listNodeValue(ln)) : nullptr;
}

std::string frameOf(const std::string &text, long pos, const std::string &params) {
    sds f = replFrameCreate(text.data(), text.size(), pos, params);
    // The copy goes by sdslen, not by a terminator, because a parameter block may contain zero
    // bytes.
    std::string out(f, sdslen(f));
    sdsfree(f);
    return out;
}

void run(graphDb *db, const char *text) {
    // The executor gets a writable copy, so a string literal passed as text is never handed to it.
    std::string copy(text);
    resultInfo *ri = cypher_exec(db, copy.data());
    EXPECT_EQ(ri->type, OK) << text;
    resultInfoFree(ri);
}

size_t nodeCount(const graphDb *db) { return listLength(db->cl->nlist); }

// The list keeps the order of the pairs, and a name may occur twice, since databases are told
// apart by position.
std::string imageOf(const std::vector<std::pair<std::string, std::string>> &dbs) {
    list *l = listCreate();
    for (const auto &[name, request] : dbs) {
        graphDb *db = graphDbCreate(sdsnew(name.c_str()));
        if (!request.empty()) run(db, request.c_str());
        listAddNodeTail(l, db);
    }
    const char *path = "image-for-test.kvd";
    EXPECT_EQ(kvdSave(path, l), 0);
    // Each database is freed by hand because the list was given no free function; listRelease then
    // frees only the nodes.
    for (listNode *ln = listFirst(l); ln; ln = listNextNode(ln)) graphDbFree(static_cast<graphDb *>(listNodeValue(ln)));
    listRelease(l);
    std::string image = korvetest::readFile(path);
    std::remove(path);
    return image;
}

FakeMaster::FakeMaster() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one at bind and
    // getsockname reads it back.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    // The kernel completes connections into this queue by itself, so a test can let the slave
    // connect first and call accept() afterwards on the same thread.
    EXPECT_EQ(::listen(listen_, 8), 0);
    EXPECT_EQ(::getsockname(listen_, reinterpret_cast<sockaddr *>(&sa), &len), 0);
    port_ = ntohs(sa.sin_port);
}

FakeMaster::~FakeMaster() {
    closeConnection();
    if (listen_ >= 0) ::close(listen_);
}

bool FakeMaster::accept(std::chrono::milliseconds limit) {
    closeConnection();
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    conn_ = ::accept(listen_, nullptr, nullptr);
    return conn_ >= 0;
}

std::string FakeMaster::read(size_t n, std::chrono::milliseconds limit) {
    std::string out;
    auto deadline = Clock::now() + limit;
    while (out.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{conn_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[4096];
        // Asking for no more than is missing leaves later bytes in the socket for the next read.
        ssize_t got = ::recv(conn_, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

void FakeMaster::send(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error the assertion reports,
        // instead of a SIGPIPE that ends the test program.
        ssize_t n = ::send(conn_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << "the slave closed the connection";
        done += static_cast<size_t>(n);
    }
}

void FakeMaster::closeConnection() {
    if (conn_ >= 0) ::close(conn_);
    // With -1 a second close does nothing, and poll ignores the descriptor.
    conn_ = -1;
}

// Data still arriving is discarded; only an end of stream or an error such as a reset counts as
// closed. The 50 ms slices let the deadline be checked again while nothing comes.
bool FakeMaster::closedByPeer(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        pollfd p{conn_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buf[4096];
            ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
            if (n <= 0) return true;
        }
    }
    return false;
}

}  // namespace korverepltest
