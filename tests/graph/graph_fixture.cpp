// Test databases and patterns.
#include "graph_fixture.h"

#include "foundation/zmalloc.h"

namespace graphtest {

namespace {

// Tests int, then double; whatever is left is read as std::string, so a further variant
// alternative would throw std::bad_variant_access here. Text passes through c_str(), so it ends at
// the first NUL byte.
pkv *makeProp(const Prop &p) {
    sds key = sdsnew(p.key);
    if (std::holds_alternative<int>(p.value)) return pkvCreateInt(key, std::get<int>(p.value));
    if (std::holds_alternative<double>(p.value)) return pkvCreateFloat(key, std::get<double>(p.value));
    return pkvCreateStr(key, sdsnew(std::get<std::string>(p.value).c_str()));
}

}  // namespace

list *makeProps(std::initializer_list<Prop> props) {
    list *l = listCreate();
    // With this hook set, releasing the list also frees each pkv in it.
    listSetFreeMethod(l, pkvFreeHook);
    for (const auto &p : props) listAddNodeTail(l, makeProp(p));
    return l;
}

list *makeLabels(std::initializer_list<const char *> labels) {
    list *l = listCreate();
    for (const char *label : labels) listAddNodeTail(l, sdsnew(label));
    return l;
}

TestDb::TestDb() : db(graphDbCreate(sdsnew("test"))) {}

TestDb::~TestDb() { graphDbFree(db); }

// Builds the node in a scratch clist under CLIST_ANY_ID and joins that to the database. The
// release must stay shallow, because nodes and nodeSet_ go on holding the pointer.
cNode *TestDb::node(std::initializer_list<const char *> labels, std::initializer_list<Prop> props) {
    clist *c = clistCreate();
    cNode *n = cNodeCreate(makeLabels(labels), makeProps(props), CLIST_ANY_ID);
    clistAddNode(c, n);
    graphDbJoinClist(db, c);
    clistRelease(c);
    nodes.push_back(n);
    nodeSet_.insert(n);
    return n;
}

void TestDb::nodesN(int count) {
    for (int i = 0; i < count; i++) node();
}

cLink *TestDb::link(cNode *from, cNode *to, const char *type, std::initializer_list<Prop> props) {
    list *kvls = makeProps(props);
    kvlsKeyFilter(db, kvls);
    // The post-increment hands out the current maxlid: at 4, the link gets id 4 and maxlid becomes
    // 5.
    cLink *l = cLinkCreate(type ? graphDbUniType(db, sdsnew(type)) : nullptr, kvls, db->maxlid++);
    clistAddLink(db->cl, from, to, l);
    links.push_back(l);
    return l;
}

// The pointer is untyped, so membership in nodeSet_ decides the cast, and any other non-null
// pointer is read as a cLink. Nodes from loadNode() are not in that set and must not be passed
// here. A registered node with id 3 gives "n3".
std::string TestDb::name(const void *element) const {
    if (!element) return "null";
    if (nodeSet_.count(element)) return "n" + std::to_string(static_cast<const cNode *>(element)->id);
    return "l" + std::to_string(static_cast<const cLink *>(element)->id);
}

std::string TestDb::str(list *elements) const {
    std::string out;
    for (listNode *ln = listFirst(elements); ln; ln = listNextNode(ln)) {
        if (!out.empty()) out += " ";
        out += name(listNodeValue(ln));
    }
    return out;
}

std::string TestDb::strAll(list *lists) const {
    std::string out;
    for (listNode *ln = listFirst(lists); ln; ln = listNextNode(ln)) {
        // Compares positions instead of testing out.empty(), since an empty first list adds no
        // text: an empty list followed by one holding n0 gives " | n0".
        if (ln != listFirst(lists)) out += " | ";
        out += str(static_cast<list *>(listNodeValue(ln)));
    }
    return out;
}

Pattern::Pattern() : cl(clistCreate()) {}

Pattern::~Pattern() {
    // The choice depends on whether filter() has succeeded on this pattern.
    if (interned)
        clistRelease(cl);
    else
        clistDeepRelease(cl);
}

// withProps false passes a null property list, which differs from the empty list made from empty
// props.
cNode *Pattern::node(std::initializer_list<const char *> labels, std::initializer_list<Prop> props,
                     bool withProps) {
    cNode *n = cNodeCreate(makeLabels(labels), withProps ? makeProps(props) : nullptr, CLIST_ANY_ID);
    clistAddNode(cl, n);
    return n;
}

cLink *Pattern::link(cNode *from, cNode *to, const char *type, std::initializer_list<Prop> props,
                     bool withProps) {
    cLink *l = cLinkCreate(type ? sdsnew(type) : nullptr, withProps ? makeProps(props) : nullptr, CLIST_ANY_ID);
    clistAddLink(cl, from, to, l);
    return l;
}

int Pattern::elementCount() const { return static_cast<int>(listLength(cl->nlist) + listLength(cl->llist)); }

int Pattern::filter(graphDb *db) {
    int r = ptnLbTpKnFilter(db, cl);
    // A nonzero result leaves the flag as it was, so a pattern that never passed still gets the
    // deep release.
    if (r == 0) interned = true;
    return r;
}

lmList *labelIndex(graphDb *db, const std::string &label) {
    for (listNode *ln = listFirst(db->lmLists); ln; ln = listNextNode(ln)) {
        auto *lm = static_cast<lmList *>(listNodeValue(ln));
        if (label == lm->label) return lm;
    }
    return nullptr;
}

cNode *loadNode(graphDb *db, uint64_t id, list *labels) {
    cNode *n = cNodeCreate(labels, nullptr, id);
    clistAddNode(db->cl, n);
    // Ids 0, 1000, 2000 and so on start a segment. This must follow clistAddNode(), as it takes
    // the list's last entry.
    if (id % 1000 == 0) graphDbAddNlistSegment(db, listLast(db->cl->nlist));
    graphDbAddNodeToLmLists(db->lmLists, n);
    // Keeps maxnid above each loaded id, even out of order: from 5, id 7 raises it to 8, then id 3
    // changes nothing.
    if (id >= db->maxnid) db->maxnid = id + 1;
    return n;
}

cLink *templateLink(graphDb *db, const char *type) {
    sds t = type ? sdsnew(type) : nullptr;
    // Without a database the link keeps its own fresh type string.
    if (db && t) t = graphDbUniType(db, t);
    return cLinkCreate(t, nullptr, CLIST_ANY_ID);
}

}  // namespace graphtest
