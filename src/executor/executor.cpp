// The execution driver: parse, run the clauses in order, hand back the result.
#include "executor/executor.h"

#include "executor/create_merge.h"
#include "executor/index_cmd.h"
#include "executor/load_csv.h"
#include "executor/match.h"
#include "executor/procedures.h"
#include "executor/return_clause.h"
#include "executor/update.h"
#include "foundation/request_memory.h"
#include "foundation/status.h"
#include "query/ast.h"
#include "query/parser.h"

resultInfo *cypher_exec(graphDb *db, char *cmd) {
    requestMemoryBegin();
    ParseResult *parsed = cypher_parse(cmd ? cmd : "");
    resultInfo *ri;
    if (parsed->error_code == OK) {
        ri = execute_ast_query(db, parsed->query);
    } else {
        ri = resultInfoCreate(parsed->error_code, CMD_READ);
        ri->cursor = parsed->error_position;
    }
    // Every name the result keeps is a copy, so the tree can go now.
    parse_result_free(parsed);
    return ri;
}

resultInfo *cypher_exec_params(graphDb *db, const char *text, const ParamMap &params, KorveError *error) {
    requestMemoryBegin();
    ParseResult *parsed = cypher_parse(text ? text : "", ParseOptions{.parameters = true});
    resultInfo *ri = nullptr;
    if (parsed->error_code != OK) {
        ErrorKind kind = parsed->error_code == NO_MEM_ERR ? ErrorKind::Database : ErrorKind::Syntax;
        std::string message = parsed->error_message ? parsed->error_message : "the request holds no clause";
        *error = KorveError{kind, message, parsed->error_code, parsed->error_position};
    } else if (auto bindError = bindParameters(parsed->query, params)) {
        *error = *bindError;
    } else if (!db && parsed->query->cmd_type < CMD_CREATE_DB) {
        *error = KorveError{ErrorKind::Database, "no database selected"};
    } else {
        ri = execute_ast_query(db, parsed->query);
    }
    parse_result_free(parsed);
    return ri;
}


namespace {

// Clauses that can change the graph (LOAD CSV runs the clauses after it).
bool changesGraph(int clauseType) {
    switch (clauseType) {
        case AST_CREATE:
        case AST_MERGE:
        case AST_DELETE:
        case AST_SET:
        case AST_REMOVE:
        case AST_LOAD_CSV: return true;
        default: return false;
    }
}

}  // namespace

resultInfo *execute_ast_query(graphDb *db, ASTQuery *query) {
    if (!query || !query->clauses) return resultInfoCreate(NO_Exp_ERR, query ? query->cmd_type : CMD_READ);
    resultInfo *ri = resultInfoCreate(OK, query->cmd_type);
    int position = 0;
    for (listNode *ln = listFirst(query->clauses); ln && ri->type == OK; ln = listNextNode(ln), position++) {
        auto *clause = static_cast<ASTNode *>(listNodeValue(ln));
        if (!clause) {
            ri->type = NOT_SUPPORT;
            break;
        }
        // Marked before the clause runs: it may fail after changing something.
        if (changesGraph(clause->type)) ri->wrote = 1;
        switch (clause->type) {
            case AST_MATCH:
                execute_ast_match(db, reinterpret_cast<ASTMatch *>(clause), ri);
                ri->cmdType = CMD_READ;
                break;
            case AST_CREATE:
                execute_ast_create(db, reinterpret_cast<ASTCreate *>(clause), ri);
                ri->cmdType = CMD_WRITE;
                break;
            case AST_MERGE:
                execute_ast_merge(db, reinterpret_cast<ASTMerge *>(clause), ri);
                ri->cmdType = CMD_WRITE;
                break;
            case AST_DELETE:
                execute_ast_delete(db, reinterpret_cast<ASTDelete *>(clause), ri);
                ri->cmdType = CMD_WRITE;
                break;
            case AST_SET:
                execute_ast_set(db, reinterpret_cast<ASTSet *>(clause), ri);
                ri->cmdType = CMD_WRITE;
                break;
            case AST_REMOVE:
                execute_ast_remove(db, reinterpret_cast<ASTRemove *>(clause), ri);
                ri->cmdType = CMD_WRITE;
                break;
            case AST_RETURN: execute_ast_return(db, reinterpret_cast<ASTReturn *>(clause), ri); break;
            case AST_CALL: {
                // The procedure's rows and column join any rows already
                // returned as one table.
                unsigned long columnsBefore = ri->returnColumns ? listLength(ri->returnColumns) : 0;
                unsigned long rowsBefore = ri->returnList ? listLength(ri->returnList) : 0;
                execute_ast_call(db, reinterpret_cast<ASTCall *>(clause), ri);
                returnTableAlign(ri, columnsBefore, rowsBefore);
                break;
            }
            case AST_LOAD_CSV:
                // The import runs the clauses after it itself, once per row.
                execute_ast_load_csv(db, reinterpret_cast<ASTLoadCSV *>(clause), ri, query, position);
                ri->cmdType = CMD_WRITE;
                return ri;
            case AST_CREATE_DB:
            case AST_DROP_DB:
            case AST_USE_DB:
            case AST_SHOW_DBS:
            case AST_SAVE_DB:
            case AST_SHUTDOWN:
            case AST_ALTER_DB:
            case AST_SHOW_REMARKS:
            case AST_SYNC_REMARKS:
            case AST_SLAVEOF_REMARKS: execute_ast_outer_cmd(db, reinterpret_cast<ASTOuterCmd *>(clause), ri); break;
            case AST_INDEX_CMD: execute_ast_index(db, reinterpret_cast<ASTIndexCmd *>(clause), ri); break;
            default: ri->type = NOT_SUPPORT; break;
        }
    }
    return ri;
}

void execute_ast_outer_cmd(graphDb *db, ASTOuterCmd *cmd, resultInfo *ri) {
    (void)db;
    if (!cmd || !ri) return;
    ri->cmdType = cmd->cmd_type;
    if (cmd->param1) {
        sdsfree(ri->outerCmdParam1);
        ri->outerCmdParam1 = sdsdup(cmd->param1);
    }
    if (cmd->param2) {
        sdsfree(ri->outerCmdParam2);
        ri->outerCmdParam2 = sdsdup(cmd->param2);
    }
}
