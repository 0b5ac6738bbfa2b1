// Import and filter throughput at 100,000 and 1,000,000 rows: LOAD CSV
// NODES, RELATIONSHIPS between those nodes, LOAD CSV WITH HEADERS ... AS row
// CREATE, and MATCH ... WHERE n.age > x over as many nodes; and the growth of
// the time from the smaller to the larger size (linear work stays near 10x;
// more than 12x is reported as a failure).
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "executor/executor.h"
#include "executor/load_csv.h"
#include "executor/result_info.h"
#include "foundation/status.h"
#include "foundation/util.h"
#include "graph/graphdb.h"
#include "graph/pkv.h"
#include "import_bench.h"
#include "query/ast.h"

namespace fs = std::filesystem;

namespace {

// The program writes its CSV inputs for both sizes, then times imports and a filter query on them.
// Each import iteration starts from an empty database and compares the resulting count with the
// one expected from the generator, so an import that drops rows ends in an error instead of a good
// time. The files must exist before the benchmarks run, and the row formulas and the expected
// counts must change together. The two sizes also go to the growth reporter, whose summary becomes
// the exit status.
constexpr int kSmallRows = 100000;
constexpr int kLargeRows = 1000000;

// The imports use these bare names, while main writes the files into the import folder. The row
// count in the name keeps both sizes side by side.
std::string nodeFile(int rows) { return "Person_" + std::to_string(rows) + ".csv"; }
std::string linkFile(int rows) { return "rel_KNOWS_" + std::to_string(rows) + ".csv"; }
std::string rowFile(int rows) { return "people_" + std::to_string(rows) + ".csv"; }

void writeRows(const fs::path &path, int rows) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "name,age,city\n";
    // Row 100 is "p100,10,City3".
    for (int i = 0; i < rows; ++i) out << "p" << i << ',' << i % 90 << ",City" << i % 97 << '\n';
}

// The separator must be the '|' that importFile passes.
void writeNodes(const fs::path &path, int rows) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "name|age|city\n";
    for (int i = 0; i < rows; ++i) out << "p" << i << '|' << i % 90 << "|City" << i % 97 << '\n';
}

// Links between the nodes of the node file of the same size: every node
// links to a pseudo-random other one; one row in 50 names a missing node.
void writeLinks(const fs::path &path, int rows) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "Person.name|Person.name|since\n";
    for (int i = 0; i < rows; ++i) {
        // The product reaches about 7.9e9 for a million rows, so it is computed as long. 7919
        // shares no factor with either size, so each target number occurs exactly once; row 1
        // points to 7932.
        long to = (static_cast<long>(i) * 7919 + 13) % rows;
        // At 100000 rows, row 49 becomes "p49|missing88044|2009", whose end matches no node.
        out << 'p' << i << '|' << (i % 50 == 49 ? "missing" : "p") << to << '|' << 1990 + i % 30 << '\n';
    }
}

// Runs LOAD CSV FROM name NODES / RELATIONSHIPS; false on failure.
bool importFile(graphDb *db, const std::string &name, LoadCSVType type) {
    ASTLoadCSV *clause = ast_create_load_csv(sdsnew(name.c_str()), nullptr, 1, '|', type, nullptr);
    // The result starts as OK, so a failure shows only if the import changes the type.
    resultInfo *ri = resultInfoCreate(OK);
    execute_ast_load_csv(db, clause, ri, nullptr, 0);
    bool ok = ri->type == OK;
    resultInfoFree(ri);
    ast_free_node(&clause->base);
    return ok;
}

