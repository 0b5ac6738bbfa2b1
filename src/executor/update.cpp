// DELETE, SET and REMOVE.
#include "executor/update.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "executor/ast_convert.h"
#include "foundation/status.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "graph/pkv.h"
#include "graph/u64map.h"

namespace {

// A set of pointers in one open-addressing table, without an allocation
// per element: a DELETE may release millions of them.
class PointerSet {
public:
    // The set owns its map from construction to destruction. Copying is deleted because two sets
    // sharing one map would both free it.
    PointerSet() : map_(u64MapCreate(0)) {}
    ~PointerSet() { u64MapFree(map_); }
    PointerSet(const PointerSet &) = delete;
    PointerSet &operator=(const PointerSet &) = delete;
    // Only the key carries information and the stored value is a dummy 0. Inserting a pointer
    // again leaves a single entry.
    void insert(const void *p) { u64MapSet(map_, u64FromPtr(p), 0); }
    void insertAll(const PointerSet &other) {
        size_t pos = 0;
        uint64_t key, val;
        while (u64MapNext(other.map_, &pos, &key, &val)) u64MapSet(map_, key, 0);
    }
    // Looks at the address alone and does not dereference it, so it may be asked about an element
    // that has already been freed.
    bool count(const void *p) const { return u64MapGet(map_, u64FromPtr(p), nullptr); }
    bool empty() const { return u64MapSize(map_) == 0; }

private:
    u64Map *map_;
};

// Pointers that an updating clause released: elements (nodes and links) and
// property records.
struct Released {
    // These are addresses of memory that may be gone. They serve for comparison with values in
    // records and rows and must not be followed.
    PointerSet elements;
    PointerSet properties;
    bool empty() const { return elements.empty() && properties.empty(); }
};

// Decides whether property records need tracking: forgetReleased looks for them only in return
// rows, so without rows the bookkeeping would be wasted.
bool hasReturnRows(const resultInfo *ri) { return ri->returnList && listLength(ri->returnList) > 0; }

// Must run while the property list still exists, that is before the element holding it is deleted.
void collectProperties(list *kvls, Released &released) {
    if (!kvls) return;
    for (listNode *ln = listFirst(kvls); ln; ln = listNextNode(ln)) released.properties.insert(listNodeValue(ln));
}

// Replaces every released value in the match records and the return rows by
// NULL.  A path through a released element is released itself (once, paths
// being shared between records) and disappears from records and rows too.
void forgetReleased(resultInfo *ri, const Released &released) {
    if (released.empty()) return;
    // Remembers for each distinct path whether it runs through a released element. Records may
    // share a path, so this saves repeated walks and later ensures that each doomed path is
    // released just once.
    std::unordered_map<list *, bool> pathDoomed;
    // Skipped when only properties were released, as after SET or REMOVE: no node, link or path in
    // the records has disappeared then.
    if (ri->matchResults && ri->matchColumns && !released.elements.empty()) {
        // Copied to a vector so that a value's type can be looked up by its position while the
        // record is walked.
        std::vector<matchColumnProxy *> columns;
        for (listNode *cn = listFirst(ri->matchColumns); cn; cn = listNextNode(cn))
            columns.push_back(static_cast<matchColumnProxy *>(listNodeValue(cn)));
        for (listNode *rn = listFirst(ri->matchResults); rn; rn = listNextNode(rn)) {
            size_t pos = 0;
            for (listNode *vn = listFirst(static_cast<list *>(listNodeValue(rn))); vn; vn = listNextNode(vn), pos++) {
                void *v = listNodeValue(vn);
                // Empty entries need no work, and values beyond the last column have no type to
                // judge them by, so both are passed over.
                if (!v || pos >= columns.size()) continue;
                int type = columns[pos]->type;
                if (type == VO_NODE || type == VO_LINK) {
                    if (released.elements.count(v)) vn->value = nullptr;
                } else if (type == VO_PATH) {
                    auto *path = static_cast<list *>(v);
                    auto it = pathDoomed.find(path);
                    if (it == pathDoomed.end()) {
                        bool doomed = false;
                        // Compares the addresses stored in the path with the released set. The
                        // elements themselves may already be freed and are not read.
                        for (listNode *pn = listFirst(path); pn && !doomed; pn = listNextNode(pn))
                            doomed = released.elements.count(listNodeValue(pn));
                        it = pathDoomed.emplace(path, doomed).first;
                    }
                    if (it->second) vn->value = nullptr;
                }
            }
        }
    }
    if (ri->returnList) {
        // Rows are checked without column types: a cell is cleared if its address is a released
        // element, a released property or a doomed path. The cast for the path lookup only forms a
        // key and does not read the value as a list.
        for (listNode *rn = listFirst(ri->returnList); rn; rn = listNextNode(rn)) {
            for (listNode *vn = listFirst(static_cast<list *>(listNodeValue(rn))); vn; vn = listNextNode(vn)) {
                void *v = listNodeValue(vn);
                if (!v) continue;
                auto it = pathDoomed.find(static_cast<list *>(v));
                if (released.elements.count(v) || released.properties.count(v) ||
                    (it != pathDoomed.end() && it->second))
                    vn->value = nullptr;
            }
        }
    }
    // Comes last, after the records and rows have dropped their pointers to these paths. The map
    // holds each path once, so no list is released twice.
    for (auto &[path, doomed] : pathDoomed)
        if (doomed) listRelease(path);
}

// The column of a variable and the record's value in it (NULL when the
// record is shorter or holds nothing there).
void *recordValue(list *record, const matchColumnProxy *col) {
    // Expects a column that was found; the callers skip a NULL result of findVariableMapping
    // before they come here.
    listNode *ln = listIndex(record, col->index);
    return ln ? listNodeValue(ln) : nullptr;
}

const char *variableName(ASTVariable *var) { return var ? var->name : nullptr; }

// Gives the address of the element's list field and not the list, so that ownedPropertyList can
// store a newly created list in it. NULL for other column types, which SET and REMOVE exclude
// beforehand.
list **propertyListOf(const matchColumnProxy *col, void *element) {
    if (col->type == VO_NODE) return &static_cast<cNode *>(element)->kvls;
    if (col->type == VO_LINK) return &static_cast<cLink *>(element)->kvls;
    return nullptr;
}

// An element's property list, created when missing; its records are
// released through its free hook when they are replaced or removed.
list *ownedPropertyList(list **kvls) {
    if (!*kvls) *kvls = listCreate();
    // Set on every call and not only for a new list, so that a list created elsewhere also
    // releases the records that are replaced or removed.
    listSetFreeMethod(*kvls, pkvFreeHook);
    return *kvls;
}

bool carriesLabel(const cNode *n, const char *label) {
    if (!n->labels) return false;
    for (listNode *ln = listFirst(n->labels); ln; ln = listNextNode(ln))
        if (std::strcmp(static_cast<const char *>(listNodeValue(ln)), label) == 0) return true;
    return false;
}

// NULL means that the label has no entry in db->lmLists, and the callers then leave the index
// alone. Comparing pointers first is a shortcut for shared label strings; names taken from the
// syntax tree need the strcmp.
lmList *labelIndexEntry(graphDb *db, const char *label) {
    for (listNode *ln = listFirst(db->lmLists); ln; ln = listNextNode(ln)) {
        auto *lm = static_cast<lmList *>(listNodeValue(ln));
        if (lm->label == label || std::strcmp(lm->label, label) == 0) return lm;
    }
    return nullptr;
}

// Appends the node's links (both chains) to `out`.
void collectLinks(const cNode *n, std::vector<cLink *> &out) {
    // A link found in both chains is appended twice. That does no harm, because the results go
    // into a set.
    for (cLink *l = n->folink; l; l = l->hlink) out.push_back(l);
    for (cLink *l = n->filink; l; l = l->tlink) out.push_back(l);
}

// Deletes one node of a record; returns the store's result.
int deleteNode(graphDb *db, cNode *n, int detach, Released &released, bool trackProperties) {
    // Links and properties are gathered before the delete, since the node's chains and lists
    // cannot be read afterwards.
    std::vector<cLink *> links;
    collectLinks(n, links);
    // Kept apart from released until the store reports success. If the delete fails, these
    // properties are still in use and must not be cleared from the return rows.
    Released pending;
    if (trackProperties) {
        collectProperties(n->kvls, pending);
        for (cLink *l : links) collectProperties(l->kvls, pending);
    }
    int r = clistDeleteNode(db, n, detach);
    if (r != 1) return r;
    // From here on n and the links are used only as addresses. Recording the links as well lets
    // the caller skip a link variable whose link went away with this node.
    released.elements.insert(n);
    for (cLink *l : links) released.elements.insert(l);
    released.properties.insertAll(pending.properties);
    return 1;
}

}  // namespace

