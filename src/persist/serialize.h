// serialize: the byte encoding shared by result payloads and the database
// file (one-byte tags, big-endian 32-bit integers, length-prefixed texts,
// node, link and property records) and the writer of result payloads.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/adlist.h"
#include "foundation/sds.h"
#include "graph/clist.h"
#include "graph/pkv.h"
#include "graph/u64map.h"

// Structural tags.  The same byte values double as value tags (DataType
// numbers) inside rows; the position in the stream tells which is meant.
inline constexpr int SERZ_START = 1;       // start of a result payload
inline constexpr int SERZ_DB = 2;          // start of a database record (database file)
inline constexpr int SERZ_END = 3;         // end of a payload / of the database file
inline constexpr int SERZ_NODES = 6;       // start of the node block
inline constexpr int SERZ_LINKS = 7;       // start of the link block
inline constexpr int SERZ_LINK_TYPE = 17;  // inside a link record: a type position follows
inline constexpr int SERZ_NIL = 18;        // a link without type; a missing row value
inline constexpr int SERZ_ROW = 19;        // start of a row
inline constexpr int SERZ_ROWS = 20;       // start of the row block
inline constexpr int SERZ_INDEXES = 21;    // end of a database record (file version 2.1.0): its index definitions

// A 32-bit field with every bit set reads as an error, so nothing at or
// above this value can be written.
inline constexpr uint32_t SERZ_NONE = 0xFFFFFFFFu;

// How floating-point values become text.
enum FloatText : uint8_t {
    FLOAT_TEXT_SIX_DECIMALS,  // "%lf": what clients receive and display (temporal values as text)
    FLOAT_TEXT_EXACT,         // shortest text that reads back as the same double: the database file
                              // (temporal values in their codec bytes)
};

// The positions of one name table (labels, link types or property keys),
// found by string pointer in constant time.  Scratch state of one encoding:
// it refers to the list without owning it, and owns its index.
typedef struct nameTable {
    list *names;    // the table, in position order
    u64Map *index;  // name pointer -> position
} nameTable;

// Indexes every entry of names (which must outlive the table).  Cannot fail.
void nameTableInit(nameTable *t, list *names);
// Releases the index; the list and its strings are left alone.
void nameTableRelease(nameTable *t);

// Every primitive appends to *ss (the buffer may move; the caller's
// reference is updated) and returns 0, or -1 on failure.  After a failure
// the buffer holds a partial record and is only fit for release.

// One byte.  -1 for a value outside 0..255.
int serializeType(sds *ss, int type);
// 4 bytes, most significant first.  -1 for a value that does not fit below
// 0xFFFFFFFF (readers take that value as an error).
int serializeUint(sds *ss, uint64_t len);
// Length and bytes of an sds (any bytes).  -1 for NULL or a length that
// does not fit.
int serializeSds(sds *ss, const char *obj);
// Length and bytes of a NUL-terminated string.  -1 for NULL or a length that
// does not fit.
int serializeString(sds *ss, const char *obj);
// Count, then each string of l with serializeString.  -1 on the first
// string that fails.
int serializeSringList(sds *ss, list *l);
// Count, then the position of each label of l (NULL: none) in `labels`.  A
// name not in the table is looked up by string when the table's list has a
// match hook; still missing, it is appended when isAddList is 1 and fails
// the call when it is 0.
int serializeLabels(sds *ss, list *l, nameTable *labels, int isAddList);
// The value encoding of a property of type 1..7, 15 or 16 (no type tag); a
// NULL string travels as the empty text; temporal values travel as their
// codec bytes in the file, as texts (one, or an array) to clients.  -1 for
// any other type.
int serializePkvValue(sds *ss, const pkv *kv, FloatText floats);
// Count, then key position, 4-byte type and value of each property of l
// (NULL: none); keys are found as labels are; for clients a temporal value
// is tagged as the string it is sent as.  A type outside 1..7, 15 and 16 fails
// after the log line "saving pkvType ERROR : %s".
int serializeKVList(sds *ss, list *l, nameTable *keyNames, int isAddList, FloatText floats);
// Node record: id, labels, properties.
int serializeCNode(sds *ss, const cNode *nd, nameTable *labels, nameTable *keyNames, int isAddList,
                   FloatText floats);
// Link record: id, start and end node ids, byte 17 and type position or
// byte 18 alone, properties.  -1 for a link without both end nodes.
int serializeCLink(sds *ss, const cLink *lk, nameTable *types, nameTable *keyNames, int isAddList,
                   FloatText floats);
// The same with the end node ids given (hid, tid must be the ids of
// lk->hnode and lk->tnode), so that a caller that gathered them in bulk
// spares the encoder a cache miss per end.
int serializeCLinkWithEnds(sds *ss, const cLink *lk, uint64_t hid, uint64_t tid, nameTable *types,
                           nameTable *keyNames, int isAddList, FloatText floats);

// Writes one result payload row by row.  Each distinct node and link is
// written once, in order of first mention; names get positions in order of
// first use.  The elements must stay unchanged until assemble().
class ResultPayload {
public:
    ResultPayload();
    ~ResultPayload();
    ResultPayload(const ResultPayload &) = delete;
    ResultPayload &operator=(const ResultPayload &) = delete;

    // A row of values under columns of the given types (see
    // serializeReturnData).  -1 when the row is longer than the column list
    // or a value cannot be written.
    int addRow(list *row, const std::vector<int> &columnTypes);
    // The head of a row of `cells` values, each written next by addValue.
    int beginRow(size_t cells);
    // One value: a cNode (VO_NODE), cLink (VO_LINK), path list (VO_PATH) or
    // pkv (VO_PKV); NULL is a missing value, other types carry no value.  -1
    // for a property type outside 1..7, a path with a NULL element or a
    // number that does not fit in 32 bits.
    int addValue(int type, const void *v);
    // The finished payload (a new sds owned by the caller), or NULL when a
    // count does not fit.
    sds assemble();

private:
    int addPath(const list *path);
    int addNode(const cNode *n);
    int addLink(const cLink *l);

    // The tables start empty and without hooks: names are the database's
    // interned strings, so pointer identity is string equality, and the
    // tables release none of them.
    nameTable labels_{}, types_{}, keys_{};
    u64Map *nodesSeen_ = u64MapCreate(0);
    u64Map *linksSeen_ = u64MapCreate(0);
    sds nodes_ = sdsempty();
    sds links_ = sdsempty();
    sds rows_ = sdsempty();
    uint64_t rowCount_ = 0;
};

// The result payload of rows `l` (list of rows, each a list of values; NULL
// counts as no rows) under columns of the given types (DataType: VO_NODE,
// VO_LINK, VO_PATH, VO_PKV; other types carry no value), one per column.  Each distinct node and link is written once, in order of
// first mention; names get positions in order of first use.  Returns a new
// sds owned by the caller, or NULL after the log line "serialize returnData
// error" when a row is longer than the column list, a property value has a
// type outside 1..7, a path holds a NULL element, or a number does not fit
// in 32 bits; nothing partial is returned.
sds serializeReturnData(list *l, const std::vector<int> &columnTypes);
