// Property indexes: ordered entries per (label, key), their upkeep from the
// label index and property changes, and the seeks.
#include "graph/propindex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include "foundation/numcompare.h"
#include "foundation/zallocator.h"
#include "foundation/zmalloc.h"
#include "graph/graphdb.h"
#include "graph/u64map.h"
#include "temporal/operations.h"

namespace {

// Kinds in their order; values of different kinds never compare equal.  Each
// temporal type is a kind of its own, so that a range stays within one.
enum Kind : int {
    K_OTHER = -1, K_LIST = 0,
    K_TEMPORAL = 1,  // + temporal::Type: date, local time, time, local date-time, date-time, duration
    K_STRING = 7, K_BOOL = 8, K_NUMBER = 9,
};

Kind temporalKind(const pkv *kv) {
    korve::temporal::Value t;
    if (!pkvTemporalValue(kv, &t)) return K_OTHER;
    return static_cast<Kind>(K_TEMPORAL + static_cast<int>(korve::temporal::typeOf(t)));
}

// Two temporal records of one kind as Cypher compares them, so that equal
// keys are the values = calls equal: times and date-times by their instant
// alone; durations, which do not compare, by their components.
int compareTemporal(const pkv *a, const pkv *b) {
    korve::temporal::Value x, y;
    if (!pkvTemporalValue(a, &x) || !pkvTemporalValue(b, &y)) return 0;  // kindOf keeps such records out
    std::optional<int> c = korve::temporal::compare(x, y);
    int order = c ? *c : korve::temporal::orderCompare(x, y);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

Kind kindOf(const pkv *kv) {
    switch (kv->type) {
        case VO_TEMPORAL: return temporalKind(kv);
        case VO_STRING_ARRY:
        case VO_INT_ARRY:
        case VO_FLOAT_ARRY: return K_LIST;
        case VO_STRING: return K_STRING;
        case VO_BOOL: return K_BOOL;
        case VO_INT:
        case VO_FLOAT: return K_NUMBER;
        default: return K_OTHER;
    }
}

int sign(bool less, bool greater) { return less ? -1 : greater ? 1 : 0; }

// Exact comparison of an integer with a double; NaN is greater.
int compareIntDouble(int64_t i, double d) {
    std::partial_ordering c = korve::compareIntDouble(i, d);
    return sign(c < 0 || c == std::partial_ordering::unordered, c > 0);
}

int compareDoubles(double a, double b) {
    bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return sign(!na, !nb);
    return sign(a < b, a > b);
}

int compareBytes(const char *a, size_t la, const char *b, size_t lb) {
    size_t n = la < lb ? la : lb;
    int c = n ? std::memcmp(a, b, n) : 0;
    if (c) return c < 0 ? -1 : 1;
    return sign(la < lb, la > lb);
}

int compareSds(sds a, sds b) { return compareBytes(a ? a : "", a ? sdslen(a) : 0, b ? b : "", b ? sdslen(b) : 0); }

// One scalar: a number (integer or double) or a string.
struct Scalar {
    Kind kind;
    bool isInt;
    int64_t i;
    double d;
    sds s;
};

int compareScalars(const Scalar &a, const Scalar &b) {
    if (a.kind != b.kind) return sign(a.kind < b.kind, a.kind > b.kind);
    if (a.kind == K_STRING) return compareSds(a.s, b.s);
    if (a.isInt && b.isInt) return sign(a.i < b.i, a.i > b.i);
    if (a.isInt) return compareIntDouble(a.i, b.d);
    if (b.isInt) return -compareIntDouble(b.i, a.d);
    return compareDoubles(a.d, b.d);
}

uint32_t listLen(const pkv *kv) {
    switch (kv->type) {
        case VO_STRING_ARRY: return kv->value.str_arr.array_len;
        case VO_INT_ARRY: return kv->value.int_arr.array_len;
        default: return kv->value.float_arr.array_len;
    }
}

Scalar listElement(const pkv *kv, uint32_t i) {
    switch (kv->type) {
        case VO_STRING_ARRY: return {K_STRING, false, 0, 0, kv->value.str_arr.str_array[i]};
        case VO_INT_ARRY: return {K_NUMBER, true, kv->value.int_arr.int_array[i], 0, nullptr};
        default: return {K_NUMBER, false, 0, kv->value.float_arr.float_array[i], nullptr};
    }
}

// Two strings or two lists (kind K_STRING or K_LIST).
int compareRecords(Kind kind, const pkv *a, const pkv *b) {
    if (kind == K_STRING) return compareSds(a->value.str_val, b->value.str_val);
    uint32_t la = listLen(a), lb = listLen(b);
    for (uint32_t i = 0; i < la && i < lb; i++)
        if (int c = compareScalars(listElement(a, i), listElement(b, i))) return c;
    return sign(la < lb, la > lb);
}

bool isNaN(const pkv *kv) { return kv->type == VO_FLOAT && std::isnan(kv->value.float_val); }

// A value as the index compares it: numbers and booleans inline, so that a
// descent does not visit a record per level; strings, lists and temporal
// values through their record.  One union keeps an entry small.
struct Key {
    int8_t kind;  // Kind, or K_NONE
    bool isInt;   // numbers: the integer member holds the value
    union {
        int64_t i;  // integers, booleans (0 / 1)
        double d;   // doubles
        pkv *v;     // the kinds with a record: an owned copy in entries, borrowed in probes
    } n;

    bool hasRecord() const { return kind == K_LIST || (kind >= K_TEMPORAL && kind <= K_STRING); }
    // The record, or NULL for the inline kinds.
    pkv *record() const { return hasRecord() ? n.v : nullptr; }
};

constexpr int8_t K_NONE = -2;  // a node without the value: before every kind, never seeked

bool isTextless(const Key &k) { return k.kind == K_STRING && !k.n.v->value.str_val; }

// The key of kv (a value of a known kind); `copy` makes v a copy of kv.
Key keyOf(const pkv *kv, bool copy) {
    Key k{static_cast<int8_t>(kindOf(kv)), false, {0}};
    switch (kv->type) {
        case VO_INT:
            k.isInt = true;
            k.n.i = kv->value.int_val;
            break;
        case VO_FLOAT: k.n.d = kv->value.float_val; break;
        case VO_BOOL: k.n.i = kv->value.bool_val ? 1 : 0; break;
        default:
            if (copy) {
                k.n.v = pkvDup(kv);
                k.n.v->key = nullptr;
            } else {
                k.n.v = const_cast<pkv *>(kv);
            }
            break;
    }
    return k;
}

int compareKeys(const Key &a, const Key &b) {
    if (a.kind != b.kind) return sign(a.kind < b.kind, a.kind > b.kind);
    switch (a.kind) {
        case K_NUMBER:
            if (a.isInt && b.isInt) return sign(a.n.i < b.n.i, a.n.i > b.n.i);
            if (a.isInt) return compareIntDouble(a.n.i, b.n.d);
            if (b.isInt) return -compareIntDouble(b.n.i, a.n.d);
            return compareDoubles(a.n.d, b.n.d);
        case K_BOOL: return sign(a.n.i < b.n.i, a.n.i > b.n.i);
        case K_STRING:
        case K_LIST: return compareRecords(static_cast<Kind>(a.kind), a.n.v, b.n.v);
        default: return a.kind >= K_TEMPORAL && a.kind < K_STRING ? compareTemporal(a.n.v, b.n.v) : 0;
    }
}

// One entry per node-list entry of the label: its position in that list
// (`seq` grows along it), the node and its value's key (kind K_NONE when
// the node lacks the property).
struct Entry {
    Key key;
    uint64_t seq;
    cNode *node;
    mutable const Entry *nextEqual;  // the next entry with an equal key, NULL at the last
};

uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

uint64_t hashBytes(const char *p, size_t n) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < n; i++) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ULL;
    return h;
}

