// RETURN: projection, DISTINCT, ORDER BY, SKIP and LIMIT.
#include "executor/return_clause.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/request_cancel.h"
#include "foundation/request_memory.h"
#include "foundation/sds.h"
#include "foundation/status.h"
#include "graph/clist.h"

namespace {

// One row being built, with the match record it comes from (for ORDER BY
// keys that are not returned).
struct PendingRow {
    // The list is this code's own until it is appended to ri->returnList or released; its values
    // are borrowed from the record and the graph, so releasing a row must not free them.
    list *row;
    // Borrowed from ri->matchResults. It stays paired with the row through DISTINCT and sorting,
    // since the sort reads its keys from here and not from the row.
    list *record;
};

// How a return item is projected.
enum class ItemKind { Variable, Property, Empty };

// Projection recipe worked out once per return item and then applied to each record. The source
// and property pointers are borrowed from ri->matchColumns and the syntax tree, so an Item must
// not outlive either. The default kind, Empty, projects to NULL.
struct Item {
    ItemKind kind = ItemKind::Empty;
    matchColumnProxy *source = nullptr;  // match column of the variable, or NULL
    const char *property = nullptr;      // for ItemKind::Property
};

// The variable name of an AST_VARIABLE node or an EXPR_VARIABLE expression.
const char *variableName(ASTNode *node) {
    // The result points into the syntax tree and must be copied before it goes into a column that
    // owns its name. NULL means the node does not name a variable.
    if (!node) return nullptr;
    if (node->type == AST_VARIABLE) return reinterpret_cast<ASTVariable *>(node)->name;
    if (node->type == AST_EXPRESSION) {
        auto *expr = reinterpret_cast<ASTExpression *>(node);
        if (expr->expr_type == EXPR_VARIABLE && expr->u.variable) return expr->u.variable->name;
    }
    return nullptr;
}

// The column a return item gets, and how its row values are found.
matchColumnProxy *describeItem(ASTNode *node, list *matchColumns, Item *item) {
    // Fills *item only when there is something to read from a record; the other exits leave it
    // Empty, so the column exists but its cells are NULL. The caller owns the returned column and
    // still has to set its index.
    if (node && node->type == AST_EXPRESSION) {
        auto *expr = reinterpret_cast<ASTExpression *>(node);
        switch (expr->expr_type) {
            case EXPR_VARIABLE: break;
            case EXPR_PROPERTY_ACCESS: {
                const char *var = variableName(expr->u.prop_access.object);
                const char *prop = expr->u.prop_access.property;
                // Only a property of a plain variable can be projected. When the object is another
                // kind of expression the column gets the fixed caption and NULL cells.
                if (!var || !prop) return matchColumnProxyCreate(sdsnew("expr"), VO_STRING);
                item->kind = ItemKind::Property;
                // The source may be NULL when no match column has that name. The column still gets
                // its caption, and projectItem then yields NULL for each row.
                item->source = findVariableMapping(matchColumns, var);
                item->property = prop;
                // For variable n and property age the caption is "n.age". VO_PKV tells DISTINCT to
                // compare these cells by value and not by pointer.
                return matchColumnProxyCreate(sdscatprintf(sdsempty(), "%s.%s", var, prop), VO_PKV);
            }
            case EXPR_LITERAL: return matchColumnProxyCreate(nullptr, 0);
            default: return matchColumnProxyCreate(sdsnew("expr"), VO_STRING);
        }
    } else if (!node || node->type != AST_VARIABLE) {
        return matchColumnProxyCreate(sdsnew("unknown"), VO_STRING);
    }
    const char *var = variableName(node);
    matchColumnProxy *col = findVariableMapping(matchColumns, var);
    // An unbound variable gives a column without a name and with type 0. nameColumnsOfEmptyResult
    // relies on the missing name to recognise this case and put the variable's name back.
    if (!col) return matchColumnProxyCreate(nullptr, 0);
    item->kind = ItemKind::Variable;
    item->source = col;
    // The column takes over the match column's type, so a returned node stays VO_NODE and is
    // compared by identity in DISTINCT.
    return matchColumnProxyCreate(sdsnew(var), col->type);
}

// Tolerates a missing record or column and a record shorter than the column's index; all of them
// read as NULL. The index must therefore match the value's position in the record.
void *recordValue(list *record, const matchColumnProxy *col) {
    if (!record || !col) return nullptr;
    listNode *ln = listIndex(record, col->index);
    return ln ? listNodeValue(ln) : nullptr;
}

// The property list of a node or link value of a match column.
list *elementProperties(const matchColumnProxy *col, void *value) {
    if (!value) return nullptr;
    if (col->type == VO_NODE) return static_cast<cNode *>(value)->kvls;
    if (col->type == VO_LINK) return static_cast<cLink *>(value)->kvls;
    return nullptr;
}

// Returns a borrowed pointer and copies nothing: a Variable gives the element itself, a Property
// gives the pkv inside the element's own list. An element without that property gives NULL.
void *projectItem(const Item &item, list *record) {
    switch (item.kind) {
        case ItemKind::Variable: return recordValue(record, item.source);
        case ItemKind::Property: {
            if (!item.source) return nullptr;
            return extract_property_value(elementProperties(item.source, recordValue(record, item.source)),
                                          item.property);
        }
        default: return nullptr;
    }
}

// ---- DISTINCT ---------------------------------------------------------------

size_t mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

// Must agree with pkvValueEqual: values that compare equal have to hash alike, or DISTINCT would
// miss duplicates. The reverse is not needed, because rowEqual checks every hash match. The type
// goes in first, as integer 1 and float 1.0 count as different values.
size_t pkvHash(const pkv *kv) {
    size_t h = std::hash<int>()(kv->type);
    switch (kv->type) {
        case VO_STRING:
            return kv->value.str_val ? mix(h, std::hash<std::string_view>()(
                                                  std::string_view(kv->value.str_val, sdslen(kv->value.str_val))))
                                     : h;
        case VO_INT: return mix(h, std::hash<int64_t>()(kv->value.int_val));
        case VO_FLOAT: return mix(h, std::hash<double>()(kv->value.float_val));
        // Reduced to 0 or 1 because equality does the same; stored values 1 and 2 are both true
        // and must share a hash.
        case VO_BOOL: return mix(h, kv->value.bool_val != 0);
        // Arrays contribute only their length, which is cheap and still consistent with equality.
        // The integer arrays [1,2] and [3,4] therefore collide and are told apart by
        // pkvValueEqual.
        case VO_STRING_ARRY: return mix(h, kv->value.str_arr.array_len);
        case VO_INT_ARRY: return mix(h, kv->value.int_arr.array_len);
        case VO_FLOAT_ARRY: return mix(h, kv->value.float_arr.array_len);
        case VO_TEMPORAL:
        case VO_TEMPORAL_ARRY:
            return mix(h, std::hash<std::string_view>()(
                              std::string_view(kv->value.temporal_val, sdslen(kv->value.temporal_val))));
        default: return h;
    }
}

bool sdsEqual(const char *a, const char *b) {
    // Two NULLs are equal, and a NULL differs from an empty string. Comparing lengths first keeps
    // memcmp inside both buffers, and bytes after an embedded NUL count too.
    if (!a || !b) return a == b;
    return sdslen(a) == sdslen(b) && std::memcmp(a, b, sdslen(a)) == 0;
}

// Same type and same value (arrays element by element).
bool pkvValueEqual(const pkv *a, const pkv *b) {
    // Covers two NULL cells as well as one property record reached from two rows. It also makes a
    // record holding NaN equal to itself, which the float comparison below would deny.
    if (a == b) return true;
    if (!a || !b || a->type != b->type) return false;
    switch (a->type) {
        case VO_STRING: return sdsEqual(a->value.str_val, b->value.str_val);
        case VO_INT: return a->value.int_val == b->value.int_val;
        case VO_FLOAT: return a->value.float_val == b->value.float_val;
        case VO_BOOL: return (a->value.bool_val != 0) == (b->value.bool_val != 0);
        case VO_STRING_ARRY: {
            if (a->value.str_arr.array_len != b->value.str_arr.array_len) return false;
            for (uint32_t i = 0; i < a->value.str_arr.array_len; i++)
                if (!sdsEqual(a->value.str_arr.str_array[i], b->value.str_arr.str_array[i])) return false;
            return true;
        }
        case VO_INT_ARRY:
            // The length test comes first so that memcmp reads the same number of elements from
            // both sides, and for zero elements the array pointers are not passed to memcmp at
            // all.
            return a->value.int_arr.array_len == b->value.int_arr.array_len &&
                   (a->value.int_arr.array_len == 0 ||
                    std::memcmp(a->value.int_arr.int_array, b->value.int_arr.int_array,
                                a->value.int_arr.array_len * sizeof(int64_t)) == 0);
        // Compared element by element and not with memcmp, because 0.0 and -0.0 are equal as
        // numbers but differ in their bytes.
        case VO_FLOAT_ARRY: {
            if (a->value.float_arr.array_len != b->value.float_arr.array_len) return false;
            for (uint32_t i = 0; i < a->value.float_arr.array_len; i++)
                if (a->value.float_arr.float_array[i] != b->value.float_arr.float_array[i]) return false;
            return true;
        }
        // One encoding per value: equal bytes are the same date, time or duration.
        case VO_TEMPORAL:
        case VO_TEMPORAL_ARRY: return sdsEqual(a->value.temporal_val, b->value.temporal_val);
        // Values of a type not listed above are equal only when they are the same record, which
        // the pointer test at the top has already accepted.
        default: return false;
    }
}

// Keeps the first of every group of equal rows: property values compare by
// type and value, everything else (nodes, links, paths) by identity.
void removeDuplicateRows(std::vector<PendingRow> &rows, const std::vector<int> &types) {
    // Both lambdas walk a row and the types vector in step, so types needs one entry for each
    // cell. A NULL cell hashes as 0, and each cell is mixed into the running hash so that its
    // position matters.
    auto rowHash = [&](list *row) {
        size_t h = 0;
        size_t i = 0;
        for (listNode *ln = listFirst(row); ln; ln = listNextNode(ln), i++) {
            void *v = listNodeValue(ln);
            size_t vh = !v ? 0 : types[i] == VO_PKV ? pkvHash(static_cast<pkv *>(v)) : std::hash<void *>()(v);
            h = mix(h, vh);
        }
        return h;
    };
    auto rowEqual = [&](list *a, list *b) {
        size_t i = 0;
        for (listNode *x = listFirst(a), *y = listFirst(b); x && y; x = listNextNode(x), y = listNextNode(y), i++) {
            void *u = listNodeValue(x), *v = listNodeValue(y);
            // NULL cells need no separate case: pkvValueEqual accepts two NULLs and rejects one,
            // and the pointer comparison does the same.
            bool same = types[i] == VO_PKV ? pkvValueEqual(static_cast<pkv *>(u), static_cast<pkv *>(v)) : u == v;
            if (!same) return false;
        }
        return true;
    };
    // Maps a row's hash to the rows kept so far. It has to be a multimap, since different rows may
    // share a hash and each of them must remain a candidate for later comparisons.
    std::unordered_multimap<size_t, list *> seen;
    std::vector<PendingRow> kept;
    kept.reserve(rows.size());
    for (PendingRow &r : rows) {
        size_t h = rowHash(r.row);
        auto range = seen.equal_range(h);
        bool duplicate = false;
        for (auto it = range.first; it != range.second && !duplicate; ++it) duplicate = rowEqual(it->second, r.row);
        if (duplicate) {
            // Frees the row list only; the values belong to the graph or the records. The dropped
            // row was never entered in seen or kept, so nothing points to it afterwards.
            listRelease(r.row);
            continue;
        }
        seen.emplace(h, r.row);
        kept.push_back(r);
    }
    rows.swap(kept);
}

// ---- ORDER BY ------------------------------------------------------------------

enum class KeyKind { Absent, String, Int, Float };

// The key borrows the property record from the graph, so it is valid only while the graph is
// unchanged. A property of a type that cannot be ordered, such as a bool or an array, keeps kv set
// but has kind Absent.
struct SortKey {
    KeyKind kind = KeyKind::Absent;
    const pkv *kv = nullptr;
};

// Reads the key through the match record, which lets ORDER BY use a property that is not among the
// returned columns.
SortKey sortKeyOf(list *record, const matchColumnProxy *col, const char *property) {
    const pkv *kv = extract_property_value(elementProperties(col, recordValue(record, col)), property);
    SortKey key;
    if (!kv) return key;
    key.kv = kv;
    switch (kv->type) {
        case VO_STRING: key.kind = kv->value.str_val ? KeyKind::String : KeyKind::Absent; break;
        case VO_INT: key.kind = KeyKind::Int; break;
        case VO_FLOAT: key.kind = KeyKind::Float; break;
        default: key.kind = KeyKind::Absent; break;
    }
    return key;
}

// -1, 0 or 1 for two keys of the same present kind.
int compareKeys(const SortKey &a, const SortKey &b) {
    // Both keys must have the same kind, as b's value is read according to a's kind; outOfOrder
    // checks this before calling.
    switch (a.kind) {
        case KeyKind::String: {
            int c = sdscmp(a.kv->value.str_val, b.kv->value.str_val);
            return (c > 0) - (c < 0);
        }
        // Two comparisons are used instead of a subtraction, which could overflow for values far
        // apart. For 7 and 9 this gives 0 - 1 = -1.
        case KeyKind::Int: return (a.kv->value.int_val > b.kv->value.int_val) - (a.kv->value.int_val < b.kv->value.int_val);
        case KeyKind::Float:
            return (a.kv->value.float_val > b.kv->value.float_val) - (a.kv->value.float_val < b.kv->value.float_val);
        default: return 0;
    }
}

// Sorts rows by one property.  A pair is exchanged only when both keys are
// present, of one kind, and out of order (the bubble-sort rule).  When every
// key is present, of one kind and totally ordered, that rule gives exactly
// the order of a stable sort, which is used; otherwise the rule itself runs.
void sortRows(std::vector<PendingRow> &rows, const matchColumnProxy *col, const char *property, int ascending) {
    size_t n = rows.size();
    if (n < 2) return;
    // Keys are fetched once per row, so the comparisons do not walk records and property lists
    // again.
    std::vector<SortKey> keys(n);
    for (size_t i = 0; i < n; i++) keys[i] = sortKeyOf(rows[i].record, col, property);
    // One absent key, one key of another kind or one NaN makes this false. NaN would compare as
    // equal to every float, which breaks the consistent ordering that std::stable_sort requires.
    bool uniform = keys[0].kind != KeyKind::Absent;
    for (size_t i = 0; i < n && uniform; i++)
        uniform = keys[i].kind == keys[0].kind &&
                  !(keys[i].kind == KeyKind::Float && std::isnan(keys[i].kv->value.float_val));
    auto outOfOrder = [&](const SortKey &a, const SortKey &b) {
        // A pair that cannot be compared is reported as in order and so is left alone. With
        // ascending keys 3, absent, 1 neither neighbouring pair may be exchanged, and the rows
        // stay 3, absent, 1 although 3 is greater than 1.
        if (a.kind == KeyKind::Absent || a.kind != b.kind) return false;
        int c = compareKeys(a, b);
        return ascending ? c > 0 : c < 0;
    };
    // Sorting moves positions and leaves rows and keys in place, so keys[order[j]] is always the
    // key of the row now standing at j.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; i++) order[i] = i;
    if (uniform) {
        // The arguments are swapped on purpose: a goes before b exactly when b followed by a would
        // be out of order. Equal keys give false both ways, so the stable sort keeps their earlier
        // order, on which several ORDER BY items depend.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return outOfOrder(keys[b], keys[a]); });
    } else {
        // Passes stop early once one exchanges nothing: every later pass
        // covers a prefix of that one and would exchange nothing either.
        for (size_t i = 0; i + 1 < n; i++) {
            bool swapped = false;
            // Pass i leaves the last i positions alone. The bound is written as a sum because n -
            // i - 1 on unsigned values is easy to get wrong; with n = 4 and i = 1, j takes 0 and
            // 1.
            for (size_t j = 0; j + i + 1 < n; j++) {
                if (outOfOrder(keys[order[j]], keys[order[j + 1]])) {
                    std::swap(order[j], order[j + 1]);
                    swapped = true;
                }
            }
            if (!swapped) break;
        }
    }
    std::vector<PendingRow> sorted(n);
    // order[i] is the old position of the row that comes i-th, so order 2, 0, 1 puts the third row
    // first. Row and record move together as one PendingRow.
    for (size_t i = 0; i < n; i++) sorted[i] = rows[order[i]];
    rows.swap(sorted);
}

}  // namespace

