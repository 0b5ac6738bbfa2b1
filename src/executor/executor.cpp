// The execution driver: run a parsed request's clauses in order, hand back the result.
#include "executor/executor.h"

#include <optional>
#include <vector>

#include "exec/chain_read.h"
#include "executor/create_merge.h"
#include "executor/index_cmd.h"
#include "executor/load_csv.h"
#include "executor/match.h"
#include "executor/procedures.h"
#include "executor/return_clause.h"
#include "executor/update.h"
#include "foundation/status.h"
#include "plan/request.h"
#include "query/ast.h"

namespace {

// The result record of the streaming chain reader's answer: its columns and
// rows as RETURN builds them (values borrowed), the embeddings as the count.
resultInfo *chainResult(korve::exec::ChainAnswer &answer) {
    resultInfo *ri = resultInfoCreate(answer.status);
    ri->rc = answer.records;
    ri->returnColumns = matchColumnListCreate();
    ri->returnList = listCreate();
    // Frees the rows along with the list. The rows made below get no free method of their own,
    // because their values are borrowed and must survive the result.
    listSetFreeMethod(ri->returnList, graphElementListFree);
    unsigned int index = 0;
    for (const korve::exec::Column &c : answer.columns) {
        // The caption is copied because the answer ends inside executeRequest while the result
        // goes on to the caller. A column without a caption keeps NULL.
        sds caption = c.caption ? sdsnewlen(c.caption->data(), c.caption->size()) : nullptr;
        matchColumnProxy *col = matchColumnProxyCreate(caption, c.type);
        // Numbered from 0 in column order, matching the order in which a row's values are
        // appended, so the column with index 1 describes the second value of a row.
        col->index = index++;
        listAddNodeTail(ri->returnColumns, col);
    }
    for (std::vector<void *> &values : answer.rows) {
        list *row = listCreate();
        for (void *v : values) listAddNodeTail(row, v);
        listAddNodeTail(ri->returnList, row);
    }
    return ri;
}

}  // namespace

resultInfo *executeRequest(graphDb *db, const korve::plan::Request &request) {
    // A rejected text has no query to run, so this test must come before request.query() is
    // dereferenced below.
    if (!request.parsed()) {
        resultInfo *ri = resultInfoCreate(request.status());
        ri->cursor = request.cursor();
        return ri;
    }
    // The chain reader gets the first try. An empty optional means it did not take the query, and
    // the clause executor then runs it from its first clause.
    if (std::optional<korve::exec::ChainAnswer> answer = korve::exec::readChain(db, *request.query()))
        return chainResult(*answer);
    return execute_ast_query(db, request.query());
}

// The temporary Request lives until executeRequest has returned and is destroyed with its tree
// right after, so the result must hold no pointer into that tree.
resultInfo *cypher_exec(graphDb *db, const char *cmd) { return executeRequest(db, korve::plan::Request(cmd)); }

// Clauses communicate through ri: for example, CREATE runs once per record in ri->matchResults
// when there are any. ri->type doubles as the stop signal, since each round of the loop requires
// OK.
resultInfo *execute_ast_query(graphDb *db, ASTQuery *query) {
    if (!query || !query->clauses) return resultInfoCreate(NO_Exp_ERR);
    resultInfo *ri = resultInfoCreate(OK);
    int position = 0;
    // A failing clause ends the loop before the next one starts, and nothing here undoes what
    // earlier clauses did. position advances together with ln, so it is the zero-based place of
    // the current clause, which LOAD CSV needs to find the clauses after it.
    for (listNode *ln = listFirst(query->clauses); ln && ri->type == OK; ln = listNextNode(ln), position++) {
        auto *clause = static_cast<ASTNode *>(listNodeValue(ln));
        if (!clause) {
            ri->type = NOT_SUPPORT;
            break;
        }
        // Marked before the clause runs: it may fail after changing something.
        if (korve::plan::clauseWrites(clause->type)) ri->wrote = 1;
        switch (clause->type) {
            case AST_MATCH:
                execute_ast_match(db, reinterpret_cast<ASTMatch *>(clause), ri);
                break;
            case AST_CREATE:
                execute_ast_create(db, reinterpret_cast<ASTCreate *>(clause), ri);
                break;
            case AST_MERGE:
                execute_ast_merge(db, reinterpret_cast<ASTMerge *>(clause), ri);
                break;
            case AST_DELETE:
                execute_ast_delete(db, reinterpret_cast<ASTDelete *>(clause), ri);
                break;
            case AST_SET:
                execute_ast_set(db, reinterpret_cast<ASTSet *>(clause), ri);
                break;
            case AST_REMOVE:
                execute_ast_remove(db, reinterpret_cast<ASTRemove *>(clause), ri);
                break;
            case AST_RETURN: execute_ast_return(db, reinterpret_cast<ASTReturn *>(clause), ri); break;
            case AST_CALL: {
                // The procedure's rows and column join any rows already
                // returned as one table.
                unsigned long columnsBefore = ri->returnColumns ? listLength(ri->returnColumns) : 0;
                // Both sizes must be taken before the call, since afterwards old and new entries
                // share the same lists. After a RETURN that left 2 columns and 3 rows,
                // returnTableAlign receives 2 and 3; with no table yet it receives 0 and 0.
                unsigned long rowsBefore = ri->returnList ? listLength(ri->returnList) : 0;
                execute_ast_call(db, reinterpret_cast<ASTCall *>(clause), ri);
                returnTableAlign(ri, columnsBefore, rowsBefore);
                break;
            }
            case AST_LOAD_CSV:
                // The import runs the clauses after it itself, once per row.
                execute_ast_load_csv(db, reinterpret_cast<ASTLoadCSV *>(clause), ri, query, position);
                // Returning here, rather than breaking out of the switch, keeps the loop from
                // running the following clauses a second time.
                return ri;
            case AST_INDEX_CMD: execute_ast_index(db, reinterpret_cast<ASTIndexCmd *>(clause), ri); break;
            default: ri->type = NOT_SUPPORT; break;
        }
    }
    return ri;
}