// Equal numbers hash alike whether integer or double.
uint64_t hashNumber(bool isInt, int64_t i, double d) {
    if (isInt) return mix(3, static_cast<uint64_t>(i));
    if (std::isnan(d)) return 7;
    if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return mix(3, static_cast<uint64_t>(static_cast<int64_t>(d)));
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return mix(5, bits);
}

// Equal instants hash alike whatever their offset or zone; the other types
// compare equal only when their encodings are.
uint64_t hashTemporal(int8_t kind, const pkv *kv) {
    using namespace korve::temporal;
    Value t;
    pkvTemporalValue(kv, &t);
    if (const auto *time = std::get_if<Time>(&t))
        return mix(kind, static_cast<uint64_t>(time->nanoOfDay - int64_t{time->offsetSeconds} * NANOS_PER_SECOND));
    if (const auto *dt = std::get_if<DateTime>(&t))
        return mix(mix(kind, static_cast<uint64_t>(dt->epochSecond)), static_cast<uint64_t>(dt->nano));
    sds b = kv->value.temporal_val;
    return mix(static_cast<uint64_t>(kind), hashBytes(b, sdslen(b)));
}

// A hash under which keys that compare equal are equal.
uint64_t hashKey(const Key &k) {
    switch (k.kind) {
        case K_NUMBER: return hashNumber(k.isInt, k.n.i, k.n.d);
        case K_BOOL: return mix(2, static_cast<uint64_t>(k.n.i));
        case K_STRING: {
            sds s = k.n.v->value.str_val;
            return mix(1, s ? hashBytes(s, sdslen(s)) : hashBytes("", 0));
        }
        case K_LIST: {
            uint64_t h = mix(0, listLen(k.n.v));
            for (uint32_t i = 0; i < listLen(k.n.v); i++) {
                Scalar e = listElement(k.n.v, i);
                h = mix(h, e.kind == K_STRING ? mix(1, e.s ? hashBytes(e.s, sdslen(e.s)) : hashBytes("", 0))
                                              : hashNumber(e.isInt, e.i, e.d));
            }
            return h;
        }
        default: return hashTemporal(k.kind, k.n.v);
    }
}

