// load_csv: CSV imports into the graph and per-row query runs.
#include "executor/load_csv.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "executor/create_merge.h"
#include "executor/executor.h"
#include "foundation/status.h"
#include "foundation/util.h"
#include "foundation/zmalloc.h"
#include "graph/graphdb.h"

// ---- Cells and placeholders ----------------------------------------------------

const char *get_csv_field_value(CSVTable *csv_table, int row_index, const char *column_name) {
    // The row is checked before the column is resolved. Callers treat the NULL given for a missing
    // table, name or row as a missing cell and put an empty string in its place.
    if (!csv_table || !column_name || row_index < 0 || row_index >= csv_table->rows) return nullptr;
    int col = -1;
    if (csv_table->has_headers && csv_table->headers) {
        // The loop ends at the first hit, so with duplicate headers the leftmost column wins: for
        // headers a,b,a the name "a" gives column 0. NULL headers are passed over.
        for (int c = 0; c < csv_table->cols && col < 0; c++)
            if (csv_table->headers[c] && std::strcmp(csv_table->headers[c], column_name) == 0) col = c;
    } else {
        // Only a plain decimal number names a column of a file without headers.
        if (!*column_name || std::strlen(column_name) > 9) return nullptr;
        // The length limit above keeps the number at or below 999999999, so atoi cannot overflow
        // an int. Signs and blanks, which atoi would accept, are refused here; leading zeros pass,
        // so "007" names column 7.
        for (const char *p = column_name; *p; p++)
            if (*p < '0' || *p > '9') return nullptr;
        col = std::atoi(column_name);
    }
    // Serves both branches: col is still -1 when no header matched, and a number can be too large,
    // as "3" is in a file of three columns (0 to 2).
    if (col < 0 || col >= csv_table->cols) return nullptr;
    return csv_table->table[row_index][col];
}

pkv *convert_csv_value_to_pkv(sds key, const char *csv_value, DataType target_type) {
    // A missing value ignores target_type: asked for as VO_INT it becomes an empty string
    // property, not 0. A cell that is present but empty does go through the switch and gives 0 for
    // VO_INT.
    if (!csv_value) return pkvCreateStr(key, sdsempty());
    switch (target_type) {
        // Text that is not a number raises no error: "12abc" gives 12 and "abc" gives 0.
        case VO_INT: return pkvCreateInt(key, std::strtoll(csv_value, nullptr, 10));
        case VO_FLOAT: return pkvCreateFloat(key, std::atof(csv_value));
        case VO_BOOL:
            // The comparison is case-sensitive, so "TRUE" and "Yes" give false like any other
            // text.
            return pkvCreateBool(key, std::strcmp(csv_value, "true") == 0 || std::strcmp(csv_value, "1") == 0 ||
                                          std::strcmp(csv_value, "yes") == 0);
        default: return pkvCreateStr(key, sdsnew(csv_value));
    }
}

namespace {

bool hasPlaceholder(list *kvls) {
    if (!kvls) return false;
    for (listNode *ln = listFirst(kvls); ln; ln = listNextNode(ln))
        if (static_cast<pkv *>(listNodeValue(ln))->type == VO_PLACEHOLDER) return true;
    return false;
}

// Swaps the value held by the list entry, so the property keeps its position and the other
// properties are untouched. Afterwards no placeholder is left in the list; a template needed for
// further rows must therefore be copied before it is filled.
void replacePlaceholders(list *kvls, CSVTable *table, int row) {
    if (!kvls) return;
    for (listNode *ln = listFirst(kvls); ln; ln = listNextNode(ln)) {
        auto *kv = static_cast<pkv *>(listNodeValue(ln));
        if (kv->type != VO_PLACEHOLDER) continue;
        // A placeholder that names no column is handled like one whose cell is missing.
        const char *cell = kv->value.placeholder.csv_column
                               ? get_csv_field_value(table, row, kv->value.placeholder.csv_column)
                               : nullptr;
        // The replacement is built before the placeholder is freed because its key and target type
        // are read from it. The key pointer passes on to the new property, which works because
        // properties do not own their keys.
        ln->value = convert_csv_value_to_pkv(kv->key, cell, kv->value.placeholder.target_type);
        pkvFree(kv);
    }
}

}  // namespace