pkv *extract_property_value(list *kvlist, const char *property_name) {
    if (!kvlist || !property_name) return nullptr;
    for (listNode *ln = listFirst(kvlist); ln; ln = listNextNode(ln)) {
        auto *kv = static_cast<pkv *>(listNodeValue(ln));
        if (kv && kv->key && std::strcmp(kv->key, property_name) == 0) return kv;
    }
    return nullptr;
}

void sort_results_by_property(list *rows, list *records, list *matchColumns, const char *var_name,
                              const char *property, int ascending) {
    // The two lists are paired by position, so lists of different lengths are left untouched.
    if (!rows || !records || listLength(rows) < 2 || listLength(rows) != listLength(records)) return;
    matchColumnProxy *col = findVariableMapping(matchColumns, var_name);
    if (!col || !property) return;
    std::vector<PendingRow> pending;
    for (listNode *a = listFirst(rows), *b = listFirst(records); a && b; a = listNextNode(a), b = listNextNode(b))
        pending.push_back({static_cast<list *>(listNodeValue(a)), static_cast<list *>(listNodeValue(b))});
    sortRows(pending, col, property, ascending);
    size_t i = 0;
    for (listNode *a = listFirst(rows), *b = listFirst(records); a && b; a = listNextNode(a), b = listNextNode(b), i++) {
        // Only the values are written back; the list nodes stay where they are, so both lists keep
        // their length and both show the same new order.
        a->value = pending[i].row;
        b->value = pending[i].record;
    }
}