// In PropIndex::heads: more than one value has this hash.
constexpr uint64_t HEAD_SHARED = 1;

// Where a seek starts or stops: before or after the entries whose key
// equals `key`, or (hasKey false) before or after every entry of `kind`.
struct Probe {
    int8_t kind;
    bool hasKey;
    Key key;
    bool after;
};

Probe probeAt(const Key &k, bool after) { return Probe{k.kind, true, k, after}; }
Probe probeAtKind(Kind kind, bool after) { return Probe{static_cast<int8_t>(kind), false, Key{}, after}; }

int compareEntryProbe(const Entry &e, const Probe &p) {
    if (e.key.kind != p.kind) return sign(e.key.kind < p.kind, e.key.kind > p.kind);
    int c = p.hasKey ? compareKeys(e.key, p.key) : 0;
    if (c) return c;
    return p.after ? -1 : 1;
}

struct EntryLess {
    using is_transparent = void;
    bool operator()(const Entry &a, const Entry &b) const {
        int c = compareKeys(a.key, b.key);
        return c ? c < 0 : a.seq < b.seq;
    }
    bool operator()(const Entry &e, const Probe &p) const { return compareEntryProbe(e, p) < 0; }
    bool operator()(const Probe &p, const Entry &e) const { return compareEntryProbe(e, p) > 0; }
};

// A red-black tree whose nodes also hold the size of their subtree, so that
// the number of entries before a position takes one descent.
using EntrySet = __gnu_pbds::tree<Entry, __gnu_pbds::null_type, EntryLess, __gnu_pbds::rb_tree_tag,
                                  __gnu_pbds::tree_order_statistics_node_update, ZAllocator<char>>;

struct Hit {
    uint64_t seq;
    cNode *node;
};

void emitInLabelOrder(ZVec<Hit> &hits, ZVec<cNode *> &out) {
    if (hits.empty()) return;
    std::sort(&hits[0], &hits[0] + hits.size(), [](const Hit &a, const Hit &b) { return a.seq < b.seq; });
    for (size_t i = 0; i < hits.size(); i++)
        if (i == 0 || hits[i].seq != hits[i - 1].seq) out.push(hits[i].node);  // overlapping intervals
}

}  // namespace

struct PropIndex {
    sds label;
    sds key;
    lmList *lm = nullptr;  // the label's index entry once the label exists
    EntrySet entries;
    u64Map *byEntry;       // node-list entry of lm -> its const Entry* in `entries`
    // hashKey -> the first entry (in label order) of the value with that
    // hash, or HEAD_SHARED when values collide: equality seeks without a
    // descent through the tree.
    u64Map *heads;
    uint64_t nextSeq = 0;
    size_t valued = 0;     // entries with a value
    size_t textless = 0;   // string entries without text (such a value reads as null)

    PropIndex(const char *l, const char *k) : label(sdsnew(l)), key(sdsnew(k)), byEntry(u64MapCreate(0)), heads(u64MapCreate(0)) {}
    ~PropIndex() {
        for (const Entry &e : entries) pkvFree(e.key.record());
        u64MapFree(byEntry);
        u64MapFree(heads);
        sdsfree(label);
        sdsfree(key);
    }
    PropIndex(const PropIndex &) = delete;
    PropIndex &operator=(const PropIndex &) = delete;

