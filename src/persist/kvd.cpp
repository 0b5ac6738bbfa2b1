// The database file: writer, loader and the bounded readers of its records.
#include "persist/kvd.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/util.h"
#include "foundation/workers.h"
#include "foundation/zallocator.h"
#include "foundation/zmalloc.h"
#include "persist/serialize.h"
#include "temporal/codec.h"

namespace {

constexpr uint64_t SKIP_STEP = 1000;
// Records between the steps of fetching ahead (see prefetchRecord).
constexpr size_t STAGE_DISTANCE = 8;
constexpr size_t WINDOW_PER_ENCODER = 16384;
constexpr size_t MIN_SLICE = 2048;
// From this file size on, the heaps grow in large steps during a load.
constexpr size_t LARGE_LOAD_BYTES = 32 << 20;
// Below this many records a load reads them on this thread alone.
constexpr uint32_t PARALLEL_MIN_RECORDS = 4096;

// The smallest encodings, to refuse counts that the remaining bytes cannot
// hold before anything is allocated for them.
constexpr size_t MIN_TEXT = 4;       // length
constexpr size_t MIN_POSITION = 4;   // label position
constexpr size_t MIN_PROPERTY = 12;  // key position, type, value length or count
constexpr size_t MIN_NODE = 12;      // id, label count, property count
constexpr size_t MIN_LINK = 17;      // id, two end ids, type tag, property count

int dictMatchHook(void *a, void *b) { return strMatch(a, b); }
void dictFreeHook(void *s) { sdsfree(static_cast<sds>(s)); }
void graphDbFreeHook(void *db) { graphDbFree(static_cast<graphDb *>(db)); }

// A count of elements of at least minSize bytes each.
bool readCount(serzCursor *c, size_t minSize, uint32_t *count) {
    return deserializeUint(c, count) == 0 && *count <= serzRemaining(c) / minSize;
}

// Steps over a count of zero; false, cursor unchanged, for any other.
bool skipEmptyCount(serzCursor *c) {
    if (serzRemaining(c) < 4 || c->pos[0] | c->pos[1] | c->pos[2] | c->pos[3]) return false;
    c->pos += 4;
    return true;
}

// The dictionary string at a position read from the cursor, or NULL.
sds readName(serzCursor *c, const nameArray *dict) {
    uint32_t pos;
    if (deserializeUint(c, &pos) != 0 || pos >= dict->count) return nullptr;
    return dict->names[pos];
}

// The bytes of a length-prefixed text, or NULL when they run past the end.
const char *readTextBytes(serzCursor *c, uint32_t *len) {
    if (deserializeUint(c, len) != 0 || *len > serzRemaining(c)) return nullptr;
    auto *p = reinterpret_cast<const char *>(c->pos);
    c->pos += *len;
    return p;
}

// A number stored as decimal text.  The writer's own texts are read with
// from_chars; any other text (signs, spaces, trailing bytes, values out of
// range) goes to parse, NUL-terminated, which gives what the strto*
// functions have always given for it.
template <typename T, typename Parse>
bool readNumber(serzCursor *c, T *v, Parse parse) {
    uint32_t len;
    const char *p = readTextBytes(c, &len);
    if (!p) return false;
    auto res = std::from_chars(p, p + len, *v);
    if (res.ec == std::errc() && res.ptr == p + len) return true;
    char buf[64];
    if (len < sizeof(buf)) {
        std::memcpy(buf, p, len);
        buf[len] = '\0';
        *v = parse(buf);
    } else {
        sds s = sdsnewlen(p, len);
        *v = parse(s);
        sdsfree(s);
    }
    return true;
}

// An array of count elements read one by one; NULL for zero elements.
template <typename T, typename ReadOne>
bool readArray(serzCursor *c, T **out, uint32_t *outLen, ReadOne readOne, void (*release)(T *, uint32_t)) {
    uint32_t count;
    if (!readCount(c, MIN_TEXT, &count)) return false;
    T *arr = count ? static_cast<T *>(zmalloc(sizeof(T) * count)) : nullptr;
    for (uint32_t i = 0; i < count; i++) {
        if (!readOne(c, &arr[i])) {
            release(arr, i);
            return false;
        }
    }
    *out = arr;
    *outLen = count;
    return true;
}

void releaseSdsArray(sds *arr, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) sdsfree(arr[i]);
    zfree(arr);
}
template <typename T>
void releasePlainArray(T *arr, uint32_t) {
    zfree(arr);
}

// A decimal integer as strtoll reads it: leading digits, saturating beyond
// the 64-bit range (files written before integers grew hold only 32-bit ones).
bool readIntText(serzCursor *c, int64_t *v) {
    return readNumber(c, v, [](const char *s) { return static_cast<int64_t>(std::strtoll(s, nullptr, 10)); });
}
bool readFloatText(serzCursor *c, double *v) {
    return readNumber(c, v, [](const char *s) { return std::strtod(s, nullptr); });
}
bool readSdsValue(serzCursor *c, sds *v) { return (*v = deserializeSds(c)) != nullptr; }

// A temporal value's codec bytes (type 15: exactly one value; 16: one or
// more of one type), checked by decoding them whole.
pkv *readTemporal(serzCursor *c, sds key, uint32_t type) {
    uint32_t len;
    const char *p = readTextBytes(c, &len);
    if (!p) return nullptr;
    try {
        std::vector<korve::temporal::Value> values = korve::temporal::decodeAll({p, len});
        bool oneType = std::all_of(values.begin(), values.end(),
                                   [&](const korve::temporal::Value &v) { return v.index() == values[0].index(); });
        if (type == VO_TEMPORAL ? values.size() != 1 : !oneType) return nullptr;
    } catch (const korve::temporal::TemporalError &e) {
        printLog(LL_WARNING, "loading temporal value error: %s", e.what());
        return nullptr;
    }
    sds bytes = sdsnewlen(p, len);
    return type == VO_TEMPORAL ? pkvCreateTemporal(key, bytes) : pkvCreateTemporalArray(key, bytes);
}