int clist_has_placeholders(clist *template_cl) {
    if (!template_cl) return 0;
    for (listNode *ln = listFirst(template_cl->nlist); ln; ln = listNextNode(ln))
        if (hasPlaceholder(static_cast<cNode *>(listNodeValue(ln))->kvls)) return 1;
    for (listNode *ln = listFirst(template_cl->llist); ln; ln = listNextNode(ln))
        if (hasPlaceholder(static_cast<cLink *>(listNodeValue(ln))->kvls)) return 1;
    return 0;
}

// The result says that the arguments were usable, not that something was replaced. row_index is
// not checked here: a row outside the table turns every placeholder into the empty string.
int replace_placeholders_in_clist(clist *cl, CSVTable *csv_table, int row_index) {
    if (!cl || !csv_table) return 0;
    for (listNode *ln = listFirst(cl->nlist); ln; ln = listNextNode(ln))
        replacePlaceholders(static_cast<cNode *>(listNodeValue(ln))->kvls, csv_table, row_index);
    for (listNode *ln = listFirst(cl->llist); ln; ln = listNextNode(ln))
        replacePlaceholders(static_cast<cLink *>(listNodeValue(ln))->kvls, csv_table, row_index);
    return 1;
}

// ---- Per-row copies --------------------------------------------------------------

