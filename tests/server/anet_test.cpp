// TCP helpers: listening, connecting and accepting, option switches and
// their messages, name resolution, whole-buffer reads and writes.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/ae.h"
#include "server/anet.h"

namespace {

// Exercises the TCP helpers on real loopback sockets and checks the results against what the
// kernel itself reports. Small probes read back a socket's bound address and port and count open
// descriptors, while two owner structs hold a listener or a connected pair and close them on
// destruction. Many tests walk a table of cases and compare the return value with the exact error
// text, and the socket-opening failures are also checked for leaked descriptors. The read and
// write tests use a second thread where one side would otherwise block the other.
int localPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    return ntohs(sa.sin_port);
}

std::string localAddress(int fd) {
    sockaddr_storage sa{};
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    char text[INET6_ADDRSTRLEN];
    if (sa.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&sa)->sin6_addr, text, sizeof(text));
    else
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&sa)->sin_addr, text, sizeof(text));
    return text;
}

// The total includes the "." and ".." entries and the descriptor opendir itself holds, so only the
// difference between two calls means anything.
int openDescriptors() {
    int count = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) count++;
        closedir(d);
    }
    return count;
}

// Expected messages are built from strerror, so they follow the C library's wording instead of a
// hard-coded copy.
std::string systemText(int err) { return strerror(err); }

// A listening socket on an ephemeral loopback port.
struct Listener {
    char err[ANET_ERR_LEN] = "";
    // Port 0 lets the kernel pick a free port. Members initialise in declaration order, so err is
    // ready before this call and fd is known before port is read from it.
    int fd = anetTcpServer(err, 0, "127.0.0.1");
    int port = fd >= 0 ? localPort(fd) : -1;
    ~Listener() {
        if (fd >= 0) close(fd);
    }
};

