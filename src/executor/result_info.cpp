// The result record of one request: creation, release rules, column lookup
// and the diagnostic renderings.
#include "executor/result_info.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "csv/csv_reader.h"
#include "foundation/status.h"
#include "foundation/zmalloc.h"
#include "graph/clist.h"
#include "graph/pkv.h"

namespace {

// Manages the lists that make up a request's result: match records with their columns, and return
// rows with theirs. Columns give meaning to the untyped values in a record: their type selects the
// cast when rendering, and their stored index locates the paths to release. Indexes therefore have
// to be renumbered after columns are added and before paths are freed, and the columns must
// outlive that step. Paths get separate treatment because several records can point to the same
// one.
void matchColumnProxyFreeHook(void *mcp) { matchColumnProxyFree(static_cast<matchColumnProxy *>(mcp)); }

// Positions of the path columns of a column list.
std::vector<unsigned> pathPositions(list *matchColumns) {
    std::vector<unsigned> positions;
    if (!matchColumns) return positions;
    for (listNode *ln = listFirst(matchColumns); ln; ln = listNextNode(ln)) {
        auto *col = static_cast<matchColumnProxy *>(listNodeValue(ln));
        // Takes the stored index, not the loop position. A new column has index 0 until
        // resetMatchColumnsIndex runs, so a stale index would make the callers treat another
        // column's value as a path.
        if (col->type == VO_PATH) positions.push_back(col->index);
    }
    return positions;
}

// Calls fn(entry) for the list entry of every path value of every record.
template <typename F>
void forEachPathEntry(list *records, const std::vector<unsigned> &positions, F fn) {
    if (!records || positions.empty()) return;
    for (listNode *rn = listFirst(records); rn; rn = listNextNode(rn)) {
        auto *record = static_cast<list *>(listNodeValue(rn));
        for (unsigned pos : positions) {
            listNode *entry = listIndex(record, pos);
            // A record too short for this position, or holding NULL there, is skipped, so
            // callbacks can rely on a non-null path.
            if (entry && listNodeValue(entry)) fn(entry);
        }
    }
}

}  // namespace

resultInfo *resultInfoCreate(int type) {
    auto *ri = static_cast<resultInfo *>(zcalloc(sizeof(resultInfo)));
    ri->type = type;
    return ri;
}

list *matchColumnListCreate() {
    list *l = listCreate();
    listSetFreeMethod(l, matchColumnProxyFreeHook);
    return l;
}

list *matchRecordListCreate() {
    list *l = listCreate();
    listSetFreeMethod(l, graphElementListFree);
    return l;
}

// Releases each distinct path once, however many records share it. If records A and B both hold
// path P, A's entry releases P, and B's entry finds P already in the set and is only cleared.
// Paths also found in keep survive and stay in place. The same positions are used for both lists,
// so keep must have its path columns where records has them.
void matchRecordsFreePaths(list *records, list *matchColumns, list *keep) {
    std::vector<unsigned> positions = pathPositions(matchColumns);
    if (positions.empty() || !records) return;
    std::unordered_set<void *> kept;
    forEachPathEntry(keep, positions, [&](listNode *e) { kept.insert(listNodeValue(e)); });
    std::unordered_set<void *> released;
    forEachPathEntry(records, positions, [&](listNode *e) {
        void *path = listNodeValue(e);
        if (kept.count(path)) return;
        if (released.insert(path).second) listRelease(static_cast<list *>(path));
        // Clearing the entry leaves no dangling pointer, so a second call over the same records
        // finds nothing to release.
        e->value = nullptr;
    });
}

void resultPathFree(resultInfo *ri) {
    if (!ri || !ri->matchResults) return;
    matchRecordsFreePaths(ri->matchResults, ri->matchColumns, nullptr);
}

std::vector<int> columnTypes(list *columns) {
    std::vector<int> types;
    for (listNode *ln = columns ? listFirst(columns) : nullptr; ln; ln = listNextNode(ln))
        types.push_back(static_cast<const matchColumnProxy *>(listNodeValue(ln))->type);
    return types;
}