void execute_ast_delete(graphDb *db, ASTDelete *del, resultInfo *ri) {
    if (!del || !del->variables || !db) {
        ri->type = NOT_SUPPORT;
        return;
    }
    // No match is not an error: the status and the counters stay as they were.
    if (!ri->matchColumns || !ri->matchResults) return;
    bool trackProperties = hasReturnRows(ri);
    Released released;
    int status = OK;
    // Both loops end at the first failure. Deletions made before it are not undone, and their
    // counts stay in dnc and dlc.
    for (listNode *rn = listFirst(ri->matchResults); rn && status == OK; rn = listNextNode(rn)) {
        auto *record = static_cast<list *>(listNodeValue(rn));
        for (listNode *vn = listFirst(del->variables); vn && status == OK; vn = listNextNode(vn)) {
            matchColumnProxy *col =
                findVariableMapping(ri->matchColumns, variableName(static_cast<ASTVariable *>(listNodeValue(vn))));
            if (!col) continue;
            void *element = recordValue(record, col);
            // One element can occur in many records. If node a is in records (a, b1) and (a, b2),
            // it is deleted at the first and skipped at the second, so dnc grows by 1. The check
            // must precede any access, as the pointer may refer to freed memory.
            if (!element || released.elements.count(element)) continue;
            if (col->type == VO_NODE) {
                status = deleteNode(db, static_cast<cNode *>(element), del->detach, released, trackProperties);
                if (status == OK) ri->dnc++;
            } else if (col->type == VO_LINK) {
                auto *link = static_cast<cLink *>(element);
                if (trackProperties) collectProperties(link->kvls, released);
                status = clistDeleteLink(db->cl, link);
                if (status == OK) {
                    released.elements.insert(link);
                    // Counts only links deleted through a link variable; those removed together
                    // with a node are recorded in released but not counted.
                    ri->dlc++;
                }
            }
        }
    }
    // Runs after a failure too, because elements deleted before it are still referenced by records
    // and rows.
    forgetReleased(ri, released);
    ri->type = status;
}

