// Save and load of one database of 1,000,000 nodes and 5,000,000 links,
// against dd writing (with fsync, as the save does) and reading the same
// number of bytes.  Usage: persist_bench [folder] [nodes] [links] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "foundation/util.h"
#include "foundation/zmalloc.h"
#include "graph/graphdb.h"
#include "persist/kvd.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed wall time, so time spent waiting for the disk counts here, whereas cpuSeconds leaves it
// out.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds this process has used on all its threads: on a shared machine
// the work a save does, whatever share of the cores it was given.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Dividing by the double 1e6 keeps the fraction: 3 s and 250000 us give 3.25.
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    // User and system time are added, both running totals since the process started, so a caller
    // has to subtract an earlier reading.
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Nodes with one of three labels, a name and an age; links with one of two
// types and a float weight between random nodes (fixed seed).
graphDb *buildDb(long nodes, long links) {
    graphDb *db = graphDbCreate(sdsnew("default"));
    sds labels[] = {graphDbUniLabel(db, sdsnew("Person")), graphDbUniLabel(db, sdsnew("City")),
                    graphDbUniLabel(db, sdsnew("Company"))};
    sds types[] = {graphDbUniType(db, sdsnew("KNOWS")), graphDbUniType(db, sdsnew("LIVES_IN"))};
    sds name = graphDbUniKeyName(db, sdsnew("name"));
    sds age = graphDbUniKeyName(db, sdsnew("age"));
    sds weight = graphDbUniKeyName(db, sdsnew("weight"));

    clist *c = clistCreate();
    for (long i = 0; i < nodes; i++) {
        // No free method is set on ls: the same label string goes into the list of every third
        // node, so no single list may free it.
        list *ls = listCreate();
        listAddNodeTail(ls, labels[i % 3]);
        list *kvls = listCreate();
        listSetFreeMethod(kvls, pkvFreeHook);
        listAddNodeTail(kvls, pkvCreateStr(name, sdscatprintf(sdsempty(), "node-%ld", i)));
        // Ages run from 0 to 96 and then repeat.
        listAddNodeTail(kvls, pkvCreateInt(age, static_cast<int>(i % 97)));
        clistAddNode(c, cNodeCreate(ls, kvls, CLIST_ANY_ID));
    }
    // The nodes must be joined before the walk below, which reads them from db->cl and not from c.
    graphDbJoinClist(db, c);
    clistRelease(c);

    // A vector gives constant-time access to a random node, where the linked list would have to be
    // walked for each link. The index is the position in nlist.
    std::vector<cNode *> byId;
    byId.reserve(nodes);
    for (listNode *ln = listFirst(db->cl->nlist); ln; ln = listNextNode(ln))
        byId.push_back(static_cast<cNode *>(listNodeValue(ln)));
    std::mt19937_64 rng(42);
    // Both bounds are inclusive, so nodes - 1 is the last index of byId.
    std::uniform_int_distribution<long> pick(0, nodes - 1);
    for (long i = 0; i < links; i++) {
        list *kvls = listCreate();
        listSetFreeMethod(kvls, pkvFreeHook);
        // Weights repeat every 1000 links: link 1007 gets 7 / 7.0 = 1.0.
        listAddNodeTail(kvls, pkvCreateFloat(weight, static_cast<double>(i % 1000) / 7.0));
        // The link takes the current maxlid as its id and advances the counter, so each id is used
        // once. Even links are KNOWS, odd ones LIVES_IN.
        cLink *l = cLinkCreate(types[i % 2], kvls, db->maxlid++);
        // The two picks are independent, so a link may start and end at the same node.
        clistAddLink(db->cl, byId[pick(rng)], byId[pick(rng)], l);
    }
    return db;
}

// The time includes starting the shell and the command. A non-zero status ends the whole program.
double runCommand(const std::string &cmd) {
    Clock::time_point start = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
        std::exit(1);
    }
    return secondsSince(start);
}

// Takes a copy, so the caller's order of runs is kept. An even count yields the upper middle
// value: index 2 of 4.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void freeDbHook(void *db) { graphDbFree(static_cast<graphDb *>(db)); }

}  // namespace