    // Records the node-list entry ln of n with the next position.
    void add(listNode *ln, cNode *n) { insert(ln, n, nextSeq++); }

    void insert(listNode *ln, cNode *n, uint64_t seq) {
        const pkv *kv = pkvListGet(n->kvls, key);
        Key k{K_NONE, false, {0}};
        if (kv && kindOf(kv) != K_OTHER) {
            k = keyOf(kv, true);
            valued++;
            if (isTextless(k)) textless++;
        }
        auto it = entries.insert(Entry{k, seq, n, nullptr}).first;
        u64MapSet(byEntry, u64FromPtr(ln), u64FromPtr(&*it));
        if (k.kind != K_NONE) link(it);
    }

    // The entry before `it` when its key is equal, else NULL.
    const Entry *equalBefore(EntrySet::const_iterator it) const {
        if (it == entries.begin()) return nullptr;
        auto p = std::prev(it);
        return compareKeys(p->key, it->key) == 0 ? &*p : nullptr;
    }

    // Puts a new entry into its value's chain and, at its front, into heads.
    void link(EntrySet::const_iterator it) {
        const Entry *e = &*it;
        auto nx = std::next(it);
        e->nextEqual = nx != entries.end() && compareKeys(nx->key, e->key) == 0 ? &*nx : nullptr;
        if (const Entry *before = equalBefore(it)) {
            before->nextEqual = e;
            return;
        }
        uint64_t h = hashKey(e->key), v;
        if (!u64MapGet(heads, h, &v) || v == u64FromPtr(e->nextEqual))
            u64MapSet(heads, h, u64FromPtr(e));  // new value, or the value's new first entry
        else if (v != HEAD_SHARED)
            u64MapSet(heads, h, HEAD_SHARED);  // another value has the hash
    }

    void unlink(EntrySet::const_iterator it) {
        const Entry *e = &*it;
        if (const Entry *before = equalBefore(it)) {
            before->nextEqual = e->nextEqual;
            return;
        }
        uint64_t h = hashKey(e->key), v;
        if (!u64MapGet(heads, h, &v) || v != u64FromPtr(e)) return;
        if (e->nextEqual)
            u64MapSet(heads, h, u64FromPtr(e->nextEqual));
        else
            u64MapDelete(heads, h);
    }

    // Calls visit(entry) for each entry whose key equals k, in label order.
    template <typename Visit>
    void forEachEqual(const Key &k, Visit visit) const {
        uint64_t v;
        if (!u64MapGet(heads, hashKey(k), &v)) return;
        if (v == HEAD_SHARED) {
            for (auto it = at(probeAt(k, false)); it != entries.end() && compareKeys(it->key, k) == 0; ++it)
                visit(*it);
            return;
        }
        auto *e = u64ToPtr<const Entry>(v);
        if (compareKeys(e->key, k) != 0) return;
        for (; e; e = e->nextEqual) visit(*e);
    }

    // Forgets node-list entry ln; returns its position, or UINT64_MAX when
    // it was not recorded.
    uint64_t remove(listNode *ln) {
        uint64_t v;
        if (!u64MapGet(byEntry, u64FromPtr(ln), &v)) return UINT64_MAX;
        auto *e = u64ToPtr<const Entry>(v);
        auto it = entries.find(*e);
        uint64_t seq = e->seq;
        Key k = e->key;
        if (k.kind != K_NONE) unlink(it);
        entries.erase(it);
        if (k.kind != K_NONE) valued--;
        if (isTextless(k)) textless--;
        pkvFree(k.record());
        u64MapDelete(byEntry, u64FromPtr(ln));
        return seq;
    }

    void refresh(listNode *ln, cNode *n) {
        uint64_t seq = remove(ln);
        if (seq != UINT64_MAX) insert(ln, n, seq);
    }

    void attach(lmList *to) {
        lm = to;
        if (!lm->indexes) lm->indexes = listCreate();
        listAddNodeTail(lm->indexes, this);
        for (listNode *ln = listFirst(lm->nlist); ln; ln = listNextNode(ln)) add(ln, static_cast<cNode *>(listNodeValue(ln)));
    }