void execute_ast_set(graphDb *db, ASTSet *set, resultInfo *ri) {
    if (!set || !set->assignments) {
        ri->type = NOT_SUPPORT;
        return;
    }
    if (!ri->matchResults || !ri->matchColumns) return;
    bool trackProperties = hasReturnRows(ri);
    Released released;
    // Assignments run one after another over all records, so a later one sees the effect of an
    // earlier one. An error stops the remaining assignments but does not undo the finished ones.
    for (listNode *an = listFirst(set->assignments); an && ri->type == OK; an = listNextNode(an)) {
        auto *item = static_cast<ASTNode *>(listNodeValue(an));
        if (item->type == AST_PROPERTY_ASSIGNMENT) {
            auto *pa = reinterpret_cast<ASTPropertyAssignment *>(item);
            matchColumnProxy *col = findVariableMapping(ri->matchColumns, variableName(pa->variable));
            // An unknown variable, or one bound to something other than a node or link, is ignored
            // without an error.
            if (!col || !pa->property || (col->type != VO_NODE && col->type != VO_LINK)) continue;
            sds key = nullptr;  // the dictionary's key, once a value exists
            for (listNode *rn = listFirst(ri->matchResults); rn; rn = listNextNode(rn)) {
                void *element = recordValue(static_cast<list *>(listNodeValue(rn)), col);
                if (!element) continue;
                pkv *kv;
                if (!key) {
                    // The first value is built with a private copy of the key. graphDbUniKeyName
                    // then supplies the shared key, which replaces it in kv and is reused for the
                    // remaining records.
                    sds copy = sdsdup(pa->property);
                    kv = evaluate_expression_to_pkv(pa->value, copy, db, static_cast<list *>(listNodeValue(rn)),
                                                    ri->matchColumns);
                    if (!kv) {
                        // Only literals give values, whatever the record.
                        sdsfree(copy);
                        // Leaves the record loop only; the next assignment of the clause still
                        // runs.
                        break;
                    }
                    key = graphDbUniKeyName(db, kv->key);
                    kv->key = key;
                } else {
                    // Evaluated again for each record, because every element's list needs a pkv of
                    // its own: the list's free hook releases it when it is replaced.
                    kv = evaluate_expression_to_pkv(pa->value, key, db, static_cast<list *>(listNodeValue(rn)),
                                                    ri->matchColumns);
                }
                list *kvls = ownedPropertyList(propertyListOf(col, element));
                if (trackProperties) {
                    // The old record has to be noted before pkvListSet replaces it, since an
                    // earlier RETURN may have put that very pointer into a row.
                    pkv *old = pkvListGet(kvls, key);
                    if (old) released.properties.insert(old);
                }
                pkvListSet(kvls, kv);
                // Called once the list holds the new value, and for nodes only; links have no such
                // notification here.
                if (col->type == VO_NODE) graphDbNodePropertyChanged(db, static_cast<cNode *>(element), key);
            }
        } else if (item->type == AST_LABEL_ASSIGNMENT) {
            auto *la = reinterpret_cast<ASTLabelAssignment *>(item);
            matchColumnProxy *col = findVariableMapping(ri->matchColumns, variableName(la->variable));
            if (!col || !la->labels) continue;
            // Labels exist on nodes only, so a variable of another type is reported as a syntax
            // error and ends the clause.
            if (col->type != VO_NODE) {
                ri->type = SYNTAX_ERR;
                break;
            }
            for (listNode *rn = listFirst(ri->matchResults); rn; rn = listNextNode(rn)) {
                auto *node = static_cast<cNode *>(recordValue(static_cast<list *>(listNodeValue(rn)), col));
                if (!node) continue;
                for (listNode *ln = listFirst(la->labels); ln; ln = listNextNode(ln)) {
                    auto name = static_cast<sds>(listNodeValue(ln));
                    // Keeps a label from being added twice to one node or its index entry, for
                    // example when several records hold the same node.
                    if (carriesLabel(node, name)) continue;
                    // A copy is passed because the name belongs to the syntax tree. The string
                    // that comes back is the one used for the node and for the index lookup.
                    sds label = graphDbUniLabel(db, sdsdup(name));
                    cNodeSetLabel(node, label);
                    if (lmList *lm = labelIndexEntry(db, label)) lmListAddNode(lm, node);
                }
            }
        }
        // A bare property item (SET key = value) names no element: ignored.
    }
    // Also reached after a syntax error, since earlier assignments may already have replaced
    // properties that return rows point to.
    forgetReleased(ri, released);
    // Counts match records, not elements or assignments: two assignments over three records give
    // 3, even if all three hold the same node.
    if (ri->type == OK) ri->mnc = static_cast<uint32_t>(listLength(ri->matchResults));
}

