// Helpers for the encoding and database file tests: expected byte strings,
// small databases built element by element, return rows as the executor
// hands them to the encoder, and the log file of the private work folder.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/adlist.h"
#include "foundation/sds.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "graph/pkv.h"

namespace persisttest {

// An expected encoding, written field by field.
class Bytes {
public:
    Bytes &tag(int t);
    Bytes &u32(uint32_t v);
    // uint32 length, then the bytes.
    Bytes &text(std::string_view t);
    // uint32 count, then each text.
    Bytes &texts(std::initializer_list<std::string_view> ts);
    Bytes &raw(std::string_view r);
    const std::string &str() const { return s_; }

private:
    std::string s_;
};

// Bytes as space-separated hex, printable text kept in quotes, so that a
// mismatch shows where it is.
std::string dump(std::string_view bytes);
inline std::string dump(sds s) { return s ? dump(std::string_view(s, sdslen(s))) : "(null)"; }

// Property records with fresh key strings (NULL key for row values).
pkv *str(const char *key, const char *v);
pkv *integer(const char *key, int64_t v);
pkv *f64(const char *key, double v);
pkv *flag(const char *key, int v);
pkv *strs(const char *key, std::initializer_list<const char *> v);
pkv *ints(const char *key, std::initializer_list<int64_t> v);
pkv *floats(const char *key, std::initializer_list<double> v);

// A database built element by element.  Nodes join through
// graphDbJoinClist (ids 0, 1, ...; names interned); links go straight into
// the database's clist with interned names and the next link id.
class DbBuilder {
public:
    explicit DbBuilder(const char *name = "default");
    ~DbBuilder();
    DbBuilder(const DbBuilder &) = delete;
    DbBuilder &operator=(const DbBuilder &) = delete;

    graphDb *db;
    // Takes the database away from the builder (the caller releases it).
    graphDb *release();

    cNode *node(std::initializer_list<const char *> labels = {}, std::vector<pkv *> props = {});
    cLink *link(cNode *from, cNode *to, const char *type = nullptr, std::vector<pkv *> props = {});
};

// Return column types and rows for serializeReturnData.  Owns the row list
// and every value handed to keep()/path().
class ResultRows {
public:
    ResultRows();
    ~ResultRows();
    ResultRows(const ResultRows &) = delete;
    ResultRows &operator=(const ResultRows &) = delete;

    list *rows;
    std::vector<int> columns;  // their types

    void setColumns(std::initializer_list<int> types);
    void row(std::initializer_list<void *> values);
    pkv *keep(pkv *kv);
    list *path(std::initializer_list<void *> elements);

private:
    std::vector<pkv *> values_;
    std::vector<list *> paths_;
};

// The log file of the current work folder; clearLog empties it.
std::string logText();
void clearLog();

// Silences printLog while alive (bulk loops of failing loads).
class QuietLog {
public:
    QuietLog();
    ~QuietLog();

private:
    int saved_;
};

}  // namespace persisttest