// The value of a property of type 1..7, 15 or 16 as a new record with that key.
pkv *readPropertyValue(serzCursor *c, sds key, uint32_t type) {
    switch (type) {
        case VO_STRING: {
            sds s = deserializeSds(c);
            return s ? pkvCreateStr(key, s) : nullptr;
        }
        case VO_INT:
        case VO_BOOL: {
            int64_t v;
            if (!readIntText(c, &v)) return nullptr;
            return type == VO_INT ? pkvCreateInt(key, v) : pkvCreateBool(key, static_cast<int>(v));
        }
        case VO_FLOAT: {
            double v;
            return readFloatText(c, &v) ? pkvCreateFloat(key, v) : nullptr;
        }
        case VO_STRING_ARRY: {
            sds *arr;
            uint32_t len;
            if (!readArray(c, &arr, &len, readSdsValue, releaseSdsArray)) return nullptr;
            return pkvCreateStrArray(key, arr, len);
        }
        case VO_INT_ARRY: {
            int64_t *arr;
            uint32_t len;
            if (!readArray(c, &arr, &len, readIntText, releasePlainArray<int64_t>)) return nullptr;
            return pkvCreateIntArray(key, arr, len);
        }
        case VO_FLOAT_ARRY: {
            double *arr;
            uint32_t len;
            if (!readArray(c, &arr, &len, readFloatText, releasePlainArray<double>)) return nullptr;
            return pkvCreateFloatArray(key, arr, len);
        }
        case VO_TEMPORAL:
        case VO_TEMPORAL_ARRY: return readTemporal(c, key, type);
        default: return nullptr;
    }
}

// Positional views of one database's dictionaries while its records load.
struct DictViews {
    nameArray labels{}, types{}, keys{};
    DictViews() = default;
    ~DictViews() {
        nameArrayRelease(&labels);
        nameArrayRelease(&types);
        nameArrayRelease(&keys);
    }
    DictViews(const DictViews &) = delete;
    DictViews &operator=(const DictViews &) = delete;
};

// The three dictionaries, moved into the database's own (empty) lists,
// which keep their hooks.
bool readDictionaries(serzCursor *c, graphDb *db) {
    for (list *dict : {db->labels, db->types, db->keyNames}) {
        list *loaded = deserializeStringList(c);
        if (!loaded) return false;
        listJoin(dict, loaded);
        listRelease(loaded);
    }
    // The label index has one record per label, in dictionary order.
    for (listNode *ln = listFirst(db->labels); ln; ln = listNextNode(ln))
        listAddNodeTail(db->lmLists, LmListCreate(static_cast<sds>(listNodeValue(ln))));
    return true;
}

// Steps over one property list without building it.  Only lengths are
// checked: the readers decide whether the fields are valid.
bool skipProperties(serzCursor *c) {
    uint32_t count, key, type, len, items;
    if (!readCount(c, MIN_PROPERTY, &count)) return false;
    for (uint32_t i = 0; i < count; i++) {
        if (deserializeUint(c, &key) != 0 || deserializeUint(c, &type) != 0) return false;
        if (type == VO_STRING_ARRY || type == VO_INT_ARRY || type == VO_FLOAT_ARRY) {
            if (!readCount(c, MIN_TEXT, &items)) return false;
            for (uint32_t j = 0; j < items; j++)
                if (!readTextBytes(c, &len)) return false;
        } else if (!readTextBytes(c, &len)) {
            return false;
        }
    }
    return true;
}

bool skipNode(serzCursor *c) {
    uint32_t id, labels;
    if (deserializeUint(c, &id) != 0 || !readCount(c, MIN_POSITION, &labels)) return false;
    c->pos += size_t{labels} * MIN_POSITION;
    return skipProperties(c);
}

bool skipLink(serzCursor *c) {
    if (serzRemaining(c) < 3 * 4 + 1) return false;
    c->pos += 3 * 4;
    int tag = deserializeType(c);
    if (tag == SERZ_LINK_TYPE) {
        if (serzRemaining(c) < 4) return false;
        c->pos += 4;
    }
    return skipProperties(c);
}

// A link read but not yet connected, with the ids of its end nodes.
struct ReadLink {
    cLink *lk;
    uint32_t hid, tid;
};

template <typename T>
using ZVector = std::vector<T, ZAllocator<T>>;

// Reads count records of one kind on several threads into *out, in file
// order: the record boundaries are found first (skip), then each thread
// reads a run of consecutive records.  Quietly: on any failure everything
// read is released (release) and false is returned with the cursor where it
// was, so that the sequential read decides, with the messages it has always
// given.  Also false, doing nothing, for too few records or one reader
// (readers 0: workerCount).
template <typename T, typename Skip, typename ReadOne, typename Release>
bool readInParallel(serzCursor *c, uint32_t count, unsigned readers, Skip skip, ReadOne readOne, Release release,
                    ZVector<T> *out) {
    if (readers == 0) readers = workerCount();
    if (readers < 2 || count < PARALLEL_MIN_RECORDS) return false;
    ZVector<const unsigned char *> starts(size_t{count} + 1);
    serzCursor scan = *c;
    for (uint32_t i = 0; i < count; i++) {
        starts[i] = scan.pos;
        if (!skip(&scan)) return false;
    }
    starts[count] = scan.pos;

    out->assign(count, T{});
    std::atomic<bool> failed{false};
    size_t per = (size_t{count} + readers - 1) / readers;
    runOnWorkers(readers, [&](unsigned r) {
        ScopedLogSilence quiet;
        size_t to = std::min<size_t>(count, (r + 1) * per);
        for (size_t i = r * per; i < to && !failed.load(std::memory_order_relaxed); i++) {
            serzCursor rc{starts[i], c->end};
            // A record that ends elsewhere than where the next begins is not
            // the one the boundaries found.
            if (!readOne(&rc, &(*out)[i]) || rc.pos != starts[i + 1]) failed.store(true);
        }
    });
    if (failed.load()) {
        for (T &v : *out) release(v);
        out->clear();
        return false;
    }
    c->pos = starts[count];
    return true;
}

