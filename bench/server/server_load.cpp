// server_load: a small load generator for korvedb-server.  It opens a number
// of connections to one server, keeps exactly one request in flight on each
// (send, read the whole reply, send again) for a fixed time, the connections
// shared out over -j threads (1 unless given; more keep the client from
// being the bottleneck), and prints the completed requests per second.
//
//   server_load [-h host] [-p port] [-c clients] [-j threads] [-t seconds] [-q query]
//               [--protocol 1|2|resp] [-a password] [--tls cafile] [--setup request]...
//               [--param name=value]...
//
// --protocol resp sends redis's PING (RESP) instead of a query, so that
// redis-server is measured by this very loop as the ceiling of a
// single-threaded event-loop server.
//
// With --tls every connection speaks TLS (the server's certificate checked
// against cafile); with -a every connection authenticates once, before the
// clock starts (AUTH on protocol 1, in the hello on protocol 2).
//
// Every --setup request runs once, in order, on a connection of its own
// before the measurement; each must succeed (status 1 or OK).  With
// --protocol 2 every connection opens with the hello and each request is a
// run frame; a reply ends with its summary or error frame.  Each --param
// (protocol 2 only) goes into the query's parameter map: an integer when
// the value is one, else a string.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <msgpack.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "protocol/format.h"
#include "server/conn.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string host = "127.0.0.1";
    int port = 8839;
    int clients = 1;
    int threads = 1;  // each drives its share of the connections
    double seconds = 5;
    std::string query = "MATCH (n) RETURN n";
    std::vector<std::string> setup;
    int protocol = 1;  // kResp: redis PING
    std::string password;
    std::string cafile;  // empty: plain TCP
    std::vector<std::pair<std::string, std::string>> params;
};

std::vector<std::pair<std::string, std::string>> g_params;  // of every run frame

constexpr int kResp = 0;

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

// A protocol-2 frame: a run of text, or a hello with text as its password
// (none when empty).
std::string frameOf(const std::string &type, const std::string &text) {
    msgpack::sbuffer body;
    msgpack::packer<msgpack::sbuffer> pk(body);
    bool run = type == "run";
    pk.pack_map(run || !text.empty() ? 3 : 2);
    pk.pack(std::string("type")), pk.pack(type);
    if (run) {
        pk.pack(std::string("query")), pk.pack(text);
        pk.pack(std::string("params")), pk.pack_map(static_cast<uint32_t>(g_params.size()));
        for (const auto &[name, value] : g_params) {
            pk.pack(name);
            char *end = nullptr;
            long long n = std::strtoll(value.c_str(), &end, 10);
            if (!value.empty() && *end == '\0')
                pk.pack(n);
            else
                pk.pack(value);
        }
    } else {
        pk.pack(std::string("protocol")), pk.pack(V2_PROTOCOL_VERSION);
        if (!text.empty()) pk.pack(std::string("password")), pk.pack(text);
    }
    std::string out(V2_FRAME_HEAD, '\0');
    v2StoreLength(out.data(), static_cast<uint32_t>(body.size()));
    return out.append(body.data(), body.size());
}