void resultInfoFree(resultInfo *ri) {
    if (!ri) return;
    if (ri->matchResults) {
        // Paths go first: finding them needs both the records and the column list, which are
        // released just below.
        resultPathFree(ri);
        listRelease(ri->matchResults);
    }
    if (ri->matchColumns) listRelease(ri->matchColumns);
    if (ri->returnColumns) listRelease(ri->returnColumns);
    if (ri->returnList) listRelease(ri->returnList);
    csvTableFree(ri->csv_table);
    sdsfree(ri->csv_row_variable);
    zfree(ri);
}

// Pads the return table to one width after new columns and rows were appended. With columnsBefore
// 2, rowsBefore 3 and now 5 columns, added is 3: the first 3 rows get three NULLs at the end, and
// later rows, which hold only the 3 new values, get two NULLs in front. Both counts must be taken
// before the new columns and rows are added; a columnsBefore above the current length would wrap
// the unsigned subtraction.
void returnTableAlign(resultInfo *ri, unsigned long columnsBefore, unsigned long rowsBefore) {
    if (!ri || !ri->returnColumns) return;
    // Renumbering comes before the early return, so indexes are refreshed even when there are no
    // rows to pad.
    resetMatchColumnsIndex(ri->returnColumns);
    unsigned long added = listLength(ri->returnColumns) - columnsBefore;
    if (!ri->returnList || (added == 0 && columnsBefore == 0)) return;
    unsigned long position = 0;
    for (listNode *rn = listFirst(ri->returnList); rn; rn = listNextNode(rn), position++) {
        auto *row = static_cast<list *>(listNodeValue(rn));
        if (position < rowsBefore) {
            for (unsigned long i = 0; i < added; i++) listAddNodeTail(row, nullptr);
        } else {
            for (unsigned long i = 0; i < columnsBefore; i++) listAddNodeHead(row, nullptr);
        }
    }
}

// Takes ownership of varName, which matchColumnProxyFree releases. The zeroed allocation leaves
// pvarName NULL and index 0.
matchColumnProxy *matchColumnProxyCreate(sds varName, int type) {
    auto *mcp = static_cast<matchColumnProxy *>(zcalloc(sizeof(matchColumnProxy)));
    mcp->varName = varName;
    mcp->type = type;
    return mcp;
}

void matchColumnProxyFree(matchColumnProxy *mcp) {
    if (!mcp) return;
    sdsfree(mcp->varName);
    sdsfree(mcp->pvarName);
    zfree(mcp);
}

void resetMatchColumnsIndex(list *matchColumns) {
    if (!matchColumns) return;
    unsigned int index = 0;
    for (listNode *ln = listFirst(matchColumns); ln; ln = listNextNode(ln))
        static_cast<matchColumnProxy *>(listNodeValue(ln))->index = index++;
}

// Linear search that returns the first match when a name occurs twice. The result still belongs to
// the list, so the caller must not free it.
matchColumnProxy *findVariableMapping(list *matchColumns, const char *varName) {
    if (!matchColumns || !varName) return nullptr;
    size_t len = strlen(varName);
    for (listNode *ln = listFirst(matchColumns); ln; ln = listNextNode(ln)) {
        auto *col = static_cast<matchColumnProxy *>(listNodeValue(ln));
        // Unnamed columns never match. Comparing lengths first keeps "ab" from matching "abc" and
        // bounds the memcmp.
        if (col->varName && sdslen(col->varName) == len && memcmp(col->varName, varName, len) == 0) return col;
    }
    return nullptr;
}

sds resultSetToString(list *l, list *matchColumns) {
    (void)matchColumns;  // rows are not rendered, only counted
    sds s = sdsempty();
    if (!l) return s;
    int counter = 1;
    for (listNode *ln = listFirst(l); ln; ln = listNextNode(ln), counter++) {
        s = sdscatprintf(s, "%d-------------------------------------------\r\n", counter);
        s = sdscat(s, "(record conversion not implemented)\n");
    }
    return s;
}