// Adds a read node to db as the sequential read does.
void addLoadedNode(graphDb *db, cNode *n) {
    clistAddNode(db->cl, n);
    if (n->id % SKIP_STEP == 0) graphDbAddNlistSegment(db, listLast(db->cl->nlist));
    graphDbAddNodeToLmLists(db->lmLists, n);
}

// What addLoadedNode does for every node of read, in file order, on
// several threads.  Each thread lists a run of nodes in a list of its own
// and notes the skip index entries and label index records they need; the
// runs are joined in order.  Then each thread fills the label index records
// it owns, walking all noted labels in file order, so every record lists
// its nodes in the order one thread gives.
void addNodesInParallel(graphDb *db, const ZVector<cNode *> &read, unsigned readers) {
    if (readers == 0) readers = workerCount();
    clist *cl = db->cl;
    ZVector<lmList *> records;  // by label position
    for (listNode *ln = listFirst(db->lmLists); ln; ln = listNextNode(ln))
        records.push_back(static_cast<lmList *>(listNodeValue(ln)));
    struct Labelled {
        cNode *node;
        size_t record;
    };
    struct Run {
        list *entries = nullptr;
        ZVector<listNode *> segments;
        ZVector<Labelled> labelled;
    };
    ZVector<Run> runs(readers);
    const size_t count = read.size();
    const size_t per = (count + readers - 1) / readers;
    runOnWorkers(readers, [&](unsigned r) {
        // Built apart and moved in at the end: the runs lie side by side,
        // and appending in place would share their cache lines.
        Run run;
        run.entries = listCreate();
        size_t to = std::min(count, (r + 1) * per);
        for (size_t i = r * per; i < to; i++) {
            cNode *n = read[i];
            listAddNodeTail(run.entries, n);
            n->entry = listLast(run.entries);
            n->owner = cl;
            if (n->id % SKIP_STEP == 0) run.segments.push_back(n->entry);
            for (listNode *ln = n->labels ? listFirst(n->labels) : nullptr; ln; ln = listNextNode(ln)) {
                auto found = std::find_if(records.begin(), records.end(),
                                          [ln](const lmList *lm) { return lm->label == listNodeValue(ln); });
                if (found != records.end()) run.labelled.push_back({n, static_cast<size_t>(found - records.begin())});
            }
        }
        runs[r] = std::move(run);
    });
    for (Run &run : runs) {
        listJoin(cl->nlist, run.entries);
        listRelease(run.entries);
        for (listNode *segment : run.segments) graphDbAddNlistSegment(db, segment);
    }
    runOnWorkers(readers, [&](unsigned w) {
        for (const Run &run : runs)
            for (const Labelled &l : run.labelled)
                if (l.record % readers == w) lmListAddNode(records[l.record], l.node);
    });
}

bool readNodes(serzCursor *c, graphDb *db, const DictViews &v, unsigned readers) {
    uint32_t count;
    if (deserializeType(c) != SERZ_NODES || !readCount(c, MIN_NODE, &count)) return false;
    ZVector<cNode *> read;
    auto readOne = [&v](serzCursor *rc, cNode **n) { return (*n = deserializeCNode(rc, &v.labels, &v.keys)) != nullptr; };
    auto release = [](cNode *&n) {
        cNodeFree(n);
        n = nullptr;
    };
    if (readInParallel(c, count, readers, skipNode, readOne, release, &read)) {
        addNodesInParallel(db, read, readers);
        return true;
    }
    for (uint32_t i = 0; i < count; i++) {
        cNode *n = deserializeCNode(c, &v.labels, &v.keys);
        if (!n) return false;
        addLoadedNode(db, n);
    }
    return true;
}

// Links read but not yet connected.  Connecting touches both end nodes,
// which lie anywhere in memory; resolving and prefetching a batch of them
// before connecting any hides most of the cache misses.
class LinkBatch {
public:
    explicit LinkBatch(graphDb *db) : db_(db) {}
    ~LinkBatch() {
        for (int i = 0; i < size_; i++) cLinkFree(pending_[i].lk);
    }
    LinkBatch(const LinkBatch &) = delete;
    LinkBatch &operator=(const LinkBatch &) = delete;

    void add(cLink *lk, uint32_t hid, uint32_t tid) {
        pending_[size_++] = Pending{lk, hid, tid, nullptr, nullptr};
        if (size_ == BATCH) flush();
    }
    // Connects every pending link; a link whose end names no loaded node is
    // dropped.
    void flush() {
        for (int i = 0; i < size_; i++) {
            Pending &p = pending_[i];
            p.h = graphDbGetNodeById(db_, p.hid);
            p.t = graphDbGetNodeById(db_, p.tid);
            __builtin_prefetch(p.h, 1);
            __builtin_prefetch(p.t, 1);
        }
        for (int i = 0; i < size_; i++)
            if (!clistAddLink(db_->cl, pending_[i].h, pending_[i].t, pending_[i].lk)) cLinkFree(pending_[i].lk);
        size_ = 0;
    }

private:
    static constexpr int BATCH = 32;
    struct Pending {
        cLink *lk;
        uint32_t hid, tid;
        cNode *h, *t;
    };
    graphDb *db_;
    Pending pending_[BATCH];
    int size_ = 0;
};

// Which of `workers` threads connects the chains of the node with this id:
// runs of ids, so that each thread keeps to its own part of the nodes.
unsigned chainOwner(uint32_t id, unsigned workers) { return (id >> 4) % workers; }

// The links of one run of the file whose outgoing (incoming) chain entry a
// thread makes, by thread, in file order.
struct ChainWork {
    ZVector<ZVector<cLink *>> outgoing, incoming;
};