// Length of the complete protocol-2 reply at the start of buf (its frames up
// to the summary or error), 0 while it is incomplete.  The server writes
// "type" first in every message, so the kind is read from the body's first
// bytes without decoding it.
size_t replyLength2(const std::string &buf, int *status) {
    static const std::string summary = "\xa4type\xa7summary", error = "\xa4type\xa5" "error",
                             welcome = "\xa4type\xa7welcome";
    size_t pos = 0;
    while (buf.size() - pos >= V2_FRAME_HEAD) {
        size_t len = v2ReadLength(buf.data() + pos);
        if (buf.size() - pos - V2_FRAME_HEAD < len) return 0;
        std::string_view body(buf.data() + pos + V2_FRAME_HEAD + 1, std::min<size_t>(len - 1, 13));
        pos += V2_FRAME_HEAD + len;
        if (body.substr(0, summary.size()) == summary || body.substr(0, welcome.size()) == welcome) {
            *status = 1;
            return pos;
        }
        if (body.substr(0, error.size()) == error) {
            *status = -1;
            return pos;
        }
    }
    return 0;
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

// Length of the complete RESP simple reply (+PONG or -error) at the start
// of buf, 0 while it is incomplete.
size_t replyLengthResp(const std::string &buf, int *status) {
    size_t eol = buf.find("\r\n");
    if (eol == std::string::npos) return 0;
    if (buf[0] != '+' && buf[0] != '-') die("RESP reply starts with byte " + std::to_string(static_cast<unsigned char>(buf[0])));
    *status = buf[0] == '+' ? 1 : -1;
    return eol + 2;
}

int protocol = 1;  // of every connection

size_t completeReply(const std::string &buf, int *status) {
    if (protocol == kResp) return replyLengthResp(buf, status);
    return protocol == 2 ? replyLength2(buf, status) : replyLength(buf, status);
}

// The bytes of one request.
std::string request(const std::string &query) {
    if (protocol == kResp) return "*1\r\n$4\r\nPING\r\n";
    return protocol == 2 ? frameOf("run", query) : query;
}

// Sends bytes and waits for the reply; returns the status.
int roundTrip(int fd, const std::string &bytes) {
    sendAll(fd, bytes);
    std::string buf;
    char chunk[65536];
    int status = 0;
    while (completeReply(buf, &status) == 0) {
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
        else if (a == "-j") o.threads = std::atoi(v.c_str());
        else if (a == "-t") o.seconds = std::atof(v.c_str());
        else if (a == "-q") o.query = v;
        else if (a == "--setup") o.setup.push_back(v);
        else if (a == "--protocol") o.protocol = v == "resp" ? kResp : std::atoi(v.c_str());
        else if (a == "-a") o.password = v;
        else if (a == "--tls") o.cafile = v;
        else if (a == "--param" && v.find('=') != std::string::npos)
            o.params.emplace_back(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
        else die("unknown option " + a);
    }
    if (!o.params.empty() && o.protocol != 2) die("--param needs --protocol 2");
    if (o.clients < 1 || o.threads < 1 || o.seconds <= 0) die("clients, threads and seconds must be positive");
    if (o.protocol != 1 && o.protocol != 2 && o.protocol != kResp) die("protocol 1, 2 or resp");
    if (o.protocol == kResp && (!o.setup.empty() || !o.password.empty() || !o.cafile.empty()))
        die("--protocol resp sends PING only: no --setup, -a or --tls");
    return o;
}

// Completed requests of one driving thread.
struct Tally {
    long long done = 0, failed = 0;
    size_t replyBytes = 0;  // of the last reply
};

// Keeps one request in flight on each of fds until `end`; dies when a
// connection closes.
Tally drive(const std::vector<int> &fds, const std::string &query, Clock::time_point end) {
    Tally tally;
    std::vector<pollfd> polled;
    std::vector<std::string> in(fds.size());
    for (int fd : fds) {
        polled.push_back({fd, POLLIN, 0});
        sendAll(fd, query);
    }
    char chunk[65536];
    while (Clock::now() < end) {
        if (::poll(polled.data(), polled.size(), 100) < 0) die("poll failed");
        for (size_t i = 0; i < polled.size(); i++) {
            if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = connRecv(fds[i], chunk, sizeof chunk);
            if (n <= 0) die("connection closed by the server");
            in[i].append(chunk, static_cast<size_t>(n));
            int status = 0;
            size_t len;
            while ((len = completeReply(in[i], &status)) > 0) {
                tally.replyBytes = len;
                in[i].erase(0, len);
                (status == 1 ? tally.done : tally.failed)++;
                sendAll(fds[i], query);
            }
        }
    }
    return tally;
}

// A connection ready for requests: protocol 2 has said hello.
int openConnection(const Options &o) {
    int fd = connectTo(o);
    if (protocol == 2 && roundTrip(fd, std::string(V2_MAGIC) + frameOf("hello", o.password)) != 1)
        die("hello refused");
    if (protocol == 1 && !o.password.empty() && roundTrip(fd, "AUTH '" + o.password + "'") != 1) die("AUTH failed");
    return fd;
}

}  // namespace

int main(int argc, char **argv) {
    Options o = parse(argc, argv);
    protocol = o.protocol;
    g_params = o.params;
    const std::string query = request(o.query);
    char err[256] = "";
    if (!o.cafile.empty() && connTlsClientInit(o.cafile.c_str(), nullptr, nullptr, err) != 0)
        die(std::string("TLS: ") + err);
    if (!o.setup.empty()) {
        int fd = openConnection(o);
        for (const std::string &s : o.setup)
            if (roundTrip(fd, request(s)) != 1) die("setup request failed: " + s.substr(0, 80));
        connClose(fd);
    }

    std::vector<int> fds;
    for (int i = 0; i < o.clients; i++) fds.push_back(openConnection(o));
    // The reply of the query is checked once before the clock starts.
    if (roundTrip(fds[0], query) != 1) die("the query does not succeed: " + o.query);

    // Connection i is driven by thread i mod threads.
    int threads = std::min(o.threads, o.clients);
    std::vector<Tally> tallies(static_cast<size_t>(threads));
    std::vector<std::vector<int>> shares(static_cast<size_t>(threads));
    for (int i = 0; i < o.clients; i++) shares[static_cast<size_t>(i % threads)].push_back(fds[static_cast<size_t>(i)]);
    auto start = Clock::now();
    auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&, t] { tallies[t] = drive(shares[t], query, end); });
    for (std::thread &w : workers) w.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Tally all;
    for (const Tally &t : tallies) {
        all.done += t.done;
        all.failed += t.failed;
        all.replyBytes = std::max(all.replyBytes, t.replyBytes);
    }
    std::printf("protocol %s  clients %d  threads %d  requests %lld  failed %lld  seconds %.2f  reply bytes %zu  "
                "requests/s %.0f\n",
                o.protocol == kResp ? "resp" : std::to_string(o.protocol).c_str(), o.clients, threads, all.done,
                all.failed, elapsed, all.replyBytes, static_cast<double>(all.done) / elapsed);
    for (int fd : fds) connClose(fd);
    return all.failed == 0 ? 0 : 1;
}