namespace {

struct RowContext {
    CSVTable *table;
    int row;
    // NULL switches substitution off, leaving the copy equal to its source.
    const char *rowVar;
};

// The object before the dot may be a bare variable node or an expression wrapping a variable, so
// both shapes are examined. With row variable "row", row.name matches while n.name does not; in
// row.a.b the outer access has another access as its object, so name stays NULL and it does not
// match. rowVar must not be NULL.
bool isRowAccess(const ASTExpression *e, const char *rowVar) {
    if (e->expr_type != EXPR_PROPERTY_ACCESS || !e->u.prop_access.property) return false;
    const ASTNode *obj = e->u.prop_access.object;
    const char *name = nullptr;
    if (obj && obj->type == AST_VARIABLE) {
        name = reinterpret_cast<const ASTVariable *>(obj)->name;
    } else if (obj && obj->type == AST_EXPRESSION) {
        auto *oe = reinterpret_cast<const ASTExpression *>(obj);
        if (oe->expr_type == EXPR_VARIABLE && oe->u.variable) name = oe->u.variable->name;
    }
    return name && std::strcmp(name, rowVar) == 0;
}

// Turns a row.column access into the string literal of the row's cell, in
// place, so that whatever refers to the expression sees the literal.
void putCellInPlace(ASTExpression *e, const RowContext &ctx) {
    // The cell is looked up first because the property name used as the lookup key is freed below.
    const char *cell = get_csv_field_value(ctx.table, ctx.row, e->u.prop_access.property);
    ASTLiteral *lit = ast_create_literal(LIT_STRING);
    // The literal gets its own copy of the text, so the tree does not depend on the table's
    // memory.
    lit->value.str_val = sdsnew(cell ? cell : "");
    // The object and property are released while the expression still refers to them; once it has
    // become a literal, nothing reaches them through it.
    ast_free_node(e->u.prop_access.object);
    sdsfree(e->u.prop_access.property);
    e->expr_type = EXPR_LITERAL;
    e->u.literal = lit;
}

// A NULL list adds nothing. Entries come off the stack in reverse order, which does no harm
// because each access is replaced independently of the others.
void pushList(std::vector<ASTNode *> &work, list *l) {
    if (!l) return;
    for (listNode *ln = listFirst(l); ln; ln = listNextNode(ln)) work.push_back(static_cast<ASTNode *>(listNodeValue(ln)));
}

// Substitutes every row access of a tree that the caller owns.  Walks with
// an explicit stack: conditions may nest arbitrarily deep.
void substituteInPlace(ASTNode *root, const RowContext &ctx) {
    if (!ctx.rowVar) return;
    // The stack holds pointers into the tree being changed. They stay valid because putCellInPlace
    // frees just the object of the access it rewrites, and that object is never pushed.
    std::vector<ASTNode *> work{root};
    while (!work.empty()) {
        ASTNode *n = work.back();
        work.pop_back();
        // Operands, values and list entries are pushed unchecked, so NULL ones are dropped here.
        if (!n) continue;
        switch (n->type) {
            case AST_MATCH: {
                auto *m = reinterpret_cast<ASTMatch *>(n);
                pushList(work, m->patterns);
                if (m->where) work.push_back(&m->where->base);
                break;
            }
            case AST_CREATE: pushList(work, reinterpret_cast<ASTCreate *>(n)->patterns); break;
            case AST_MERGE: pushList(work, reinterpret_cast<ASTMerge *>(n)->patterns); break;
            case AST_SET: pushList(work, reinterpret_cast<ASTSet *>(n)->assignments); break;
            case AST_PATTERN: pushList(work, reinterpret_cast<ASTPattern *>(n)->elements); break;
            case AST_NODE_PATTERN: pushList(work, reinterpret_cast<ASTNodePattern *>(n)->properties); break;
            case AST_REL_PATTERN: pushList(work, reinterpret_cast<ASTRelPattern *>(n)->properties); break;
            case AST_PROPERTY: work.push_back(reinterpret_cast<ASTProperty *>(n)->value); break;
            case AST_PROPERTY_ASSIGNMENT: work.push_back(reinterpret_cast<ASTPropertyAssignment *>(n)->value); break;
            case AST_EXPRESSION: {
                auto *e = reinterpret_cast<ASTExpression *>(n);
                switch (e->expr_type) {
                    case EXPR_COMPARE:
                    case EXPR_LOGICAL:
                    case EXPR_ARITHMETIC:
                        work.push_back(e->u.compare.left);
                        work.push_back(e->u.compare.right);
                        break;
                    // Accesses to other variables, such as n.age, stay as they are for the clause
                    // to evaluate when it runs.
                    case EXPR_PROPERTY_ACCESS:
                        if (isRowAccess(e, ctx.rowVar)) putCellInPlace(e, ctx);
                        break;
                    case EXPR_FUNCTION: pushList(work, e->u.function.args); break;
                    case EXPR_UNARY: work.push_back(e->u.unary.operand); break;
                    case EXPR_PATTERN: work.push_back(e->u.pattern ? &e->u.pattern->base : nullptr); break;
                    default: break;
                }
                break;
            }
            default: break;  // RETURN, DELETE, REMOVE, CALL, ...: nothing to put in
        }
    }
}

// Works for any syntax-tree struct with a `base` node. The source is left unchanged, which lets
// callers use the same clause again for the next row; the caller releases the copy.
template <class Record>
Record *substitutedCopy(Record *record, CSVTable *table, int row, const char *rowVar) {
    if (!record) return nullptr;
    Record *copy = ast_dup(record);
    substituteInPlace(&copy->base, RowContext{table, row, rowVar});
    return copy;
}

}  // namespace

ASTNode *substitute_csv_row_in_ast_node(ASTNode *node, CSVTable *csv_table, int row_index,
                                        const char *row_var_name) {
    if (!node) return nullptr;
    ASTNode *copy = ast_dup_node(node);
    substituteInPlace(copy, RowContext{csv_table, row_index, row_var_name});
    return copy;
}

ASTPattern *substitute_csv_row_in_pattern(ASTPattern *pattern, CSVTable *csv_table, int row_index,
                                          const char *row_var_name) {
    if (!pattern || !pattern->elements) return nullptr;
    return substitutedCopy(pattern, csv_table, row_index, row_var_name);
}