// Puts each link of links into the chain that chain names, fetching the
// links and then their nodes ahead.
void chainAll(const ZVector<cLink *> &links, void (*chain)(cLink *), bool outgoing) {
    const size_t n = links.size();
    for (size_t i = 0; i < n; i++) {
        if (i + 2 * STAGE_DISTANCE < n) __builtin_prefetch(links[i + 2 * STAGE_DISTANCE], 1);
        if (i + STAGE_DISTANCE < n) {
            const cLink *ahead = links[i + STAGE_DISTANCE];
            __builtin_prefetch(outgoing ? ahead->hnode : ahead->tnode, 1);
        }
        chain(links[i]);
    }
}

// What LinkBatch does for every link of read, in file order, on several
// threads.  First each thread finds the end nodes of a run of links (a link
// whose end names no loaded node is released, as the sequential read drops
// it), lists the rest in a list of its own and sorts them by the threads
// that own their end nodes; the lists are joined in order.  Then each thread
// puts the links it was given, run after run, into the chains of the nodes
// it owns: every chain is built by one thread in file order, so it is
// newest first exactly as on one thread, and no two threads write the same
// field.
void connectInParallel(graphDb *db, ZVector<ReadLink> &read, unsigned readers) {
    if (readers == 0) readers = workerCount();
    clist *cl = db->cl;
    nodeIdIndexSync(db->idIndex, cl->nlist);
    const nodeIdIndex *ids = db->idIndex;
    const size_t count = read.size();
    const size_t per = (count + readers - 1) / readers;
    ZVector<list *> runs(readers);
    ZVector<ChainWork> work(readers);
    runOnWorkers(readers, [&](unsigned r) {
        // Built apart and moved in at the end, as in addNodesInParallel.
        list *run = listCreate();
        ChainWork mine;
        mine.outgoing.resize(readers);
        mine.incoming.resize(readers);
        size_t to = std::min(count, (r + 1) * per);
        for (size_t i = r * per; i < to; i++) {
            // The index slots of random end nodes are cache misses of their own.
            if (i + STAGE_DISTANCE < to) {
                nodeIdIndexPrefetch(ids, read[i + STAGE_DISTANCE].hid);
                nodeIdIndexPrefetch(ids, read[i + STAGE_DISTANCE].tid);
            }
            ReadLink &rl = read[i];
            cNode *h = nodeIdIndexGet(ids, rl.hid);
            cNode *t = nodeIdIndexGet(ids, rl.tid);
            if (!h || !t) {
                cLinkFree(rl.lk);
                rl.lk = nullptr;
                continue;
            }
            rl.lk->hnode = h;
            rl.lk->tnode = t;
            listAddNodeTail(run, rl.lk);
            rl.lk->entry = listLast(run);
            rl.lk->owner = cl;
            rl.lk->endsOwned = 1;  // both ends were found in this database's own node list
            mine.outgoing[chainOwner(rl.hid, readers)].push_back(rl.lk);
            mine.incoming[chainOwner(rl.tid, readers)].push_back(rl.lk);
        }
        runs[r] = run;
        work[r] = std::move(mine);
    });
    for (list *run : runs) {
        listJoin(cl->llist, run);
        listRelease(run);
    }
    // A node's outgoing and incoming chains are apart, so a thread may build
    // all of its outgoing entries first.
    runOnWorkers(readers, [&](unsigned w) {
        for (const ChainWork &fromRun : work) chainAll(fromRun.outgoing[w], clistChainOutgoing, true);
        for (const ChainWork &fromRun : work) chainAll(fromRun.incoming[w], clistChainIncoming, false);
    });
}

bool readLinks(serzCursor *c, graphDb *db, const DictViews &v, unsigned readers) {
    uint32_t count;
    if (deserializeType(c) != SERZ_LINKS || !readCount(c, MIN_LINK, &count)) return false;
    LinkBatch batch(db);
    ZVector<ReadLink> read;
    auto readOne = [&v](serzCursor *rc, ReadLink *r) {
        return (r->lk = deserializeCLink(rc, &v.types, &v.keys, &r->hid, &r->tid)) != nullptr;
    };
    auto release = [](ReadLink &r) {
        cLinkFree(r.lk);
        r.lk = nullptr;
    };
    if (readInParallel(c, count, readers, skipLink, readOne, release, &read)) {
        connectInParallel(db, read, readers);
        return true;
    }
    for (uint32_t i = 0; i < count; i++) {
        uint32_t hid, tid;
        cLink *lk = deserializeCLink(c, &v.types, &v.keys, &hid, &tid);
        if (!lk) return false;
        batch.add(lk, hid, tid);
    }
    batch.flush();
    return true;
}

// The optional index block at the end of a database record; a definition
// given twice makes the file malformed.
bool readIndexes(serzCursor *c, graphDb *db) {
    if (serzRemaining(c) == 0 || *c->pos != SERZ_INDEXES) return true;
    c->pos++;
    uint32_t count;
    if (!readCount(c, 2 * MIN_TEXT, &count)) return false;
    for (uint32_t i = 0; i < count; i++) {
        sds label = deserializeString(c);
        sds key = label ? deserializeString(c) : nullptr;
        bool ok = key && graphDbCreateIndex(db, label, key);
        sdsfree(label);
        sdsfree(key);
        if (!ok) {
            printLog(LL_WARNING, "loading index error");
            return false;
        }
    }
    return true;
}

bool hasIndexes(list *dbs) {
    for (listNode *ln = dbs ? listFirst(dbs) : nullptr; ln; ln = listNextNode(ln))
        if (static_cast<graphDb *>(listNodeValue(ln))->propIndexes) return true;
    return false;
}

// Whether a property list holds a temporal value, which needs version 2.2.0.
bool hasTemporalProperty(list *kvls) {
    for (listNode *ln = kvls ? listFirst(kvls) : nullptr; ln; ln = listNextNode(ln))
        if (int type = static_cast<const pkv *>(listNodeValue(ln))->type; type == VO_TEMPORAL || type == VO_TEMPORAL_ARRY)
            return true;
    return false;
}

