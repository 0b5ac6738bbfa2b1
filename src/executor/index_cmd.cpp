// Index statements.
#include "executor/index_cmd.h"

#include <cstring>

#include "foundation/status.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "graph/pkv.h"
#include "graph/propindex.h"
#include "query/ast.h"

namespace {

void showIndexes(graphDb *db, resultInfo *ri) {
    // An existing result table is extended rather than replaced, so the list and its free method
    // are set up just when there is none yet.
    if (!ri->returnList) {
        ri->returnList = listCreate();
        listSetFreeMethod(ri->returnList, graphElementListFree);
    }
    if (!ri->returnColumns) ri->returnColumns = matchColumnListCreate();
    listAddNodeTail(ri->returnColumns, matchColumnProxyCreate(sdsnew("label"), VO_PKV));
    listAddNodeTail(ri->returnColumns, matchColumnProxyCreate(sdsnew("property"), VO_PKV));
    resetMatchColumnsIndex(ri->returnColumns);
    // A database without an index list gives the two column headings and no rows.
    for (listNode *ln = db->propIndexes ? listFirst(db->propIndexes) : nullptr; ln; ln = listNextNode(ln)) {
        auto *idx = static_cast<const PropIndex *>(listNodeValue(ln));
        list *row = listCreate();
        // The cells are created for this answer and belong to the row, so releasing the row must
        // free them too, unlike the borrowed values in chainResult.
        listSetFreeMethod(row, pkvDeepFreeHook);
        // The index's strings are copied, so the row does not depend on the index continuing to
        // exist.
        listAddNodeTail(row, pkvCreateStr(sdsnew("label"), sdsnew(propIndexLabel(idx))));
        listAddNodeTail(row, pkvCreateStr(sdsnew("property"), sdsnew(propIndexKey(idx))));
        listAddNodeTail(ri->returnList, row);
        ri->rc++;
    }
}

}  // namespace

void execute_ast_index(graphDb *db, ASTIndexCmd *cmd, resultInfo *ri) {
    if (!db || !cmd) {
        ri->type = NOT_SUPPORT;
        return;
    }
    switch (cmd->op) {
        case INDEX_SHOW:
            showIndexes(db, ri);
            return;
        case INDEX_CREATE:
            // With n in the pattern and m before the key, the statement is refused before the
            // database is touched. A form that binds no variable skips this test.
            if (cmd->bound_variable && std::strcmp(cmd->bound_variable, cmd->key_variable) != 0) {
                ri->type = UNDEFINED_VAR_ERR;
                return;
            }
            // wrote is set after success alone, so a refused statement does not mark the result as
            // a change.
            if (graphDbCreateIndex(db, cmd->label, cmd->key))
                ri->wrote = 1;
            else
                ri->type = CLIST_OPR_ERR;
            return;
        case INDEX_DROP:
            if (graphDbDropIndex(db, cmd->label, cmd->key))
                ri->wrote = 1;
            else
                ri->type = CLIST_OPR_ERR;
            return;
    }
}
