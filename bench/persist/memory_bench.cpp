// Memory a loaded database holds per node and per link, by the allocator's
// count and by resident memory, for two shapes: nodes with one label and
// one short string, links with a type and nothing else; and nodes with five
// properties, links with two.  Each file is loaded by a fresh process (this
// program again), so that nothing else lies in its heap.
// Usage: memory_bench [folder] [nodes] [links]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "foundation/util.h"
#include "foundation/zmalloc.h"
#include "graph/graphdb.h"
#include "persist/kvd.h"

namespace fs = std::filesystem;

namespace {

void freeDbHook(void *db) { graphDbFree(static_cast<graphDb *>(db)); }

list *propList() {
    list *kvls = listCreate();
    listSetFreeMethod(kvls, pkvFreeHook);
    return kvls;
}

// nodes nodes and links links between random nodes (fixed seed); rich adds
// four more properties to each node and two to each link.
graphDb *buildDb(long nodes, long links, bool rich) {
    graphDb *db = graphDbCreate(sdsnew("default"));
    sds label = graphDbUniLabel(db, sdsnew("Person"));
    sds type = graphDbUniType(db, sdsnew("KNOWS"));
    sds name = graphDbUniKeyName(db, sdsnew("name"));
    sds keys[] = {graphDbUniKeyName(db, sdsnew("age")), graphDbUniKeyName(db, sdsnew("score")),
                  graphDbUniKeyName(db, sdsnew("city")), graphDbUniKeyName(db, sdsnew("active"))};
    clist *c = clistCreate();
    for (long i = 0; i < nodes; i++) {
        list *ls = listCreate();
        listAddNodeTail(ls, label);
        list *kvls = propList();
        listAddNodeTail(kvls, pkvCreateStr(name, sdscatprintf(sdsempty(), "n%ld", i)));
        if (rich) {
            listAddNodeTail(kvls, pkvCreateInt(keys[0], static_cast<int>(i % 90)));
            listAddNodeTail(kvls, pkvCreateFloat(keys[1], static_cast<double>(i) / 3.0));
            listAddNodeTail(kvls, pkvCreateStr(keys[2], sdsnew(i % 2 ? "Oslo" : "Turku")));
            listAddNodeTail(kvls, pkvCreateBool(keys[3], static_cast<int>(i % 2)));
        }
        clistAddNode(c, cNodeCreate(ls, kvls, CLIST_ANY_ID));
    }
    graphDbJoinClist(db, c);
    clistRelease(c);
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<long> pick(0, nodes - 1);
    for (long i = 0; i < links; i++) {
        list *kvls = nullptr;
        if (rich) {
            kvls = propList();
            listAddNodeTail(kvls, pkvCreateInt(keys[0], static_cast<int>(i % 1000)));
            listAddNodeTail(kvls, pkvCreateFloat(keys[1], static_cast<double>(i % 100) / 7.0));
        }
        cLink *l = cLinkCreate(type, kvls, db->maxlid++);
        clistAddLink(db->cl, graphDbGetNodeById(db, static_cast<uint64_t>(pick(rng))),
                     graphDbGetNodeById(db, static_cast<uint64_t>(pick(rng))), l);
    }
    return db;
}

long residentBytes() {
    FILE *f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

// The child: loads file and prints the allocator's and the resident growth.
int loadAndMeasure(const char *file) {
    size_t used = zmalloc_used_memory();
    long rss = residentBytes();
    list *dbs = listCreate();
    listSetFreeMethod(dbs, freeDbHook);
    if (kvdLoadFile(file, dbs) != KVD_LOAD_OK) return 1;
    std::printf("%zu %ld\n", zmalloc_used_memory() - used, residentBytes() - rss);
    return 0;
}

// Saves db into file, releases it, and has a fresh process load the file.
bool measure(graphDb *db, const std::string &file, double *allocated, double *resident) {
    list *dbs = listCreate();
    listSetFreeMethod(dbs, freeDbHook);
    listAddNodeTail(dbs, db);
    bool saved = kvdSave(file.c_str(), dbs) == 0;
    listRelease(dbs);
    if (!saved) return false;
    std::string cmd = "/proc/" + std::to_string(::getpid()) + "/exe --load " + file;
    FILE *p = ::popen(cmd.c_str(), "r");
    bool ok = p && std::fscanf(p, "%lf %lf", allocated, resident) == 2;
    if (p) ok = ::pclose(p) == 0 && ok;
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    g_config_logLevel = LL_OFF;
    if (argc == 3 && std::strcmp(argv[1], "--load") == 0) return loadAndMeasure(argv[2]);
    fs::path folder = argc > 1 ? argv[1] : "memory-bench";
    long nodes = argc > 2 ? std::atol(argv[2]) : 200000;
    long links = argc > 3 ? std::atol(argv[3]) : 1000000;
    fs::create_directories(folder);
    const std::string file = (folder / "memory.kvd").string();
    for (bool rich : {false, true}) {
        double nodeBytes, nodeRss, allBytes, allRss;
        if (!measure(buildDb(nodes, 0, rich), file, &nodeBytes, &nodeRss) ||
            !measure(buildDb(nodes, links, rich), file, &allBytes, &allRss)) {
            std::fprintf(stderr, "memory_bench: a save or a load failed\n");
            return 1;
        }
        std::printf("%s: per node %.0f bytes counted, %.0f resident; per link %.0f counted, %.0f resident\n",
                    rich ? "five properties per node, two per link" : "one label and one string per node, typed links",
                    nodeBytes / nodes, nodeRss / nodes, (allBytes - nodeBytes) / links, (allRss - nodeRss) / links);
    }
    fs::remove(file);
    return 0;
}
