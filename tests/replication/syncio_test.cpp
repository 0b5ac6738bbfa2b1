// Blocking reads and writes with time-outs, over socket pairs.
#include "replication/syncio.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A connected pair: near is used by the code under test, far by the test.
class SyncIo : public ::testing::Test {
protected:
    void SetUp() override { reopen(); }
    void TearDown() override {
        closeNear();
        closeFar();
    }
    // A fresh pair in place of the current one.
    void reopen() {
        // Closing the old pair first keeps a repeated call from leaking descriptors. On the first
        // call both entries are -1 and the two closes do nothing.
        closeNear();
        closeFar();
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    }
    int near() const { return sv_[0]; }
    int far() const { return sv_[1]; }
    void closeNear() {
        // The -1 stored afterwards marks the end as closed, so a test may close it early and
        // TearDown will not close that number a second time.
        if (sv_[0] >= 0) ::close(sv_[0]);
        sv_[0] = -1;
    }
    void closeFar() {
        if (sv_[1] >= 0) ::close(sv_[1]);
        sv_[1] = -1;
    }
    void sendFar(const std::string &bytes) {
        // One send has to take the whole string, which suits the short texts used here.
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
        ASSERT_EQ(::send(far(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

private:
    int sv_[2] = {-1, -1};
};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST_F(SyncIo, ReadCollectsBytesThatArriveInPieces) {
    std::thread writer([this] {
        // The pieces of 2, 3 and 1 bytes come 20 ms apart, so the call has to carry on after short
        // reads to reach 6.
        for (const char *piece : {"ab", "cde", "f"}) {
            std::this_thread::sleep_for(20ms);
            ::send(far(), piece, std::char_traits<char>::length(piece), MSG_NOSIGNAL);
        }
    });
    // The seventh byte stays zero and ends the string for EXPECT_STREQ, since only 6 bytes are
    // requested.
    char buf[7] = {};
    EXPECT_EQ(syncRead(near(), buf, 6, 5), 6);
    writer.join();
    EXPECT_STREQ(buf, "abcdef");
}

TEST_F(SyncIo, ReadTimesOutOnASilentPeer) {
    // Two of the four requested bytes arrive, so the limit has to end a call that has already made
    // progress.
    sendFar("ab");
    char buf[8] = {};
    auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(syncRead(near(), buf, 4, 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    double took = secondsSince(start);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(std::string(buf, 2), "ab") << "what arrived stays in the buffer";
}

TEST_F(SyncIo, ReadFailsWhenThePeerClosesFirst) {
    sendFar("xy");
    closeFar();
    char buf[8] = {};
    auto start = Clock::now();
    errno = 0;
    // The limit of 30 seconds lies far above the 2 second bound below, so a return by time-out
    // cannot pass for noticing the close.
    EXPECT_EQ(syncRead(near(), buf, 4, 30), -1);
    EXPECT_EQ(errno, ECONNRESET);
    EXPECT_LT(secondsSince(start), 2.0) << "a closed peer is not waited for";
}

TEST_F(SyncIo, WriteSendsEverythingWhileThePeerReads) {
    std::string big(1 << 20, 'q');
    // A repeating alphabet shows lost or reordered chunks in the final comparison, which a uniform
    // fill would hide.
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 26);
    std::string got;
    std::thread reader([&] {
        char buf[65536];
        while (got.size() < big.size()) {
            ssize_t n = ::recv(far(), buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
    });
    EXPECT_EQ(syncWrite(near(), big.data(), big.size(), 10), static_cast<ssize_t>(big.size()));
    reader.join();
    EXPECT_EQ(got, big);
}

TEST_F(SyncIo, WriteTimesOutWhenThePeerDoesNotRead) {
    // With a small send buffer and nobody reading, 8 MiB cannot fit in the socket, so the write
    // stalls part way.
    int small = 4096;
    ::setsockopt(near(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string big(8 << 20, 'z');
    auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(syncWrite(near(), big.data(), big.size(), 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    double took = secondsSince(start);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 3.0);
}

TEST_F(SyncIo, WriteToAClosedPeerFailsWithoutASignal) {
    closeFar();
    errno = 0;
    EXPECT_EQ(syncWrite(near(), "hello", 5, 5), -1);  // SIGPIPE would end the test binary
    EXPECT_EQ(errno, EPIPE);
}

// One case of line reading: what the peer sends, the buffer size, and what
// the call returns and stores.
struct LineCase {
    const char *name;
    std::string sent;
    // Capacity handed to the call, terminator included: 4 leaves room for three characters.
    size_t size;
    // Counts a carriage return before the line feed although it is not stored: "SYNC\r\n" gives 5,
    // "$123\n" gives 4.
    ssize_t result;
    std::string stored;
    std::string left;  // bytes still in the socket afterwards
};

TEST_F(SyncIo, ReadLineTable) {
    const LineCase cases[] = {
        {"crlf line", "SYNC\r\nnext", 64, 5, "SYNC", "next"},
        {"lf line", "$123\nrest", 64, 4, "$123", "rest"},
        {"empty line (keep-alive)", "\n$5\r\n", 64, 0, "", "$5\r\n"},
        {"only a cr", "\r\n", 64, 1, "", ""},
        {"cr inside the line is kept", "a\rb\r\n", 64, 4, "a\rb", ""},
        {"buffer full before the line feed", "abcdef\n", 4, 3, "abc", "def\n"},
        {"line exactly filling the buffer", "abc\n", 4, 3, "abc", "\n"},
        {"room for the terminator only", "abc\n", 1, 0, "", "abc\n"},
    };
    for (const LineCase &lc : cases) {
        SCOPED_TRACE(lc.name);
        // A new pair for each case keeps unread bytes of the previous one out of this stream.
        reopen();
        sendFar(lc.sent);
        char buf[64];
        // Without the fill, a zero byte already in the buffer could hide a missing terminator.
        std::memset(buf, 'X', sizeof buf);
        EXPECT_EQ(syncReadLine(near(), buf, lc.size, 2), lc.result);
        EXPECT_EQ(std::string(buf), lc.stored);
        // The rest of the stream is untouched: lines are read byte by byte.
        std::string left;
        char rest[64];
        // The far end is still open, so MSG_DONTWAIT is what ends this loop once the socket is
        // drained.
        ssize_t n;
        while ((n = ::recv(near(), rest, sizeof rest, MSG_DONTWAIT)) > 0) left.append(rest, static_cast<size_t>(n));
        EXPECT_EQ(left, lc.left);
    }
}

TEST_F(SyncIo, ReadLineFailures) {
    char buf[16];
    errno = 0;
    // Size 0 has no room even for the terminator and is an error, while size 1 in the table above
    // succeeds with an empty string.
    EXPECT_EQ(syncReadLine(near(), buf, 0, 1), -1);
    EXPECT_EQ(errno, EINVAL);

    sendFar("no line feed");
    errno = 0;
    EXPECT_EQ(syncReadLine(near(), buf, sizeof buf, 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);

    // This reuses the same pair. The timed-out call has consumed its 12 bytes, so only "cut"
    // stands before the end of the stream.
    sendFar("cut");
    closeFar();
    errno = 0;
    EXPECT_EQ(syncReadLine(near(), buf, sizeof buf, 5), -1);
    EXPECT_EQ(errno, ECONNRESET);
}

}  // namespace
