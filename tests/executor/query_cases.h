// Query behaviour as data: case files of query text with the expected
// status, counters, columns and rows, parsed and bound once and run on a fresh
// database per case.
//
// File format (tests/executor/cases/*.cases), one directive per line:
//   # comment                       ignored, as are blank lines
//   case: <name>                    starts a case on a new empty database
//   limits: timeout=<s> memory=<b>  query-timeout (seconds) and query-memory-limit
//                                   (bytes) while the case runs
//   file: <name>                    writes the following "> " lines (joined by
//                                   "\n", plus a final "\n") into the import folder
//   setup: <query>                  runs a query that must succeed; nothing else checked
//   reload:                         saves the database into a file and goes on
//                                   with the database loaded back from it
//   run: <query>                    runs a query; the lines below check its result
//   > <text>                        continues the previous query or file on a new line
//   status: <NAME|number>           default OK
//   cursor: <n>                     default 0
//   counts: rc=1 anc=2 ...          counters not listed must be 0
//   cmd: <n>                        command type (checked only when given)
//   param1: <text> / param2: <text> administration parameters ("null" for none)
//   columns: a:node | r:link | p:path | n.name:pkv | expr:string | null:0
//   row: <v> | <v> ...              one expected return row, in order
//   rows: unordered                 compare the rows as a multiset
//   rows: any                       do not check columns or rows
//   plan: <line>                    one line of the plan an "EXPLAIN <query>" run
//                                   answers with, in order; the text after
//                                   "plan: " keeps its indentation
//   profile: <line>                 one line of a "PROFILE <query>" run's
//                                   profile, in order, with its time left out:
//                                   "  Filter n.k > 1  rows=2" (the time of
//                                   each line must be a number >= 0)
//   params: k=3 | s='Ann' | ...     runs the query as a request with a parameter
//                                   map (empty after "params:" alone); values:
//                                   integers, decimals, 'strings', true, false,
//                                   null, [v, ...] lists, {} a map, bytes'..'
//   error: <Kind>: <message>        a request that fails before running (one
//                                   with parameters, or one the Cypher check
//                                   refuses) or a Cypher run that fails: kind
//                                   and message (before running, status and
//                                   cursor check the error's status and position)
// Without "columns:" / "row:" lines a run must return no columns and no rows.
// Values render as: node "(id:Label:Label {k:v,...})" (braces only when it has
// properties), link "[id:TYPE head->tail {k:v}]", path "path<n,[l],n>",
// property value as its text ("Ann" in quotes, 30, 1.500000, true, [1,2]),
// missing value "null".
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "foundation/adlist.h"
#include "query/params.h"

struct resultInfo;
namespace korve::exec {
struct CypherResult;
}

namespace korvetest {

struct QueryStep {
    enum Kind { Setup, Run, File, Reload } kind = Run;
    int line = 0;
    std::string text;  // query text, or file content for File
    std::string fileName;
    int status = 1;
    int cursor = 0;
    long long counts[7] = {0, 0, 0, 0, 0, 0, 0};  // rc anc alc mnc mlc dnc dlc
    int cmd = -1;                                   // -1: not checked
    bool checkParams = false;
    std::string param1 = "null", param2 = "null";
    bool anyRows = false;
    bool unordered = false;
    std::vector<std::string> columns;
    std::vector<std::string> rows;
    std::vector<std::string> plan;     // EXPLAIN's lines
    std::vector<std::string> profile;  // PROFILE's lines without their times
    bool withParams = false;
    ParamMap params;
    std::string error;  // "Kind: message", empty when the request must run
};

struct QueryCase {
    std::string file;
    std::string name;
    int line = 0;
    std::vector<QueryStep> steps;
    int timeout = -1;            // query-timeout for the case, -1: the default
    long long memoryLimit = -1;  // query-memory-limit for the case, -1: the default
};

// Shows a case as "file:line name" in test output.
void PrintTo(const QueryCase &qc, std::ostream *os);

// Parses every *.cases file in `folder` (sorted by name).  A malformed line
// throws std::runtime_error naming the file and line.
std::vector<QueryCase> loadQueryCases(const std::string &folder);

// Text of one return row / the column list, in the notation above.
std::string renderRow(list *row, list *returnColumns);
std::string renderColumns(list *returnColumns);
// Status, cursor, counters, columns and rows of a result, one text.
std::string renderResult(resultInfo *ri);
// Status, error message and rows (values as Cypher literals) of a result of
// the Cypher runtime, one text.
std::string renderCypherResult(const korve::exec::CypherResult &r);

// Runs a case against a fresh database and reports every mismatch through
// GoogleTest assertions.
void runQueryCase(const QueryCase &qc);

}  // namespace korvetest