int main(int argc, char **argv) {
    fs::path folder = argc > 1 ? argv[1] : "persist-bench";
    long nodes = argc > 2 ? std::atol(argv[2]) : 1000000;
    long links = argc > 3 ? std::atol(argv[3]) : 5000000;
    int runs = argc > 4 ? std::atoi(argv[4]) : 3;
    fs::create_directories(folder);
    const std::string file = (folder / "bench.kvd").string();
    const std::string ddFile = (folder / "dd.bin").string();
    g_config_logLevel = LL_OFF;

    Clock::time_point start = Clock::now();
    graphDb *db = buildDb(nodes, links);
    std::printf("built %ld nodes, %ld links in %.2f s (%.0f MB in records)\n", nodes, links, secondsSince(start),
                zmalloc_used_memory() / 1e6);
    list *dbs = listCreate();
    // From here the list owns db, and releasing dbs frees it through freeDbHook.
    listSetFreeMethod(dbs, freeDbHook);
    listAddNodeTail(dbs, db);

    std::vector<double> saves, saveCpu, loads, ddWrites, ddReads, releases;
    size_t fileSize = 0;
    for (int r = 0; r < runs; r++) {
        start = Clock::now();
        const double cpuBefore = cpuSeconds();
        if (kvdSave(file.c_str(), dbs) != 0) {
            std::fprintf(stderr, "save failed\n");
            return 1;
        }
        saves.push_back(secondsSince(start));
        // With several threads at work this can exceed the wall time of the same save.
        saveCpu.push_back(cpuSeconds() - cpuBefore);
        fileSize = fs::file_size(file);

        list *loaded = listCreate();
        listSetFreeMethod(loaded, freeDbHook);
        start = Clock::now();
        if (kvdLoadFile(file.c_str(), loaded) != KVD_LOAD_OK || listLength(loaded) != 1) {
            std::fprintf(stderr, "load failed\n");
            return 1;
        }
        loads.push_back(secondsSince(start));
        auto *back = static_cast<graphDb *>(listNodeValue(listFirst(loaded)));
        // Compares only the counts of nodes and links, after the load time has been taken.
        if (listLength(back->cl->nlist) != static_cast<unsigned long>(nodes) ||
            listLength(back->cl->llist) != static_cast<unsigned long>(links)) {
            std::fprintf(stderr, "loaded database differs\n");
            return 1;
        }
        // Not part of the load; shown because it dwarfs it.
        start = Clock::now();
        // Frees the loaded copy too, so copies do not pile up from run to run.
        listRelease(loaded);
        releases.push_back(secondsSince(start));

        // The same byte count, flushed to disk as fileWrite does.
        const std::string write = "dd if=/dev/zero of=" + ddFile + " bs=1M count=" + std::to_string(fileSize) +
                                  " iflag=count_bytes conv=fsync status=none";
        // count_bytes makes count a number of bytes, not of 1M blocks: 1500000 bytes are one full
        // block and 451424 more. conv=fsync flushes before dd exits, inside the measured time.
        ddWrites.push_back(runCommand(write));
        // Reads the file just saved and loaded, so the page cache can serve it.
        ddReads.push_back(runCommand("dd if=" + file + " of=/dev/null bs=1048576 status=none"));
        std::printf("run %d: save %.3f s (%.2f CPU s), load %.3f s, dd write %.3f s, dd read %.3f s (graphDbFree of the loaded copy %.3f s)\n",
                    r + 1, saves.back(), saveCpu.back(), loads.back(), ddWrites.back(), ddReads.back(), releases.back());
    }
    listRelease(dbs);
    fs::remove(ddFile);
    fs::remove(file);

    // Each median is taken on its own, so the four may come from different runs.
    double save = median(saves), load = median(loads), ddw = median(ddWrites), ddr = median(ddReads);
    std::printf("file size          %zu bytes (%.1f MB)\n", fileSize, fileSize / 1e6);
    // A ratio above 1 means slower than dd: 1.2 s against 0.8 s prints 1.5x. MB are 1e6 bytes.
    std::printf("save (kvdSave)     %.3f s  (%.0f MB/s)   dd write+fsync %.3f s  ratio %.1fx\n", save,
                fileSize / 1e6 / save, ddw, save / ddw);
    std::printf("load (kvdLoadFile) %.3f s  (%.0f MB/s)   dd read        %.3f s  ratio %.1fx\n", load,
                fileSize / 1e6 / load, ddr, load / ddr);
    std::printf("median of %d runs; each run: save, load, dd write, dd read\n", runs);
    return 0;
}
