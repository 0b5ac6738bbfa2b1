// CREATE and MERGE.
#include "executor/create_merge.h"

#include "executor/ast_convert.h"
#include "executor/load_csv.h"
#include "executor/match.h"
#include "foundation/status.h"
#include "graph/graphdb.h"
#include "graph/pattern_match.h"

namespace {

bool isNodePattern(const ASTNode *n) { return n && n->type == AST_NODE_PATTERN; }
bool isRelPattern(const ASTNode *n) { return n && n->type == AST_REL_PATTERN; }

const char *nodeVariable(const ASTNodePattern *np) { return np->variable ? np->variable->name : nullptr; }

// The node of a node pattern from the binding table: a bound node is reused;
// otherwise a new node is built, bound and added to the clist.
cNode *resolveThroughBindings(ASTNodePattern *np, graphDb *db, clist *cl, VarBindingTable *bindings) {
    VarBinding *vb = nodeVariable(np) ? find_or_create_var_binding(bindings, np->variable->name, 1) : nullptr;
    if (vb && vb->node) return vb->node;
    cNode *n = ast_node_pattern_to_cnode(np, db);
    clistAddNode(cl, n);
    if (vb) vb->node = n;
    return n;
}

// Resolves a node pattern; false when the pattern cannot be built.
template <typename Resolve>
bool walkCreatePattern(ASTPattern *pattern, graphDb *db, clist *cl, Resolve resolve) {
    cNode *previous = nullptr;
    for (listNode *ln = listFirst(pattern->elements); ln; ln = listNextNode(ln)) {
        auto *element = static_cast<ASTNode *>(listNodeValue(ln));
        if (isNodePattern(element)) {
            cNode *current;
            if (!resolve(reinterpret_cast<ASTNodePattern *>(element), &current)) return false;
            previous = current;
        } else if (isRelPattern(element)) {
            listNode *next = listNextNode(ln);
            auto *nextElement = next ? static_cast<ASTNode *>(listNodeValue(next)) : nullptr;
            if (!isNodePattern(nextElement)) {
                // A relationship that does not lead to a node is ignored with
                // what follows it.
                if (next) ln = next;
                continue;
            }
            ln = next;
            cNode *current;
            if (!resolve(reinterpret_cast<ASTNodePattern *>(nextElement), &current)) return false;
            auto *rel = reinterpret_cast<ASTRelPattern *>(element);
            if (previous && current) {
                cLink *link = ast_rel_pattern_to_clink(rel, db);
                if (rel->direction == -1)
                    clistAddLink(cl, current, previous, link);
                else
                    clistAddLink(cl, previous, current, link);
            }
            previous = current;
        }
    }
    return true;
}

// Counts a clist's elements and moves them into the database.
void joinAndCount(graphDb *db, clist *cl, resultInfo *ri) {
    ri->anc += static_cast<uint32_t>(listLength(cl->nlist));
    ri->alc += static_cast<uint32_t>(listLength(cl->llist));
    graphDbJoinClist(db, cl);
}

// CREATE inside LOAD CSV ... AS row: patterns whose properties read the row
// are created once per row, the others once.  Patterns sharing a node
// variable are built together, so the variable is one node.
void createPerCsvRow(graphDb *db, ASTCreate *create, resultInfo *ri) {
    list *groups = merge_patterns_by_common_variables(create->patterns);
    for (listNode *gn = listFirst(groups); gn; gn = listNextNode(gn)) {
        clist *cl = ast_pattern_to_clist(static_cast<ASTPattern *>(listNodeValue(gn)), db, nullptr,
                                         ri->csv_row_variable);
        if (!cl) continue;
        graphDbUniLbTpKn(db, cl);
        if (clist_has_placeholders(cl)) {
            for (int row = 0; row < ri->csv_table->rows; row++) {
                clist *copy = clistDup(cl);
                if (replace_placeholders_in_clist(copy, ri->csv_table, row)) joinAndCount(db, copy, ri);
                clistRelease(copy);
            }
        } else {
            joinAndCount(db, cl, ri);
        }
        clistRelease(cl);
    }
    release_pattern_groups(groups, create->patterns);
}

}  // namespace

clist *merge_ast_patterns_to_clist(list *patterns, graphDb *db) {
    if (!patterns || listLength(patterns) == 0) return nullptr;
    clist *cl = clistCreate();
    VarBindingTable *bindings = var_binding_table_create();
    for (listNode *pn = listFirst(patterns); pn; pn = listNextNode(pn)) {
        auto *pattern = static_cast<ASTPattern *>(listNodeValue(pn));
        if (!pattern || !pattern->elements) continue;
        walkCreatePattern(pattern, db, cl, [&](ASTNodePattern *np, cNode **out) {
            *out = resolveThroughBindings(np, db, cl, bindings);
            return true;
        });
    }
    var_binding_table_free(bindings);
    return cl;
}

