// TLS sessions per socket: setting up the contexts, the handshake and its
// certificate checks, decrypted bytes that the event loop must see, and
// plain text sent to a TLS server.  The server side runs in a child
// process on the other end of a socket pair.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "server/ae.h"
#include "server/anet.h"
#include "server/conn.h"
#include "test_support.h"

namespace {

// A CA, a server certificate for 127.0.0.1 it signed, and a CA that signed
// nothing, made with the openssl command in the working folder.
class ConnTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *cmd =
            "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key "
            "-out ca.crt -days 1 -subj /CN=CA && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout other.key "
            "-out other.crt -days 1 -subj /CN=Other && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
            "-out server.csr -subj /CN=server && "
            "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt "
            "-days 1 -extfile san.ext";
        ASSERT_EQ(std::system((std::string(cmd) + " >/dev/null 2>&1").c_str()), 0) << "openssl failed";
    }

    // Runs serve(fd) in a child on one end of a socket pair, with a TLS
    // server session on it; returns the other end.
    int startServer(const std::function<int(int)> &serve) {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        child_ = ::fork();
        if (child_ == 0) {
            ::close(sv[0]);
            char err[ANET_ERR_LEN] = "";
            if (connTlsServerInit("server.crt", "server.key", nullptr, err) != 0) _exit(90);
            anetNonBlock(nullptr, sv[1]);
            if (connAttachServer(sv[1]) != 0) _exit(91);
            _exit(serve(sv[1]));
        }
        ::close(sv[1]);
        return sv[0];
    }
    // The child's exit status.
    int serverStatus() {
        int st = 0;
        ::waitpid(child_, &st, 0);
        child_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    void TearDown() override {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }

    korvetest::ScopedWorkDir dir_;
    pid_t child_ = -1;
};

// Reads what arrives (waiting when the session has nothing) and sends it
// back in one write; 0 when it echoed `bytes` bytes, 1 on a failure.
int echo(int fd, size_t bytes) {
    std::string got;
    char buf[4096];
    while (got.size() < bytes) {
        ssize_t n = connRecv(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EAGAIN) aeWait(fd, AE_READABLE, 1000);
        else return 1;
    }
    while (connSend(fd, got.data(), got.size()) < 0)
        if (errno != EAGAIN) return 1;
    aeWait(fd, AE_READABLE, 2000);  // until the peer closes
    return 0;
}

TEST_F(ConnTest, ServerSetupReportsWhatIsWrong) {
    struct {
        const char *cert, *key, *ca, *error;
    } cases[] = {
        {nullptr, "server.key", nullptr, "TLS needs tls-cert-file and tls-key-file"},
        {"missing.crt", "server.key", nullptr, "cannot load the TLS certificate file"},
        {"server.crt", "other.key", nullptr, "does not match the certificate"},
        {"server.crt", "server.key", "missing-ca.crt", "cannot load the TLS CA certificate file"},
    };
    for (const auto &c : cases) {
        char err[ANET_ERR_LEN] = "";
        EXPECT_EQ(connTlsServerInit(c.cert, c.key, c.ca, err), -1) << c.error;
        EXPECT_NE(std::strstr(err, c.error), nullptr) << err;
    }
    char err[ANET_ERR_LEN] = "";
    EXPECT_EQ(connTlsServerInit("server.crt", "server.key", "ca.crt", err), 0) << err;
}

TEST_F(ConnTest, DecryptedBytesLeftInTheSessionCountAsReadable) {
    const std::string message(100, 'x');
    int fd = startServer([&](int s) { return echo(s, message.size()); });
    char err[ANET_ERR_LEN] = "";
    ASSERT_EQ(connTlsClientInit("ca.crt", nullptr, nullptr, err), 0) << err;
    ASSERT_EQ(connAttachClient(fd, "127.0.0.1", 5000, err), 0) << err;
    EXPECT_TRUE(connIsTls(fd));
    ASSERT_EQ(connSend(fd, message.data(), message.size()), static_cast<ssize_t>(message.size()));

    char buf[10];
    ASSERT_EQ(connRecv(fd, buf, sizeof buf), 10);
    // The rest of the record is inside the session, not in the socket.
    EXPECT_TRUE(connPending(fd));
    EXPECT_EQ(aeWait(fd, AE_READABLE, 0), AE_READABLE);
    aeEventLoop *loop = aeCreateEventLoop();
    int calls = 0;
    aeCreateFileEvent(
        loop, fd, AE_READABLE, [](aeEventLoop *, int, void *data, int) { ++*static_cast<int *>(data); }, &calls,
        nullptr);
    EXPECT_EQ(aeProcessEvents(loop, AE_FILE_EVENTS | AE_DONT_WAIT), 1);
    EXPECT_EQ(calls, 1);
    aeDeleteEventLoop(loop);

    std::string rest(90, '\0');
    ASSERT_EQ(connRecv(fd, rest.data(), rest.size()), 90);
    EXPECT_EQ(rest, message.substr(10));
    EXPECT_FALSE(connPending(fd));
    connClose(fd);
    EXPECT_FALSE(connIsTls(fd));
    EXPECT_EQ(serverStatus(), 0);
}

TEST_F(ConnTest, CertificateOfAnotherCaOrAnotherAddressIsRefused) {
    struct {
        const char *ca, *host;
    } cases[] = {{"other.crt", "127.0.0.1"}, {"ca.crt", "127.0.0.2"}, {"ca.crt", "example.org"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.ca) + " " + c.host);
        int fd = startServer([](int s) { return echo(s, 1) == 1 ? 0 : 1; });
        char err[ANET_ERR_LEN] = "";
        ASSERT_EQ(connTlsClientInit(c.ca, nullptr, nullptr, err), 0) << err;
        EXPECT_EQ(connAttachClient(fd, c.host, 5000, err), -1);
        EXPECT_NE(std::strstr(err, "certificate"), nullptr) << err;
        EXPECT_FALSE(connIsTls(fd));
        ::close(fd);
        EXPECT_EQ(serverStatus(), 0) << "the server saw the handshake fail";
    }
}

TEST_F(ConnTest, PlainTextToATlsServerIsAProtocolError) {
    int fd = startServer([](int s) {
        char buf[256];
        for (int i = 0; i < 50; i++) {
            ssize_t n = connRecv(s, buf, sizeof buf);
            if (n < 0 && errno == EPROTO) return std::strlen(connTlsError()) > 0 ? 0 : 2;
            if (n < 0 && errno == EAGAIN) {
                aeWait(s, AE_READABLE, 100);
                continue;
            }
            return 3;
        }
        return 4;
    });
    const char text[] = "MATCH (n) RETURN n\r\n";
    ASSERT_EQ(::send(fd, text, sizeof text - 1, 0), static_cast<ssize_t>(sizeof text - 1));
    EXPECT_EQ(serverStatus(), 0);
    ::close(fd);
}

}  // namespace
