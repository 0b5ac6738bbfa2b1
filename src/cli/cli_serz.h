// cli_serz: the console client's decoder of result payloads into records of
// its own, and the text rendering of those records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "foundation/adlist.h"
#include "foundation/sds.h"

// The client's records carry the same names as the server's but are
// separate, smaller types; the namespace keeps the two apart.
namespace korvecli {

// Value types, numbered as on the wire.
enum DataType : int {
    VO_STRING = 1,
    VO_INT = 2,
    VO_FLOAT = 3,
    VO_BOOL = 4,
    VO_STRING_ARRY = 5,
    VO_INT_ARRY = 6,
    VO_FLOAT_ARRY = 7,
    VO_NODE = 8,
    VO_LINK = 9,
    VO_PATH = 10,
};

// Structural tags of the payload.
inline constexpr int SERZ_START = 1;
inline constexpr int SERZ_END = 3;
inline constexpr int SERZ_NODES = 6;
inline constexpr int SERZ_LINKS = 7;
inline constexpr int SERZ_LINK_TYPE = 17;  // a link's type position follows
inline constexpr int SERZ_NIL = 18;        // a link without type; a row value that is missing
inline constexpr int SERZ_ROW = 19;
inline constexpr int SERZ_ROWS = 20;
// A 32-bit field with all bits set: no string where a length is read, an
// error where a count, id or position is read.
inline constexpr uint32_t SERZ_NONE = 0xFFFFFFFFu;

// One value.  val by type: VO_STRING an sds; VO_INT an int64_t block; VO_BOOL
// an int block; VO_FLOAT a double block; VO_STRING_ARRY an array of aryLen
// sds; VO_INT_ARRY an array of aryLen int64_t; VO_FLOAT_ARRY an array of
// aryLen doubles; VO_NODE a borrowed cNode; VO_LINK a borrowed cLink; VO_PATH a list of borrowed
// elements (node, link, node, ...; NULL where an id was not found).  NULL
// val: no value.
typedef struct pkv {
    sds key;  // borrowed from the key dictionary; NULL for row values
    void *val;
    uint32_t aryLen;
    int type;
} pkv;

typedef struct cNode {
    uint64_t id;
    list *labels;  // label strings borrowed from the dictionary
    list *kvls;    // pkv, owned
} cNode;

typedef struct cLink {
    uint64_t id;
    sds type;  // borrowed from the type dictionary, or NULL
    list *kvls;
    uint64_t hnode;  // ids of the head and tail nodes
    uint64_t tnode;
} cLink;

// The dictionaries and elements of one decoded result.  Every list owns its
// values.
typedef struct graphDb {
    list *nodes;
    list *links;
    list *labels;
    list *types;
    list *keyNames;
} graphDb;

typedef struct returnData {
    graphDb *g;
    list *l;  // rows; each row a list of pkv
} returnData;

// Read position in a payload.  Reads never go past end; decoding failures
// are reported on out.
typedef struct readCursor {
    const unsigned char *pos;
    const unsigned char *end;
    FILE *out;
} readCursor;

// Takes the pointers given.  Cannot fail.
pkv *pkvCreate(sds key, void *val, uint32_t aryLen, int type);
// Frees the value as its type owns it, then the record; never the key.
// NULL is ignored.
void pkvFree(pkv *kv);
// Takes the lists given.  Cannot fail.
cNode *cNodeCreate(uint64_t id, list *labels, list *kvls);
// Frees the record with its lists (not the borrowed labels).  NULL is ignored.
void cNodeFree(cNode *node);
// Takes the pointers given.  Cannot fail.
cLink *cLinkCreate(uint64_t id, sds type, list *kvls, uint64_t hnode, uint64_t tnode);
// Frees the record with its properties (not the borrowed type).  NULL is ignored.
void cLinkFree(cLink *link);
// Empty dictionaries and element lists with their release hooks.  Cannot fail.
graphDb *graphDbCreate();
// Frees the elements, then the dictionaries they borrow from.  NULL is ignored.
void graphDbFree(graphDb *g);
// An empty result: empty graphDb and no rows.  Cannot fail.
returnData *returnDataCreate();
// Releases the rows, then the elements and dictionaries.  NULL is ignored.
void returnDataFree(returnData *rd);

// One byte, or -1 past the end.
int deserializeType(readCursor *c);
// A 32-bit big-endian integer.  -1 past the end, *v unchanged.
int deserializeUint(readCursor *c, uint32_t *v);
// A length and that many bytes; *s NULL for the length SERZ_NONE.  0, or -1
// when the data ends early.
int deserializeSds(readCursor *c, sds *s);
// A count and that many strings.  NULL, with "loading string list error",
// on malformed input.
list *deserializeStringList(readCursor *c);
// A count and that many positions into labels; the list borrows the
// dictionary's strings.  NULL, with "loading label error", on malformed input.
list *deserializeLabels(readCursor *c, list *labels);
// A count and that many properties (key position, 4-byte type, value).
// NULL, with "loading kvlist ERROR ", on malformed input.
list *deserializeKVList(readCursor *c, list *keyNames);
// One node / one link record.  NULL on malformed input.
cNode *deserializeCNode(readCursor *c, list *labels, list *keyNames);
cLink *deserializeCLink(readCursor *c, list *types, list *keyNames);
// Decodes a whole payload of len bytes.  NULL, with the failure texts and
// "deserialize Return Data error." written to out, when the payload is
// malformed in any way; nothing is read outside the len bytes.
returnData *deserializeReturnData(const char *body, size_t len, FILE *out);

// Rendering: every function returns a new string; none can fail.
// Text of every row, each under a numbered rule line; empty without rows.
sds resultSetToString(list *rows);
// Each value's text followed by a tab, "(nil)" for no value.
sds recordToString(list *row);
// "key:" when there is a key, then the value's text.
sds pkvToString(const pkv *kv);
// The properties' texts joined by ",".
sds pkvListToString(list *kvls);
// " ID:%d LABELS", ":label" for each label, " PROPS:{...}".
sds cNodeToString(const cNode *node);
// " ID:%d HEAD:%d TAIL:%d", " TYPE:type" when typed, " PROPS:{...}".
sds cLinkToString(const cLink *link);
// The links and inner nodes of a path; the end nodes show only as link ends.
sds pathToString(list *path);

}  // namespace korvecli