ASTNodePattern *substitute_csv_row_in_node_pattern(ASTNodePattern *node_pattern, CSVTable *csv_table,
                                                   int row_index, const char *row_var_name) {
    return substitutedCopy(node_pattern, csv_table, row_index, row_var_name);
}

ASTRelPattern *substitute_csv_row_in_rel_pattern(ASTRelPattern *rel_pattern, CSVTable *csv_table,
                                                 int row_index, const char *row_var_name) {
    return substitutedCopy(rel_pattern, csv_table, row_index, row_var_name);
}

ASTProperty *substitute_csv_row_in_property(ASTProperty *property, CSVTable *csv_table, int row_index,
                                            const char *row_var_name) {
    return substitutedCopy(property, csv_table, row_index, row_var_name);
}

ASTExpression *substitute_csv_row_in_expression(ASTExpression *expr, CSVTable *csv_table, int row_index,
                                                const char *row_var_name) {
    return substitutedCopy(expr, csv_table, row_index, row_var_name);
}

// ---- NODES and RELATIONSHIPS ----------------------------------------------------------

namespace {

// The part of the file name before its first '_', or (typeField) the part
// between its first and second '_'.  Empty when the separators or the text
// are missing.
std::string_view nameField(const char *path, bool typeField) {
    // The result is a view into this text, not a copy, and is valid only as long as the text is.
    // For "Person_KNOWS_City.csv" the separators are at 6 and 12: the first field is "Person", and
    // the type field is the 5 characters from 7, "KNOWS".
    std::string_view name(get_filename(path));
    size_t first = name.find('_');
    if (first == std::string_view::npos) return {};
    if (!typeField) return name.substr(0, first);
    size_t second = name.find('_', first + 1);
    if (second == std::string_view::npos) return {};
    return name.substr(first + 1, second - first - 1);
}

// Properties do not own their keys, so the keys come from the graph's dictionary instead of being
// allocated per row. A NULL name is interned as an empty string.
sds internedKey(graphDb *db, const char *name) { return graphDbUniKeyName(db, sdsnew(name ? name : "")); }

// Adds one node per row, with every column as a string property in column order. No existing node
// is looked up, so importing the same file twice adds its nodes twice.
void importNodes(graphDb *db, CSVTable *table, std::string_view labelName) {
    // Names are interned once; every node shares the dictionary's strings.
    sds label = graphDbUniLabel(db, sdsnewlen(labelName.data(), labelName.size()));
    // keys[c] belongs to column c, which the row loop relies on.
    std::vector<sds> keys;
    for (int c = 0; c < table->cols; c++) keys.push_back(internedKey(db, table->headers ? table->headers[c] : nullptr));
    for (int r = 0; r < table->rows; r++) {
        list *kvls = listCreate();
        listSetFreeMethod(kvls, pkvFreeHook);
        for (int c = 0; c < table->cols; c++) {
            const char *cell = table->table[r][c];
            listAddNodeTail(kvls, pkvCreateStr(keys[c], sdsnew(cell ? cell : "")));
        }
        list *labels = listCreate();
        // The label string is shared by all nodes of the import, so this list gets no free method,
        // unlike the property list, which owns its entries.
        listAddNodeTail(labels, label);
        cNode *n = cNodeCreate(labels, kvls, db->maxnid++);
        clistAddNode(db->cl, n);
        // Must follow clistAddNode, since the list's last entry is passed as the place of the new
        // node. The test is on the id, not the row: an import starting at id 1500 adds its first
        // segment at row 500, id 2000.
        if (n->id % 1000 == 0) graphDbAddNlistSegment(db, listLast(db->cl->nlist));
        // NodeKeyIndex finds nodes through these per-label lists when there is no property index,
        // so a node missing from them could not be linked by a later RELATIONSHIPS import.
        graphDbAddNodeToLmLists(db->lmLists, n);
    }
}

// Node lookup by label and string property, built once per import: gives
// for every value the same node as graphDbGetNodeByLbKey (the first indexed
// node whose first property of that key is a string equal to the value).
// A property index on (label, key) answers directly; otherwise open
// addressing over a flat array of hashes and views of the nodes' own
// strings (which the import leaves untouched): one probe sequence per row,
// and string comparisons only on equal hashes.
class NodeKeyIndex {
public:
    NodeKeyIndex(graphDb *db, const std::string &label, const std::string &key)
        : propIndex_(graphDbFindIndex(db, label.c_str(), key.c_str())) {
        // The property index then answers every lookup and slots_ stays empty.
        if (propIndex_) return;
        lmList *lm = nullptr;
        for (listNode *ln = listFirst(db->lmLists); ln && !lm; ln = listNextNode(ln)) {
            auto *candidate = static_cast<lmList *>(listNodeValue(ln));
            if (std::strcmp(candidate->label, label.c_str()) == 0) lm = candidate;
        }
        // For an unknown label slots_ stays empty too, so find returns NULL and importLinks skips
        // the rows concerned.
        if (!lm) return;
        // Doubling from 16 keeps the size a power of two, so masking a hash gives a valid
        // position, and leaves at least half the slots free, so probing ends. For 100 nodes the
        // size goes 16, 32, 64, 128, 256.
        size_t capacity = 16;
        while (capacity < 2 * listLength(lm->nlist)) capacity *= 2;
        slots_.assign(capacity, Slot{});
        sds k = sdsnewlen(key.data(), key.size());
        for (listNode *ln = listFirst(lm->nlist); ln; ln = listNextNode(ln)) {
            auto *n = static_cast<cNode *>(listNodeValue(ln));
            const pkv *kv = pkvListGet(n->kvls, k);
            // Nodes whose property is not a string are left out: a node holding the integer 5 is
            // not found by the cell "5".
            if (!kv || kv->type != VO_STRING || !kv->value.str_val) continue;
            std::string_view value(kv->value.str_val);
            size_t hash = std::hash<std::string_view>{}(value);
            Slot &slot = slots_[slotOf(value, hash)];
            if (!slot.node) slot = Slot{hash, value, n};  // the first node keeps the value
        }
        sdsfree(k);
    }
    cNode *find(const char *value) const {
        if (propIndex_) return propIndexFirstCString(propIndex_, value);
        // An empty table must not reach slotOf: its size minus one would wrap around to a huge
        // mask and the first probe would read outside the vector.
        if (!value || slots_.empty()) return nullptr;
        std::string_view v(value);
        return slots_[slotOf(v, std::hash<std::string_view>{}(v))].node;
    }

private:
    struct Slot {
        size_t hash = 0;
        std::string_view value;
        cNode *node = nullptr;  // NULL: free slot
    };
    // Position of the slot holding value, or of the free slot where it belongs.
    size_t slotOf(std::string_view value, size_t hash) const {
        // Needs a non-empty table. With 16 slots the mask is 15, so hash 31 starts at slot 15 and
        // goes on to 0, 1 and so forth until it meets the value or a free slot.
        size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot &slot = slots_[i];
            if (!slot.node || (slot.hash == hash && slot.value == value)) return i;
        }
    }
    const PropIndex *propIndex_;  // not owned; NULL when (label, key) has none
    std::vector<Slot> slots_;     // power-of-two size, at most half full
};

