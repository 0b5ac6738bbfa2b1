// Store changes of the updating clauses.
#include "exec/cypher_write.h"

#include <algorithm>
#include <cstring>

#include "exec/cypher_match.h"
#include "foundation/status.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "graph/propindex.h"
#include "value/property.h"

namespace korve::exec {

namespace {

// Carries out the changes that updating clauses make to the stored graph and keeps the counters in
// ctx in step. Creating and setting act at once: a value becomes a record under an interned key
// before it enters an element's property list, and changes to nodes also reach the label lists or
// property indexes. Deleting takes two steps: queueDelete only collects elements in ctx, and
// applyDeletes later checks the queue, then removes links before nodes. Both rely on ctx.deleted,
// which holds what has been queued or marked so far.
[[noreturn]] void typeError(std::string message) {
    throw KorveError{ErrorKind::Type, std::move(message), WRON_EXP, -1, "InvalidArgumentType"};
}

// The property list of a stored element, created with its free hook.
list *propertyList(list **kvls) {
    if (!*kvls) *kvls = listCreate();
    listSetFreeMethod(*kvls, pkvFreeHook);
    return *kvls;
}

// A stored record of v under the database's key; nullptr for null.
PropertyPtr record(Context &ctx, const std::string &key, const Value &v) {
    if (v.isNull()) return nullptr;
    sds interned = graphDbUniKeyName(ctx.db, sdsnewlen(key.data(), key.size()));
    Expected<PropertyPtr> kv = toProperty(interned, v);
    // A value that no property can hold leaves as an exception, so callers build the record before
    // they change a stored element's list.
    if (!kv.ok()) throw kv.error();
    return std::move(kv.value());
}

// The element's property list, or nullptr for null; throws for other kinds.
list **propertiesOf(const Value &entity, cNode **node) {
    *node = nullptr;
    if (entity.kind() == Kind::Node) {
        *node = const_cast<cNode *>(entity.asNode());
        return &(*node)->kvls;
    }
    // node stays null for a relationship, which tells callers there is no node to report to the
    // property indexes.
    if (entity.kind() == Kind::Relationship) return &const_cast<cLink *>(entity.asRelationship())->kvls;
    if (entity.isNull()) return nullptr;
    typeError("properties can only be set on nodes and relationships");
}

// A new property list; released again when a value cannot be stored.
list *newProperties(Context &ctx, const Value &props) {
    list *kvls = listCreate();
    listSetFreeMethod(kvls, pkvFreeHook);
    if (props.kind() != Kind::Map) return kvls;
    try {
        for (const MapEntry &e : props.asMap()) {
            PropertyPtr kv = record(ctx, e.key, e.value);
            // Null entries are neither stored nor counted: {a: 1, b: null} gives one record and
            // adds one to propertiesSet.
            if (!kv) continue;
            pkvListSet(kvls, kv.release());
            ctx.counters.propertiesSet++;
        }
    } catch (...) {
        // The list belongs to no element yet, so it has to be released here together with the
        // records already in it.
        listRelease(kvls);
        throw;
    }
    return kvls;
}

lmList *labelEntry(graphDb *db, const char *label) {
    for (listNode *ln = listFirst(db->lmLists); ln; ln = listNextNode(ln)) {
        auto *lm = static_cast<lmList *>(listNodeValue(ln));
        // Interned labels match by pointer; the text comparison serves callers such as
        // removeLabels, which pass their own copy of the name.
        if (lm->label == label || std::strcmp(lm->label, label) == 0) return lm;
    }
    return nullptr;
}

void removeKey(Context &ctx, list *kvls, cNode *node, const char *key) {
    for (listNode *ln = listFirst(kvls); ln; ln = listNextNode(ln)) {
        auto *kv = static_cast<pkv *>(listNodeValue(ln));
        if (std::strcmp(kv->key, key) != 0) continue;
        // Deleting the list node can free the record through the list's hook, so the key pointer
        // is taken first for the index call.
        sds interned = kv->key;
        listDelNode(kvls, ln);
        if (node) graphDbNodePropertyChanged(ctx.db, node, interned);
        ctx.counters.propertiesSet++;
        return;
    }
}

}  // namespace

const cNode *createNode(Context &ctx, const std::vector<std::string> &labels, const Value &props) {
    // Built first because it can throw: at this point no id has been used and the graph is
    // unchanged.
    list *kvls = newProperties(ctx, props);
    list *names = listCreate();
    for (const std::string &l : labels) {
        sds label = graphDbUniLabel(ctx.db, sdsnewlen(l.data(), l.size()));
        // Repeated names collapse: labels A, B, A give two entries and add two to labelsAdded.
        if (!listSearchKey(names, label)) {
            listAddNodeTail(names, label);
            ctx.counters.labelsAdded++;
        }
    }
    cNode *n = cNodeCreate(names, kvls, ctx.db->maxnid++);
    clistAddNode(ctx.db->cl, n);
    // Ids 0, 1000, 2000 and so on add a segment at the list's last entry, so this has to follow
    // clistAddNode.
    if (n->id % 1000 == 0) graphDbAddNlistSegment(ctx.db, listLast(ctx.db->cl->nlist));
    graphDbAddNodeToLmLists(ctx.db->lmLists, n);
    ctx.counters.nodesCreated++;
    ctx.wrote = true;
    return n;
}

const cLink *createLink(Context &ctx, const cNode *from, const cNode *to, const std::string &type,
                        const Value &props) {
    list *kvls = newProperties(ctx, props);
    sds t = graphDbUniType(ctx.db, sdsnewlen(type.data(), type.size()));
    cLink *l = cLinkCreate(t, kvls, ctx.db->maxlid++);
    clistAddLink(ctx.db->cl, const_cast<cNode *>(from), const_cast<cNode *>(to), l);
    ctx.counters.relationshipsCreated++;
    ctx.wrote = true;
    return l;
}

void setProperty(Context &ctx, const Value &entity, const std::string &key, const Value &v) {
    cNode *node;
    list **kvls = propertiesOf(entity, &node);
    if (!kvls) return;
    ctx.wrote = true;
    if (v.isNull()) {
        if (*kvls) removeKey(ctx, *kvls, node, key.c_str());
        return;
    }
    PropertyPtr kv = record(ctx, key, v);
    // Read while kv still owns the record; release() empties kv, and the index call needs the key
    // afterwards.
    sds interned = kv->key;
    pkvListSet(propertyList(kvls), kv.release());
    if (node) graphDbNodePropertyChanged(ctx.db, node, interned);
    ctx.counters.propertiesSet++;
}

void setProperties(Context &ctx, const Value &entity, const Value &map, bool replace) {
    cNode *node;
    list **kvls = propertiesOf(entity, &node);
    if (!kvls) return;
    Value entries = map;
    if (map.kind() == Kind::Node || map.kind() == Kind::Relationship) {
        list *source = map.kind() == Kind::Node ? map.asNode()->kvls : map.asRelationship()->kvls;
        // The source's properties are gathered into a map before anything changes, so no list is
        // edited while it is walked, even when both sides are the same element.
        Map m;
        for (listNode *ln = source ? listFirst(source) : nullptr; ln; ln = listNextNode(ln)) {
            auto *kv = static_cast<const pkv *>(listNodeValue(ln));
            m.push_back({kv->key, fromProperty(kv)});
        }
        entries = Value::map(std::move(m));
    } else if (map.isNull() && replace) {
        // Null with replace clears the element as an empty map would; null with += falls through
        // to the error below.
        entries = Value::map({});
    } else if (map.kind() != Kind::Map) {
        typeError("SET needs a map, a node or a relationship");
    }
    ctx.wrote = true;
    if (replace && *kvls) {
        std::vector<std::string> keys;
        for (listNode *ln = listFirst(*kvls); ln; ln = listNextNode(ln))
            keys.emplace_back(static_cast<const pkv *>(listNodeValue(ln))->key);
        // Replacing {a: 1, b: 2} with {b: 3, c: 4} removes a here, then the last loop sets b and
        // c, so propertiesSet grows by three.
        for (const std::string &k : keys)
            if (!entries.get(k) || entries.get(k)->isNull()) removeKey(ctx, *kvls, node, k.c_str());
    }
    for (const MapEntry &e : entries.asMap()) setProperty(ctx, entity, e.key, e.value);
}

void addLabels(Context &ctx, const Value &entity, const std::vector<std::string> &labels) {
    if (entity.isNull()) return;
    if (entity.kind() != Kind::Node) typeError("labels can only be set on nodes");
    auto *n = const_cast<cNode *>(entity.asNode());
    ctx.wrote = true;
    for (const std::string &l : labels) {
        // Tested against the node's current labels on each round, so a name listed twice is added
        // and counted once.
        if (hasLabels(n, {l})) continue;
        sds label = graphDbUniLabel(ctx.db, sdsnewlen(l.data(), l.size()));
        if (!n->labels) n->labels = listCreate();
        cNodeSetLabel(n, label);
        if (lmList *lm = labelEntry(ctx.db, label)) lmListAddNode(lm, n);
        ctx.counters.labelsAdded++;
    }
}

void removeLabels(Context &ctx, const Value &entity, const std::vector<std::string> &labels) {
    if (entity.isNull()) return;
    if (entity.kind() != Kind::Node) typeError("labels can only be removed from nodes");
    auto *n = const_cast<cNode *>(entity.asNode());
    ctx.wrote = true;
    for (const std::string &l : labels) {
        if (!hasLabels(n, {l})) continue;
        cNodeRemoveLabel(n, l.c_str());
        if (lmList *lm = labelEntry(ctx.db, l.c_str())) lmListRemoveNode(lm, n);
        ctx.counters.labelsRemoved++;
    }
}

void markDetached(Context &ctx, const cNode *n) {
    // Outgoing links chain through hlink, incoming ones through tlink. They go into ctx.deleted
    // but not deleteLinks, because clistDeleteNode takes them with the node; a later DELETE of
    // such a link is then not queued again.
    for (cLink *l = n->folink; l; l = l->hlink) ctx.deleted.insert(l);
    for (cLink *l = n->filink; l; l = l->tlink) ctx.deleted.insert(l);
}

void queueDelete(Context &ctx, const Value &v, bool detach) {
    ctx.wrote = true;
    switch (v.kind()) {
        case Kind::Null: return;
        case Kind::Node: {
            auto *n = const_cast<cNode *>(v.asNode());
            if (detach) {
                // Done even if the node is already queued, so a later DETACH DELETE upgrades an
                // earlier plain DELETE.
                ctx.detachNodes.insert(n);
                markDetached(ctx, n);
            }
            if (ctx.deleted.insert(n).second) ctx.deleteNodes.push_back(n);
            return;
        }
        case Kind::Relationship: {
            auto *l = const_cast<cLink *>(v.asRelationship());
            if (ctx.deleted.insert(l).second) ctx.deleteLinks.push_back(l);
            return;
        }
        case Kind::Path:
            for (const cLink *l : v.asPath().links) queueDelete(ctx, Value::relationship(l), detach);
            for (const cNode *n : v.asPath().nodes) queueDelete(ctx, Value::node(n), detach);
            return;
        default: typeError("DELETE takes nodes, relationships and paths");
    }
}

void applyDeletes(Context &ctx) {
    // Every link a node keeps must go too, unless the node goes with DETACH.
    for (cNode *n : ctx.deleteNodes) {
        if (ctx.detachNodes.count(n)) continue;
        for (int chain = 0; chain < 2; chain++)
            for (cLink *l = chain == 0 ? n->folink : n->filink; l; l = chain == 0 ? l->hlink : l->tlink) {
                // A link also goes when a node at either end is detached; asking detachNodes as
                // well covers links added after markDetached ran.
                bool goes = ctx.deleted.count(l) || ctx.detachNodes.count(l->hnode) || ctx.detachNodes.count(l->tnode);
                if (!goes)
                    throw KorveError{ErrorKind::Constraint,
                                     "a node that still has relationships can only be deleted with DETACH DELETE",
                                     CLIST_HAS_LINK_ERR, -1, "DeleteConnectedNode"};
            }
    }
    // Links go first, so the degrees read for each node below no longer include relationships
    // counted here.
    for (cLink *l : ctx.deleteLinks) {
        clistDeleteLink(ctx.db->cl, l);
        ctx.counters.relationshipsDeleted++;
    }
    for (cNode *n : ctx.deleteNodes) {
        // Links the DETACH removes count as deleted relationships as well.
        ctx.counters.relationshipsDeleted += n->indeg + n->outdeg;
        // A node with one self-loop and one other outgoing link has outdeg 2 and indeg 1; the sum
        // of 3 less 1 gives 2 relationships.
        for (const cLink *l = n->folink; l; l = l->hlink)
            if (l->tnode == n) ctx.counters.relationshipsDeleted--;  // a self-loop is in both chains
        ctx.deleted.insert(n);
        clistDeleteNode(ctx.db, n, 1);
        ctx.counters.nodesDeleted++;
    }
}

}  // namespace korve::exec
