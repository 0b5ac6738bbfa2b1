// The binder's classification of a parsed request.
#include "plan/statement.h"

#include "cypher/ast.h"
#include "query/ast.h"

namespace korve::plan {

namespace {

// Tests a range of the enum, so it depends on declaration order: a kind inserted between the two
// ends counts as administrative, one added outside does not.
bool isAdminKind(int kind) { return kind >= AST_CREATE_DB && kind <= AST_SLAVEOF_REMARKS; }

bool adminWrites(CommandType type) { return type == CMD_CREATE_DB || type == CMD_DROP_DB || type == CMD_ALTER_DB; }

}  // namespace

// AST_INDEX_CMD falls to false here because its effect depends on the op, which bind checks
// itself.
bool clauseWrites(int clauseKind) {
    switch (clauseKind) {
        case AST_CREATE:
        case AST_MERGE:
        case AST_DELETE:
        case AST_SET:
        case AST_REMOVE:
        case AST_LOAD_CSV: return true;
        default: return false;
    }
}

// A null clause list returns the default Statement. Otherwise the first clause decides whether
// this is an admin command, which returns early, or a query whose clauses are all scanned.
Statement bind(const ASTQuery &query) {
    Statement st;
    if (!query.clauses) return st;
    listNode *first = listFirst(query.clauses);
    auto *head = first ? static_cast<ASTNode *>(listNodeValue(first)) : nullptr;
    if (head && isAdminKind(head->type)) {
        // The kind test must come first, since only it justifies viewing the node as an
        // ASTOuterCmd.
        auto *cmd = reinterpret_cast<ASTOuterCmd *>(head);
        auto type = static_cast<CommandType>(cmd->cmd_type);
        st.admin = AdminCommand{type, cmd->param1, cmd->param2};
        st.access = adminWrites(type) ? Access::Write : Access::Read;
        return st;
    }
    // Access is only raised, never lowered, so MATCH, CREATE, RETURN ends as Write whatever
    // follows the CREATE.
    for (listNode *ln = first; ln; ln = listNextNode(ln)) {
        auto *clause = static_cast<ASTNode *>(listNodeValue(ln));
        if (clause && clauseWrites(clause->type)) st.access = Access::Write;
        // CREATE and DROP INDEX change the database; SHOW INDEXES reads it.
        if (clause && clause->type == AST_INDEX_CMD && reinterpret_cast<ASTIndexCmd *>(clause)->op != INDEX_SHOW)
            st.access = Access::Write;
        if (clause && clause->type == AST_LOAD_CSV) st.readsFiles = true;
    }
    return st;
}

// Flags accumulate over all the single queries, so one writing part makes the whole statement
// Write.
Statement bind(const cypher::Statement &statement) {
    Statement st;
    for (const cypher::SingleQuery &q : statement.queries)
        for (const cypher::Clause &c : q.clauses)
            switch (c.kind) {
                case cypher::ClauseKind::Create:
                case cypher::ClauseKind::Merge:
                case cypher::ClauseKind::Set:
                case cypher::ClauseKind::Remove:
                case cypher::ClauseKind::Delete: st.access = Access::Write; break;
                // Leaves access alone, whereas the grammar-tree overload also counts LOAD CSV as a
                // write through clauseWrites.
                case cypher::ClauseKind::LoadCsv: st.readsFiles = true; break;
                default: break;
            }
    return st;
}

}  // namespace korve::plan