    // The first entry after the probe's position.
    EntrySet::const_iterator at(const Probe &p) const {
        EntrySet::const_iterator best = entries.end();
        for (auto n = entries.node_begin(); n != entries.node_end();) {
            if (compareEntryProbe(**n, p) < 0) {
                n = n.get_r_child();
            } else {
                best = *n;
                n = n.get_l_child();
            }
        }
        return best;
    }

    // The number of entries before the probe's position.
    size_t rank(const Probe &p) const {
        size_t before = 0;
        for (auto n = entries.node_begin(); n != entries.node_end();) {
            auto left = n.get_l_child();
            if (compareEntryProbe(**n, p) < 0) {
                before += 1 + (left == entries.node_end() ? 0 : left.get_metadata());
                n = n.get_r_child();
            } else {
                n = left;
            }
        }
        return before;
    }

    // The number of entries between two positions.
    size_t between(const Probe &from, const Probe &to) const {
        size_t a = rank(from), b = rank(to);
        return b > a ? b - a : 0;
    }
};

namespace {

// The entries whose key equals k, in label order.
void equalHits(const PropIndex *idx, const Key &k, ZVec<Hit> &hits) {
    idx->forEachEqual(k, [&](const Entry &e) { hits.push(Hit{e.seq, e.node}); });
}

PropIndex *newIndex(const char *label, const char *key) {
    void *mem = zmalloc(sizeof(PropIndex));
    return new (mem) PropIndex(label, key);
}

void freeIndex(PropIndex *idx) {
    if (idx->lm && idx->lm->indexes) {
        listNode *ln = listSearchKey(idx->lm->indexes, idx);
        if (ln) listDelNode(idx->lm->indexes, ln);
        if (listLength(idx->lm->indexes) == 0) {
            listRelease(idx->lm->indexes);
            idx->lm->indexes = nullptr;
        }
    }
    idx->~PropIndex();
    zfree(idx);
}

listNode *findIndexNode(const graphDb *db, const char *label, const char *key) {
    if (!db->propIndexes || !label || !key) return nullptr;
    for (listNode *ln = listFirst(db->propIndexes); ln; ln = listNextNode(ln)) {
        auto *idx = static_cast<PropIndex *>(listNodeValue(ln));
        if (std::strcmp(idx->label, label) == 0 && std::strcmp(idx->key, key) == 0) return ln;
    }
    return nullptr;
}

lmList *findLabelEntry(list *lmLists, const char *label) {
    for (listNode *ln = listFirst(lmLists); ln; ln = listNextNode(ln)) {
        auto *lm = static_cast<lmList *>(listNodeValue(ln));
        if (lm->label == label || std::strcmp(lm->label, label) == 0) return lm;
    }
    return nullptr;
}

// Appends the entries in [from, to) as hits.
void collect(EntrySet::const_iterator from, EntrySet::const_iterator to, ZVec<Hit> &hits) {
    for (auto it = from; it != to; ++it) hits.push(Hit{it->seq, it->node});
}

// Calls visit(probe) for each probe that can equal a stored value (not
// NULL, not NaN, of a kind the index holds), once per distinct value.
template <typename Visit>
void forEachDistinctProbe(const pkv *const *probes, size_t n, Visit visit) {
    for (size_t i = 0; i < n; i++) {
        const pkv *p = probes[i];
        if (!p || isNaN(p) || kindOf(p) == K_OTHER) continue;
        bool seen = false;
        for (size_t j = 0; j < i && !seen; j++) seen = probes[j] && propValueCompare(probes[j], p) == 0;
        if (!seen) visit(p);
    }
}

// The positions [from, to) of the entries a range selects (see
// propIndexSeekRange); false when it selects none.  The probes borrow the
// bounds.
bool rangeProbes(const pkv *lo, bool loInclusive, const pkv *hi, bool hiInclusive, Probe &from, Probe &to) {
    if ((!lo && !hi) || (lo && isNaN(lo)) || (hi && isNaN(hi))) return false;
    Kind k = kindOf(lo ? lo : hi);
    if (k == K_OTHER || (lo && hi && kindOf(hi) != k)) return false;
    if (lo && hi) {
        // Bounds that cross select nothing (and would walk past the end).
        int c = propValueCompare(lo, hi);
        if (c > 0 || (c == 0 && !(loInclusive && hiInclusive))) return false;
    }
    from = lo ? probeAt(keyOf(lo, false), !loInclusive) : probeAtKind(k, false);
    if (hi) {
        to = probeAt(keyOf(hi, false), hiInclusive);
    } else if (k == K_NUMBER) {
        Key nan{K_NUMBER, false, {0}};
        nan.n.d = std::nan("");
        to = probeAt(nan, false);  // NaN sorts last and is in no range
    } else {
        to = probeAtKind(k, true);
    }
    return true;
}

// The positions of the strings that start with a prefix: from the prefix
// itself to the first string after all of them - the prefix without its
// trailing 0xFF bytes and with its last byte raised by one - or, when
// nothing is left, to the end of the strings.  Not copyable: the probes
// point into it.
struct PrefixRange {
    pkv lo{}, hi{};
    Probe from{}, to{};

