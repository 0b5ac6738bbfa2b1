// log_bench: the cost of durable writes with the write log, on loopback
// against korvedb-server processes this program starts in a private folder.
//
//   1. Latency: median of one-node CREATEs sent one at a time with
//      appendfsync always, on a database of --small nodes and one of --large
//      nodes (imported with LOAD CSV first), in turns.
//   2. Throughput: small CREATEs from --clients clients, each with one
//      request in flight, for --seconds, on a database of --nodes nodes,
//      with: save-strategy 1 and appendonly no (the whole file saved after
//      every write), appendfsync always, appendfsync everysec, and no
//      persistence at all (appendonly no, save-strategy 0).
//   3. Replay: --replay small writes are logged, the server is killed and
//      started again; the rate is the records over the replay time the
//      server logs ("Log replayed: N records in S s").
//
//   log_bench [--small N] [--large N] [--probes P] [--nodes N] [--clients C]
//             [--seconds S] [--replay W] [--server path] [--keep]
//
// Defaults: 1,000 and 1,000,000 nodes, 2,000 probes; 100,000 nodes, 50
// clients, 5 s; 500,000 replayed writes.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"

namespace {

using namespace korvebench;

struct Options {
    long small = 1000;
    long large = 1000000;
    int probes = 2000;
    long nodes = 100000;
    int clients = 50;
    double seconds = 5;
    long replay = 500000;
    std::string server = KORVE_SERVER_BIN_PATH;
    bool keep = false;
};

Options parse(int argc, char **argv) {
    Options o;
    parseOptions(argc, argv, &o.keep, [&](const std::string &a, const std::string &v) {
        if (a == "--small") o.small = std::atol(v.c_str());
        else if (a == "--large") o.large = std::atol(v.c_str());
        else if (a == "--probes") o.probes = std::atoi(v.c_str());
        else if (a == "--nodes") o.nodes = std::atol(v.c_str());
        else if (a == "--clients") o.clients = std::atoi(v.c_str());
        else if (a == "--seconds") o.seconds = std::atof(v.c_str());
        else if (a == "--replay") o.replay = std::atol(v.c_str());
        else if (a == "--server") o.server = v;
        else return false;
        return true;
    });
    if (o.small < 1 || o.large < 1 || o.probes < 1 || o.nodes < 1 || o.clients < 1 || o.seconds <= 0 ||
        o.replay < 1)
        die("bad option value");
    return o;
}

// A server in its own folder under root, holding `nodes` imported nodes.
struct Installation {
    Server s;
    Installation(const fs::path &root, const Options &o, const std::vector<std::string> &settings, long nodes)
        : s{root, freePort()} {
        s.start(o.server, settings);
        if (nodes == 0) return;
        writeGraphCsv(s, nodes, 0);
        Conn c(s.port);
        c.must("LOAD CSV FROM 'Node_list.csv' NODES");
        if (procedureCount(c, "db.nodeCount") != nodes) die("the import did not give every node");
    }
};

// Median latencies in microseconds of `probes` one-node CREATEs on each
// server, sent in turns so that the disk's ups and downs hit both alike.
std::vector<double> createLatencies(const std::vector<int> &ports, int probes) {
    std::vector<std::unique_ptr<Conn>> conns;
    for (int port : ports) conns.push_back(std::make_unique<Conn>(port));
    std::vector<std::vector<double>> us(ports.size());
    for (int i = 0; i < probes; i++)
        for (size_t s = 0; s < conns.size(); s++) {
            auto t = Clock::now();
            conns[s]->must("CREATE (:Probe {i:" + std::to_string(i) + "})");
            us[s].push_back(secondsSince(t) * 1e6);
        }
    std::vector<double> medians;
    for (auto &v : us) medians.push_back(percentiles(v).median);
    return medians;
}

// Completed small writes per second from `clients` clients for `seconds`.
double writeThroughput(int port, int clients, double seconds, long maxWrites = -1) {
    std::atomic<bool> stop{false}, failed{false};
    std::atomic<long> writes{0};
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (int i = 0; i < clients; i++)
        threads.emplace_back([&, i] {
            try {
                Conn c(port);
                for (long k = 0; !stop; k++) {
                    c.must("CREATE (:W {c:" + std::to_string(i) + ", k:" + std::to_string(k) + "})");
                    if (++writes == maxWrites) stop = true;
                }
            } catch (const Failure &f) {
                std::fprintf(stderr, "log_bench: client: %s\n", f.what());
                failed = true;
                stop = true;
            }
        });
    while (!stop && secondsSince(start) < seconds) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    for (auto &t : threads) t.join();
    if (failed) die("a client failed");
    return static_cast<double>(writes) / secondsSince(start);
}

std::string readText(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

int run(const Options &o) {
    BenchFolder folder("log-bench", o.keep);
    fs::path root(folder.path);
    int n = 0;
    auto next = [&] { return root / ("s" + std::to_string(n++)); };

    std::printf("one-node CREATE, one at a time, appendfsync always, %d probes:\n", o.probes);
    {
        Installation small(next(), o, {}, o.small), large(next(), o, {}, o.large);
        std::vector<double> latency = createLatencies({small.s.port, large.s.port}, o.probes);
        std::printf("  %ld nodes: median %.0f us\n", o.small, latency[0]);
        std::printf("  %ld nodes: median %.0f us\n", o.large, latency[1]);
        std::printf("  ratio large/small: %.2f (target at most 1.2)\n", latency[1] / latency[0]);
    }

    std::printf("small CREATEs from %d clients on %ld nodes, %.0f s each:\n", o.clients, o.nodes, o.seconds);
    struct Setting {
        const char *name;
        std::vector<std::string> args;
    } settings[] = {
        {"save-strategy 1, appendonly no", {"appendonly", "no", "save-strategy", "1"}},
        {"appendfsync always", {}},
        {"appendfsync everysec", {"appendfsync", "everysec"}},
        {"no persistence", {"appendonly", "no", "save-strategy", "0"}},
    };
    double rate[4];
    for (int i = 0; i < 4; i++) {
        Installation in(next(), o, settings[i].args, o.nodes);
        rate[i] = writeThroughput(in.s.port, o.clients, o.seconds);
        std::printf("  %-32s %9.0f writes/s\n", settings[i].name, rate[i]);
    }
    std::printf("  always / save-strategy 1: %.1fx (target at least 10)\n", rate[1] / rate[0]);
    std::printf("  everysec / no persistence: %.2f (target at least 0.5)\n", rate[2] / rate[3]);

    {
        Installation in(next(), o, {"appendfsync", "no", "auto-rewrite-percentage", "0"}, 0);
        writeThroughput(in.s.port, o.clients, 1e9, o.replay);
        in.s.stop();
        in.s.start(o.server, {});
        Conn(in.s.port).must("SHOW DATABASES");  // answered once the replay is over
        std::string log = readText(in.s.root / "korve" / "logs" / "korve.log");
        size_t at = log.rfind("Log replayed: ");
        long records = 0;
        double secs = 0;
        if (at == std::string::npos || std::sscanf(log.c_str() + at, "Log replayed: %ld records in %lf s", &records,
                                                   &secs) != 2)
            die("the server did not log its replay");
        std::printf("replay at start: %ld records in %.3f s: %.0f writes/s (target at least 200,000)\n", records,
                    secs, static_cast<double>(records) / secs);
    }
    return 0;
}

int main(int argc, char **argv) {
    return benchMain("log_bench", [&] { return run(parse(argc, argv)); });
}
