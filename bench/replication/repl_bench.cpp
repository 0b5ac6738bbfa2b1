// repl_bench: measures replication between two korvedb-server processes on
// loopback, started by this program in a private folder.
//
//   1. Synchronisation: the master imports a graph of N nodes and M links
//      (LOAD CSV NODES and RELATIONSHIPS); a stand-alone server is then made
//      its slave with SLAVEOF, and the time until the slave holds every node
//      and link is measured.
//   2. Lag of forwarded writes: a probe client writes one small node at a
//      time on the master; from the master's reply to the moment the write is
//      visible on the slave (db.nodeCount polled on the slave), with and
//      without other clients writing on the master at full speed.
//
//   repl_bench [--nodes N] [--links M] [--probes P] [--load-clients C]
//              [--server path] [--keep]
//
// Defaults: 1,000,000 nodes, 5,000,000 links, 2,000 probes, 4 load clients.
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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_serz.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    long nodes = 1000000;
    long links = 5000000;
    int probes = 2000;
    int loadClients = 4;
    std::string server = KORVE_SERVER_BIN_PATH;
    bool keep = false;
};

// A failure ends the run; the servers are stopped on the way out.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void die(const std::string &what) { throw Failure(what); }

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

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
long procedureCount(Conn &c, const char *procedure) {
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

    void start(const Options &o, const std::vector<std::string> &extra) {
        for (const char *sub : {"korve/bin", "korve/data", "korve/logs", "import"}) fs::create_directories(root / sub);
        std::vector<std::string> args = {o.server, "port", std::to_string(port), "log-level", "3", "save-strategy", "0"};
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
            ::execv(o.server.c_str(), argv.data());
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

int freePort() {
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
void writeGraphCsv(const Server &s, long nodes, long links) {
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

Percentiles percentiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
    return {at(0.5), at(0.99), v.back()};
}

// Lag of probes from the master's reply to visibility on the slave, in
// microseconds, while loadClients other clients write as fast as they can.
Percentiles measureLag(const Server &master, const Server &slave, int probes, int loadClients, long *loadWrites) {
    static int round = 0;
    std::string db = "probe" + std::to_string(round++);
    {
        Conn setup(master.port);
        setup.must("CREATE DATABASE " + db);
        setup.must("CREATE DATABASE load" + db);
    }
    Conn writer(master.port), reader(slave.port);
    writer.must("USE " + db);
    // The new database reaches the slave first.
    while (reader.request("USE " + db) != '@') std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::atomic<bool> stop{false}, loadFailed{false};
    std::atomic<long> writes{0};
    std::vector<std::thread> load;
    for (int i = 0; i < loadClients; i++)
        load.emplace_back([&, i] {
            try {
                Conn c(master.port);
                c.must("USE load" + db);
                for (long k = 0; !stop; k++) {
                    c.must("CREATE (:Bg {c:" + std::to_string(i) + ", k:" + std::to_string(k) + "})");
                    writes++;
                }
            } catch (const Failure &f) {
                std::fprintf(stderr, "repl_bench: load client: %s\n", f.what());
                loadFailed = true;
            }
        });

    std::vector<double> lags;
    long base = procedureCount(reader, "db.nodeCount");
    for (int i = 0; i < probes; i++) {
        writer.must("CREATE (:Probe {i:" + std::to_string(i) + "})");
        auto replied = Clock::now();
        while (procedureCount(reader, "db.nodeCount") < base + i + 1) {
        }
        lags.push_back(secondsSince(replied) * 1e6);
    }
    stop = true;
    for (auto &t : load) t.join();
    if (loadFailed) die("a load client failed");
    *loadWrites = writes;
    return percentiles(lags);
}

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--keep") {
            o.keep = true;
            continue;
        }
        if (i + 1 >= argc) die("option " + a + " needs a value");
        std::string v = argv[++i];
        if (a == "--nodes") o.nodes = std::atol(v.c_str());
        else if (a == "--links") o.links = std::atol(v.c_str());
        else if (a == "--probes") o.probes = std::atoi(v.c_str());
        else if (a == "--load-clients") o.loadClients = std::atoi(v.c_str());
        else if (a == "--server") o.server = v;
        else die("unknown option " + a);
    }
    if (o.nodes < 1 || o.links < 0 || o.probes < 1 || o.loadClients < 0) die("bad option value");
    return o;
}

}  // namespace

int run(const Options &o) {
    // Removed at the end (after the servers have been stopped) unless --keep.
    struct Folder {
        char path[32] = "/tmp/repl-bench-XXXXXX";
        bool keep;
        ~Folder() {
            if (keep) std::printf("files kept in %s\n", path);
            else fs::remove_all(path);
        }
    } folder{.keep = o.keep};
    if (!::mkdtemp(folder.path)) die("mkdtemp failed");
    Server master{fs::path(folder.path) / "master", freePort()};
    Server slave{fs::path(folder.path) / "slave", freePort()};

    master.start(o, {});
    std::printf("graph: %ld nodes, %ld links\n", o.nodes, o.links);
    auto t = Clock::now();
    writeGraphCsv(master, o.nodes, o.links);
    std::printf("  csv files written in %.1f s\n", secondsSince(t));
    {
        Conn c(master.port);
        t = Clock::now();
        c.must("LOAD CSV FROM 'Node_list.csv' NODES");
        if (o.links > 0) c.must("LOAD CSV FROM 'Rel_LINK_list.csv' RELATIONSHIPS");
        std::printf("  imported on the master in %.1f s: %ld nodes, %ld links\n", secondsSince(t),
                    procedureCount(c, "db.nodeCount"), procedureCount(c, "db.linkCount"));
    }

    slave.start(o, {});
    {
        Conn c(slave.port);
        t = Clock::now();
        c.must("SLAVEOF '127.0.0.1' '" + std::to_string(master.port) + "'");
        // Polls while the slave loads: its event loop is busy then, so a
        // poll may wait for the load to end.
        while (procedureCount(c, "db.nodeCount") != o.nodes || procedureCount(c, "db.linkCount") != o.links)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        double took = secondsSince(t);
        std::uintmax_t size = fs::file_size(master.root / "korve" / "data" / "korve-sync.kvd");
        std::printf("synchronisation: %.2f s from SLAVEOF until the slave holds every node and link "
                    "(file of %.1f MiB; includes up to 1 s waiting for each side's cron)\n",
                    took, static_cast<double>(size) / (1 << 20));
    }

    std::printf("lag of forwarded writes (master's reply -> visible on the slave), %d probes:\n", o.probes);
    for (int clients : {0, o.loadClients}) {
        long loadWrites = 0;
        t = Clock::now();
        Percentiles p = measureLag(master, slave, o.probes, clients, &loadWrites);
        double secs = secondsSince(t);
        std::printf("  %d load clients (%.0f load writes/s): median %.0f us, p99 %.0f us, max %.0f us\n", clients,
                    static_cast<double>(loadWrites) / secs, p.median, p.p99, p.max);
        if (o.loadClients == 0) break;
    }

    return 0;
}

int main(int argc, char **argv) {
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return run(parse(argc, argv));
    } catch (const Failure &f) {
        std::fprintf(stderr, "repl_bench: %s\n", f.what());
        return 2;
    }
}