// The fields of a database record after its name; db is filled in place.
bool readDbBody(serzCursor *c, graphDb *db, bool withIndexes, unsigned readers) {
    sds remarks = deserializeString(c);
    if (!remarks) return false;
    if (sdslen(remarks) > 0)
        db->remarks = remarks;
    else
        sdsfree(remarks);
    if (!readDictionaries(c, db)) return false;
    DictViews views;
    nameArrayInit(&views.labels, db->labels);
    nameArrayInit(&views.types, db->types);
    nameArrayInit(&views.keys, db->keyNames);
    if (!readNodes(c, db, views, readers) || !readLinks(c, db, views, readers)) return false;
    uint32_t maxnid, maxlid;
    if (deserializeUint(c, &maxnid) != 0 || deserializeUint(c, &maxlid) != 0) return false;
    db->maxnid = maxnid;
    db->maxlid = maxlid;
    return !withIndexes || readIndexes(c, db);
}

// The one failure line of a save, whichever half of it failed.
int saveFailed() {
    printLog(LL_WARNING, "Write error saving DB on disk: %s", std::strerror(errno));
    return -1;
}

}  // namespace

void nameArrayInit(nameArray *a, list *dict) {
    a->count = static_cast<uint32_t>(listLength(dict));
    a->names = a->count ? static_cast<sds *>(zmalloc(sizeof(sds) * a->count)) : nullptr;
    uint32_t i = 0;
    for (listNode *ln = listFirst(dict); ln; ln = listNextNode(ln)) a->names[i++] = static_cast<sds>(listNodeValue(ln));
}

void nameArrayRelease(nameArray *a) {
    zfree(a->names);
    a->names = nullptr;
    a->count = 0;
}

int deserializeType(serzCursor *c) {
    if (c->pos >= c->end) return -1;
    return *c->pos++;
}

int deserializeUint(serzCursor *c, uint32_t *v) {
    if (serzRemaining(c) < 4) return -1;
    const unsigned char *p = c->pos;
    uint32_t value = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    if (value == SERZ_NONE) return -1;
    c->pos += 4;
    *v = value;
    return 0;
}

sds deserializeSds(serzCursor *c) {
    uint32_t len;
    const char *p = readTextBytes(c, &len);
    return p ? sdsnewlen(p, len) : nullptr;
}

sds deserializeString(serzCursor *c) {
    uint32_t len;
    const char *p = readTextBytes(c, &len);
    if (!p) return nullptr;
    const void *nul = std::memchr(p, '\0', len);
    return sdsnewlen(p, nul ? static_cast<size_t>(static_cast<const char *>(nul) - p) : len);
}

list *deserializeStringList(serzCursor *c) {
    list *l = listCreate();
    listSetMatchMethod(l, dictMatchHook);
    listSetFreeMethod(l, dictFreeHook);
    uint32_t count;
    bool ok = readCount(c, MIN_TEXT, &count);
    for (uint32_t i = 0; ok && i < count; i++) {
        sds s = deserializeString(c);
        if (s)
            listAddNodeTail(l, s);
        else
            ok = false;
    }
    if (ok) return l;
    printLog(LL_WARNING, "loading string list error");
    listRelease(l);
    return nullptr;
}

list *deserializeLabels(serzCursor *c, const nameArray *labels) {
    list *l = listCreate();
    uint32_t count;
    bool ok = readCount(c, MIN_POSITION, &count);
    for (uint32_t i = 0; ok && i < count; i++) {
        sds label = readName(c, labels);
        if (label)
            listAddNodeTail(l, label);
        else
            ok = false;
    }
    if (ok) return l;
    printLog(LL_WARNING, "loading label error");
    listRelease(l);
    return nullptr;
}

list *deserializeKVList(serzCursor *c, const nameArray *keyNames) {
    list *l = listCreate();
    listSetFreeMethod(l, pkvFreeHook);
    uint32_t count;
    bool ok = readCount(c, MIN_PROPERTY, &count);
    for (uint32_t i = 0; ok && i < count; i++) {
        sds key = readName(c, keyNames);
        uint32_t type;
        if (!key || deserializeUint(c, &type) != 0) {
            ok = false;
        } else if (!pkvIsStoredType(type)) {
            printLog(LL_WARNING, "failed to create pkv for type: %d", static_cast<int>(type));
            ok = false;
        } else if (pkv *kv = readPropertyValue(c, key, type)) {
            listAddNodeTail(l, kv);
        } else {
            ok = false;
        }
    }
    if (ok) return l;
    printLog(LL_WARNING, "loading kvlist ERROR ");
    listRelease(l);
    return nullptr;
}

cNode *deserializeCNode(serzCursor *c, const nameArray *labels, const nameArray *keyNames) {
    uint32_t id;
    if (deserializeUint(c, &id) != 0) return nullptr;
    list *nodeLabels = deserializeLabels(c, labels);
    if (!nodeLabels) return nullptr;
    list *kvls = deserializeKVList(c, keyNames);
    if (!kvls) {
        listRelease(nodeLabels);
        return nullptr;
    }
    return cNodeCreate(nodeLabels, kvls, id);
}

cLink *deserializeCLink(serzCursor *c, const nameArray *types, const nameArray *keyNames, uint32_t *hid,
                        uint32_t *tid) {
    uint32_t id, h, t;
    if (deserializeUint(c, &id) != 0 || deserializeUint(c, &h) != 0 || deserializeUint(c, &t) != 0) return nullptr;
    sds type = nullptr;
    int tag = deserializeType(c);
    if (tag == SERZ_LINK_TYPE) {
        if (!(type = readName(c, types))) return nullptr;
    } else if (tag != SERZ_NIL) {
        return nullptr;
    }
    // Most links carry no properties: they get no list, which saves a block
    // per link (every reader takes a NULL list as an empty one).
    list *kvls = nullptr;
    if (!skipEmptyCount(c) && !(kvls = deserializeKVList(c, keyNames))) return nullptr;
    *hid = h;
    *tid = t;
    return cLinkCreate(type, kvls, id);
}

