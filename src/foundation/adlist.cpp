// Doubly linked lists: node maintenance, iteration, search and comparison.
#include "foundation/adlist.h"

#include "foundation/zmalloc.h"

namespace {

bool valueMatches(const list *l, void *value, void *key) {
    // The stored value is the first argument of the hook and the key the second, which matters for
    // hooks that treat the two differently.
    return l->match ? l->match(value, key) != 0 : value == key;
}

// Unlinks node from l without releasing anything.
void unlinkNode(list *l, listNode *node) {
    // A missing neighbour means the node was at that end, so head or tail moves instead. The
    // node's own prev and next stay stale; len and the free hook are the caller's business.
    if (node->prev)
        node->prev->next = node->next;
    else
        l->head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        l->tail = node->prev;
}

// Links an unattached node next to old_node.
void linkNode(list *l, listNode *old_node, listNode *node, int after) {
    // The node's own links are set first, from old_node's links while these are still unchanged;
    // the neighbours are then redirected through them. Inserting after the tail or before the head
    // also moves that end of the list.
    if (after) {
        node->prev = old_node;
        node->next = old_node->next;
        if (l->tail == old_node) l->tail = node;
    } else {
        node->next = old_node;
        node->prev = old_node->prev;
        if (l->head == old_node) l->head = node;
    }
    if (node->prev) node->prev->next = node;
    if (node->next) node->next->prev = node;
}

}  // namespace

list *listCreate() {
    auto *l = static_cast<list *>(zmalloc(sizeof(list)));
    l->head = l->tail = nullptr;
    l->len = 0;
    l->dup = nullptr;
    l->free = nullptr;
    l->match = nullptr;
    return l;
}

void listEmpty(list *l) {
    if (!l) return;
    listNode *current = l->head;
    while (current) {
        // The successor is read before the node is freed.
        listNode *next = current->next;
        if (l->free) l->free(current->value);
        zfree(current);
        current = next;
    }
    l->head = l->tail = nullptr;
    l->len = 0;
}

void listRelease(list *l) {
    if (!l) return;
    listEmpty(l);
    zfree(l);
}

list *listAddNodeHead(list *l, void *value) {
    auto *node = static_cast<listNode *>(zmalloc(sizeof(listNode)));
    node->value = value;
    node->prev = nullptr;
    node->next = l->head;
    // In an empty list the new node becomes both head and tail.
    if (l->head)
        l->head->prev = node;
    else
        l->tail = node;
    l->head = node;
    l->len++;
    return l;
}

list *listAddNodeTail(list *l, void *value) {
    auto *node = static_cast<listNode *>(zmalloc(sizeof(listNode)));
    node->value = value;
    node->next = nullptr;
    node->prev = l->tail;
    if (l->tail)
        l->tail->next = node;
    else
        l->head = node;
    l->tail = node;
    l->len++;
    return l;
}

list *listInsertNode(list *l, listNode *old_node, void *value, int after) {
    auto *node = static_cast<listNode *>(zmalloc(sizeof(listNode)));
    node->value = value;
    linkNode(l, old_node, node, after);
    l->len++;
    return l;
}

void listDelNode(list *l, listNode *node) {
    // Unlinked before the free hook runs, so the list no longer reaches the value while it is
    // being released.
    unlinkNode(l, node);
    if (l->free) l->free(node->value);
    zfree(node);
    l->len--;
}

void listDelNodeByValue(list *l, void *value) {
    listNode *node = listSearchKey(l, value);
    if (node) listDelNode(l, node);
}

listIter *listGetIterator(list *l, int direction) {
    auto *iter = static_cast<listIter *>(zmalloc(sizeof(listIter)));
    iter->next = direction == AL_START_HEAD ? l->head : l->tail;
    iter->direction = direction;
    return iter;
}

void listReleaseIterator(listIter *iter) { zfree(iter); }

void listRewind(list *l, listIter *li) {
    li->next = l->head;
    li->direction = AL_START_HEAD;
}

void listRewindTail(list *l, listIter *li) {
    li->next = l->tail;
    li->direction = AL_START_TAIL;
}

listNode *listNext(listIter *iter) {
    listNode *current = iter->next;
    // The iterator steps on before the node is returned, which is why the caller may delete that
    // node. Deleting the following node instead would leave the iterator pointing at freed memory.
    if (current) iter->next = iter->direction == AL_START_HEAD ? current->next : current->prev;
    return current;
}