void BM_LoadNodes(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh database per iteration keeps the node count equal to rows.
        graphDb *db = graphDbCreate(sdsnew("bench"));
        state.ResumeTiming();
        bool ok = importFile(db, nodeFile(rows), LOAD_NODES) && listLength(db->cl->nlist) == static_cast<unsigned>(rows);
        // Freeing the database is not timed, and trimming the heap afterwards returns free memory
        // to the system, so that iterations start from a similar state.
        state.PauseTiming();
        graphDbFree(db);
        ::malloc_trim(0);
        state.ResumeTiming();
        // Checked only after the database is freed, so leaving the loop early does not leak it.
        if (!ok) {
            state.SkipWithError("NODES import failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_LoadRelationships(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    // One row in 50 has a missing end and must add no link: 100000 rows give 98000 links. The
    // import must still report OK for such a file.
    const unsigned expected = static_cast<unsigned>(rows - rows / 50);
    for (auto _ : state) {
        state.PauseTiming();
        graphDb *db = graphDbCreate(sdsnew("bench"));
        // The link rows refer to these nodes by name, so they are loaded first, outside the timed
        // part.
        bool ok = importFile(db, nodeFile(rows), LOAD_NODES);
        state.ResumeTiming();
        // If the node import failed, the link import is not attempted.
        ok = ok && importFile(db, linkFile(rows), LOAD_RELATIONSHIPS) && listLength(db->cl->llist) == expected;
        state.PauseTiming();
        graphDbFree(db);
        ::malloc_trim(0);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("RELATIONSHIPS import failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

// Runs a query; true when it succeeded, with anc and rc stored where asked.
bool runQuery(graphDb *db, const std::string &text, uint32_t *anc, uint32_t *rc) {
    // cypher_exec takes a writable buffer, so it gets a copy and the caller's text can be reused.
    std::string copy = text;
    resultInfo *ri = cypher_exec(db, copy.data());
    bool ok = ri->type == OK;
    // The counts are read before the result that holds them is freed.
    if (anc) *anc = ri->anc;
    if (rc) *rc = ri->rc;
    resultInfoFree(ri);
    return ok;
}

void BM_LoadCsvCreate(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string query =
        "LOAD CSV WITH HEADERS FROM '" + rowFile(rows) + "' AS row CREATE (:Person {name: row.name, age: row.age})";
    for (auto _ : state) {
        state.PauseTiming();
        graphDb *db = graphDbCreate(sdsnew("bench"));
        state.ResumeTiming();
        uint32_t anc = 0;
        // One node must be created for each data row; the header line does not count.
        bool ok = runQuery(db, query, &anc, nullptr) && anc == static_cast<uint32_t>(rows);
        state.PauseTiming();
        graphDbFree(db);
        ::malloc_trim(0);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("LOAD CSV ... CREATE failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

// rows Person nodes with an integer age 0..89, joined in one go.
graphDb *ageDb(int rows) {
    graphDb *db = graphDbCreate(sdsnew("bench"));
    clist *cl = clistCreate();
    for (int i = 0; i < rows; ++i) {
        list *labels = listCreate();
        listAddNodeTail(labels, sdsnew("Person"));
        list *kvls = listCreate();
        listSetFreeMethod(kvls, pkvFreeHook);
        listAddNodeTail(kvls, pkvCreateInt(sdsnew("age"), i % 90));
        clistAddNode(cl, cNodeCreate(labels, kvls, CLIST_ANY_ID));
    }
    // The nodes outlive the release of cl, as the join puts them into db. The caller frees the
    // database.
    graphDbJoinClist(db, cl);
    clistRelease(cl);
    return db;
}

void BM_MatchWhere(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    // The query only reads, so one database serves all iterations and its construction stays out
    // of the timing.
    graphDb *db = ageDb(rows);
    uint32_t expected = 0;
    // Ages 61 to 89 pass, 29 of every 90. For 100000 rows, 1111 full cycles give 32219, and the
    // last 10 rows, aged 0 to 9, add none.
    for (int i = 0; i < rows; ++i) expected += i % 90 > 60;
    for (auto _ : state) {
        uint32_t rc = 0;
        if (!runQuery(db, "MATCH (n:Person) WHERE n.age > 60 RETURN n", nullptr, &rc) || rc != expected) {
            state.SkipWithError("MATCH ... WHERE failed");
            break;
        }
    }
    graphDbFree(db);
    state.SetItemsProcessed(state.iterations() * rows);
}

BENCHMARK(BM_LoadNodes)->Arg(kSmallRows)->Arg(kLargeRows)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRelationships)->Arg(kSmallRows)->Arg(kLargeRows)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCsvCreate)->Arg(kSmallRows)->Arg(kLargeRows)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchWhere)->Arg(kSmallRows)->Arg(kLargeRows)->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    korvebench::ImportTree tree("korve-load-csv-bench");
    if (!tree.ok()) return 1;
    // Both sizes are written even when a command-line filter selects fewer benchmarks.
    for (int rows : {kSmallRows, kLargeRows}) {
        writeNodes(tree.import() / nodeFile(rows), rows);
        writeLinks(tree.import() / linkFile(rows), rows);
        writeRows(tree.import() / rowFile(rows), rows);
    }
    g_config_logLevel = LL_WARNING;  // no success line per import

    benchmark::Initialize(&argc, argv);
    // The larger size has 10 times the rows, so the limit of 12 leaves some room: 100 ms at the
    // small size allows up to 1200 ms at the large one.
    korvebench::GrowthReporter reporter(kSmallRows, kLargeRows, 12.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.summary();
}