graphDb *deserializeDB(serzCursor *c, bool withIndexes, unsigned readers) {
    sds name = deserializeString(c);
    graphDb *db = name ? graphDbCreate(name) : nullptr;
    if (db && readDbBody(c, db, withIndexes, readers)) return db;
    graphDbFree(db);
    printLog(LL_WARNING, "loading db error.");
    return nullptr;
}

namespace {

// The encoding buffer of a save, written out to the file whenever it holds
// SPILL_BYTES, so that a save holds little of the image at a time.
class ImageOut {
public:
    explicit ImageOut(AtomicFileWriter *file) : buf_(sdsempty()), file_(file) {}
    ~ImageOut() { sdsfree(buf_); }
    ImageOut(const ImageOut &) = delete;
    ImageOut &operator=(const ImageOut &) = delete;

    sds *buf() { return &buf_; }
    // Writes the buffer out, then bytes encoded elsewhere.  false after
    // a write error.
    bool append(sds bytes) { return spill(true) && file_->write(bytes, sdslen(bytes)); }
    // Writes the buffer out when it is full, or whenever with force.  false
    // after a write error (logged by the writer).
    bool spill(bool force = false) {
        if (!force && sdslen(buf_) < SPILL_BYTES) return true;
        if (!file_->write(buf_, sdslen(buf_))) return false;
        buf_ = sdscpylen(buf_, "", 0);
        return true;
    }

private:
    static constexpr size_t SPILL_BYTES = 1 << 20;
    sds buf_;
    AtomicFileWriter *file_;
};

// Whether the id counters of db fit the file's 32-bit fields; logs when not.
bool countersFit(const graphDb *db) {
    if (db->maxnid < SERZ_NONE && db->maxlid < SERZ_NONE) return true;
    printLog(LL_WARNING, "saving db error: the id counters of %s (%llu, %llu) do not fit in 32 bits", db->dbName,
             static_cast<unsigned long long>(db->maxnid), static_cast<unsigned long long>(db->maxlid));
    return false;
}

// One end of a link in a slice: its node and where its id goes.
struct LinkEnd {
    const cNode *node;
    size_t slot;  // 2 * position in the slice, + 1 for the end node
};

// One encoder's dictionaries and the end node ids of its current slice of
// links.  A nameTable remembers names it found by text, so encoders running
// at once each have their own.
struct EncoderTables {
    nameTable labels, types, keys;
    ZVector<LinkEnd> ends;
    ZVector<uint64_t> endIds;  // by LinkEnd::slot
    explicit EncoderTables(const graphDb *db) {
        nameTableInit(&labels, db->labels);
        nameTableInit(&types, db->types);
        nameTableInit(&keys, db->keyNames);
    }
    ~EncoderTables() {
        nameTableRelease(&labels);
        nameTableRelease(&types);
        nameTableRelease(&keys);
    }
    EncoderTables(const EncoderTables &) = delete;
    EncoderTables &operator=(const EncoderTables &) = delete;
};

// The encoder of a record follows a chain of pointers: the record, its
// lists (and a link's end nodes, which lie anywhere in memory), their first
// entries, the property records.  Each stage fetches one step of it for a
// record further ahead, whose earlier steps the stages before have fetched.
constexpr size_t PREFETCH_STAGES = 4;

void prefetchListHead(const list *l) {
    if (l) __builtin_prefetch(listFirst(l));
}
void prefetchFirstValue(const list *l) {
    if (l && listFirst(l)) __builtin_prefetch(listNodeValue(listFirst(l)));
}
void prefetchRecord(const cNode *n, size_t stage) {
    switch (stage) {
        case 3: __builtin_prefetch(n); break;
        case 2:
            __builtin_prefetch(n->labels);
            __builtin_prefetch(n->kvls);
            break;
        case 1:
            prefetchListHead(n->labels);
            prefetchListHead(n->kvls);
            break;
        default: prefetchFirstValue(n->kvls);
    }
}
// A link's end nodes are not fetched here: gatherEndIds has read their ids.
void prefetchRecord(const cLink *l, size_t stage) {
    switch (stage) {
        case 3: __builtin_prefetch(l); break;
        case 2: __builtin_prefetch(l->kvls); break;
        case 1: prefetchListHead(l->kvls); break;
        default: prefetchFirstValue(l->kvls);
    }
}

// Reads the end node ids of links[0..n) into t->endIds.  The ends lie
// anywhere in memory, so reading them in link order costs a cache miss
// each; sorted by address they are read in one forward sweep, nodes that
// share a cache line or page together.  Links without both ends get no id
// (their encoding fails on the missing node).
void gatherEndIds(const cLink *const *links, size_t n, EncoderTables *t) {
    constexpr size_t AHEAD = 16;
    t->ends.clear();
    t->endIds.assign(2 * n, 0);
    for (size_t i = 0; i < n; i++) {
        if (i + AHEAD < n) __builtin_prefetch(links[i + AHEAD]);
        if (links[i]->hnode && links[i]->tnode) {
            t->ends.push_back({links[i]->hnode, 2 * i});
            t->ends.push_back({links[i]->tnode, 2 * i + 1});
        }
    }
    std::sort(t->ends.begin(), t->ends.end(), [](const LinkEnd &a, const LinkEnd &b) {
        return std::less<const cNode *>()(a.node, b.node);
    });
    // This loop does little per node: it must fetch far ahead to cover the
    // memory's latency.
    constexpr size_t IDS_AHEAD = 64;
    const size_t count = t->ends.size();
    for (size_t k = 0; k < count; k++) {
        if (k + IDS_AHEAD < count) __builtin_prefetch(t->ends[k + IDS_AHEAD].node);
        t->endIds[t->ends[k].slot] = t->ends[k].node->id;
    }
}

using EncoderSet = ZVector<std::unique_ptr<EncoderTables>>;

// Encodes the elements of items (cNode or cLink records) into out in list
// order: a window of them is split into one slice per encoder and the
// slices are encoded at once (prepare(first, count, tables) first, then
// encodeOne(part, element, tables, position in the slice) for each), while
// one more thread writes out the window before (in order) and another
// gathers the next, so a save holds two windows of the image at a time.
// The slices encode quietly; when any fails, the first element that fails
// in list order is encoded again on this thread for its message, the one a
// save on one thread gives.  false when an element cannot be
// encoded or a write fails (*written false then, and no encoding message).
template <typename T, typename Prepare, typename EncodeOne>
bool encodeInOrder(list *items, ImageOut &out, const EncoderSet &tables, Prepare prepare, EncodeOne encodeOne,
                   bool *written) {
    const size_t encoders = tables.size();
    const size_t windowSize = encoders * WINDOW_PER_ENCODER;
    struct Window {
        ZVector<const T *> items;
        ZVector<sds> parts;
        unsigned slices = 0;  // parts holding encoded bytes not yet written
    };
    Window windows[2];
    for (Window &w : windows) {
        w.items.reserve(windowSize);
        w.parts.resize(encoders);
        for (sds &part : w.parts) part = sdsempty();
    }
    ZVector<size_t> firstFailure(encoders);
    listNode *ln = listFirst(items);
    auto gather = [&](Window &w) {
        w.items.clear();
        for (; ln && w.items.size() < windowSize; ln = listNextNode(ln))
            w.items.push_back(static_cast<const T *>(listNodeValue(ln)));
    };
    auto writeOut = [&](Window &w) {
        for (unsigned e = 0; *written && e < w.slices; e++) {
            *written = out.append(w.parts[e]);
            w.parts[e] = sdscpylen(w.parts[e], "", 0);
        }
        w.slices = 0;
    };
    bool ok = true;
    gather(windows[0]);
    for (unsigned cur = 0; ok && *written && !windows[cur].items.empty(); cur = 1 - cur) {
        Window &w = windows[cur], &other = windows[1 - cur];
        // Small saves (one after every write, with save-strategy 1) stay on
        // this thread: starting threads would cost more than they save.
        size_t per = std::max((w.items.size() + encoders - 1) / encoders, MIN_SLICE);
        unsigned slices = static_cast<unsigned>((w.items.size() + per - 1) / per);
        auto encodeSlice = [&](unsigned e) {
            ScopedLogSilence quiet;
            size_t to = std::min(w.items.size(), (e + 1) * per);
            size_t failure = SIZE_MAX;
            // The encoders' buffers lie side by side: each appends to its own
            // copy of the pointer, or they would share one cache line.
            sds part = w.parts[e];
            const size_t from = e * per;
            prepare(w.items.data() + from, to - from, tables[e].get());
            for (size_t i = from; i < to && failure == SIZE_MAX; i++) {
                for (size_t stage = 0; stage < PREFETCH_STAGES; stage++)
                    if (i + (stage + 1) * STAGE_DISTANCE < to)
                        prefetchRecord(w.items[i + (stage + 1) * STAGE_DISTANCE], stage);
                if (encodeOne(&part, w.items[i], tables[e].get(), i - from) != 0) failure = i;
            }
            w.parts[e] = part;
            firstFailure[e] = failure;
        };
        if (other.slices == 0 && !ln) {
            runOnWorkers(slices, encodeSlice);
            other.items.clear();
        } else {
            // Writing the window before and walking the list for the next
            // touch nothing in common: on threads of their own neither waits
            // for the other.
            runOnWorkers(slices + 2, [&](unsigned e) {
                if (e > 1) return encodeSlice(e - 2);
                if (e == 0) return writeOut(other);
                gather(other);
            });
        }
        w.slices = slices;
        size_t failed = *std::min_element(firstFailure.begin(), firstFailure.begin() + slices);
        if (failed != SIZE_MAX && *written) {
            sds scratch = sdsempty();
            prepare(w.items.data() + failed, 1, tables[0].get());
            encodeOne(&scratch, w.items[failed], tables[0].get(), 0);
            sdsfree(scratch);
        }
        ok = failed == SIZE_MAX;
    }
    if (ok) writeOut(windows[0].slices ? windows[0] : windows[1]);
    for (Window &w : windows)
        for (sds part : w.parts) sdsfree(part);
    return ok;
}

// Appends the record of db to out (see kvdSave for its fields); *temporal
// becomes true when an element holds a temporal value.  Returns 0, or -1
// (log line) when a name is missing from a dictionary, a property has a
// type outside 1..7, 15 and 16, an id, counter or length does not fit in 32
// bits, or the file cannot be written.
int serializeDB(ImageOut &out, graphDb *db, std::atomic<bool> *temporal) {
    if (!countersFit(db)) return -1;
    EncoderSet tables;
    for (unsigned e = workerCount(); e > 0; e--) tables.push_back(std::make_unique<EncoderTables>(db));
    sds *ss = out.buf();
    bool written = true;
    bool ok = serializeType(ss, SERZ_DB) == 0 && serializeSds(ss, db->dbName) == 0 &&
              (db->remarks ? serializeSds(ss, db->remarks) : serializeUint(ss, 0)) == 0 &&
              serializeSringList(ss, db->labels) == 0 && serializeSringList(ss, db->types) == 0 &&
              serializeSringList(ss, db->keyNames) == 0 && serializeType(ss, SERZ_NODES) == 0 &&
              serializeUint(ss, listLength(db->cl->nlist)) == 0;
    ok = ok && encodeInOrder<cNode>(db->cl->nlist, out, tables, [](const cNode *const *, size_t, EncoderTables *) {},
                                    [temporal](sds *part, const cNode *n, EncoderTables *t, size_t) {
                                        // The list is walked for the encoding anyway: the check costs nothing.
                                        if (!temporal->load(std::memory_order_relaxed) && hasTemporalProperty(n->kvls))
                                            temporal->store(true, std::memory_order_relaxed);
                                        return serializeCNode(part, n, &t->labels, &t->keys, 0, FLOAT_TEXT_EXACT);
                                    },
                                    &written);
    ok = ok && written && serializeType(ss, SERZ_LINKS) == 0 && serializeUint(ss, listLength(db->cl->llist)) == 0;
    ok = ok && encodeInOrder<cLink>(db->cl->llist, out, tables, gatherEndIds,
                                    [temporal](sds *part, const cLink *l, EncoderTables *t, size_t at) {
                                        if (!temporal->load(std::memory_order_relaxed) && hasTemporalProperty(l->kvls))
                                            temporal->store(true, std::memory_order_relaxed);
                                        return serializeCLinkWithEnds(part, l, t->endIds[2 * at], t->endIds[2 * at + 1],
                                                                      &t->types, &t->keys, 0, FLOAT_TEXT_EXACT);
                                    },
                                    &written);
    ok = ok && written && serializeUint(ss, db->maxnid) == 0 && serializeUint(ss, db->maxlid) == 0;
    if (ok && db->propIndexes) {
        ok = serializeType(ss, SERZ_INDEXES) == 0 && serializeUint(ss, listLength(db->propIndexes)) == 0;
        for (listNode *ln = listFirst(db->propIndexes); ok && ln; ln = listNextNode(ln)) {
            auto *idx = static_cast<const PropIndex *>(listNodeValue(ln));
            ok = serializeSds(ss, propIndexLabel(idx)) == 0 && serializeSds(ss, propIndexKey(idx)) == 0;
        }
    }
    if (!written) return -1;
    if (!ok) printLog(LL_WARNING, "saving db error: %s", db->dbName ? db->dbName : "(unnamed)");
    return ok ? 0 : -1;
}

}  // namespace

