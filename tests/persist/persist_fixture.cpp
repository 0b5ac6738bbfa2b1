// Test helpers for the persist tests.
#include "persist_fixture.h"

#include <cctype>
#include <cstdio>

#include "foundation/util.h"
#include "foundation/zmalloc.h"
#include "test_support.h"

namespace persisttest {

// Builds the inputs and expected outputs for tests: byte strings, property values, small graphs
// and result rows. Bytes methods append to one string and return the object, so calls chain in the
// order the bytes should appear. The value helpers make pkv objects that DbBuilder puts into nodes
// and links, or that ResultRows can keep until it is destroyed. DbBuilder and ResultRows own what
// they collect, except for a graph handed out by release.
Bytes &Bytes::tag(int t) {
    s_.push_back(static_cast<char>(t));
    return *this;
}

// Writes the high byte first whatever the host byte order: 258 becomes 00 00 01 02.
Bytes &Bytes::u32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s_.push_back(static_cast<char>(v >> shift));
    return *this;
}

// The length counts bytes and comes first, with no terminator: "ab" becomes 00 00 00 02 61 62.
Bytes &Bytes::text(std::string_view t) {
    u32(static_cast<uint32_t>(t.size()));
    s_.append(t);
    return *this;
}

Bytes &Bytes::texts(std::initializer_list<std::string_view> ts) {
    u32(static_cast<uint32_t>(ts.size()));
    for (auto t : ts) text(t);
    return *this;
}

Bytes &Bytes::raw(std::string_view r) {
    s_.append(r);
    return *this;
}

// Quotes runs of name-like characters and prints other bytes as hex, so 00 61 62 01 gives 00 "ab"
// 01 with a trailing space.
std::string dump(std::string_view bytes) {
    std::string out;
    bool inText = false;
    // Reading as unsigned char keeps bytes above 127 from reaching isalnum as negative values.
    for (unsigned char c : bytes) {
        bool printable = std::isalnum(c) || c == '.' || c == '-' || c == '_';
        if (printable != inText) {
            out += inText ? "\" " : "\"";
            inText = printable;
        }
        if (printable) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%02x ", c);
            out += hex;
        }
    }
    if (inText) out += "\"";
    return out;
}

// A null key stays null instead of becoming an empty string.
static sds keyOf(const char *key) { return key ? sdsnew(key) : nullptr; }

pkv *str(const char *key, const char *v) { return pkvCreateStr(keyOf(key), v ? sdsnew(v) : nullptr); }
pkv *integer(const char *key, int64_t v) { return pkvCreateInt(keyOf(key), v); }
pkv *f64(const char *key, double v) { return pkvCreateFloat(keyOf(key), v); }
pkv *flag(const char *key, int v) { return pkvCreateBool(keyOf(key), v); }

template <typename T, typename Src, typename Conv>
static T *arrayOf(std::initializer_list<Src> v, Conv conv) {
    // An empty list yields a null array, passed on with a count of 0.
    if (v.size() == 0) return nullptr;
    auto *arr = static_cast<T *>(zmalloc(sizeof(T) * v.size()));
    size_t i = 0;
    for (const Src &e : v) arr[i++] = conv(e);
    return arr;
}

pkv *strs(const char *key, std::initializer_list<const char *> v) {
    return pkvCreateStrArray(keyOf(key), arrayOf<sds>(v, [](const char *s) { return sdsnew(s); }),
                             static_cast<uint32_t>(v.size()));
}
pkv *ints(const char *key, std::initializer_list<int64_t> v) {
    return pkvCreateIntArray(keyOf(key), arrayOf<int64_t>(v, [](int64_t e) { return e; }),
                             static_cast<uint32_t>(v.size()));
}
pkv *floats(const char *key, std::initializer_list<double> v) {
    return pkvCreateFloatArray(keyOf(key), arrayOf<double>(v, [](double e) { return e; }),
                               static_cast<uint32_t>(v.size()));
}

static list *propList(const std::vector<pkv *> &props) {
    list *l = listCreate();
    // With this hook, releasing the list also frees its properties.
    listSetFreeMethod(l, pkvFreeHook);
    for (pkv *kv : props) listAddNodeTail(l, kv);
    return l;
}

DbBuilder::DbBuilder(const char *name) : db(graphDbCreate(sdsnew(name))) {}

DbBuilder::~DbBuilder() { graphDbFree(db); }

// Clearing db stops the destructor from freeing the graph the caller now owns. Finish adding links
// first, since link reads through db.
graphDb *DbBuilder::release() {
    graphDb *out = db;
    db = nullptr;
    return out;
}

cNode *DbBuilder::node(std::initializer_list<const char *> labels, std::vector<pkv *> props) {
    list *ls = listCreate();
    for (const char *label : labels) listAddNodeTail(ls, sdsnew(label));
    cNode *n = cNodeCreate(ls, propList(props), CLIST_ANY_ID);
    clist *c = clistCreate();
    clistAddNode(c, n);
    graphDbJoinClist(db, c);
    clistRelease(c);
    return n;
}

cLink *DbBuilder::link(cNode *from, cNode *to, const char *type, std::vector<pkv *> props) {
    list *kvls = propList(props);
    kvlsKeyFilter(db, kvls);
    // The link takes the current counter value before it advances: at 5, this link gets 5 and the
    // next gets 6.
    cLink *l = cLinkCreate(type ? graphDbUniType(db, sdsnew(type)) : nullptr, kvls, db->maxlid++);
    clistAddLink(db->cl, from, to, l);
    return l;
}

// Row lists have no free method of their own, so releasing one leaves its values alone.
static void releaseRow(void *row) { listRelease(static_cast<list *>(row)); }

ResultRows::ResultRows() : rows(listCreate()) { listSetFreeMethod(rows, releaseRow); }

ResultRows::~ResultRows() {
    listRelease(rows);
    for (pkv *kv : values_) pkvDeepFree(kv);
    for (list *p : paths_) listRelease(p);
}

void ResultRows::setColumns(std::initializer_list<int> types) { columns.insert(columns.end(), types); }

void ResultRows::row(std::initializer_list<void *> values) {
    list *r = listCreate();
    for (void *v : values) listAddNodeTail(r, v);
    listAddNodeTail(rows, r);
}

// Register a value only once, because the destructor frees every entry in values_.
pkv *ResultRows::keep(pkv *kv) {
    values_.push_back(kv);
    return kv;
}

list *ResultRows::path(std::initializer_list<void *> elements) {
    list *p = listCreate();
    for (void *e : elements) listAddNodeTail(p, e);
    paths_.push_back(p);
    return p;
}

std::string logText() { return korvetest::readFile(KORVE_LOG_FILE); }

void clearLog() { korvetest::writeFile(KORVE_LOG_FILE, ""); }

// Restoring the saved level, not a fixed one, lets guards nest.
QuietLog::QuietLog() : saved_(g_config_logLevel) { g_config_logLevel = LL_OFF; }

QuietLog::~QuietLog() { g_config_logLevel = saved_; }

}  // namespace persisttest
