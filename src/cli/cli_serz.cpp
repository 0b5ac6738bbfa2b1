// Decoder of result payloads into the client's records, and their rendering.
#include "cli/cli_serz.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "foundation/zmalloc.h"

namespace korvecli {

// --- records --------------------------------------------------------------

static void freeSdsHook(void *p) { sdsfree(static_cast<sds>(p)); }
// The list library passes each value to its free method as void *, so every owned type gets a
// small wrapper that restores the type.
static void freePkvHook(void *p) { pkvFree(static_cast<pkv *>(p)); }
static void freeNodeHook(void *p) { cNodeFree(static_cast<cNode *>(p)); }
static void freeLinkHook(void *p) { cLinkFree(static_cast<cLink *>(p)); }
// Releasing the list of rows releases each row, and the row's own free method then releases its
// values, so one call on the outer list takes down the whole nesting.
static void freeRowHook(void *p) { listRelease(static_cast<list *>(p)); }

// The free method is what makes a list an owner: listRelease runs it on every value. Lists that
// only borrow their values come from a bare listCreate, and giving one of those a hook would
// release the same strings or elements twice.
static list *listWithFree(void (*freeHook)(void *)) {
    list *l = listCreate();
    listSetFreeMethod(l, freeHook);
    return l;
}

// type must match what val points to, because pkvFree picks the release from type alone. The key
// has to outlive the record.
pkv *pkvCreate(sds key, void *val, uint32_t aryLen, int type) {
    auto *kv = static_cast<pkv *>(zmalloc(sizeof(pkv)));
    *kv = pkv{key, val, aryLen, type};
    return kv;
}

void pkvFree(pkv *kv) {
    if (kv == nullptr) return;
    // A string value may be NULL here, as an absent string is still recorded as VO_STRING; sdsfree
    // ignores NULL.
    switch (kv->type) {
    case VO_STRING:
        sdsfree(static_cast<sds>(kv->val));
        break;
    case VO_STRING_ARRY:
        if (auto *arr = static_cast<sds *>(kv->val)) {
            for (uint32_t i = 0; i < kv->aryLen; i++) sdsfree(arr[i]);
            zfree(arr);
        }
        break;
    case VO_INT:
    case VO_FLOAT:
    case VO_BOOL:
    case VO_INT_ARRY:
    case VO_FLOAT_ARRY:
        zfree(kv->val);
        break;
    case VO_PATH:
        listRelease(static_cast<list *>(kv->val));  // the elements are borrowed
        break;
    default:  // nodes and links are borrowed; no value owns nothing
        break;
    }
    zfree(kv);
}

// Both lists now belong to the node. The labels list must have no free method, since its strings
// are still owned by the dictionary and may be shared by many nodes.
cNode *cNodeCreate(uint64_t id, list *labels, list *kvls) {
    auto *node = static_cast<cNode *>(zmalloc(sizeof(cNode)));
    *node = cNode{id, labels, kvls};
    return node;
}

void cNodeFree(cNode *node) {
    if (node == nullptr) return;
    listRelease(node->labels);
    listRelease(node->kvls);
    zfree(node);
}

// The link takes over kvls, but type stays with the dictionary, so the dictionary must not be
// released before the link.
cLink *cLinkCreate(uint64_t id, sds type, list *kvls, uint64_t hnode, uint64_t tnode) {
    auto *link = static_cast<cLink *>(zmalloc(sizeof(cLink)));
    *link = cLink{id, type, kvls, hnode, tnode};
    return link;
}

void cLinkFree(cLink *link) {
    if (link == nullptr) return;
    listRelease(link->kvls);
    zfree(link);
}

graphDb *graphDbCreate() {
    auto *g = static_cast<graphDb *>(zmalloc(sizeof(graphDb)));
    g->nodes = listWithFree(freeNodeHook);
    g->links = listWithFree(freeLinkHook);
    g->labels = listWithFree(freeSdsHook);
    g->types = listWithFree(freeSdsHook);
    g->keyNames = listWithFree(freeSdsHook);
    return g;
}

void graphDbFree(graphDb *g) {
    if (g == nullptr) return;
    // Elements borrow the dictionaries' strings: release them first.
    listRelease(g->nodes);
    listRelease(g->links);
    listRelease(g->labels);
    listRelease(g->types);
    listRelease(g->keyNames);
    zfree(g);
}

returnData *returnDataCreate() {
    auto *rd = static_cast<returnData *>(zmalloc(sizeof(returnData)));
    rd->g = graphDbCreate();
    rd->l = listWithFree(freeRowHook);
    return rd;
}

void returnDataFree(returnData *rd) {
    if (rd == nullptr) return;
    // Rows go first because node, link and path values point into the element lists of g.
    // Releasing a row drops only those pointers, not the elements.
    listRelease(rd->l);  // rows borrow the elements
    graphDbFree(rd->g);
    zfree(rd);
}

// --- primitives -----------------------------------------------------------

static size_t remaining(const readCursor *c) { return static_cast<size_t>(c->end - c->pos); }

int deserializeType(readCursor *c) {
    // A byte gives 0 to 255, so -1 cannot be mistaken for a tag, and callers comparing with an
    // expected tag refuse a truncated payload without a separate check.
    if (c->pos >= c->end) return -1;
    return *c->pos++;
}

int deserializeUint(readCursor *c, uint32_t *v) {
    // The length is tested before anything is touched, so a failed read leaves both the cursor and
    // *v as they were. The bytes 00 00 01 02 give 1 * 256 + 2 = 258.
    if (remaining(c) < 4) return -1;
    const unsigned char *p = c->pos;
    *v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    c->pos += 4;
    return 0;
}

// A count, id or position: all bits set is an error there.
static int readField(readCursor *c, uint32_t *v) {
    return deserializeUint(c, v) == 0 && *v != SERZ_NONE ? 0 : -1;
}

int deserializeSds(readCursor *c, sds *s) {
    uint32_t len;
    if (deserializeUint(c, &len) != 0) return -1;
    // This test has to come before the length check: as an ordinary length, 0xFFFFFFFF would
    // normally exceed the bytes left and turn an absent string into an error. A length of 0 is
    // different again and gives an empty, non-NULL string.
    if (len == SERZ_NONE) {
        *s = nullptr;
        return 0;
    }
    // Comparing with the bytes left, rather than computing pos + len, avoids forming a pointer
    // beyond the payload. The bytes are copied into the sds, so the decoded records do not depend
    // on the payload buffer afterwards.
    if (remaining(c) < len) return -1;
    *s = sdsnewlen(c->pos, len);
    c->pos += len;
    return 0;
}

// A string that must be there: NULL when it is missing or malformed.
static sds readString(readCursor *c) {
    sds s = nullptr;
    return deserializeSds(c, &s) == 0 ? s : nullptr;
}

// The dictionary entry at pos, or NULL when pos lies outside the dictionary.
static sds dictionaryEntry(list *dict, uint32_t pos) {
    // Positions count from 0, so a dictionary of 3 entries accepts 0, 1 and 2. listIndex walks the
    // list, which makes each lookup linear in the position.
    if (pos >= listLength(dict)) return nullptr;
    return static_cast<sds>(listNodeValue(listIndex(dict, pos)));
}

// Builds a dictionary whose list owns its strings. The order of arrival matters, as later parts of
// the payload refer to entries by position.
list *deserializeStringList(readCursor *c) {
    list *l = listWithFree(freeSdsHook);
    uint32_t count;
    if (readField(c, &count) == 0) {
        uint32_t i = 0;
        for (; i < count; i++) {
            sds s = readString(c);
            if (s == nullptr) break;
            listAddNodeTail(l, s);
        }
        // Reaching count means that no break occurred; this also holds for a count of 0, which
        // gives an empty list rather than an error. After a break, the release below frees the
        // strings gathered so far.
        if (i == count) return l;
    }
    fputs("loading string list error", c->out);
    listRelease(l);
    return nullptr;
}

list *deserializeLabels(readCursor *c, list *labels) {
    list *l = listCreate();  // borrows the dictionary's strings
    uint32_t count;
    if (readField(c, &count) == 0) {
        uint32_t i = 0;
        for (; i < count; i++) {
            uint32_t pos;
            // An unreadable position and one outside the dictionary both end up as NULL here, so a
            // single test refuses either.
            sds label = readField(c, &pos) == 0 ? dictionaryEntry(labels, pos) : nullptr;
            if (label == nullptr) break;
            listAddNodeTail(l, label);
        }
        if (i == count) return l;
    }
    fputs("loading label error", c->out);
    listRelease(l);
    return nullptr;
}

// Elements of an array value: each arrives as a string, numbers as decimal
// text.  -1 on malformed input, nothing allocated.
static int readArrayValue(readCursor *c, int type, void **val, uint32_t *aryLen) {
    // Each element is first read as a temporary string. String arrays keep it, while numeric
    // arrays convert it and release it, so the finished block holds sds pointers, int64_t or
    // double values according to type.
    uint32_t count;
    // Every element takes at least its 4-byte length: a larger count cannot
    // be honest, and must not size an allocation.
    if (readField(c, &count) != 0 || count > remaining(c) / 4) return -1;
    size_t elemSize = type == VO_STRING_ARRY ? sizeof(sds)
                      : type == VO_INT_ARRY  ? sizeof(int64_t)
                                             : sizeof(double);
    void *arr = zcalloc(elemSize * count);
    for (uint32_t i = 0; i < count; i++) {
        sds s = readString(c);
        if (s == nullptr) {
            // Only string arrays own something per element: those before i are already stored and
            // must be released before the block. Numeric arrays have released each string right
            // after converting it.
            if (type == VO_STRING_ARRY)
                for (uint32_t j = 0; j < i; j++) sdsfree(static_cast<sds *>(arr)[j]);
            zfree(arr);
            return -1;
        }
        if (type == VO_STRING_ARRY) {
            static_cast<sds *>(arr)[i] = s;
            continue;
        }
        if (type == VO_INT_ARRY) static_cast<int64_t *>(arr)[i] = strtoll(s, nullptr, 10);
        else static_cast<double *>(arr)[i] = atof(s);
        sdsfree(s);
    }
    *val = arr;
    *aryLen = count;
    return 0;
}

// The content of a property value of type 1 to 7.  -1 on malformed input,
// with "loading pkvType ERROR " for any other type.
static int readPropertyValue(readCursor *c, int type, void **val, uint32_t *aryLen) {
    *val = nullptr;
    *aryLen = 0;
    // Numbers and booleans arrive as text, like strings, and are converted into a heap block of
    // their own, which pkvFree later releases with zfree. The out parameters were cleared above,
    // so scalars keep an array length of 0.
    switch (type) {
    case VO_STRING: {  // a string may be absent
        sds s;
        // Unlike the other cases this calls deserializeSds directly, because readString would
        // report an absent string as malformed. A NULL value with success is a valid result here.
        if (deserializeSds(c, &s) != 0) return -1;
        *val = s;
        return 0;
    }
    case VO_INT: {
        sds s = readString(c);
        if (s == nullptr) return -1;
        auto *v = static_cast<int64_t *>(zmalloc(sizeof(int64_t)));
        *v = strtoll(s, nullptr, 10);
        sdsfree(s);
        *val = v;
        return 0;
    }
    case VO_BOOL: {
        sds s = readString(c);
        if (s == nullptr) return -1;
        auto *v = static_cast<int *>(zmalloc(sizeof(int)));
        *v = atoi(s);
        sdsfree(s);
        *val = v;
        return 0;
    }
    case VO_FLOAT: {
        sds s = readString(c);
        if (s == nullptr) return -1;
        auto *v = static_cast<double *>(zmalloc(sizeof(double)));
        *v = atof(s);
        sdsfree(s);
        *val = v;
        return 0;
    }
    case VO_STRING_ARRY:
    case VO_INT_ARRY:
    case VO_FLOAT_ARRY:
        return readArrayValue(c, type, val, aryLen);
    default:
        fputs("loading pkvType ERROR ", c->out);
        return -1;
    }
}

// Each property is a key position, a four-byte type and the content. The record borrows its key
// from keyNames but owns its value, so the list may be released at any point while the dictionary
// stays alive.
list *deserializeKVList(readCursor *c, list *keyNames) {
    list *l = listWithFree(freePkvHook);
    uint32_t count;
    if (readField(c, &count) == 0) {
        uint32_t i = 0;
        for (; i < count; i++) {
            uint32_t pos, type;
            sds key = readField(c, &pos) == 0 ? dictionaryEntry(keyNames, pos) : nullptr;
            if (key == nullptr || deserializeUint(c, &type) != 0) break;
            void *val;
            uint32_t aryLen;
            // The type is four bytes here; values past INT_MAX turn negative
            // and are refused like any other type outside 1..7.
            if (readPropertyValue(c, static_cast<int>(type), &val, &aryLen) != 0) break;
            // From here the list owns the value. When readPropertyValue fails it leaves nothing
            // behind, so breaking before this line needs no release of val.
            listAddNodeTail(l, pkvCreate(key, val, aryLen, static_cast<int>(type)));
        }
        if (i == count) return l;
    }
    fputs("loading kvlist ERROR ", c->out);
    listRelease(l);
    return nullptr;
}

cNode *deserializeCNode(readCursor *c, list *labels, list *keyNames) {
    uint32_t id;
    if (readField(c, &id) != 0) return nullptr;
    list *nodeLabels = deserializeLabels(c, labels);
    if (nodeLabels == nullptr) return nullptr;
    list *kvls = deserializeKVList(c, keyNames);
    // Until cNodeCreate takes both lists, the labels list is owned only by this function and must
    // be released here. Its strings stay with the dictionary.
    if (kvls == nullptr) {
        listRelease(nodeLabels);
        return nullptr;
    }
    return cNodeCreate(id, nodeLabels, kvls);
}

cLink *deserializeCLink(readCursor *c, list *types, list *keyNames) {
    uint32_t id, hnode, tnode;
    if (readField(c, &id) != 0 || readField(c, &hnode) != 0 || readField(c, &tnode) != 0)
        return nullptr;
    sds type = nullptr;
    // The tag decides whether a type position follows. SERZ_NIL leaves type NULL and goes straight
    // on to the properties; any other tag, or -1 at the end of the data, refuses the link. The
    // early returns have nothing to release, as type is only borrowed.
    int tag = deserializeType(c);
    if (tag == SERZ_LINK_TYPE) {
        uint32_t pos;
        if (readField(c, &pos) != 0 || (type = dictionaryEntry(types, pos)) == nullptr)
            return nullptr;
    } else if (tag != SERZ_NIL) {
        return nullptr;
    }
    list *kvls = deserializeKVList(c, keyNames);
    if (kvls == nullptr) return nullptr;
    return cLinkCreate(id, type, kvls, hnode, tnode);
}

// --- whole payload --------------------------------------------------------

namespace {

// The elements of one block sorted by id.  A lookup gives the first element
// with that id in block order, as a search of the list from its head would,
// without a walk of the block for every row value.
class IdIndex {
public:
    // Element must be the real type of the list's values, since its id is read through a cast. The
    // index keeps plain pointers, so the list's elements have to outlive it, and elements added
    // later are not found until it is built again.
    template <typename Element>
    void build(list *elements) {
        byId_.clear();
        byId_.reserve(listLength(elements));
        for (listNode *n = listFirst(elements); n != nullptr; n = listNextNode(n))
            byId_.emplace_back(static_cast<Element *>(listNodeValue(n))->id, listNodeValue(n));
        // The sort must be stable to keep elements with equal ids in block order. For ids 7, 3, 7
        // the result is 3, first 7, second 7, and lower_bound in find then lands on the first 7.
        std::stable_sort(byId_.begin(), byId_.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
    }
    // Returns NULL for an unknown id. The pointer is untyped, so the caller has to know whether
    // this index holds nodes or links.
    void *find(uint64_t id) const {
        auto it = std::lower_bound(byId_.begin(), byId_.end(), id,
                                   [](const auto &entry, uint64_t key) { return entry.first < key; });
        return it != byId_.end() && it->first == id ? it->second : nullptr;
    }

private:
    std::vector<std::pair<uint64_t, void *>> byId_;
};

}  // namespace

// One row value: a one-byte type, then its content.  NULL on malformed input.
static pkv *readRowValue(readCursor *c, const IdIndex &nodes, const IdIndex &links) {
    // The type is one byte here but four bytes in a property. Rows carry only the ids of nodes and
    // links, which the indexes turn into borrowed pointers to elements decoded earlier.
    int type = deserializeType(c);
    uint32_t id;
    switch (type) {
    // The end of the data is caught here; in the default case -1 would reach readPropertyValue and
    // be reported as an unknown type.
    case -1:
        return nullptr;
    case SERZ_NIL:
        return pkvCreate(nullptr, nullptr, 0, SERZ_NIL);
    case VO_NODE:
        if (readField(c, &id) != 0) return nullptr;
        // An id that is not in the block is not an error: the value keeps type VO_NODE with a NULL
        // val and renders as "(nil)".
        return pkvCreate(nullptr, nodes.find(id), 0, VO_NODE);
    case VO_LINK:
        if (readField(c, &id) != 0) return nullptr;
        return pkvCreate(nullptr, links.find(id), 0, VO_LINK);
    case VO_PATH: {
        uint32_t count;
        // Every id takes 4 bytes, so with 20 bytes left a count above 5 is refused before the list
        // is built.
        if (readField(c, &count) != 0 || count > remaining(c) / 4) return nullptr;
        // An element that is not in its block stays as NULL, so that nodes
        // and links keep alternating.
        list *path = listCreate();
        for (uint32_t i = 0; i < count; i++) {
            if (readField(c, &id) != 0) {
                listRelease(path);
                return nullptr;
            }
            // A path starts with a node, so even places hold nodes and odd places links: ids 1, 9,
            // 2 are looked up as node 1, link 9, node 2. pathToString relies on the same parity to
            // choose its casts.
            listAddNodeTail(path, i % 2 == 0 ? nodes.find(id) : links.find(id));
        }
        return pkvCreate(nullptr, path, 0, VO_PATH);
    }
    default: {
        void *val;
        uint32_t aryLen;
        if (readPropertyValue(c, type, &val, &aryLen) != 0) return nullptr;
        return pkvCreate(nullptr, val, aryLen, type);
    }
    }
}

// Replaces an empty dictionary of g with a decoded one.
static bool readDictionary(readCursor *c, list **dict) {
    // The new list is decoded before the old one is released, so on failure *dict still points to
    // a valid list that returnDataFree can release. This must run before any element borrows from
    // the dictionary.
    list *l = deserializeStringList(c);
    if (l == nullptr) return false;
    listRelease(*dict);
    *dict = l;
    return true;
}

// Fills rd from the payload.  -1 on the first malformed part; what was
// decoded so far stays in rd for the caller to release.
static int decodePayload(readCursor *c, returnData *rd) {
    graphDb *g = rd->g;
    if (deserializeType(c) != SERZ_START) return -1;
    // The order is fixed by the payload and by the references in it: nodes need labels and key
    // names, links need types and key names, and rows need both element blocks.
    if (!readDictionary(c, &g->labels) || !readDictionary(c, &g->types) ||
        !readDictionary(c, &g->keyNames))
        return -1;

    uint32_t count;
    if (deserializeType(c) != SERZ_NODES || readField(c, &count) != 0) return -1;
    // count does not size any allocation. Each node consumes bytes, so a count larger than the
    // data supports fails at the first short read.
    for (uint32_t i = 0; i < count; i++) {
        cNode *node = deserializeCNode(c, g->labels, g->keyNames);
        if (node == nullptr) return -1;
        listAddNodeTail(g->nodes, node);
    }
    if (deserializeType(c) != SERZ_LINKS || readField(c, &count) != 0) return -1;
    for (uint32_t i = 0; i < count; i++) {
        cLink *link = deserializeCLink(c, g->types, g->keyNames);
        if (link == nullptr) return -1;
        listAddNodeTail(g->links, link);
    }
    // The indexes are built once both blocks are complete and before the first row is read. They
    // live only during decoding, as the row values keep the element pointers themselves.
    IdIndex nodes, links;
    nodes.build<cNode>(g->nodes);
    links.build<cLink>(g->links);

    if (deserializeType(c) != SERZ_ROWS || readField(c, &count) != 0) return -1;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t values;
        if (deserializeType(c) != SERZ_ROW || readField(c, &values) != 0) return -1;
        list *row = listWithFree(freePkvHook);
        // The row joins the result before it is filled, so when a value fails the partly filled
        // row is released with rd.
        listAddNodeTail(rd->l, row);
        for (uint32_t j = 0; j < values; j++) {
            pkv *value = readRowValue(c, nodes, links);
            if (value == nullptr) return -1;
            listAddNodeTail(row, value);
        }
    }
    return deserializeType(c) == SERZ_END ? 0 : -1;
}

returnData *deserializeReturnData(const char *body, size_t len, FILE *out) {
    auto *start = reinterpret_cast<const unsigned char *>(body);
    readCursor c{start, start + len, out};
    // The result starts with valid empty lists, which lets returnDataFree clean up whatever point
    // decoding has reached.
    returnData *rd = returnDataCreate();
    if (decodePayload(&c, rd) == 0) return rd;
    returnDataFree(rd);
    fputs("deserialize Return Data error.", out);
    return nullptr;
}

// --- rendering ------------------------------------------------------------

// Appends t and releases it.
static sds catAndFree(sds s, sds t) {
    // Appending may move the string, so callers must go on with the returned pointer and drop the
    // one they passed in. t is read before it is released and must not be used afterwards.
    s = sdscatlen(s, t, sdslen(t));
    sdsfree(t);
    return s;
}

// t must be an sds despite its plain type, because sdslen reads the length stored in front of the
// text. Using that length keeps zero bytes inside strings.
static sds catSds(sds s, const char *t) { return sdscatlen(s, t, sdslen(t)); }

// Ids travel as 32 bits and print as signed numbers.
static int shownId(uint64_t id) { return static_cast<int>(static_cast<uint32_t>(id)); }

sds pkvToString(const pkv *kv) {
    sds s = sdsempty();
    if (kv->key != nullptr) {
        s = catSds(s, kv->key);
        s = sdscat(s, ":");
    }
    if (kv->val == nullptr) {
        // A missing property or element shows as "(nil)", after its key if it has one. SERZ_NIL is
        // 18, outside this range, and adds nothing here; recordToString writes the "(nil)" for
        // such row values itself.
        if (kv->type >= VO_STRING && kv->type <= VO_PATH) s = sdscat(s, "(nil)");
        return s;
    }
    switch (kv->type) {
    case VO_STRING:
        s = sdscat(s, "\"");
        s = catSds(s, static_cast<sds>(kv->val));
        s = sdscat(s, "\"");
        break;
    case VO_INT:
        s = sdscatprintf(s, "%lld", static_cast<long long>(*static_cast<int64_t *>(kv->val)));
        break;
    case VO_FLOAT:
        // The format prints six decimals, so 1.5 shows as 1.500000; array elements follow the same
        // rule.
        s = sdscatprintf(s, "%lf", *static_cast<double *>(kv->val));
        break;
    case VO_BOOL:
        // Exactly 1 is TRUE; any other stored number shows as FALSE.
        s = sdscat(s, *static_cast<int *>(kv->val) == 1 ? "TRUE" : "FALSE");
        break;
    case VO_STRING_ARRY:
    case VO_INT_ARRY:
    case VO_FLOAT_ARRY:
        s = sdscat(s, "[");
        for (uint32_t i = 0; i < kv->aryLen; i++) {
            if (i > 0) s = sdscat(s, ",");
            if (kv->type == VO_STRING_ARRY) {
                s = sdscat(s, "\"");
                s = catSds(s, static_cast<sds *>(kv->val)[i]);
                s = sdscat(s, "\"");
            } else if (kv->type == VO_INT_ARRY) {
                s = sdscatprintf(s, "%lld", static_cast<long long>(static_cast<int64_t *>(kv->val)[i]));
            } else {
                s = sdscatprintf(s, "%lf", static_cast<double *>(kv->val)[i]);
            }
        }
        s = sdscat(s, "]");
        break;
    case VO_NODE:
        // Nodes, links and paths are rendered by their own functions, which come back to this one
        // for the properties. That recursion ends because properties hold only types 1 to 7, never
        // elements.
        s = catAndFree(s, cNodeToString(static_cast<cNode *>(kv->val)));
        break;
    case VO_LINK:
        s = catAndFree(s, cLinkToString(static_cast<cLink *>(kv->val)));
        break;
    case VO_PATH:
        s = catAndFree(s, pathToString(static_cast<list *>(kv->val)));
        break;
    default:
        break;
    }
    return s;
}

sds pkvListToString(list *kvls) {
    sds s = sdsempty();
    for (listNode *n = listFirst(kvls); n != nullptr; n = listNextNode(n)) {
        // The comma goes before every property but the first, so two integer properties give
        // a:1,b:2 and an empty list gives an empty string.
        if (n != listFirst(kvls)) s = sdscat(s, ",");
        s = catAndFree(s, pkvToString(static_cast<pkv *>(listNodeValue(n))));
    }
    return s;
}

sds cNodeToString(const cNode *node) {
    // A node with id 7, label Person and an integer property age of 30 renders as " ID:7
    // LABELS:Person PROPS:{age:30}".
    sds s = sdscatprintf(sdsempty(), " ID:%d LABELS", shownId(node->id));
    for (listNode *n = listFirst(node->labels); n != nullptr; n = listNextNode(n)) {
        s = sdscat(s, ":");
        s = catSds(s, static_cast<sds>(listNodeValue(n)));
    }
    s = sdscat(s, " PROPS:{");
    s = catAndFree(s, pkvListToString(node->kvls));
    return sdscat(s, "}");
}

sds cLinkToString(const cLink *link) {
    sds s = sdscatprintf(sdsempty(), " ID:%d HEAD:%d TAIL:%d", shownId(link->id),
                         shownId(link->hnode), shownId(link->tnode));
    // A link without a type leaves out the whole TYPE part instead of printing an empty one.
    if (link->type != nullptr) {
        s = sdscat(s, " TYPE:");
        s = catSds(s, link->type);
    }
    s = sdscat(s, " PROPS:{");
    s = catAndFree(s, pkvListToString(link->kvls));
    return sdscat(s, "}");
}

sds pathToString(list *path) {
    sds s = sdsempty();
    // For an empty path the subtraction wraps to the largest unsigned value, which does no harm
    // because the loop never runs.
    unsigned long last = listLength(path) - 1;  // the end node; unused when empty
    unsigned long i = 0;
    for (listNode *n = listFirst(path); n != nullptr; n = listNextNode(n), i++) {
        // Five elements (node, link, node, link, node) have last = 4, so places 1, 2 and 3 are
        // printed. A path of a single node has last = 0 and gives an empty string.
        if (i == 0 || i == last) continue;
        void *element = listNodeValue(n);
        if (element == nullptr) s = sdscat(s, "(nil)");
        else if (i % 2 == 1) s = catAndFree(s, cLinkToString(static_cast<cLink *>(element)));
        else s = catAndFree(s, cNodeToString(static_cast<cNode *>(element)));
    }
    return s;
}

sds recordToString(list *row) {
    sds s = sdsempty();
    for (listNode *n = listFirst(row); n != nullptr; n = listNextNode(n)) {
        auto *kv = static_cast<pkv *>(listNodeValue(n));
        // The check comes before pkvToString because that function returns an empty string for a
        // SERZ_NIL value, which would leave the column blank.
        if (kv->val == nullptr) s = sdscat(s, "(nil)");
        else s = catAndFree(s, pkvToString(kv));
        // The tab follows every value, the last one included, so a row of two values ends in a
        // tab.
        s = sdscat(s, "\t");
    }
    return s;
}

sds resultSetToString(list *rows) {
    sds s = sdsempty();
    // Rows are numbered from 1 in the order they arrived.
    int i = 1;
    for (listNode *n = listFirst(rows); n != nullptr; n = listNextNode(n), i++) {
        s = sdscatprintf(s, "(%d)-----------------------------------------------------------------------\n", i);
        s = catAndFree(s, recordToString(static_cast<list *>(listNodeValue(n))));
        s = sdscat(s, "\n");
    }
    return s;
}

}  // namespace korvecli