bool kvdCountersFit(list *dbs) {
    for (listNode *ln = dbs ? listFirst(dbs) : nullptr; ln; ln = listNextNode(ln))
        if (!countersFit(static_cast<const graphDb *>(listNodeValue(ln)))) return false;
    return true;
}

int kvdSave(const char *filename, list *dbs) {
    AtomicFileWriter file(filename);
    if (!file.ok()) return saveFailed();
    ImageOut out(&file);
    sds *ss = out.buf();
    *ss = sdscatlen(*ss, KVD_MAGIC, KVD_MAGIC_LEN);
    *ss = sdscatlen(*ss, hasIndexes(dbs) ? KVD_VERSION_INDEXES : KVD_VERSION, KVD_VERSION_LEN);
    bool ok = true;
    std::atomic<bool> temporal{false};
    if (dbs)
        for (listNode *ln = listFirst(dbs); ok && ln; ln = listNextNode(ln))
            ok = serializeDB(out, static_cast<graphDb *>(listNodeValue(ln)), &temporal) == 0;
    ok = ok && serializeType(ss, SERZ_END) == 0 && out.spill(true);
    // Known only once every element is encoded: the version is set afterwards.
    if (ok && temporal.load()) ok = file.writeAt(KVD_MAGIC_LEN, KVD_VERSION_TEMPORAL, KVD_VERSION_LEN);
    ok = ok && file.commit() == 0;
    if (!ok) return saveFailed();
    printLog(LL_INFO, "DB saved on disk");
    return 0;
}

