// server_load: a small load generator for korvedb-server.  It opens a number
// of connections to one server, keeps exactly one request in flight on each
// (send, read the whole reply, send again) for a fixed time from one thread,
// and prints the completed requests per second.
//
//   server_load [-h host] [-p port] [-c clients] [-t seconds] [-q query]
//               [-a password] [--tls cafile] [--setup request]...
//
// With --tls every connection speaks TLS (the server's certificate checked
// against cafile); with -a every connection sends AUTH once, before the
// clock starts.
//
// Every --setup request runs once, in order, on a connection of its own
// before the measurement; each must succeed (status 1 or OK).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/conn.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string host = "127.0.0.1";
    int port = 8839;
    int clients = 1;
    double seconds = 5;
    std::string query = "MATCH (n) RETURN n";
    std::vector<std::string> setup;
    std::string password;
    std::string cafile;  // empty: plain TCP
};

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "server_load: %s\n", what.c_str());
    std::exit(2);
}

int connectTo(const Options &o) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(o.port));
    if (fd < 0 || ::inet_pton(AF_INET, o.host.c_str(), &sa.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        die("cannot connect to " + o.host + ":" + std::to_string(o.port));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char err[256] = "";
    if (!o.cafile.empty() && connAttachClient(fd, o.host.c_str(), 10000, err) != 0) die(std::string("TLS: ") + err);
    return fd;
}

// Length of the complete reply at the start of buf, 0 while it is
// incomplete; *status gets the result status (1 for "@").
size_t replyLength(const std::string &buf, int *status) {
    if (buf.empty()) return 0;
    char kind = buf[0];
    if (kind == '@') {
        *status = 1;
        return 1;
    }
    size_t eol = buf.find("\r\n");
    if (eol == std::string::npos) return 0;
    if (kind == '#' || kind == '$') {
        size_t len = std::strtoull(buf.c_str() + 1, nullptr, 10);
        *status = kind == '#' ? 1 : -1;
        return buf.size() >= eol + 2 + len ? eol + 2 + len : 0;
    }
    if (kind != '*') die("protocol error: reply starts with byte " + std::to_string(static_cast<unsigned char>(kind)));
    *status = std::atoi(buf.c_str() + 1);
    size_t lastComma = buf.rfind(',', eol);
    size_t body = std::strtoull(buf.c_str() + lastComma + 1, nullptr, 10);
    size_t total = eol + 2 + body + 2;
    return buf.size() >= total ? total : 0;
}

void sendAll(int fd, const std::string &text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = connSend(fd, text.data() + sent, text.size() - sent);
        if (n <= 0) die("send failed");
        sent += static_cast<size_t>(n);
    }
}

// Sends text and waits for its reply; returns the status.
int runOnce(int fd, const std::string &text) {
    sendAll(fd, text);
    std::string buf;
    char chunk[65536];
    int status = 0;
    while (replyLength(buf, &status) == 0) {
        ssize_t n = connRecv(fd, chunk, sizeof chunk);
        if (n <= 0) die("connection closed during setup");
        buf.append(chunk, static_cast<size_t>(n));
    }
    return status;
}

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (i + 1 >= argc) die("option " + a + " needs a value");
        std::string v = argv[++i];
        if (a == "-h") o.host = v;
        else if (a == "-p") o.port = std::atoi(v.c_str());
        else if (a == "-c") o.clients = std::atoi(v.c_str());
        else if (a == "-t") o.seconds = std::atof(v.c_str());
        else if (a == "-q") o.query = v;
        else if (a == "--setup") o.setup.push_back(v);
        else if (a == "-a") o.password = v;
        else if (a == "--tls") o.cafile = v;
        else die("unknown option " + a);
    }
    if (o.clients < 1 || o.seconds <= 0) die("clients and seconds must be positive");
    return o;
}

}  // namespace

int main(int argc, char **argv) {
    Options o = parse(argc, argv);
    char err[256] = "";
    if (!o.cafile.empty() && connTlsClientInit(o.cafile.c_str(), nullptr, nullptr, err) != 0)
        die(std::string("TLS: ") + err);
    std::string auth = "AUTH '" + o.password + "'";
    if (!o.setup.empty()) {
        int fd = connectTo(o);
        if (!o.password.empty() && runOnce(fd, auth) != 1) die("AUTH failed");
        for (const std::string &s : o.setup)
            if (runOnce(fd, s) != 1) die("setup request failed: " + s.substr(0, 80));
        ::close(fd);
    }

    struct Conn {
        int fd;
        std::string in;
    };
    std::vector<Conn> conns;
    std::vector<pollfd> fds;
    for (int i = 0; i < o.clients; i++) {
        conns.push_back({connectTo(o), {}});
        fds.push_back({conns.back().fd, POLLIN, 0});
        if (!o.password.empty() && runOnce(conns.back().fd, auth) != 1) die("AUTH failed");
    }
    // The reply of the query is checked once before the clock starts.
    if (runOnce(conns[0].fd, o.query) != 1) die("the query does not succeed: " + o.query);

    long long done = 0, failed = 0;
    size_t replyBytes = 0;
    auto start = Clock::now();
    auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    for (auto &c : conns) sendAll(c.fd, o.query);
    char chunk[65536];
    while (Clock::now() < end) {
        if (::poll(fds.data(), fds.size(), 100) < 0) die("poll failed");
        for (size_t i = 0; i < fds.size(); i++) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = connRecv(conns[i].fd, chunk, sizeof chunk);
            if (n <= 0) die("connection closed by the server");
            conns[i].in.append(chunk, static_cast<size_t>(n));
            int status = 0;
            size_t len;
            while ((len = replyLength(conns[i].in, &status)) > 0) {
                replyBytes = len;
                conns[i].in.erase(0, len);
                (status == 1 ? done : failed)++;
                sendAll(conns[i].fd, o.query);
            }
        }
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("clients %d  requests %lld  failed %lld  seconds %.2f  reply bytes %zu  requests/s %.0f\n",
                o.clients, done, failed, elapsed, replyBytes, static_cast<double>(done) / elapsed);
    for (auto &c : conns) connClose(c.fd);
    return failed == 0 ? 0 : 1;
}