namespace {

// Appends the text of one element and releases it.
sds catOwned(sds s, sds text) {
    // Appending may move the buffer, so callers must continue with the returned string and drop
    // the one they passed in.
    s = sdscatlen(s, text, sdslen(text));
    sdsfree(text);
    return s;
}

// A path list alternates node, link, node, starting with a node, so even positions are cast to
// nodes and odd ones to links. Three entries print as node -> link -> node. A NULL path prints
// NULL, whereas an empty list prints just the caption.
sds catPath(sds s, const char *caption, list *path) {
    if (!path) return sdscatprintf(s, "%s[path]:NULL\t", caption);
    s = sdscatprintf(s, "%s[path]:", caption);
    size_t pos = 0;
    for (listNode *ln = listFirst(path); ln; ln = listNextNode(ln), pos++) {
        if (pos) s = sdscat(s, " -> ");
        void *v = listNodeValue(ln);
        if (pos % 2 == 0)
            s = v ? catOwned(s, cNodeToString(static_cast<cNode *>(v))) : sdscat(s, "NULL_NODE");
        else
            s = v ? catOwned(s, cLinkToString(static_cast<cLink *>(v))) : sdscat(s, "NULL_LINK");
    }
    return sdscat(s, "\t");
}

}  // namespace

// Renders one numbered block per record; the caller owns the returned string, which is empty when
// either list is NULL.
sds matchResultsToString(list *matchResults, list *matchColumns) {
    sds s = sdsempty();
    if (!matchResults || !matchColumns) return s;
    int counter = 1;
    for (listNode *rn = listFirst(matchResults); rn; rn = listNextNode(rn), counter++) {
        s = sdscatprintf(s, "\r\n%d-------------------------------------------\r\n", counter);
        listNode *cn = listFirst(matchColumns);
        // Values and columns advance in step, because the column type alone decides how a value is
        // cast. Columns out of record order would make a value be read as the wrong kind of
        // element.
        for (listNode *vn = listFirst(static_cast<list *>(listNodeValue(rn))); vn;
             vn = listNextNode(vn), cn = cn ? listNextNode(cn) : nullptr) {
            // A record with more values than there are columns has no type for the extra ones, so
            // they are marked without being read.
            if (!cn) {
                s = sdscat(s, "(unknown type)\t");
                continue;
            }
            auto *col = static_cast<matchColumnProxy *>(listNodeValue(cn));
            const char *caption = col->varName ? col->varName : "anonymous";
            void *v = listNodeValue(vn);
            switch (col->type) {
                case VO_NODE:
                    if (!v) s = sdscatprintf(s, "%s[node]:NULL\t", caption);
                    else {
                        sds t = cNodeToString(static_cast<cNode *>(v));
                        s = sdscatprintf(s, "%s[node]:%s\t", caption, t);
                        sdsfree(t);
                    }
                    break;
                case VO_LINK:
                    if (!v) s = sdscatprintf(s, "%s[link]:NULL\t", caption);
                    else {
                        sds t = cLinkToString(static_cast<cLink *>(v));
                        s = sdscatprintf(s, "%s[link]:%s\t", caption, t);
                        sdsfree(t);
                    }
                    break;
                case VO_PATH: s = catPath(s, caption, static_cast<list *>(v)); break;
                case VO_PKV:
                    if (!v) s = sdscatprintf(s, "%s[pkv]:NULL\t", caption);
                    else {
                        sds t = pkvToString(static_cast<pkv *>(v));
                        s = sdscatprintf(s, "%s[pkv]:%s\t", caption, t);
                        sdsfree(t);
                    }
                    break;
                // A value whose column has another type adds no text, though its column is still
                // passed over.
                default: break;
            }
        }
    }
    return s;
}
