// bench_server: what the benchmarks that drive real korvedb-server processes
// share - a server in a private installation, a blocking connection, free
// ports and percentiles.  A failure throws Failure.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_serz.h"

namespace korvebench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A failure ends the run; the servers are stopped on the way out.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void die(const std::string &what) { throw Failure(what); }

inline double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A blocking connection that sends one request and reads its whole reply.
class Conn {
public:
    explicit Conn(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
            die("cannot connect to port " + std::to_string(port));
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Conn() { ::close(fd_); }
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;

    // The reply's kind ('@', '#', '$' or '*'), with the result status in
    // *status and the encoded result set in *body.
    char request(const std::string &text, int *status = nullptr, std::string *body = nullptr) {
        for (size_t sent = 0; sent < text.size();) {
            ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) die("send failed");
            sent += static_cast<size_t>(n);
        }
        for (;;) {
            size_t len = complete(status, body);
            if (len > 0) {
                char kind = in_[0];
                in_.erase(0, len);
                return kind;
            }
            char buf[1 << 16];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) die("connection closed by the server");
            in_.append(buf, static_cast<size_t>(n));
        }
    }
    // Runs text and dies unless it succeeds.
    void must(const std::string &text) {
        int status = 0;
        char kind = request(text, &status);
        if (!(kind == '@' || kind == '#' || (kind == '*' && status == 1)))
            die("request failed: " + text.substr(0, 100));
    }

private:
    // Length of the complete reply at the start of the buffer, 0 while it
    // is incomplete.
    size_t complete(int *status, std::string *body) {
        if (in_.empty()) return 0;
        if (in_[0] == '@') return 1;
        size_t eol = in_.find("\r\n");
        if (eol == std::string::npos) return 0;
        if (in_[0] == '#' || in_[0] == '$') {
            size_t len = std::strtoull(in_.c_str() + 1, nullptr, 10);
            return in_.size() >= eol + 2 + len ? eol + 2 + len : 0;
        }
        size_t lastComma = in_.rfind(',', eol);
        size_t bodyLen = std::strtoull(in_.c_str() + lastComma + 1, nullptr, 10);
        if (in_.size() < eol + 2 + bodyLen + 2) return 0;
        if (status) *status = std::atoi(in_.c_str() + 1);
        if (body) *body = in_.substr(eol + 2, bodyLen);
        return eol + 2 + bodyLen + 2;
    }

    int fd_ = -1;
    std::string in_;
};

// The integer a procedure such as db.nodeCount returns.
inline long procedureCount(Conn &c, const char *procedure) {
    int status = 0;
    std::string body;
    if (c.request(std::string("CALL ") + procedure + "()", &status, &body) != '*' || status != 1 || body.empty())
        die(std::string("CALL ") + procedure + " failed");
    korvecli::returnData *rd = korvecli::deserializeReturnData(body.data(), body.size(), stderr);
    if (!rd || listLength(rd->l) != 1) die("unexpected result of " + std::string(procedure));
    auto *row = static_cast<list *>(listNodeValue(listFirst(rd->l)));
    auto *kv = static_cast<korvecli::pkv *>(listNodeValue(listFirst(row)));
    long n = *static_cast<int *>(kv->val);
    korvecli::returnDataFree(rd);
    return n;
}

// One server installation (bin, data, logs, import) and its process.
struct Server {
    fs::path root;
    int port = 0;
    pid_t pid = -1;

    ~Server() { stop(); }

    fs::path bin() const { return root / "korve" / "bin"; }
    fs::path import() const { return root / "import"; }

    // Starts serverPath in bin() with "port <port> log-level 3" and extra;
    // returns once the port accepts connections.
    void start(const std::string &serverPath, const std::vector<std::string> &extra) {
        for (const char *sub : {"korve/bin", "korve/data", "korve/logs", "import"}) fs::create_directories(root / sub);
        std::vector<std::string> args = {serverPath, "port", std::to_string(port), "log-level", "3"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::fflush(stdout);  // the child must not print what is buffered
        pid = ::fork();
        if (pid == 0) {
            if (::chdir(bin().c_str()) != 0) _exit(127);
            int out = ::open((root / "server.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
                ::close(out);
            }
            std::vector<char *> argv;
            for (auto &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(serverPath.c_str(), argv.data());
            _exit(127);
        }
        for (int i = 0; i < 500; i++) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(port));
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
            ::close(fd);
            if (up) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        die("the server on port " + std::to_string(port) + " did not start");
    }
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

inline int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        die("no free port");
    ::close(fd);
    return ntohs(sa.sin_port);
}

// Node_list.csv: one column "name" ("n<i>"); Rel_LINK_list.csv: M links
// between pseudo-random nodes with a weight column.
inline void writeGraphCsv(const Server &s, long nodes, long links) {
    std::ofstream n(s.import() / "Node_list.csv");
    n << "name\n";
    for (long i = 0; i < nodes; i++) n << 'n' << i << '\n';
    std::ofstream l(s.import() / "Rel_LINK_list.csv");
    l << "Node.name|Node.name|w\n";
    unsigned long long x = 88172645463325252ull;
    for (long i = 0; i < links; i++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        l << 'n' << (i % nodes) << "|n" << (x % static_cast<unsigned long long>(nodes)) << '|' << (i % 100) << '\n';
    }
}

struct Percentiles {
    double median, p99, max;
};

inline Percentiles percentiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
    return {at(0.5), at(0.99), v.back()};
}

// A private folder /tmp/<prefix>-XXXXXX for the installations of one run,
// removed at the end (after the servers have been stopped) unless keep.
struct BenchFolder {
    BenchFolder(const std::string &prefix, bool keepIt) : path("/tmp/" + prefix + "-XXXXXX"), keep(keepIt) {
        if (!::mkdtemp(path.data())) die("mkdtemp failed");
    }
    ~BenchFolder() {
        if (keep) std::printf("files kept in %s\n", path.c_str());
        else fs::remove_all(path);
    }
    std::string path;
    bool keep;
};

// Reads the "--name value" options after argv[0] and the flag "--keep":
// set(name, value) takes an option and returns false for one it does not
// know.  Throws Failure for an unknown option or one without a value.
template <typename Set>
void parseOptions(int argc, char **argv, bool *keep, Set set) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--keep") {
            *keep = true;
            continue;
        }
        if (i + 1 >= argc) die("option " + a + " needs a value");
        if (!set(a, std::string(argv[++i]))) die("unknown option " + a);
    }
}

// main() of a benchmark: runs run() and turns a Failure into exit status 2
// after "<name>: <what>" on standard error.
template <typename Run>
int benchMain(const char *name, Run run) {
    std::signal(SIGPIPE, SIG_IGN);  // a server that goes away is a Failure, not a signal
    try {
        return run();
    } catch (const Failure &f) {
        std::fprintf(stderr, "%s: %s\n", name, f.what());
        return 2;
    }
}

}  // namespace korvebench
