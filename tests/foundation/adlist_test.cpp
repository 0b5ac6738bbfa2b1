// Linked lists: ownership hooks, positional access, joins, comparisons.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/adlist.h"
#include "foundation/sds.h"
#include "foundation/zmalloc.h"
#include "test_support.h"

namespace {

// Values are small integers stored in the pointer; freeing counts calls.
void *V(long x) { return reinterpret_cast<void *>(x); }
// Undoes V() without reading memory; a value that is a real pointer, such as an sds, would come
// out as its address.
long I(void *v) { return reinterpret_cast<long>(v); }

// Follows the next links alone, so a wrong prev link or a stale tail goes unnoticed here.
std::vector<long> values(list *l) {
    std::vector<long> out;
    for (listNode *n = l->head; n; n = n->next) out.push_back(I(n->value));
    return out;
}

// Also checks that the backward links agree with the forward ones.
std::vector<long> valuesBackward(list *l) {
    std::vector<long> out;
    // Inserting at the front undoes the reversed walk: visiting 3, 2, 1 from the tail builds {1,
    // 2, 3}, which can be compared directly with values().
    for (listNode *n = l->tail; n; n = n->prev) out.insert(out.begin(), I(n->value));
    return out;
}

// Installs no hooks; a test that wants one sets it afterwards. The caller owns the list and must
// release it.
list *make(std::initializer_list<long> xs) {
    list *l = listCreate();
    for (long x : xs) listAddNodeTail(l, V(x));
    return l;
}

// Shared by the whole process, so a test that installs countFree has to reset it to zero first.
int g_freed = 0;
void countFree(void *) { g_freed++; }

// Reads the list three ways, by next, by prev and by stored length, because an edit can repair one
// and forget another. The checks are EXPECTs, so a mismatch is reported and the calling test runs
// on.
void expectList(list *l, const std::vector<long> &expected) {
    EXPECT_EQ(values(l), expected);
    EXPECT_EQ(valuesBackward(l), expected);
    EXPECT_EQ(listLength(l), expected.size());
    if (expected.empty()) {
        EXPECT_EQ(l->head, nullptr);
        EXPECT_EQ(l->tail, nullptr);
    }
}

TEST(Adlist, AddInsertDelete) {
    korvetest::MemoryBaseline mem;
    list *l = listCreate();
    listAddNodeTail(l, V(2));
    listAddNodeHead(l, V(1));
    listAddNodeTail(l, V(4));
    // The last argument picks the side, 1 for after and 0 for before. Index 1 of {1, 2, 4} holds
    // 2, so 3 lands between 2 and 4.
    listInsertNode(l, listIndex(l, 1), V(3), 1);
    listInsertNode(l, l->head, V(0), 0);  // before the head: new head
    listInsertNode(l, l->tail, V(5), 1);  // after the tail: new tail
    expectList(l, {0, 1, 2, 3, 4, 5});
    listDelNode(l, l->head);
    listDelNode(l, l->tail);
    // With both ends gone the list is {1, 2, 3, 4}, so index 1 is the value 2, a node with
    // neighbours on both sides.
    listDelNode(l, listIndex(l, 1));
    expectList(l, {1, 3, 4});
    listDelNodeByValue(l, V(9));  // no match: unchanged
    listDelNodeByValue(l, V(3));
    expectList(l, {1, 4});
    listRelease(l);
    // Releasing or emptying a null list must do nothing.
    listRelease(nullptr);
    listEmpty(nullptr);
    mem.expectBalanced();
}

TEST(Adlist, FreeHookRunsOnEveryDeletion) {
    g_freed = 0;
    list *l = make({1, 2, 3, 4, 5});
    listSetFreeMethod(l, countFree);
    // The index names the first node to drop: nodes 2, 3 and 4 go, which is three hook calls, and
    // the first two stay.
    listDelLater(l, 2);
    EXPECT_EQ(g_freed, 3);
    expectList(l, {1, 2});
    listDelNode(l, l->head);
    EXPECT_EQ(g_freed, 4);
    listEmpty(l);
    EXPECT_EQ(g_freed, 5);
    EXPECT_EQ(l->free, countFree);  // hooks survive listEmpty
    listRelease(l);
}

TEST(Adlist, IndexFromBothEnds) {
    list *l = make({10, 20, 30});
    // Negative indexes count from the tail, -1 being the last node. Three nodes accept -3 to 2, so
    // the misses 3 and -4 below lie just outside.
    struct Case { long index; long value; } hits[] = {{0, 10}, {1, 20}, {2, 30}, {-1, 30}, {-2, 20}, {-3, 10}};
    for (const auto &c : hits) {
        listNode *n = listIndex(l, c.index);
        // An ASSERT, because the next line dereferences n.
        ASSERT_NE(n, nullptr) << c.index;
        EXPECT_EQ(I(n->value), c.value) << c.index;
    }
    for (long miss : {3L, -4L, 100L, -100L}) EXPECT_EQ(listIndex(l, miss), nullptr) << miss;
    EXPECT_EQ(listIndex(nullptr, 0), nullptr);
    list *empty = listCreate();
    EXPECT_EQ(listIndex(empty, 0), nullptr);
    EXPECT_EQ(listIndex(empty, -1), nullptr);
    listRelease(empty);
    listRelease(l);
}

TEST(Adlist, IteratorSurvivesDeletingReturnedNode) {
    list *l = make({1, 2, 3, 4});
    listIter it;
    listRewind(l, &it);
    // listNext has to remember its next position before it hands out n, since the body may delete
    // n. Deleting 4 covers the tail, where nothing is left to step to.
    while (listNode *n = listNext(&it))
        if (I(n->value) % 2 == 0) listDelNode(l, n);
    expectList(l, {1, 3});
    // This iterator is a separate object that needs listReleaseIterator, while listRewind and
    // listRewindTail fill in the caller's own it.
    listIter *back = listGetIterator(l, AL_START_TAIL);
    std::vector<long> seen;
    while (listNode *n = listNext(back)) seen.push_back(I(n->value));
    EXPECT_EQ(seen, (std::vector<long>{3, 1}));
    listReleaseIterator(back);
    listRewindTail(l, &it);
    EXPECT_EQ(I(listNext(&it)->value), 3);
    listRelease(l);
}

// Compares text, not addresses, which lets the searches below pass plain literals as keys for sds
// values.
int matchString(void *a, void *b) { return strMatch(a, b); }
void *dupString(void *s) { return sdsdup(static_cast<sds>(s)); }
void freeString(void *s) { sdsfree(static_cast<sds>(s)); }
int g_dupCalls = 0;
// Counts before it compares, so the calls for 1 and 2 succeed and the call for 3 fails. g_dupCalls
// must be zero when the copy starts.
void *failingDup(void *v) { return ++g_dupCalls == 3 ? nullptr : v; }

TEST(Adlist, DupSearchAndIndexUseHooks) {
    korvetest::MemoryBaseline mem;
    list *l = listCreate();
    listSetDupMethod(l, dupString);
    listSetFreeMethod(l, freeString);
    listSetMatchMethod(l, matchString);
    for (const char *s : {"a", "b", "c"}) listAddNodeTail(l, sdsnew(s));
    list *copy = listDup(l);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->head->value, l->head->value);  // deep copy through the hook
    EXPECT_EQ(listFirstIndex(copy, const_cast<char *>("c")), 2);
    EXPECT_EQ(listFirstIndex(copy, const_cast<char *>("z")), -1);
    EXPECT_NE(listSearchKey(copy, const_cast<char *>("b")), nullptr);
    // Frees the copy's own "b" through the hook; the original still holds its separate string,
    // which listRelease(l) frees later.
    listDelNodeByValue(copy, const_cast<char *>("b"));
    EXPECT_EQ(listLength(copy), 2u);
    listRelease(copy);
    listRelease(l);
    mem.expectBalanced();