void execute_ast_remove(graphDb *db, ASTRemove *remove, resultInfo *ri) {
    if (!remove || !remove->items) {
        ri->type = NOT_SUPPORT;
        return;
    }
    if (!ri->matchResults || !ri->matchColumns) return;
    bool trackProperties = hasReturnRows(ri);
    Released released;
    // Works through the items as SET does, each over all records, and stops at the first error
    // without undoing what has been removed.
    for (listNode *in = listFirst(remove->items); in && ri->type == OK; in = listNextNode(in)) {
        auto *item = static_cast<ASTNode *>(listNodeValue(in));
        if (item->type == AST_PROPERTY_ACCESS) {
            auto *pa = reinterpret_cast<ASTPropertyAccess *>(item);
            matchColumnProxy *col = findVariableMapping(ri->matchColumns, variableName(pa->variable));
            if (!col || !pa->property || (col->type != VO_NODE && col->type != VO_LINK)) continue;
            for (listNode *rn = listFirst(ri->matchResults); rn; rn = listNextNode(rn)) {
                void *element = recordValue(static_cast<list *>(listNodeValue(rn)), col);
                if (!element) continue;
                list **kvls = propertyListOf(col, element);
                // An element without a property list has nothing to remove, so no empty list is
                // created for it.
                if (!*kvls) continue;
                pkv *old = pkvListGet(*kvls, pa->property);
                // Also handles an element that occurs in several records: after the first removal
                // the property is no longer found and the later records are skipped.
                if (!old) continue;
                // Noted before the removal, which releases the record; afterwards only its address
                // may be used, to clear it from return rows.
                if (trackProperties) released.properties.insert(old);
                // Going through ownedPropertyList makes sure that the free hook is set, so the
                // removed record is released and not merely unlinked.
                pkvListRemove(ownedPropertyList(kvls), pa->property);
                if (col->type == VO_NODE) graphDbNodePropertyChanged(db, static_cast<cNode *>(element), pa->property);
            }
        } else if (item->type == AST_LABEL_REMOVAL) {
            auto *lr = reinterpret_cast<ASTLabelRemoval *>(item);
            matchColumnProxy *col = findVariableMapping(ri->matchColumns, variableName(lr->variable));
            if (!col || !lr->labels) continue;
            if (col->type != VO_NODE) {
                ri->type = SYNTAX_ERR;
                break;
            }
            for (listNode *rn = listFirst(ri->matchResults); rn; rn = listNextNode(rn)) {
                auto *node = static_cast<cNode *>(recordValue(static_cast<list *>(listNodeValue(rn)), col));
                if (!node) continue;
                for (listNode *ln = listFirst(lr->labels); ln; ln = listNextNode(ln)) {
                    auto name = static_cast<const char *>(listNodeValue(ln));
                    // Skips nodes that lack the label, so node and index are touched only when
                    // there is something to take away.
                    if (!carriesLabel(node, name)) continue;
                    cNodeRemoveLabel(node, name);
                    // Keeps the label index in step with the node: an entry left behind would
                    // still list the node under a label it no longer has.
                    if (lmList *lm = labelIndexEntry(db, name)) lmListRemoveNode(lm, node);
                }
            }
        }
    }
    // Only property records can have been released here, so this clears return row cells and
    // leaves the match records unchanged.
    forgetReleased(ri, released);
    if (ri->type == OK) ri->mnc = static_cast<uint32_t>(listLength(ri->matchResults));
}