namespace {

// New clist of the new elements of one pattern for one match record: node
// variables bound to a node column take the record's node (not in the
// clist), so new links may end at database nodes; `bindings` keeps the nodes
// made for unbound variables, so that later patterns of the same record
// reuse them.  NULL for an empty pattern, or when the pattern names, as a
// node, a variable of a link column.
clist *patternForRecord(ASTPattern *pattern, graphDb *db, list *record, list *matchColumns,
                        VarBindingTable *bindings) {
    if (!pattern || !pattern->elements || listLength(pattern->elements) == 0) return nullptr;
    clist *cl = clistCreate();
    bool ok = walkCreatePattern(pattern, db, cl, [&](ASTNodePattern *np, cNode **out) {
        *out = nullptr;
        matchColumnProxy *col = findVariableMapping(matchColumns, nodeVariable(np));
        if (col && col->type == VO_LINK) return false;
        if (col && col->type == VO_NODE) {
            listNode *value = record ? listIndex(record, col->index) : nullptr;
            if (value && listNodeValue(value)) {
                *out = static_cast<cNode *>(listNodeValue(value));
                find_or_create_var_binding(bindings, np->variable->name, 1)->node = *out;
            }
            return true;
        }
        *out = resolveThroughBindings(np, db, cl, bindings);
        return true;
    });
    if (!ok) {
        // Links already made may end at database nodes: releasing them
        // unlinks them from those nodes' chains again.
        clistDeepRelease(cl);
        return nullptr;
    }
    return cl;
}

}  // namespace

void execute_ast_create(graphDb *db, ASTCreate *create, resultInfo *ri) {
    if (!create || !create->patterns || listLength(create->patterns) == 0) {
        ri->type = NOT_PATTERN_ERR;
        return;
    }
    if (!ri->matchColumns) ri->matchColumns = matchColumnListCreate();
    if (ri->csv_table && ri->csv_row_variable) {
        createPerCsvRow(db, create, ri);
        return;
    }
    if (ri->matchResults && listLength(ri->matchResults) > 0) {
        // Once per record; the patterns of one record share their new nodes,
        // as the patterns of a CREATE without records do.
        for (listNode *rn = listFirst(ri->matchResults); rn; rn = listNextNode(rn)) {
            VarBindingTable *bindings = var_binding_table_create();
            for (listNode *pn = listFirst(create->patterns); pn; pn = listNextNode(pn)) {
                clist *cl = patternForRecord(static_cast<ASTPattern *>(listNodeValue(pn)), db,
                                             static_cast<list *>(listNodeValue(rn)), ri->matchColumns, bindings);
                if (!cl) {
                    var_binding_table_free(bindings);
                    ri->type = SYNTAX_ERR;
                    return;
                }
                joinAndCount(db, cl, ri);
                clistRelease(cl);
            }
            var_binding_table_free(bindings);
        }
        return;
    }
    clist *cl = merge_ast_patterns_to_clist(create->patterns, db);
    if (!cl) return;
    joinAndCount(db, cl, ri);
    clistRelease(cl);
}

void execute_ast_merge(graphDb *db, ASTMerge *merge, resultInfo *ri) {
    if (!merge || !merge->patterns || listLength(merge->patterns) == 0) {
        ri->type = NOT_PATTERN_ERR;
        return;
    }
    if (listLength(merge->patterns) > 1) {
        ri->type = SYNTAX_ERR;
        return;
    }
    if (!ri->matchColumns) ri->matchColumns = matchColumnListCreate();
    if (!ri->matchResults) ri->matchResults = matchRecordListCreate();
    int emptied = match_bindings_emptied(ri);
    unsigned long columnsBefore = listLength(ri->matchColumns);
    clist *cl = ast_pattern_to_clist(static_cast<ASTPattern *>(listNodeValue(listFirst(merge->patterns))), db,
                                     ri->matchColumns);
    resetMatchColumnsIndex(ri->matchColumns);
    if (!cl) return;
    list *found = ptnLbTpKnFilter(db, cl) ? nullptr : patternMatch(db, cl);
    if (found && listLength(found) > 0) {
        if (emptied)
            listRelease(found);
        else
            combine_match_records(ri, found);
    } else {
        // The created elements bind nothing: the columns go again, so that no
        // column lacks its values in the records.
        listDelLater(ri->matchColumns, columnsBefore);
        joinAndCount(db, cl, ri);
        if (found) listRelease(found);
    }
    clistRelease(cl);
}