void nameColumnsOfEmptyResult(resultInfo *ri, const ASTQuery *query) {
    if (!ri || !query || !query->clauses || ri->type != OK) return;
    // Existing rows or columns mean a RETURN or procedure has already described the table, and
    // naming columns again would add them twice.
    if ((ri->returnList && listLength(ri->returnList)) || (ri->returnColumns && listLength(ri->returnColumns))) return;
    auto *last = static_cast<const ASTNode *>(listNodeValue(listLast(query->clauses)));
    if (!last || last->type != AST_RETURN) return;
    const list *items = reinterpret_cast<const ASTReturn *>(last)->items;
    if (!ri->returnColumns) ri->returnColumns = matchColumnListCreate();
    unsigned int position = 0;
    for (listNode *ln = items ? listFirst(items) : nullptr; ln; ln = listNextNode(ln), position++) {
        auto *node = static_cast<ASTNode *>(listNodeValue(ln));
        // Needed only because describeItem fills it in; without rows there is nothing to project.
        Item item;
        matchColumnProxy *col = describeItem(node, ri->matchColumns, &item);
        // A variable MATCH never bound (it found nothing) still has its name.
        if (!col->varName && variableName(node)) {
            // A literal also has no column name, but variableName gives NULL for it, so it does
            // not get here and its column stays unnamed.
            matchColumnProxyFree(col);
            col = matchColumnProxyCreate(sdsnew(variableName(node)), VO_PKV);
        }
        col->index = position;
        listAddNodeTail(ri->returnColumns, col);
    }
}