// A connected loopback pair: client and the accepted server side.
struct Connection {
    // Declared first, so it is listening before the constructor body connects and is closed only
    // after both ends are.
    Listener listener;
    int client = -1, server = -1;
    Connection() {
        // One thread can connect and then accept, because the kernel completes the handshake for a
        // listening socket and queues the connection until accept takes it.
        client = anetTcpConnect(nullptr, "127.0.0.1", listener.port);
        server = anetAccept(nullptr, listener.fd, nullptr, 0, nullptr);
    }
    // A test that closes an end itself must set the field to -1; otherwise the number is closed
    // twice and may by then belong to another descriptor.
    ~Connection() {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
};

TEST(AnetTcpServer, AcceptsOnlyNumericBindAddresses) {
    // Port 0 is used throughout, so only the address decides the outcome. "localhost" is refused
    // because bind addresses are not looked up, and a null address listens on all IPv4 interfaces.
    struct {
        const char *bindaddr;
        const char *error;       // NULL: listening
        const char *boundTo;
    } cases[] = {
        {"localhost", "Invalid bind address\n", nullptr},
        {"300.1.1.1", "Invalid bind address\n", nullptr},
        {"::1::2", "Invalid bind address\n", nullptr},
        {"::1", nullptr, "::1"},
        {"127.0.0.1", nullptr, "127.0.0.1"},
        {nullptr, nullptr, "0.0.0.0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bindaddr ? c.bindaddr : "(null)");
        int before = openDescriptors();
        char err[ANET_ERR_LEN] = "";
        int fd = anetTcpServer(err, 0, c.bindaddr);
        if (c.error != nullptr) {
            EXPECT_EQ(fd, ANET_ERR);
            EXPECT_STREQ(err, c.error);
            EXPECT_EQ(openDescriptors(), before) << "socket left open";
        } else {
            ASSERT_GE(fd, 0) << err;
            EXPECT_EQ(localAddress(fd), c.boundTo);
            // Port 0 was requested, so a positive number shows that the kernel assigned a real
            // one.
            EXPECT_GT(localPort(fd), 0);
            close(fd);
        }
    }
}

TEST(AnetTcpServer, BusyPortFailsInBindAndClosesTheSocket) {
    // Stays open for the whole test, so the second bind to the same address and port meets
    // EADDRINUSE.
    Listener busy;
    ASSERT_GE(busy.fd, 0) << busy.err;
    // Counted after the first listener is open, so a difference can only come from the failed
    // call.
    int before = openDescriptors();
    char err[ANET_ERR_LEN] = "";
    EXPECT_EQ(anetTcpServer(err, busy.port, "127.0.0.1"), ANET_ERR);
    EXPECT_EQ(std::string(err), "bind: " + systemText(EADDRINUSE) + "\n");
    EXPECT_EQ(openDescriptors(), before);
}

TEST(AnetConnect, ConnectsAndAcceptReportsThePeer) {
    Listener l;
    ASSERT_GE(l.fd, 0) << l.err;
    for (const char *host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        char err[ANET_ERR_LEN] = "";
        int client = anetTcpConnect(err, host, l.port);
        ASSERT_GE(client, 0) << err;
        char ip[ANET_IP_LEN] = "";
        int port = 0;
        int server = anetAccept(err, l.fd, ip, sizeof(ip), &port);
        ASSERT_GE(server, 0) << err;
        EXPECT_STREQ(ip, "127.0.0.1");
        // The port reported by accept is the client's own ephemeral port, not the listening one.
        EXPECT_EQ(port, localPort(client));
        EXPECT_EQ(fcntl(server, F_GETFL) & O_NONBLOCK, 0) << "accepted socket must block";
        EXPECT_EQ(anetWrite(client, "ping", 4), 4);
        char buf[4];
        EXPECT_EQ(anetRead(server, buf, 4), 4);
        EXPECT_EQ(std::string(buf, 4), "ping");
        close(client);
        close(server);
    }
}

TEST(AnetConnect, FailuresReportTheirCauseAndLeaveNoSocket) {
    int closedPort;
    {
        // Leaving this block closes the listener, which yields a port number where nothing listens
        // and a connect is refused.
        Listener gone;
        closedPort = gone.port;
    }
    // "a..b" has an empty label and so can't be a valid host name, which makes the lookup fail
    // whatever names exist. It appears with both flags because the resolve error must not depend
    // on blocking mode.
    struct {
        const char *addr;
        int port;
        int flags;
        std::string error;
    } cases[] = {
        {"127.0.0.1", closedPort, ANET_CONNECT_NONE, "connect: " + systemText(ECONNREFUSED) + "\n"},
        {"a..b", closedPort, ANET_CONNECT_NONE, "can't resolve: a..b\n"},
        {"a..b", closedPort, ANET_CONNECT_NONBLOCK, "can't resolve: a..b\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.addr);
        int before = openDescriptors();
        char err[ANET_ERR_LEN] = "";
        EXPECT_EQ(anetTcpGenericConnect(err, c.addr, c.port, c.flags), ANET_ERR);
        EXPECT_EQ(std::string(err), c.error);
        EXPECT_EQ(openDescriptors(), before);
    }
}

TEST(AnetConnect, NonBlockingConnectReturnsAtOnceAndCompletes) {
    Listener l;
    ASSERT_GE(l.fd, 0) << l.err;
    char err[ANET_ERR_LEN] = "";
    int client = anetTcpNonBlockConnect(err, "127.0.0.1", l.port);
    ASSERT_GE(client, 0) << err;
    EXPECT_NE(fcntl(client, F_GETFL) & O_NONBLOCK, 0);
    // Writable only means that the connect attempt has ended, well or badly, so SO_ERROR is read
    // next to tell which.
    EXPECT_EQ(aeWait(client, AE_WRITABLE, 2000), AE_WRITABLE);
    // Starts at -1 so that a getsockopt call that stored nothing can't pass for success.
    int soerr = -1;
    socklen_t len = sizeof(soerr);
    getsockopt(client, SOL_SOCKET, SO_ERROR, &soerr, &len);
    EXPECT_EQ(soerr, 0);
    int server = anetAccept(err, l.fd, nullptr, 0, nullptr);
    EXPECT_GE(server, 0) << err;
    close(server);
    close(client);
}

TEST(AnetAccept, FailsOnASocketThatDoesNotListen) {
    // A TCP socket on which listen was never called makes accept fail with EINVAL.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    char err[ANET_ERR_LEN] = "";
    EXPECT_EQ(anetAccept(err, fd, nullptr, 0, nullptr), ANET_ERR);
    EXPECT_EQ(std::string(err), "accept: " + systemText(EINVAL) + "\n");
    close(fd);
}

// Each switch is read back from the kernel, so a helper that returned ANET_OK without setting
// anything would be caught.
TEST(AnetOptions, SwitchesTakeEffect) {
    Connection c;
    ASSERT_GE(c.client, 0);
    char err[ANET_ERR_LEN] = "";
    int on = 0;
    socklen_t len = sizeof(on);

    ASSERT_EQ(anetTcpNoDelay(err, c.client), ANET_OK) << err;
    getsockopt(c.client, IPPROTO_TCP, TCP_NODELAY, &on, &len);
    EXPECT_NE(on, 0);

    ASSERT_EQ(anetTcpKeepAlive(err, c.client), ANET_OK) << err;
    // Cleared because the TCP_NODELAY check left it non-zero, which would let the next check pass
    // by itself.
    on = 0;
    getsockopt(c.client, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
    EXPECT_NE(on, 0);

    ASSERT_EQ(anetSetSendBuffer(err, c.client, 65536), ANET_OK) << err;
    int size = 0;
    getsockopt(c.client, SOL_SOCKET, SO_SNDBUF, &size, &len);
    // Linux doubles the requested size for its own bookkeeping, so 65536 may read back as 131072;
    // hence at least, not equal.
    EXPECT_GE(size, 65536);

    ASSERT_EQ(anetNonBlock(err, c.client), ANET_OK) << err;
    EXPECT_NE(fcntl(c.client, F_GETFL) & O_NONBLOCK, 0);
}

TEST(AnetOptions, FailuresCarryTheirMessages) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    close(fd);  // now a descriptor that is not open
    const std::string bad = systemText(EBADF) + "\n";
    struct {
        const char *name;
        // Wrapping each call in a function of the error buffer alone lets helpers with different
        // parameters share one table and run both with and without a buffer.
        std::function<int(char *)> call;
        std::string message;
    } cases[] = {
        {"non-block", [fd](char *e) { return anetNonBlock(e, fd); },
         "fcntl(F_SETFL,O_NONBLOCK): " + bad},
        {"no-delay", [fd](char *e) { return anetTcpNoDelay(e, fd); },
         "setsockopt TCP_NODELAY: " + bad},
        {"send buffer", [fd](char *e) { return anetSetSendBuffer(e, fd, 4096); },
         "setsockopt SO_SNDBUF: " + bad},
        {"keep-alive", [fd](char *e) { return anetTcpKeepAlive(e, fd); },
         "setsockopt SO_KEEPALIVE: " + bad},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char err[ANET_ERR_LEN] = "";
        EXPECT_EQ(c.call(err), ANET_ERR);
        EXPECT_EQ(std::string(err), c.message);
        EXPECT_EQ(c.call(nullptr), ANET_ERR);  // no buffer: no text, same result
    }
}

TEST(AnetSetError, CutsLongMessagesToTheBuffer) {
    // The 16 bytes beyond ANET_ERR_LEN are a guard zone filled with '#', so an overrun changes a
    // byte that the test can look at.
    char err[ANET_ERR_LEN + 16];
    memset(err, '#', sizeof(err));
    std::string longText(400, 'x');
    anetSetError(err, "%s", longText.c_str());
    // The last byte within the limit holds the terminator, leaving ANET_ERR_LEN - 1 characters of
    // text.
    EXPECT_EQ(strlen(err), ANET_ERR_LEN - 1);
    EXPECT_EQ(err[ANET_ERR_LEN], '#') << "wrote past the buffer";
    anetSetError(nullptr, "%s", "ignored");
}

TEST(AnetResolve, DottedAddressesPassAndNamesAreLookedUp) {
    struct {
        const char *host;
        size_t bufLen;
        const char *expect;  // NULL: fails
    } cases[] = {
        {"127.0.0.1", ANET_IP_LEN, "127.0.0.1"},
        {"192.0.2.7", ANET_IP_LEN, "192.0.2.7"},  // no lookup: the text is the address
        {"localhost", 32, "127.0.0.1"},
        {"a..b", ANET_IP_LEN, nullptr},
        {"127.0.0.1", 5, nullptr},  // no room for the text
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        // The marker text shows that a failed lookup leaves the caller's buffer alone.
        char ip[32] = "unchanged";
        char err[ANET_ERR_LEN] = "";
        int rc = anetResolve(err, c.host, ip, c.bufLen);
        if (c.expect != nullptr) {
            EXPECT_EQ(rc, ANET_OK) << err;
            EXPECT_STREQ(ip, c.expect);
        } else {
            EXPECT_EQ(rc, ANET_ERR);
            EXPECT_EQ(std::string(err), std::string("can't resolve: ") + c.host + "\n");
            EXPECT_STREQ(ip, "unchanged");
        }
    }
}

TEST(AnetRead, ReturnsWhatArrivedWhenThePeerClosesEarly) {
    Connection c;
    ASSERT_GE(c.server, 0);
    ASSERT_EQ(anetWrite(c.server, "abc", 3), 3);
    // The three bytes already sent are delivered before the end of the stream, so a read for 10
    // returns 3 instead of an error.
    close(c.server);
    c.server = -1;
    char buf[10];
    EXPECT_EQ(anetRead(c.client, buf, 10), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // With the data used up, a closed peer reads as 0, distinct from the -1 of a receive error.
    EXPECT_EQ(anetRead(c.client, buf, 10), 0);
}

TEST(AnetRead, GathersPiecesSentAtDifferentTimes) {
    Connection c;
    ASSERT_GE(c.server, 0);
    std::thread writer([fd = c.server] {
        // The pieces hold 2, 3, 1 and 4 bytes, exactly the 10 asked for. The pauses make them
        // arrive apart, so a single receive would typically return only "01".
        for (const char *piece : {"01", "234", "5", "6789"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            anetWrite(fd, piece, strlen(piece));
        }
    });
    char buf[10];
    EXPECT_EQ(anetRead(c.client, buf, 10), 10);
    // Must come before the end of the test: destroying a joinable thread terminates the process,
    // and Connection's destructor closes the descriptor that the writer uses.
    writer.join();
    EXPECT_EQ(std::string(buf, 10), "0123456789");
}

TEST(AnetRead, ReceiveErrorGivesMinusOne) {
    Connection c;
    ASSERT_GE(c.client, 0);
    anetNonBlock(nullptr, c.client);
    char buf[4];
    EXPECT_EQ(anetRead(c.client, buf, 4), -1);  // nothing there: would block
}

TEST(AnetWrite, SendsLargeBuffersWhole) {
    Connection c;
    ASSERT_GE(c.client, 0);
    std::vector<char> data(4 << 20);
    // Neighbouring bytes differ (7, 38, 69 and so on), so a piece that is shifted by a few bytes
    // shows up in the comparison.
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 31 + 7);
    std::vector<char> got(data.size());
    ssize_t received = 0;
    // Reading has to run alongside the write: 4 MiB can exceed what the socket buffers hold, and a
    // blocking write with no reader would then never finish.
    std::thread reader([&] { received = anetRead(c.server, got.data(), got.size()); });
    EXPECT_EQ(anetWrite(c.client, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // received and got are written by the other thread and may be read only after this join.
    reader.join();
    EXPECT_EQ(received, static_cast<ssize_t>(data.size()));
    EXPECT_TRUE(got == data);
}

TEST(AnetWrite, PeerGoneFailsWithoutSigpipe) {
    auto previous = signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end this test process
    Connection c;
    ASSERT_GE(c.client, 0);
    close(c.server);
    c.server = -1;
    std::vector<char> data(1 << 16, 'x');
    ssize_t rc = 0;
    // The first writes can succeed, since the kernel buffers data before it learns that the peer
    // is gone. The loop repeats 64 KiB writes until one fails, at most 100 times.
    for (int i = 0; i < 100 && rc >= 0; i++) rc = anetWrite(c.client, data.data(), data.size());
    EXPECT_EQ(rc, -1);
    // Which of the two errors appears depends on whether the peer's reset is reported first or the
    // socket is already marked as shut.
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << strerror(errno);
    signal(SIGPIPE, previous);
}

}  // namespace