    PrefixRange(const char *prefix, size_t len) {
        lo.type = VO_STRING;
        lo.value.str_val = sdsnewlen(prefix, len);
        from = probeAt(keyOf(&lo, false), false);
        size_t keep = len;
        while (keep > 0 && static_cast<unsigned char>(prefix[keep - 1]) == 0xFF) keep--;
        if (keep == 0) {
            to = probeAtKind(K_STRING, true);
            return;
        }
        hi.type = VO_STRING;
        hi.value.str_val = sdsnewlen(prefix, keep);
        hi.value.str_val[keep - 1] = static_cast<char>(static_cast<unsigned char>(prefix[keep - 1]) + 1);
        to = probeAt(keyOf(&hi, false), false);
    }
    ~PrefixRange() {
        sdsfree(lo.value.str_val);
        sdsfree(hi.value.str_val);
    }
    PrefixRange(const PrefixRange &) = delete;
    PrefixRange &operator=(const PrefixRange &) = delete;
};

}  // namespace

int propValueCompare(const pkv *a, const pkv *b) {
    if (!a || !b) return sign(!a && b, a && !b);
    return compareKeys(keyOf(a, false), keyOf(b, false));
}

PropIndex *graphDbFindIndex(const graphDb *db, const char *label, const char *key) {
    listNode *ln = findIndexNode(db, label, key);
    return ln ? static_cast<PropIndex *>(listNodeValue(ln)) : nullptr;
}

bool graphDbCreateIndex(graphDb *db, const char *label, const char *key) {
    if (!label || !key || findIndexNode(db, label, key)) return false;
    if (!db->propIndexes) db->propIndexes = listCreate();
    PropIndex *idx = newIndex(label, key);
    listAddNodeTail(db->propIndexes, idx);
    if (lmList *lm = findLabelEntry(db->lmLists, label)) idx->attach(lm);
    return true;
}

bool graphDbDropIndex(graphDb *db, const char *label, const char *key) {
    listNode *ln = findIndexNode(db, label, key);
    if (!ln) return false;
    freeIndex(static_cast<PropIndex *>(listNodeValue(ln)));
    listDelNode(db->propIndexes, ln);
    if (listLength(db->propIndexes) == 0) {
        listRelease(db->propIndexes);
        db->propIndexes = nullptr;
    }
    return true;
}

void graphDbDropIndexes(graphDb *db) {
    if (!db->propIndexes) return;
    for (listNode *ln = listFirst(db->propIndexes); ln; ln = listNextNode(ln))
        freeIndex(static_cast<PropIndex *>(listNodeValue(ln)));
    listRelease(db->propIndexes);
    db->propIndexes = nullptr;
}

void propIndexLabelCreated(graphDb *db, lmList *lm) {
    if (!db->propIndexes) return;
    for (listNode *ln = listFirst(db->propIndexes); ln; ln = listNextNode(ln)) {
        auto *idx = static_cast<PropIndex *>(listNodeValue(ln));
        if (!idx->lm && std::strcmp(idx->label, lm->label) == 0) idx->attach(lm);
    }
}

const char *propIndexLabel(const PropIndex *idx) { return idx->label; }
const char *propIndexKey(const PropIndex *idx) { return idx->key; }
size_t propIndexSize(const PropIndex *idx) { return idx->valued; }