// "label.key" split at its first '.'; false when there is no '.'.
bool splitLabelKey(const char *header, std::string *label, std::string *key) {
    // Later dots stay in the key: "Person.home.city" gives label "Person" and key "home.city".
    // When there is no dot the outputs are left as they were.
    const char *dot = header ? std::strchr(header, '.') : nullptr;
    if (!dot) return false;
    label->assign(header, static_cast<size_t>(dot - header));
    key->assign(dot + 1);
    return true;
}

// The first two columns choose the end nodes by their "label.key" headers; the remaining columns
// become string properties of the link. Headers are checked before a type or key is interned, so a
// refused file leaves the graph as it was. Rows without both end nodes are skipped and the result
// is still OK.
int importLinks(graphDb *db, CSVTable *table, std::string_view typeName) {
    std::string startLabel, startKey, endLabel, endKey;
    if (table->cols < 2 || !table->headers || !splitLabelKey(table->headers[0], &startLabel, &startKey) ||
        !splitLabelKey(table->headers[1], &endLabel, &endKey))
        return CSV_COL_NAME_ERR;
    // The indexes are built once, before the loop; they stay valid during it because the loop adds
    // links and leaves nodes and their properties alone.
    NodeKeyIndex starts(db, startLabel, startKey);
    std::optional<NodeKeyIndex> ends;
    // When both columns name the same label and key, one index serves both ends and the second
    // scan is saved.
    if (startLabel != endLabel || startKey != endKey) ends.emplace(db, endLabel, endKey);
    const NodeKeyIndex &endIndex = ends ? *ends : starts;

    sds type = graphDbUniType(db, sdsnewlen(typeName.data(), typeName.size()));
    std::vector<sds> keys;
    // Columns 0 and 1 are the end nodes, so column c has its key at c - 2: column 2 uses keys[0].
    for (int c = 2; c < table->cols; c++) keys.push_back(internedKey(db, table->headers[c]));
    for (int r = 0; r < table->rows; r++) {
        cNode *from = starts.find(table->table[r][0]);
        cNode *to = endIndex.find(table->table[r][1]);
        // Skipping here, before anything is allocated, also means that no link id is used up for
        // the row.
        if (!from || !to) continue;
        list *kvls = listCreate();
        listSetFreeMethod(kvls, pkvFreeHook);
        for (int c = 2; c < table->cols; c++) {
            const char *cell = table->table[r][c];
            listAddNodeTail(kvls, pkvCreateStr(keys[c - 2], sdsnew(cell ? cell : "")));
        }
        // Existing links are not looked for, so two equal rows give two parallel links with
        // different ids.
        clistAddLink(db->cl, from, to, cLinkCreate(type, kvls, db->maxlid++));
    }
    return OK;
}

