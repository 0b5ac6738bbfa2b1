// Syntax-tree to graph-store conversions and the variable binding table.
#include "executor/ast_convert.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "exec/literal.h"
#include "foundation/zmalloc.h"

namespace {

// A missing label list still gives an empty list, so the node built from it gets a list either
// way. Duplicating the strings lets the record outlive the syntax tree.
list *copyLabels(list *labels) {
    list *copy = listCreate();
    if (labels)
        for (listNode *ln = listFirst(labels); ln; ln = listNextNode(ln))
            listAddNodeTail(copy, sdsdup(static_cast<sds>(listNodeValue(ln))));
    return copy;
}

}  // namespace

// The list owns the entries and keeps them in order of creation; the map holds borrowed pointers
// to the same entries and serves lookups alone.
struct VarBindingTable {
    list *entries;
    // Keyed by the name with the kind appended, pointing into the entries.
    std::unordered_map<std::string, VarBinding *> index;
};

VarBindingTable *var_binding_table_create() {
    auto *t = new VarBindingTable;
    t->entries = listCreate();
    listSetFreeMethod(t->entries, free_var_binding);
    return t;
}

void var_binding_table_free(VarBindingTable *bindings) {
    if (!bindings) return;
    // This frees the entries that the map still points at. The map's destructor does not follow
    // its raw pointers, so deleting the table afterwards touches no freed entry.
    listRelease(bindings->entries);
    delete bindings;
}

VarBinding *find_or_create_var_binding(VarBindingTable *bindings, sds var_name, int is_node) {
    if (!bindings || !var_name) return nullptr;
    std::string key(var_name, sdslen(var_name));
    // One extra byte keeps the kinds apart: for n the key is "n" plus byte 1 as a node and "n"
    // plus byte 0 otherwise. std::string counts the zero byte in its length, so the two keys
    // differ.
    key += is_node ? '\1' : '\0';
    auto found = bindings->index.find(key);
    if (found != bindings->index.end()) return found->second;
    // Zeroed memory leaves node and link NULL, which is the unbound state callers test before they
    // build and bind a new node.
    auto *vb = static_cast<VarBinding *>(zcalloc(sizeof(VarBinding)));
    vb->var_name = sdsdup(var_name);
    vb->is_node = is_node;
    listAddNodeTail(bindings->entries, vb);
    // Entries are allocated one by one and are not removed singly, so the pointer kept here stays
    // valid until the whole table is freed, even when the map rehashes.
    bindings->index.emplace(std::move(key), vb);
    return vb;
}

void free_var_binding(void *ptr) {
    auto *vb = static_cast<VarBinding *>(ptr);
    if (!vb) return;
    sdsfree(vb->var_name);
    zfree(vb);
}

cNode *ast_node_pattern_to_cnode(ASTNodePattern *node_pattern, graphDb *db, const char *csv_row_variable) {
    if (!node_pattern) return nullptr;
    return cNodeCreate(copyLabels(node_pattern->labels),
                       ast_properties_to_pkvs(node_pattern->properties, db, csv_row_variable), CLIST_ANY_ID);
}

cLink *ast_rel_pattern_to_clink(ASTRelPattern *rel_pattern, graphDb *db, const char *csv_row_variable) {
    if (!rel_pattern) return nullptr;
    sds type = nullptr;
    if (rel_pattern->types && listLength(rel_pattern->types))
        type = sdsdup(static_cast<sds>(listNodeValue(listFirst(rel_pattern->types))));
    return cLinkCreate(type, ast_properties_to_pkvs(rel_pattern->properties, db, csv_row_variable), CLIST_ANY_ID);
}

// Walks the map in order and turns each usable value into one property. With csv_row_variable
// "row", {name: 'Ann', age: row.age, x: other.y} gives a literal for name and a placeholder for
// column age, and drops x.
list *ast_properties_to_pkvs(list *ast_properties, graphDb *db, const char *csv_row_variable) {
    (void)db;  // names stay copies until the records join a database
    list *kvls = listCreate();
    listSetFreeMethod(kvls, pkvFreeHook);
    if (!ast_properties) return kvls;
    for (listNode *ln = listFirst(ast_properties); ln; ln = listNextNode(ln)) {
        auto *prop = static_cast<ASTProperty *>(listNodeValue(ln));
        // An entry lacking its key or value is passed over, and the rest of the map is still
        // converted.
        if (!prop || !prop->key || !prop->value) continue;
        pkv *kv = nullptr;
        if (prop->value->type == AST_LITERAL) {
            kv = ast_literal_to_pkv(reinterpret_cast<ASTLiteral *>(prop->value), prop->key);
        } else if (prop->value->type == AST_EXPRESSION) {
            auto *expr = reinterpret_cast<ASTExpression *>(prop->value);
            // A literal arrives either bare or wrapped in an expression; both shapes go through
            // the same conversion and give the same property.
            if (expr->expr_type == EXPR_LITERAL && expr->u.literal) {
                kv = ast_literal_to_pkv(expr->u.literal, prop->key);
            } else if (expr->expr_type == EXPR_PROPERTY_ACCESS && csv_row_variable && expr->u.prop_access.object &&
                       expr->u.prop_access.object->type == AST_VARIABLE) {
                auto *var = reinterpret_cast<ASTVariable *>(expr->u.prop_access.object);
                if (var->name && std::strcmp(var->name, csv_row_variable) == 0)
                    kv = pkvCreatePlaceholder(sdsdup(prop->key), expr->u.prop_access.property, VO_STRING);
            }
        }
        // kv is still NULL for a form not covered above, so the list receives no NULL element.
        if (kv) listAddNodeTail(kvls, kv);
    }
    return kvls;
}

pkv *ast_literal_to_pkv(ASTLiteral *literal, char *key) {
    if (!literal) return nullptr;
    sds k = sdsnew(key);
    pkv *kv = korve::exec::literalProperty(literal, k);
    // When the literal has no property form, literalProperty leaves the key with its caller, so k
    // is still ours and becomes the key of the empty string.
    return kv ? kv : pkvCreateStr(k, sdsempty());
}

pkv *evaluate_expression_to_pkv(ASTNode *expr_node, sds key, graphDb *db, list *record, list *matchColumns) {
    (void)db;
    (void)record;
    (void)matchColumns;
    if (!expr_node || !key) return nullptr;
    ASTLiteral *lit = nullptr;
    if (expr_node->type == AST_LITERAL) {
        lit = reinterpret_cast<ASTLiteral *>(expr_node);
    } else if (expr_node->type == AST_EXPRESSION) {
        auto *expr = reinterpret_cast<ASTExpression *>(expr_node);
        if (expr->expr_type == EXPR_LITERAL) lit = expr->u.literal;
    }
    // The key is handed over as it is, without a copy, unlike in ast_literal_to_pkv. For a
    // non-literal, literalProperty is not called at all, so the key stays with the caller.
    return lit ? korve::exec::literalProperty(lit, key) : nullptr;
}