void graphDbNodePropertyChanged(graphDb *db, cNode *n, const char *key) {
    if (!db->propIndexes || !n->labels) return;
    for (listNode *lb = listFirst(n->labels); lb; lb = listNextNode(lb)) {
        lmList *lm = findLabelEntry(db->lmLists, static_cast<const char *>(listNodeValue(lb)));
        if (!lm || !lm->indexes) continue;
        for (listNode *in = listFirst(lm->indexes); in; in = listNextNode(in)) {
            auto *idx = static_cast<PropIndex *>(listNodeValue(in));
            if (key && std::strcmp(idx->key, key) != 0) continue;
            // Every entry of the node under this label, first to last.
            uint64_t v;
            for (bool more = u64MapGet(lm->first, u64FromPtr(n), &v); more; more = u64MapGet(lm->later, v, &v))
                idx->refresh(u64ToPtr<listNode>(v), n);
        }
    }
}

void propIndexLabelEntryAdded(lmList *lm, cNode *n, listNode *entry) {
    for (listNode *in = listFirst(lm->indexes); in; in = listNextNode(in))
        static_cast<PropIndex *>(listNodeValue(in))->add(entry, n);
}

void propIndexLabelEntryRemoved(lmList *lm, listNode *entry) {
    for (listNode *in = listFirst(lm->indexes); in; in = listNextNode(in))
        static_cast<PropIndex *>(listNodeValue(in))->remove(entry);
}

void propIndexSeekEqual(const PropIndex *idx, const pkv *const *probes, size_t n, ZVec<cNode *> &out) {
    ZVec<Hit> hits;
    size_t distinct = 0;
    forEachDistinctProbe(probes, n, [&](const pkv *p) {
        distinct++;
        equalHits(idx, keyOf(p, false), hits);
    });
    if (distinct == 1) {
        // One value: its entries are in label order already.
        for (size_t i = 0; i < hits.size(); i++) out.push(hits[i].node);
        return;
    }
    emitInLabelOrder(hits, out);
}

void propIndexSeekRange(const PropIndex *idx, const pkv *lo, bool loInclusive, const pkv *hi, bool hiInclusive,
                        ZVec<cNode *> &out) {
    Probe from{}, to{};
    if (!rangeProbes(lo, loInclusive, hi, hiInclusive, from, to)) return;
    ZVec<Hit> hits;
    collect(idx->at(from), idx->at(to), hits);
    emitInLabelOrder(hits, out);
}

void propIndexSeekPrefix(const PropIndex *idx, const char *prefix, size_t len, ZVec<cNode *> &out) {
    PrefixRange range(prefix, len);
    ZVec<Hit> hits;
    collect(idx->at(range.from), idx->at(range.to), hits);
    emitInLabelOrder(hits, out);
}

bool propIndexCountEqual(const PropIndex *idx, const pkv *const *probes, size_t n, size_t *count) {
    size_t total = 0;
    bool exact = true;
    forEachDistinctProbe(probes, n, [&](const pkv *p) {
        Key k = keyOf(p, false);
        if (k.kind == K_STRING && idx->textless) exact = false;
        total += idx->between(probeAt(k, false), probeAt(k, true));
    });
    if (exact) *count = total;
    return exact;
}

bool propIndexCountRange(const PropIndex *idx, const pkv *lo, bool loInclusive, const pkv *hi, bool hiInclusive,
                         size_t *count) {
    Probe from{}, to{};
    if (!rangeProbes(lo, loInclusive, hi, hiInclusive, from, to)) {
        *count = 0;
        return true;
    }
    if (from.kind == K_STRING && idx->textless) return false;
    *count = idx->between(from, to);
    return true;
}

bool propIndexCountPrefix(const PropIndex *idx, const char *prefix, size_t len, size_t *count) {
    if (idx->textless) return false;
    PrefixRange range(prefix, len);
    *count = idx->between(range.from, range.to);
    return true;
}

cNode *propIndexFirstCString(const PropIndex *idx, const char *value) {
    if (!value) return nullptr;
    size_t len = std::strlen(value);
    pkv probe{};
    probe.type = VO_STRING;
    probe.value.str_val = sdsnewlen(value, len);
    // "v" and the strings "v\0..." are adjacent in the order: the first in
    // label order among them is the answer.
    const Entry *best = nullptr;
    for (auto it = idx->at(probeAt(keyOf(&probe, false), false)); it != idx->entries.end(); ++it) {
        if (it->key.kind != K_STRING) break;
        sds s = it->key.n.v->value.str_val;
        if (!s) continue;  // sorts as "", so only here when value is ""
        if (sdslen(s) < len || std::memcmp(s, value, len) != 0 ||
            (sdslen(s) > len && s[len] != '\0'))
            break;
        if (!best || it->seq < best->seq) best = &*it;
    }
    sdsfree(probe.value.str_val);
    return best ? best->node : nullptr;
}

