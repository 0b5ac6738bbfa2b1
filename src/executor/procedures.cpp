// procedures: the built-in procedures of CALL.
#include "executor/procedures.h"

#include <cstring>

#include "foundation/status.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "graph/pkv.h"
#include "query/ast.h"

namespace {

// Resolves the called name to an enum value, rejects what it cannot serve before touching the
// lists, then makes sure a return list and a column list exist, adds one column, and appends rows
// of a single property each. The rows are copied from the database's label and type dictionaries
// or counted from its node and link lists. The enum's order doubles as the index into the caption
// table, so the two must change together.
enum class Procedure { Labels, Types, NodeCount, LinkCount, Unknown };

Procedure procedureNamed(const char *name) {
    if (std::strcmp(name, "db.labels") == 0) return Procedure::Labels;
    if (std::strcmp(name, "db.types") == 0) return Procedure::Types;
    if (std::strcmp(name, "db.nodeCount") == 0) return Procedure::NodeCount;
    if (std::strcmp(name, "db.linkCount") == 0) return Procedure::LinkCount;
    return Procedure::Unknown;
}


// Appends a row holding one property; the row owns it with its key.
void addRow(resultInfo *ri, pkv *kv) {
    list *row = listCreate();
    listSetFreeMethod(row, pkvDeepFreeHook);
    listAddNodeTail(row, kv);
    listAddNodeTail(ri->returnList, row);
}

// One row per name of a dictionary; returns the number of rows.
uint32_t addNameRows(resultInfo *ri, list *names, const char *key) {
    uint32_t rows = 0;
    for (listNode *ln = names ? listFirst(names) : nullptr; ln; ln = listNextNode(ln)) {
        // Both strings are fresh copies because each row later releases its key and value, while
        // the dictionary keeps its own name.
        addRow(ri, pkvCreateStr(sdsnew(key), sdsdup(static_cast<sds>(listNodeValue(ln)))));
        rows++;
    }
    return rows;
}

}  // namespace

void execute_ast_call(graphDb *db, ASTCall *call, resultInfo *ri) {
    if (!ri) return;
    if (!db || !call || !call->procedure_name) {
        ri->type = NOT_SUPPORT;
        return;
    }
    Procedure proc = procedureNamed(call->procedure_name);
    if (proc == Procedure::Unknown) {
        ri->type = NO_PROC_ERR;
        return;
    }
    // An existing list is extended, so rows of earlier clauses stay in front.
    if (!ri->returnList) {
        ri->returnList = listCreate();
        listSetFreeMethod(ri->returnList, graphElementListFree);
    }
    if (!ri->returnColumns) ri->returnColumns = matchColumnListCreate();
    // Indexed by enum value, so LinkCount, the fourth, picks "linkCount". Unknown has no caption
    // and must have returned before this point.
    static constexpr const char *captions[] = {"label", "relationshipType", "nodeCount", "linkCount"};
    listAddNodeTail(ri->returnColumns, matchColumnProxyCreate(sdsnew(captions[static_cast<int>(proc)]), VO_PKV));

    switch (proc) {
        case Procedure::Labels: ri->rc += addNameRows(ri, db->labels, "label"); break;
        // The property key "type" differs from this column's caption, "relationshipType".
        case Procedure::Types: ri->rc += addNameRows(ri, db->types, "type"); break;
        case Procedure::NodeCount:
            addRow(ri, pkvCreateInt(sdsnew("nodeCount"), static_cast<int>(listLength(db->cl->nlist))));
            ri->rc = 1;
            break;
        case Procedure::LinkCount:
            addRow(ri, pkvCreateInt(sdsnew("linkCount"), static_cast<int>(listLength(db->cl->llist))));
            ri->rc = 1;
            break;
        case Procedure::Unknown: break;
    }
}