list *listDup(list *orig) {
    list *copy = listCreate();
    // The hooks are copied before any value, so that a failed dup can release the partial copy
    // through the free hook.
    copy->dup = orig->dup;
    copy->free = orig->free;
    copy->match = orig->match;
    for (listNode *node = orig->head; node; node = node->next) {
        void *value = node->value;
        // Without a dup hook both lists hold the same value pointers. With one, a NULL result
        // counts as failure and ends the copy.
        if (copy->dup) {
            value = copy->dup(value);
            if (!value) {
                listRelease(copy);
                return nullptr;
            }
        }
        listAddNodeTail(copy, value);
    }
    return copy;
}

listNode *listSearchKey(list *l, void *key) {
    for (listNode *node = l->head; node; node = node->next)
        if (valueMatches(l, node->value, key)) return node;
    return nullptr;
}

long listFirstIndex(list *l, void *key) {
    long index = 0;
    for (listNode *node = l->head; node; node = node->next, index++)
        if (valueMatches(l, node->value, key)) return index;
    return -1;
}

listNode *listIndex(list *l, long index) {
    if (!l || l->len == 0) return nullptr;
    bool fromTail = index < 0;
    // Adding 1 before negating keeps the lowest long from overflowing. Index -1 gives 0 steps, the
    // tail; in a list of three, -3 gives 2 steps and reaches the head, while -4 gives 3 and is out
    // of range.
    unsigned long steps = fromTail ? static_cast<unsigned long>(-(index + 1)) : static_cast<unsigned long>(index);
    if (steps >= l->len) return nullptr;
    listNode *node = fromTail ? l->tail : l->head;
    while (steps--) node = fromTail ? node->prev : node->next;
    return node;
}

void listRotateTailToHead(list *l) {
    // With fewer than two nodes there is nothing to move, and the code below relies on tail->prev
    // being present.
    if (l->len < 2) return;
    listNode *tail = l->tail;
    l->tail = tail->prev;
    l->tail->next = nullptr;
    l->head->prev = tail;
    tail->prev = nullptr;
    tail->next = l->head;
    l->head = tail;
}

void listRotateHeadToTail(list *l) {
    if (l->len < 2) return;
    listNode *head = l->head;
    l->head = head->next;
    l->head->prev = nullptr;
    l->tail->next = head;
    head->next = nullptr;
    head->prev = l->tail;
    l->tail = head;
}

void listJoin(list *l, list *o) {
    if (!l || !o || o->len == 0) return;
    // The nodes are relinked, not copied, so this takes the same time for any length. From here on
    // the values fall under l's hooks, not those of o.
    o->head->prev = l->tail;
    if (l->tail)
        l->tail->next = o->head;
    else
        l->head = o->head;
    l->tail = o->tail;
    l->len += o->len;
    o->head = o->tail = nullptr;
    o->len = 0;
}

void listDelLater(list *l, unsigned long index) {
    while (l->len > index) listDelNode(l, l->tail);
}

int listIsSubset(list *l1, list *l2) {
    // The length test makes repeated values count: [a, a] is not a subset of [a]. Values are
    // looked up with l2's match hook.
    if (l2->len < l1->len) return 0;
    for (listNode *node = l1->head; node; node = node->next)
        if (!listSearchKey(l2, node->value)) return 0;
    return 1;
}

int listcmp(list *l1, list *l2) {
    if (l1->len != l2->len) return 0;
    for (listNode *node = l1->head; node; node = node->next)
        if (!listSearchKey(l2, node->value)) return 0;
    return 1;
}

int listcmpo(list *l1, list *l2) {
    if (l1->len != l2->len) return 0;
    // Only a is tested, as equal lengths make both lists end together. Match hooks are not
    // consulted.
    for (listNode *a = l1->head, *b = l2->head; a; a = a->next, b = b->next)
        if (a->value != b->value) return 0;
    return 1;
}

void twoDlistRemoveSame(list *l) {
    listNode *node = l->head;
    while (node) {
        listNode *next = node->next;
        auto *element = static_cast<list *>(node->value);
        bool duplicated = false;
        // The scan covers the whole list, but earlier duplicates are already gone. In [A, B, A2]
        // with A equal to A2, A is deleted, B stays, and A2 then finds no equal. The same list
        // pointer stored twice is not taken as a duplicate.
        for (listNode *other = l->head; other && !duplicated; other = other->next) {
            auto *candidate = static_cast<list *>(other->value);
            duplicated = candidate != element && listcmpo(element, candidate);
        }
        if (duplicated) listDelNode(l, node);
        node = next;
    }
}

list *listNodeResetPosition(list *l, listNode *old_node, listNode *node, int after) {
    if (!l || !old_node || !node) return nullptr;
    // Linking a node next to itself would make it point at itself and drop it out of the chain, so
    // this case returns early.
    if (old_node == node) return l;
    // Unlinking comes first so that linkNode reads old_node's neighbours as they are without the
    // node.
    unlinkNode(l, node);
    linkNode(l, old_node, node, after);
    return l;
}
