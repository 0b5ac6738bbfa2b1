// path_round_trip: the round trip of a shortest-path request through a real
// korvedb-server, for the graph and pairs index_bench --write-graph wrote
// (run_index_bench.sh does both).  The server loads the graph with an index
// on :N(id); then, over one connection, each pair's request is timed as the
// client sees it, for the executor's form and the Cypher runtime's, and a
// request without graph work (RETURN 1) gives the round trip's floor.
// Prints the median and the mean of each.
//
//   path_round_trip --graph DIR [--server PATH] [--rounds N (default 5)] [--keep]
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "bench_server.h"

namespace {

using namespace korvebench;

std::vector<std::pair<int, int>> readPairs(const std::string &file) {
    std::ifstream in(file);
    if (!in) die("cannot read " + file);
    std::vector<std::pair<int, int>> out;
    for (int a, b; in >> a >> b;) out.emplace_back(a, b);
    return out;
}

// Median and mean round trip, in microseconds, of the requests, each run
// `rounds` times.
void timeRequests(Conn &c, const char *what, const std::vector<std::string> &requests, int rounds) {
    std::vector<double> us;
    for (int r = 0; r < rounds; r++)
        for (const std::string &q : requests) {
            auto start = Clock::now();
            c.must(q);
            us.push_back(secondsSince(start) * 1e6);
        }
    double mean = std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size());
    std::printf("%-44s median %8.1f us  mean %8.1f us  (%zu requests)\n", what, percentiles(us).median, mean,
                us.size());
}

}  // namespace

int main(int argc, char **argv) {
    return benchMain("path_round_trip", [&] {
        std::string graph, server = KORVE_SERVER_BIN_PATH;
        int rounds = 5;
        bool keep = false;
        parseOptions(argc, argv, &keep, [&](const std::string &name, const std::string &value) {
            if (name == "--graph") graph = value;
            else if (name == "--server") server = fs::absolute(value).string();  // it starts in its own folder
            else if (name == "--rounds") rounds = std::stoi(value);
            else return false;
            return true;
        });
        if (graph.empty()) die("--graph DIR is needed");
        std::vector<std::pair<int, int>> links = readPairs(graph + "/edges.txt"), pairs = readPairs(graph + "/pairs.txt");
        int nodes = 0;
        for (auto [a, b] : links) nodes = std::max({nodes, a + 1, b + 1});

        BenchFolder folder("path-round-trip", keep);
        Server s;
        s.root = folder.path;
        s.port = freePort();
        s.start(server, {"save-strategy", "0"});
        Conn c(s.port);
        c.must("CREATE INDEX ON :N(id)");
        c.must("UNWIND range(0, " + std::to_string(nodes - 1) + ") AS i CREATE (:N {id: i})");
        for (size_t at = 0; at < links.size(); at += 2000) {
            std::string q = "UNWIND [";
            for (size_t i = at; i < std::min(links.size(), at + 2000); i++)
                q += (i > at ? ",[" : "[") + std::to_string(links[i].first) + "," + std::to_string(links[i].second) + "]";
            c.must(q + "] AS e MATCH (a:N {id: e[0]}), (b:N {id: e[1]}) CREATE (a)-[:R]->(b)");
        }

        std::vector<std::string> executor, runtime, floor(pairs.size(), "RETURN 1");
        for (auto [a, b] : pairs) {
            std::string a_ = "(a:N {id: " + std::to_string(a) + "})", b_ = "(b:N {id: " + std::to_string(b) + "})";
            executor.push_back("MATCH SHORTESTPATH(" + a_ + "-[p*]-" + b_ + ") RETURN p");
            runtime.push_back("MATCH p = shortestPath(" + a_ + "-[*]-" + b_ + ") RETURN p");
        }
        timeRequests(c, "RETURN 1 (the round trip's floor)", floor, rounds);
        timeRequests(c, "MATCH SHORTESTPATH(...) (executor)", executor, rounds);
        timeRequests(c, "MATCH p = shortestPath(...) (Cypher runtime)", runtime, rounds);
        return 0;
    });
}