void execute_ast_return(graphDb *db, ASTReturn *ret, resultInfo *ri) {
    (void)db;
    if (!ret || !ret->items || !ri) return;
    if (!ri->returnList) {
        ri->returnList = listCreate();
        listSetFreeMethod(ri->returnList, graphElementListFree);
    }
    if (!ri->returnColumns) ri->returnColumns = matchColumnListCreate();
    // Leaves both lists created but adds no column, which is the state nameColumnsOfEmptyResult
    // expects when it names the columns later.
    if (!ri->matchResults || listLength(ri->matchResults) == 0) return;
    // Both sizes are taken before anything is appended, because returnTableAlign uses them to tell
    // this clause's columns and rows from earlier ones.
    unsigned long columnsBefore = listLength(ri->returnColumns);
    unsigned long rowsBefore = listLength(ri->returnList);

    // items and types run parallel to ret->items and to the cells of each row built below.
    std::vector<Item> items;
    std::vector<int> types;
    unsigned int position = 0;
    for (listNode *ln = listFirst(ret->items); ln; ln = listNextNode(ln), position++) {
        Item item;
        matchColumnProxy *col = describeItem(static_cast<ASTNode *>(listNodeValue(ln)), ri->matchColumns, &item);
        // Counts from 0 within this clause; returnTableAlign later sets the index to the position
        // in the whole table.
        col->index = position;
        listAddNodeTail(ri->returnColumns, col);
        items.push_back(item);
        types.push_back(col->type);
    }

    std::vector<PendingRow> rows;
    rows.reserve(listLength(ri->matchResults));
    for (listNode *rn = listFirst(ri->matchResults); rn; rn = listNextNode(rn)) {
        auto *record = static_cast<list *>(listNodeValue(rn));
        list *row = listCreate();
        // A NULL value is appended like any other, so that each row has one cell per item and the
        // positions match types.
        for (const Item &item : items) listAddNodeTail(row, projectItem(item, record));
        // Stored before the cancel and memory checks, so the cleanup loop there releases this row
        // as well.
        rows.push_back({row, record});
        // A cancel by the client ends the projection as a time-out would.
        bool cancelled = requestCancelled();
        if (cancelled || requestMemoryExceeded()) {
            for (PendingRow &r : rows) listRelease(r.row);
            // Cancellation takes precedence when both conditions hold. The pending rows have just
            // been released and none of them reached ri->returnList.
            ri->type = cancelled ? PATH_SEARCH_TIMEOUT : NO_MEM_ERR;
            return;
        }
    }

    // Duplicates go before sorting and limiting, so SKIP and LIMIT count distinct rows. The first
    // row of each group stays with its own record, and that record supplies the ORDER BY keys for
    // the whole group.
    if (ret->distinct) removeDuplicateRows(rows, types);

    // Each ORDER BY item re-sorts all rows stably, so the last one is the
    // primary key and earlier ones break its ties.
    if (ret->order_by) {
        for (listNode *ln = listFirst(ret->order_by); ln; ln = listNextNode(ln)) {
            auto *order = static_cast<ASTOrderItem *>(listNodeValue(ln));
            if (!order || !order->expr || order->expr->type != AST_EXPRESSION) continue;
            auto *expr = reinterpret_cast<ASTExpression *>(order->expr);
            if (expr->expr_type != EXPR_PROPERTY_ACCESS) continue;
            // Looked up among the match columns and not the return columns, because the sort keys
            // come from the records.
            matchColumnProxy *col = findVariableMapping(ri->matchColumns, variableName(expr->u.prop_access.object));
            if (!col || !expr->u.prop_access.property) continue;
            sortRows(rows, col, expr->u.prop_access.property, order->ascending);
        }
    }

    // Each row is either handed to ri->returnList or released here, so none is left without an
    // owner. With an empty returnList, SKIP 1 and LIMIT 2, five rows end as follows: row 0 is
    // released, rows 1 and 2 are appended, rows 3 and 4 are released. A count of 0 or less
    // switches that restriction off.
    for (size_t i = 0; i < rows.size(); i++) {
        bool skipped = ret->skip_count > 0 && i < static_cast<size_t>(ret->skip_count);
        bool full = ret->limit_count > 0 && listLength(ri->returnList) >= static_cast<unsigned long>(ret->limit_count);
        if (skipped || full)
            listRelease(rows[i].row);
        else
            listAddNodeTail(ri->returnList, rows[i].row);
    }
    // Rows of an earlier RETURN or CALL share the table.
    returnTableAlign(ri, columnsBefore, rowsBefore);
}
