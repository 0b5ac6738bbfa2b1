// adlist: doubly linked lists of untyped values with dup/free/match hooks,
// and their values as a typed vector.
#pragma once

#include <vector>

typedef struct listNode {
    struct listNode *prev;  // NULL at the head
    struct listNode *next;  // NULL at the tail
    void *value;
} listNode;

typedef struct listIter {
    listNode *next;  // node returned by the next listNext
    int direction;   // AL_START_HEAD or AL_START_TAIL
} listIter;

typedef struct list {
    listNode *head;
    listNode *tail;
    void *(*dup)(void *ptr);            // copies a value for listDup; NULL copies the pointer
    void (*free)(void *ptr);            // releases a value when its node is deleted; NULL leaves it
    int (*match)(void *ptr, void *key); // non-zero when value equals key; NULL compares pointers
    unsigned long len;
} list;

inline constexpr int AL_START_HEAD = 0;
inline constexpr int AL_START_TAIL = 1;

inline unsigned long listLength(const list *l) { return l->len; }
inline listNode *listFirst(const list *l) { return l->head; }
inline listNode *listLast(const list *l) { return l->tail; }
inline listNode *listPrevNode(const listNode *n) { return n->prev; }
inline listNode *listNextNode(const listNode *n) { return n->next; }
inline void *listNodeValue(const listNode *n) { return n->value; }
inline void listSetDupMethod(list *l, void *(*m)(void *)) { l->dup = m; }
inline void listSetFreeMethod(list *l, void (*m)(void *)) { l->free = m; }
inline void listSetMatchMethod(list *l, int (*m)(void *, void *)) { l->match = m; }

// New empty list with all hooks NULL.  Cannot fail (allocator aborts).
list *listCreate();
// Deletes every node (free hook on each value); hooks kept; NULL ignored.
void listEmpty(list *l);
// listEmpty, then releases the list record; NULL ignored.
void listRelease(list *l);
// New node at the head / tail.  Returns the list.
list *listAddNodeHead(list *l, void *value);
list *listAddNodeTail(list *l, void *value);
// New node after (after != 0) or before old_node.  Returns the list.
list *listInsertNode(list *l, listNode *old_node, void *value, int after);
// Unlinks and releases node, running the free hook on its value.
void listDelNode(list *l, listNode *node);
// Deletes the first node whose value matches value; nothing when none does.
void listDelNodeByValue(list *l, void *value);
// Allocated iterator from the head (AL_START_HEAD) or tail.  Release with
// listReleaseIterator.
listIter *listGetIterator(list *l, int direction);
void listReleaseIterator(listIter *iter);
// Re-initialises a caller-held iterator at the head / tail.
void listRewind(list *l, listIter *li);
void listRewindTail(list *l, listIter *li);
// Current node, or NULL at the end; the returned node may be deleted safely.
listNode *listNext(listIter *iter);
// Copy with the same hooks; NULL (partial copy released) when dup fails.
list *listDup(list *orig);
// First node from the head whose value matches key, or NULL.
listNode *listSearchKey(list *l, void *key);
// Zero-based position of the first node matching key, or -1.
long listFirstIndex(list *l, void *key);
// Node at index (negative counts from the tail), or NULL when out of range
// or the list is NULL or empty.
listNode *listIndex(list *l, long index);
// Moves the tail node to the head / the head node to the tail.
void listRotateTailToHead(list *l);
void listRotateHeadToTail(list *l);
// Appends every node of o to l; o is left empty but not released.
void listJoin(list *l, list *o);
// Deletes nodes from the tail until len equals index (index <= len).
void listDelLater(list *l, unsigned long index);
// 1 when l2 is not shorter than l1 and holds every value of l1.
int listIsSubset(list *l1, list *l2);
// 1 when the lengths are equal and every value of l1 is in l2 (order ignored).
int listcmp(list *l1, list *l2);
// 1 when the lengths are equal and the value pointers equal position by position.
int listcmpo(list *l1, list *l2);
// Removes from a list of lists every element that another element equals
// (listcmpo); the last of each group remains.
void twoDlistRemoveSame(list *l);
// Moves node (already in l) after (after != 0) or before old_node; len
// unchanged.  NULL when any argument is NULL.
list *listNodeResetPosition(list *l, listNode *old_node, listNode *node, int after);

// The values of l (none for NULL) as T*, in list order; the list keeps them.
template <class T>
std::vector<T *> listValues(list *l) {
    std::vector<T *> out;
    for (listNode *ln = l ? l->head : nullptr; ln; ln = ln->next) out.push_back(static_cast<T *>(ln->value));
    return out;
}