bool propIndexPatternCandidates(const lmList *lm, const cNode *p, ZVec<cNode *> &out) {
    if (!lm->indexes || !p->kvls) return false;
    for (listNode *kn = listFirst(p->kvls); kn; kn = listNextNode(kn)) {
        auto *want = static_cast<const pkv *>(listNodeValue(kn));
        if (!want->key) continue;
        for (listNode *in = listFirst(lm->indexes); in; in = listNextNode(in)) {
            auto *idx = static_cast<const PropIndex *>(listNodeValue(in));
            // isPkvMatch is the loose equality; list patterns are not served.
            if (std::strcmp(idx->key, want->key) == 0 && propIndexSeekLoose(idx, PropCompare::Equal, &want, 1, false, out))
                return true;
        }
    }
    return false;
}

namespace {

// The hits of one loose comparison with value v (a string, number or
// boolean); false when it cannot be served.
bool looseHits(const PropIndex *idx, PropCompare op, const pkv *v, ZVec<Hit> &hits) {
    Kind k = kindOf(v);
    if (k == K_STRING) {
        Key key = keyOf(v, false);
        EntrySet::const_iterator from = idx->at(probeAtKind(K_STRING, false)), to = idx->at(probeAtKind(K_STRING, true));
        switch (op) {
            case PropCompare::Equal: equalHits(idx, key, hits); return true;
            case PropCompare::Less: to = idx->at(probeAt(key, false)); break;
            case PropCompare::LessEqual: to = idx->at(probeAt(key, true)); break;
            case PropCompare::Greater: from = idx->at(probeAt(key, true)); break;
            case PropCompare::GreaterEqual: from = idx->at(probeAt(key, false)); break;
            case PropCompare::StartsWith: {
                sds p = v->value.str_val;
                PrefixRange range(p ? p : "", p ? sdslen(p) : 0);
                collect(idx->at(range.from), idx->at(range.to), hits);
                return true;
            }
        }
        collect(from, to, hits);
        return true;
    }
    if ((k != K_NUMBER && k != K_BOOL) || op == PropCompare::StartsWith) return false;
    Key num = keyOf(v, false);
    if (k == K_BOOL) {  // as the number 0 or 1
        num.kind = K_NUMBER;
        num.isInt = true;
    }
    if (!num.isInt && std::isnan(num.n.d)) return true;  // NaN compares with nothing
    Key nan{K_NUMBER, false, {0}};
    nan.n.d = std::nan("");
    EntrySet::const_iterator from = idx->at(probeAtKind(K_NUMBER, false)), to = idx->at(probeAt(nan, false));
    switch (op) {
        case PropCompare::Equal: equalHits(idx, num, hits); from = to; break;
        case PropCompare::Less: to = idx->at(probeAt(num, false)); break;
        case PropCompare::LessEqual: to = idx->at(probeAt(num, true)); break;
        case PropCompare::Greater: from = idx->at(probeAt(num, true)); break;
        case PropCompare::GreaterEqual: from = idx->at(probeAt(num, false)); break;
        case PropCompare::StartsWith: break;
    }
    collect(from, to, hits);
    // Booleans whose number satisfies the comparison.
    for (int b = 0; b <= 1; b++) {
        Key asNumber{K_NUMBER, true, {b}};
        int c = compareKeys(asNumber, num);
        bool holds = op == PropCompare::Equal       ? c == 0
                     : op == PropCompare::Less      ? c < 0
                     : op == PropCompare::LessEqual ? c <= 0
                     : op == PropCompare::Greater   ? c > 0
                                                    : c >= 0;
        if (!holds) continue;
        equalHits(idx, Key{K_BOOL, false, {b}}, hits);
    }
    return true;
}

}  // namespace

bool propIndexSeekLoose(const PropIndex *idx, PropCompare op, const pkv *const *values, size_t n, bool lists,
                        ZVec<cNode *> &out) {
    ZVec<Hit> hits;
    for (size_t i = 0; i < n; i++)
        if (!values[i] || !looseHits(idx, op, values[i], hits)) return false;
    if (lists) collect(idx->at(probeAtKind(K_LIST, false)), idx->at(probeAtKind(K_LIST, true)), hits);
    emitInLabelOrder(hits, out);
    return true;
}