// ---- Row variable forms ----------------------------------------------------------------

// A list of return rows, each released with the list.
list *returnRowList() {
    list *l = listCreate();
    listSetFreeMethod(l, graphElementListFree);
    return l;
}

// MERGE once per row, each time on a copy with the row's values put in.
void mergePerRow(graphDb *db, ASTMerge *merge, CSVTable *table, const char *rowVar, resultInfo *ri) {
    for (int r = 0; r < table->rows; r++) {
        ASTMerge *copy = substitutedCopy(merge, table, r, rowVar);
        // Every row gets a fresh result, so neither a status nor bindings from one row reach the
        // next.
        resultInfo *sub = resultInfoCreate(OK);
        execute_ast_merge(db, copy, sub);
        ri->anc += sub->anc;
        ri->alc += sub->alc;
        ri->mnc += sub->mnc;
        // The status is read before its result is freed. The counters of a failing row are already
        // added, as its changes up to the failure remain.
        int status = sub->type;
        resultInfoFree(sub);
        ast_free_node(&copy->base);
        if (status != OK) {
            ri->type = status;
            return;
        }
    }
}

// Whether a per-row run may have freed what earlier runs' records and
// return rows point at: deleted nodes or links, or (SET, REMOVE) replaced
// property values that return rows borrow.
bool invalidatesEarlierRows(const resultInfo *sub) {
    if (sub->dnc > 0 || sub->dlc > 0) return true;
    // Without changed properties or returned columns there is nothing to lose. Otherwise just
    // columns of property values matter: after SET n.x = 1, RETURN n.x makes the earlier rows
    // unusable, while RETURN n does not, because the node itself still exists.
    if (sub->mnc == 0 || !sub->returnColumns) return false;
    for (listNode *ln = listFirst(sub->returnColumns); ln; ln = listNextNode(ln))
        if (static_cast<matchColumnProxy *>(listNodeValue(ln))->type == VO_PKV) return true;
    return false;
}

