// kvd: the database file - every database of the server saved into one
// file and loaded back - and the bounded readers of the shared encoding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/adlist.h"
#include "foundation/sds.h"
#include "graph/clist.h"
#include "graph/graphdb.h"

// The file starts with these 12 bytes, without terminator.  A file holding
// property index definitions carries KVD_VERSION_INDEXES instead, one holding
// a temporal property (type 15 or 16, with or without indexes) KVD_VERSION_TEMPORAL,
// so that a file without them keeps the bytes it always had; all are read.
inline constexpr char KVD_MAGIC[] = "KORVEDB";
inline constexpr char KVD_VERSION[] = "2.0.0";
inline constexpr char KVD_VERSION_INDEXES[] = "2.1.0";
inline constexpr char KVD_VERSION_TEMPORAL[] = "2.2.0";
inline constexpr size_t KVD_MAGIC_LEN = sizeof(KVD_MAGIC) - 1;
inline constexpr size_t KVD_VERSION_LEN = sizeof(KVD_VERSION) - 1;
static_assert(sizeof(KVD_VERSION_INDEXES) == sizeof(KVD_VERSION), "versions have one length");
static_assert(sizeof(KVD_VERSION_TEMPORAL) == sizeof(KVD_VERSION), "versions have one length");

// Outcome of loading a database file.
enum KvdLoadStatus : int {
    KVD_LOAD_OK = 0,
    KVD_LOAD_UNREADABLE = -1,     // the file cannot be read
    KVD_LOAD_BAD_SIGNATURE = -2,  // it does not start with the magic
    KVD_LOAD_BAD_VERSION = -3,    // the version is not this one
    KVD_LOAD_CORRUPT = -4,        // a record is malformed or cut short
};

// Read position in an encoded buffer.  Readers never look at or past end.
typedef struct serzCursor {
    const unsigned char *pos;
    const unsigned char *end;
} serzCursor;

// A cursor over len bytes at buf.
inline serzCursor serzCursorOver(const char *buf, size_t len) {
    auto *p = reinterpret_cast<const unsigned char *>(buf);
    return serzCursor{p, p + len};
}
inline size_t serzRemaining(const serzCursor *c) { return static_cast<size_t>(c->end - c->pos); }

// A dictionary by position: entry i is the list's string at position i.
// Scratch state of one load; refers to the strings without owning them.
typedef struct nameArray {
    sds *names;
    uint32_t count;
} nameArray;

// Positional view of dict (at most 0xFFFFFFFE entries).  Cannot fail.
void nameArrayInit(nameArray *a, list *dict);
// Releases the view, never the strings.
void nameArrayRelease(nameArray *a);

// Saves every database of dbs (list of graphDb; NULL counts as none) into
// filename, replacing the old file atomically, so a failed save leaves it
// intact.  The image is written out as it is encoded, so the save holds
// two windows of records of it at a time (some megabytes).  Each database record holds its name,
// remarks, dictionaries, nodes, links and id counters; labels, types and
// keys are written as positions in the database's own dictionaries.  A
// database with property indexes ends its record with SERZ_INDEXES, their
// count and each index's label and key as texts, in creation order.
// Returns 0 after "DB saved on disk", or -1 after "Write error saving DB on
// disk: %s" (a name missing from a dictionary, a property type outside 1..7, 15 and 16,
// an id, counter or length beyond 32 bits, or a write error); the databases
// are only read.
int kvdSave(const char *filename, list *dbs);
// Whether kvdSave can hold the id counters of every database of dbs; false
// after the "saving db error" line naming the first that cannot.  Lets a
// caller refuse a save before starting it.
bool kvdCountersFit(list *dbs);

// Loads filename and appends its databases to dbs (a list, not NULL).
// Returns 0, or -1 when the file cannot be read or has a wrong signature or
// version (nothing appended).  Any later error logs "Short read or OOM
// loading DB. Unrecoverable error, exiting now." and ends the process with
// status 1.
int kvdLoad(const char *filename, list *dbs);
// As kvdLoad, but returns the precise status, and KVD_LOAD_CORRUPT (nothing
// appended, everything released, the lower messages logged) instead of
// ending the process.
KvdLoadStatus kvdLoadFile(const char *filename, list *dbs);
// The same for a file's content already in memory (len bytes at buf).
// Large databases are read on up to `readers` threads (0: as many as the
// machine has, at most 12; 1: this thread alone); the outcome, every order
// and every message are those of the read on one thread.
KvdLoadStatus kvdLoadBuffer(const char *buf, size_t len, list *dbs, unsigned readers = 0);

// Reads one database record after its tag (with its index block when
// withIndexes, i.e. in a 2.1.0 file), on up to `readers` threads as
// kvdLoadBuffer.  A new database owned by the caller, or NULL after
// "loading db error." on any malformed field.
graphDb *deserializeDB(serzCursor *c, bool withIndexes = false, unsigned readers = 0);

// The readers below take the cursor, advance it past what they read, and
// leave it anywhere on failure.  Every 32-bit field holding 0xFFFFFFFF, every
// count larger than the remaining bytes could hold and every position
// outside its dictionary is a failure.

// One byte, or -1 past the end.
int deserializeType(serzCursor *c);
// A big-endian 32-bit integer into *v.  -1, *v unchanged, past the end or
// for 0xFFFFFFFF.
int deserializeUint(serzCursor *c, uint32_t *v);
// A length and that many bytes as a new sds (any bytes).  NULL on failure.
sds deserializeSds(serzCursor *c);
// As deserializeSds, cut at the first NUL byte: names and remarks.
sds deserializeString(serzCursor *c);
// A count and that many names (deserializeString) in a new list with the
// dictionary hooks (strMatch, sdsfree).  NULL after "loading string list
// error".
list *deserializeStringList(serzCursor *c);
// A count and that many positions in labels; a new list (no hooks) of the
// dictionary's own strings.  NULL after "loading label error".
list *deserializeLabels(serzCursor *c, const nameArray *labels);
// A property list with the dictionary's own keys; a new list whose free hook
// releases each pkv.  NULL after "loading kvlist ERROR " (preceded by
// "failed to create pkv for type: %d" for a type outside 1..7, 15 and 16).
// A temporal value (type 15) or array (16: one or more values of one type)
// is its codec's bytes as a text; bytes that do not decode (cut short, or
// naming a zone this machine lacks) fail the list.
list *deserializeKVList(serzCursor *c, const nameArray *keyNames);
// One node record: a new unconnected node, or NULL.
cNode *deserializeCNode(serzCursor *c, const nameArray *labels, const nameArray *keyNames);
// One link record: a new unconnected link with its end node ids in *hid and
// *tid, or NULL.  A link without properties gets no property list (NULL).
cLink *deserializeCLink(serzCursor *c, const nameArray *types, const nameArray *keyNames, uint32_t *hid,
                        uint32_t *tid);