KvdLoadStatus kvdLoadBuffer(const char *buf, size_t len, list *dbs, unsigned readers) {
    if (len < KVD_MAGIC_LEN || std::memcmp(buf, KVD_MAGIC, KVD_MAGIC_LEN) != 0) {
        printLog(LL_WARNING, "Wrong signature trying to load DB from file");
        return KVD_LOAD_BAD_SIGNATURE;
    }
    size_t versionLen = len - KVD_MAGIC_LEN < KVD_VERSION_LEN ? len - KVD_MAGIC_LEN : KVD_VERSION_LEN;
    const char *version = buf + KVD_MAGIC_LEN;
    auto is = [&](const char *v) { return versionLen == KVD_VERSION_LEN && std::memcmp(version, v, KVD_VERSION_LEN) == 0; };
    bool withIndexes = is(KVD_VERSION_INDEXES) || is(KVD_VERSION_TEMPORAL);
    if (!withIndexes && !is(KVD_VERSION)) {
        printLog(LL_WARNING, "Can't handle KVD format version %.*s", static_cast<int>(versionLen), version);
        return KVD_LOAD_BAD_VERSION;
    }

    std::optional<ZmallocLargeSteps> steps;
    if (len >= LARGE_LOAD_BYTES) steps.emplace();
    // Databases wait here until the whole file has been read, so a file
    // that fails midway adds nothing to dbs.
    list *loaded = listCreate();
    listSetFreeMethod(loaded, graphDbFreeHook);
    serzCursor c = serzCursorOver(version + KVD_VERSION_LEN, len - KVD_MAGIC_LEN - KVD_VERSION_LEN);
    while (true) {
        int tag = deserializeType(&c);
        if (tag == SERZ_END) {
            listJoin(dbs, loaded);
            listRelease(loaded);
            return KVD_LOAD_OK;
        }
        if (tag != SERZ_DB) {
            printLog(LL_WARNING, "loading db type error.");
            break;
        }
        graphDb *db = deserializeDB(&c, withIndexes, readers);
        if (!db) break;
        listAddNodeTail(loaded, db);
    }
    listRelease(loaded);
    return KVD_LOAD_CORRUPT;
}

KvdLoadStatus kvdLoadFile(const char *filename, list *dbs) {
    size_t len = 0;
    char *buf = fileRead(filename, &len);
    if (!buf) return KVD_LOAD_UNREADABLE;
    KvdLoadStatus status = kvdLoadBuffer(buf, len, dbs);
    zfree(buf);
    return status;
}

int kvdLoad(const char *filename, list *dbs) {
    KvdLoadStatus status = kvdLoadFile(filename, dbs);
    if (status == KVD_LOAD_CORRUPT) {
        printLog(LL_ERROR, "Short read or OOM loading DB. Unrecoverable error, exiting now.");
        std::exit(1);
    }
    return status == KVD_LOAD_OK ? 0 : -1;
}
