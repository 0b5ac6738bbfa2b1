// propindex: property indexes of a database - for one (label, key) the nodes
// carrying the label, ordered by the value of that property - and the seeks
// that serve equality, IN lists, ranges and string prefixes, giving their
// nodes in the order a scan of the label would visit them, or just how many
// there are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/adlist.h"
#include "foundation/sds.h"
#include "graph/pkv.h"
#include "graph/zvec.h"

struct graphDb;
struct cNode;
struct labelMapList;

// One index.  Opaque; a database owns its indexes (graphDb.propIndexes, in
// creation order) and keeps them current through every change of its nodes:
// the label index functions (lmListAddNode / lmListRemoveNode, so joining,
// loading, deleting and label changes) and graphDbNodePropertyChanged.
// Memory comes from zmalloc.  A node is indexed once per entry it has in the
// label's node list, under the value of its property; a node without the
// property is not indexed.
struct PropIndex;

// The order of stored values the index keeps: first by kind - lists, then
// the temporal types (each a kind of its own: date, local time, time, local
// date-time, date-time, duration), strings, booleans, numbers - then within a
// kind: temporal values chronologically (temporal::orderCompare), numbers by value (an int
// and a float compare exactly; NaN after every other number), strings byte
// by byte (shorter prefix first), false before true, lists element by element
// and then by length.  Returns <0, 0 or >0.  NULL sorts before everything.
int propValueCompare(const pkv *a, const pkv *b);

// The index on (label, key), or NULL.  Names compare as NUL-terminated text.
PropIndex *graphDbFindIndex(const graphDb *db, const char *label, const char *key);
// Creates the index on (label, key) and fills it from the label's nodes; the
// label and key need not exist in the database yet (nothing is interned).
// Returns false, nothing changed, when that index exists already.
bool graphDbCreateIndex(graphDb *db, const char *label, const char *key);
// Drops the index on (label, key).  Returns false when there is none.
bool graphDbDropIndex(graphDb *db, const char *label, const char *key);
// Releases every index of the database (graphDbFree calls it).
void graphDbDropIndexes(graphDb *db);

// The index's names (its own strings) and the number of nodes it holds a
// value for (a node listed twice under the label counts twice).
const char *propIndexLabel(const PropIndex *idx);
const char *propIndexKey(const PropIndex *idx);
size_t propIndexSize(const PropIndex *idx);

// Tells the indexes that property `key` of stored node n was set, replaced
// or removed (key NULL: any of its properties may have changed).  Call it
// after the change.  Cannot fail.
void graphDbNodePropertyChanged(graphDb *db, cNode *n, const char *key);

// Seeks.  Each appends to `out` the nodes of the matching entries in label
// scan order (a node listed twice under the label comes twice), so that a
// caller filtering them exactly as it filters a label scan gets the same
// rows in the same order.  They cannot fail; a probe value of another kind
// than the stored ones simply matches nothing.
//
// Values equal (propValueCompare == 0) to any of the n probes; NULL probes
// and NaN match nothing, and a value listed twice among the probes counts
// once.
void propIndexSeekEqual(const PropIndex *idx, const pkv *const *probes, size_t n, ZVec<cNode *> &out);
// Values between the bounds, of the kind of the bounds (a numeric bound
// selects numbers only, a string bound strings only; both bounds, when given,
// must be of one kind or nothing matches).  A NULL bound is open; NaN is
// never in a range.
void propIndexSeekRange(const PropIndex *idx, const pkv *lo, bool loInclusive, const pkv *hi, bool hiInclusive,
                        ZVec<cNode *> &out);
// String values starting with the len bytes at prefix.
void propIndexSeekPrefix(const PropIndex *idx, const char *prefix, size_t len, ZVec<cNode *> &out);

// Counts: how many nodes the seek above of the same name would give (a node
// listed twice under the label counts twice), in O(log n) per value, without
// visiting them.  Each returns false, *count untouched, when the count could
// differ from the nodes those comparisons select in Cypher: when strings are
// compared and the index holds a string record without text (which reads
// as null).
bool propIndexCountEqual(const PropIndex *idx, const pkv *const *probes, size_t n, size_t *count);
bool propIndexCountRange(const PropIndex *idx, const pkv *lo, bool loInclusive, const pkv *hi, bool hiInclusive,
                         size_t *count);
bool propIndexCountPrefix(const PropIndex *idx, const char *prefix, size_t len, size_t *count);

// A comparison of a stored value with a given one under the loose rule of
// pattern properties and WHERE: numbers and booleans compare as numbers
// (false 0, true 1), strings byte by byte and only with strings.
enum class PropCompare { Equal, Less, LessEqual, Greater, GreaterEqual, StartsWith };
// Every node whose value could satisfy "value OP v" for one of the n values
// (strings, numbers or booleans), and with `lists` every node whose value is
// a list, in label scan order, each once.  Returns false, `out` untouched,
// when a value is of another kind or StartsWith is given a non-string.
bool propIndexSeekLoose(const PropIndex *idx, PropCompare op, const pkv *const *values, size_t n, bool lists,
                        ZVec<cNode *> &out);
// The first node, in label scan order, whose (first) property of the key is
// a string that equals the NUL-terminated value up to its own first NUL
// byte, as graphDbGetNodeByLbKey compares; NULL when none.
cNode *propIndexFirstCString(const PropIndex *idx, const char *value);
// Start candidates for pattern node p among the nodes of label entry lm,
// through an index of lm on one of p's property keys: every node of lm's
// list whose property could satisfy p's under isPkvMatch (numbers and
// booleans compare as numbers, strings exactly; a list-valued pattern
// property is never looked up) and maybe more, in lm's list order.  Returns
// false, `out` untouched, when no index serves p.
bool propIndexPatternCandidates(const labelMapList *lm, const cNode *p, ZVec<cNode *> &out);

// Hooks of the label index (graphdb.cpp): a node-list entry `entry` of node
// n was added to / is about to leave label entry lm's node list.
void propIndexLabelEntryAdded(labelMapList *lm, cNode *n, listNode *entry);
void propIndexLabelEntryRemoved(labelMapList *lm, listNode *entry);
// Attaches the indexes waiting for label entry lm, which was just created.
void propIndexLabelCreated(graphDb *db, labelMapList *lm);