// Moves what one per-row run produced into ri.  Records and rows gathered
// from earlier runs are dropped when this run may have freed what they point
// at, so the result never refers to released elements.
void gather(resultInfo *ri, resultInfo *sub) {
    // This must come before the lists are joined: the earlier rows are dropped, while those of the
    // current run are added below and kept.
    if (invalidatesEarlierRows(sub)) {
        if (ri->matchResults) {
            // Paths are released while the records still lead to them; emptying the list first
            // would lose the pointers.
            matchRecordsFreePaths(ri->matchResults, ri->matchColumns, nullptr);
            listEmpty(ri->matchResults);
        }
        if (ri->returnList) listEmpty(ri->returnList);
    }
    ri->rc += sub->rc;
    ri->anc += sub->anc;
    ri->alc += sub->alc;
    ri->mnc += sub->mnc;
    ri->dnc += sub->dnc;
    ri->dlc += sub->dlc;
    if (sub->matchResults) {
        if (!ri->matchResults) ri->matchResults = matchRecordListCreate();
        // listJoin moves the entries and leaves the source list empty, so freeing sub afterwards
        // does not release what ri now holds.
        listJoin(ri->matchResults, sub->matchResults);
    }
    // Every run executes the same clauses, so the columns of the first run that has any describe
    // the records of all runs. ri->matchColumns must exist already; execute_ast_load_csv creates
    // it.
    if (sub->matchColumns && listLength(sub->matchColumns) > 0 && listLength(ri->matchColumns) == 0) {
        listJoin(ri->matchColumns, sub->matchColumns);
        resetMatchColumnsIndex(ri->matchColumns);
    }
    if (sub->returnList) {
        if (!ri->returnList) ri->returnList = returnRowList();
        listJoin(ri->returnList, sub->returnList);
    }
    if (sub->returnColumns && listLength(sub->returnColumns) > 0) {
        if (!ri->returnColumns) ri->returnColumns = matchColumnListCreate();
        if (listLength(ri->returnColumns) == 0) listJoin(ri->returnColumns, sub->returnColumns);
    }
}

// Runs the clauses after `from` once per row as a query of their own.
void runFollowingClausesPerRow(graphDb *db, ASTQuery *query, int from, CSVTable *table, const char *rowVar,
                               resultInfo *ri) {
    if (!query || !query->clauses) return;
    // Holds borrowed pointers to the original clauses. Starting after `from` leaves out the LOAD
    // CSV clause itself: with LOAD CSV, MATCH, SET and from 0, the MATCH and the SET run for each
    // row.
    std::vector<ASTNode *> following;
    int index = 0;
    for (listNode *ln = listFirst(query->clauses); ln; ln = listNextNode(ln), index++)
        if (index > from) following.push_back(static_cast<ASTNode *>(listNodeValue(ln)));
    if (following.empty()) return;
    for (int r = 0; r < table->rows; r++) {
        ASTQuery *sub = ast_create_query();
        sub->cmd_type = query->cmd_type;
        // The copies belong to sub and are released with it, so the originals are unchanged for
        // the next row and remain with query.
        for (ASTNode *clause : following)
            listAddNodeTail(sub->clauses, substitute_csv_row_in_ast_node(clause, table, r, rowVar));
        resultInfo *result = execute_ast_query(db, sub);
        // Results are moved out before result is freed. This happens for a failing run as well, so
        // its counters are included when the loop stops.
        gather(ri, result);
        int status = result->type;
        resultInfoFree(result);
        ast_free_query(sub);
        if (status != OK) {
            ri->type = status;
            return;
        }
    }
}

}  // namespace