    // A dup hook that fails midway gives NULL and releases the partial copy.
    list *plain = make({1, 2, 3, 4});
    listSetDupMethod(plain, failingDup);
    g_dupCalls = 0;
    EXPECT_EQ(listDup(plain), nullptr);
    listRelease(plain);
    mem.expectBalanced();
}

TEST(Adlist, Rotate) {
    list *l = make({1, 2, 3});
    listRotateTailToHead(l);
    expectList(l, {3, 1, 2});
    // Two turns take {3, 1, 2} through {1, 2, 3} to {2, 3, 1}.
    listRotateHeadToTail(l);
    listRotateHeadToTail(l);
    expectList(l, {2, 3, 1});
    // Head and tail are the same node here, so a rotation must not link it to itself.
    list *one = make({7});
    listRotateTailToHead(one);
    listRotateHeadToTail(one);
    expectList(one, {7});
    listRelease(one);
    listRelease(l);
}

TEST(Adlist, JoinMovesNodes) {
    list *l = make({1, 2});
    list *o = make({3, 4});
    listNode *moved = o->head;
    listJoin(l, o);
    expectList(l, {1, 2, 3, 4});
    expectList(o, {});
    EXPECT_EQ(listIndex(l, 2), moved);  // the node itself moved
    listAddNodeTail(o, V(9));           // o stays usable
    expectList(o, {9});
    list *empty = listCreate();
    listJoin(l, empty);
    expectList(l, {1, 2, 3, 4});
    // Joining into an empty list has to set its head as well as its tail; expectList checks both
    // directions.
    listJoin(empty, o);
    expectList(empty, {9});
    listJoin(nullptr, o);
    for (list *x : {l, o, empty}) listRelease(x);
}

