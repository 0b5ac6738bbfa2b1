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

#include "bench_server.h"
#include "cli/cli_serz.h"

namespace {

namespace fs = std::filesystem;
using namespace korvebench;

// Replication alone is measured: neither server saves or logs writes.
const std::vector<std::string> kNoPersistence = {"save-strategy", "0", "appendonly", "no"};

struct Options {
    long nodes = 1000000;
    long links = 5000000;
    int probes = 2000;
    int loadClients = 4;
    std::string server = KORVE_SERVER_BIN_PATH;
    bool keep = false;
};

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
    parseOptions(argc, argv, &o.keep, [&](const std::string &a, const std::string &v) {
        if (a == "--nodes") o.nodes = std::atol(v.c_str());
        else if (a == "--links") o.links = std::atol(v.c_str());
        else if (a == "--probes") o.probes = std::atoi(v.c_str());
        else if (a == "--load-clients") o.loadClients = std::atoi(v.c_str());
        else if (a == "--server") o.server = v;
        else return false;
        return true;
    });
    if (o.nodes < 1 || o.links < 0 || o.probes < 1 || o.loadClients < 0) die("bad option value");
    return o;
}

}  // namespace

int run(const Options &o) {
    BenchFolder folder("repl-bench", o.keep);
    Server master{fs::path(folder.path) / "master", freePort()};
    Server slave{fs::path(folder.path) / "slave", freePort()};

    master.start(o.server, kNoPersistence);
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

    slave.start(o.server, kNoPersistence);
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
                    "(file of %.1f MiB)\n",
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
    return benchMain("repl_bench", [&] { return run(parse(argc, argv)); });
}