// Reads the whole file into one table, then hands it to the import that fits the clause. Once the
// table exists, every case leaves by break instead of return, because the code after the switch
// frees the table and clears what ri borrowed from it.
void execute_ast_load_csv(graphDb *db, ASTLoadCSV *load_csv, resultInfo *ri, ASTQuery *query,
                          int current_clause_index) {
    if (!ri) return;
    if (!db || !load_csv || !load_csv->file_path || (load_csv->load_type == LOAD_CYPHER && !load_csv->row_variable)) {
        ri->type = NOT_SUPPORT;
        return;
    }
    CSVLoadOptions *options = csvLoadOptionsCreate();
    options->with_headers = load_csv->with_headers;
    // A separator of 0 means that none was given, and a comma is used.
    options->field_terminator = load_csv->field_terminator ? load_csv->field_terminator : ',';
    CSVTable *table = nullptr;
    int loaded = loadCSV(load_csv->file_path, options, &table);
    csvLoadOptionsFree(options);
    if (!loaded || !table) {
        printLog(LL_WARNING, "LOAD CSV: cannot import \"%s\"", load_csv->file_path);
        ri->type = CSV_FILE_ERR;
        return;
    }

    switch (load_csv->load_type) {
        case LOAD_NODES: {
            std::string_view label = nameField(load_csv->file_path, false);
            // Tested before importing, so a file name without a usable label adds nothing.
            if (label.empty()) {
                ri->type = CSV_ROW_VAR_ERR;
                break;
            }
            importNodes(db, table, label);  // imported nodes are not counted
            break;
        }
        case LOAD_RELATIONSHIPS: {
            std::string_view type = nameField(load_csv->file_path, true);
            if (type.empty()) {
                ri->type = CSV_ROW_VAR_ERR;
                break;
            }
            int status = importLinks(db, table, type);
            if (status != OK) ri->type = status;
            break;
        }
        case LOAD_CYPHER: {
            // execute_ast_create receives no table argument; the rows and the row variable's name
            // reach it through ri. The table is borrowed and must outlive that call.
            ri->csv_table = table;
            ri->csv_row_variable = sdsdup(load_csv->row_variable);
            // Needed by both branches below: gather reads this list without a NULL check, and the
            // single-clause form appends the row variable's column to it.
            if (!ri->matchColumns) ri->matchColumns = matchColumnListCreate();
            ASTNode *clause = load_csv->execute_clause;
            if (!clause) {
                runFollowingClausesPerRow(db, query, current_clause_index, table, load_csv->row_variable, ri);
                break;
            }
            if (!ri->returnList) ri->returnList = returnRowList();
            matchColumnProxy *rowColumn = matchColumnProxyCreate(sdsdup(load_csv->row_variable), 0);
            // A second copy, so that the column's two name fields do not share one string.
            rowColumn->pvarName = sdsdup(load_csv->row_variable);
            listAddNodeTail(ri->matchColumns, rowColumn);
            // The column list has just changed, so its index has to be reset before the clause
            // looks names up.
            resetMatchColumnsIndex(ri->matchColumns);
            if (clause->type == AST_CREATE) {
                // CREATE is called once and goes through the rows itself using ri->csv_table,
                // whereas MERGE is called once per row below.
                execute_ast_create(db, reinterpret_cast<ASTCreate *>(clause), ri);
                break;
            }
            if (clause->type == AST_MERGE) {
                mergePerRow(db, reinterpret_cast<ASTMerge *>(clause), table, load_csv->row_variable, ri);
                break;
            }
            ri->type = NOT_SUPPORT;
            break;
        }
    }
    csvTableFree(table);
    // Cleared together with the variable name so that ri, which outlives this call, keeps no
    // pointer to released memory. For the NODES and RELATIONSHIPS forms the name may be NULL,
    // which sdsfree accepts.
    ri->csv_table = nullptr;
    sdsfree(ri->csv_row_variable);
    ri->csv_row_variable = nullptr;
}
