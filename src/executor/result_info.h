// result_info: the result record of one request (status, counters, match
// records, return rows) and its column descriptions.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/adlist.h"
#include "foundation/sds.h"

struct graphDb;
struct CSVTable;

// One column of the match records or of the return rows.
struct matchColumnProxy {
    sds varName;         // bound variable or caption; NULL for an anonymous element (owned)
    sds pvarName;        // row variable of a LOAD CSV row column, else NULL (owned)
    int type;            // DataType: VO_NODE, VO_LINK, VO_PATH, VO_PKV, VO_STRING, or 0
    unsigned int index;  // 0-based position in the record or row
};

// The outcome of one request.  Created by the executor, owned by the caller
// of executeRequest, released with resultInfoFree.
struct resultInfo {
    int type;    // StatusCode; OK (1) is success
    int cursor;  // parse position of a syntax error, else 0
    uint32_t rc;   // match records left (after WHERE) or rows a procedure produced
    uint32_t anc;  // nodes added
    uint32_t alc;  // links added
    uint32_t mnc;  // match records that SET / REMOVE ran over
    uint32_t mlc;  // modified links (always 0)
    uint32_t dnc;  // nodes deleted
    uint32_t dlc;  // links deleted (not those removed with DETACH)
    list *matchColumns;   // of matchColumnProxy; free hook matchColumnProxyFree
    list *matchResults;   // of match records (lists of cNode / cLink / path); free hook releases each record
    list *returnColumns;  // of matchColumnProxy
    list *returnList;     // of return rows; free hook releases each row
    int wrote;            // 1 once a clause that can change the graph has run, whatever followed
    CSVTable *csv_table;   // table being imported by LOAD CSV ... AS row, else NULL (owned)
    sds csv_row_variable;  // that clause's row variable, else NULL (owned)
};

// New result with the given status: counters 0, lists NULL.  Cannot fail.
resultInfo *resultInfoCreate(int type);

// Releases the result: paths in the match records, the four lists, the CSV
// table and row variable.  NULL is ignored.
void resultInfoFree(resultInfo *ri);

// Releases the path lists held in VO_PATH columns of the match records, each
// distinct path once (records built by a cartesian product or a filter share
// paths), and sets those record entries to NULL.  Cannot fail.
void resultPathFree(resultInfo *ri);

// Releases, once each, the paths held in VO_PATH columns of `records` that no
// record of `keep` (may be NULL) holds, and sets those entries to NULL; used
// when a record list is replaced by a filtered or combined one.  Cannot fail.
void matchRecordsFreePaths(list *records, list *matchColumns, list *keep);

// New empty column list whose free hook is matchColumnProxyFree.  Cannot fail.
list *matchColumnListCreate();

// New empty record list whose free hook releases each record list (never the
// elements or paths in it).  Cannot fail.
list *matchRecordListCreate();

// Keeps the return table rectangular after one clause appended return
// columns (from position columnsBefore on) and rows (from position rowsBefore
// on) holding values for its own columns only: earlier rows get a NULL for
// every new column, new rows a NULL for every earlier column, and every
// column's index becomes its position.  Cannot fail.
void returnTableAlign(resultInfo *ri, unsigned long columnsBefore, unsigned long rowsBefore);

// New column description; takes ownership of varName.  Cannot fail.
matchColumnProxy *matchColumnProxyCreate(sds varName, int type);

// Releases a column description with its names; NULL is ignored.
void matchColumnProxyFree(matchColumnProxy *mcp);

// The type of each column, in order (none for NULL): what the result
// encoding needs of the columns.
std::vector<int> columnTypes(list *columns);

// Sets every column's index to its position in the list; NULL is ignored.
void resetMatchColumnsIndex(list *matchColumns);

// First column whose varName equals varName (exact bytes); NULL when the list
// or name is NULL or no column matches.
matchColumnProxy *findVariableMapping(list *matchColumns, const char *varName);

// Diagnostic renderings (new sds); nothing in the request path uses them.
sds resultSetToString(list *l, list *matchColumns);
sds matchResultsToString(list *matchResults, list *matchColumns);