TEST(Adlist, Comparisons) {
    list *ab = make({1, 2}), *ba = make({2, 1}), *abc = make({1, 2, 3}), *ab2 = make({1, 2});
    // listcmp accepts the same values in another order, while listcmpo also wants the order to
    // agree.
    EXPECT_EQ(listcmp(ab, ba), 1);
    EXPECT_EQ(listcmpo(ab, ba), 0);
    EXPECT_EQ(listcmpo(ab, ab2), 1);
    // Every value of ab is in abc, yet the lengths differ, so this is a subset and not a match.
    EXPECT_EQ(listcmp(ab, abc), 0);
    EXPECT_EQ(listIsSubset(ab, abc), 1);
    EXPECT_EQ(listIsSubset(abc, ab), 0);
    EXPECT_EQ(listIsSubset(ba, ab), 1);
    list *ad = make({1, 4});
    // The shared 1 is not enough: 4 is missing from abc.
    EXPECT_EQ(listIsSubset(ad, abc), 0);
    for (list *x : {ab, ba, abc, ab2, ad}) listRelease(x);
}

// Lets a list own other lists: deleting a node of the outer list releases the inner list stored in
// it.
void releaseInner(void *l) { listRelease(static_cast<list *>(l)); }

TEST(Adlist, TwoDRemoveSameKeepsLastOfEachGroup) {
    korvetest::MemoryBaseline mem;
    list *outer = listCreate();
    listSetFreeMethod(outer, releaseInner);
    // Order counts when grouping: A, C and D are equal and B stands alone. Of the first group D
    // comes last, which leaves {B, D}.
    list *A = make({1, 2}), *B = make({2, 1}), *C = make({1, 2}), *D = make({1, 2});
    for (list *x : {A, B, C, D}) listAddNodeTail(outer, x);
    twoDlistRemoveSame(outer);
    std::vector<list *> left;
    // Collects addresses for comparison; A and C have been released by now and must not be read.
    for (listNode *n = outer->head; n; n = n->next) left.push_back(static_cast<list *>(n->value));
    EXPECT_EQ(left, (std::vector<list *>{B, D}));
    listRelease(outer);
    mem.expectBalanced();
}

TEST(Adlist, ResetPosition) {
    list *l = make({1, 2, 3, 4});
    listNodeResetPosition(l, listIndex(l, 3), l->head, 1);  // head to the very end
    expectList(l, {2, 3, 4, 1});
    listNodeResetPosition(l, l->head, l->tail, 0);  // tail to the very front
    expectList(l, {1, 2, 3, 4});
    // The node at the third argument moves next to the one at the second. In {1, 2, 3, 4} the 3
    // goes right behind the 1, giving {1, 3, 2, 4}.
    listNodeResetPosition(l, listIndex(l, 0), listIndex(l, 2), 1);
    expectList(l, {1, 3, 2, 4});
    EXPECT_EQ(listNodeResetPosition(l, nullptr, l->head, 1), nullptr);
    EXPECT_EQ(listNodeResetPosition(nullptr, l->head, l->tail, 1), nullptr);
    listRelease(l);
}

}  // namespace
