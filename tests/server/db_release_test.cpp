// The release thread: databases handed over are freed off the caller's
// thread, counted as released in the background, and all of them by the
// time the wait returns.
#include <gtest/gtest.h>

#include "foundation/zmalloc.h"
#include "graph/graphdb.h"
#include "server/db_release.h"
#include "test_support.h"

namespace {

// A database of `nodes` labelled nodes in a chain of links.
graphDb *chainDb(const char *name, int nodes) {
    graphDb *db = graphDbCreate(sdsnew(name));
    clist *c = clistCreate();
    for (int i = 0; i < nodes; i++) {
        list *labels = listCreate();
        listAddNodeTail(labels, sdsnew("N"));
        clistAddNode(c, cNodeCreate(labels, nullptr, CLIST_ANY_ID));
    }
    for (listNode *ln = listFirst(c->nlist); ln && listNextNode(ln); ln = listNextNode(ln))
        clistAddLink(c, static_cast<cNode *>(listNodeValue(ln)), static_cast<cNode *>(listNodeValue(listNextNode(ln))),
                     cLinkCreate(sdsnew("NEXT"), nullptr, CLIST_ANY_ID));
    graphDbJoinClist(db, c);
    clistRelease(c);
    return db;
}

TEST(DatabaseRelease, EveryDatabaseHandedOverIsReleasedInTheBackground) {
    korvetest::MemoryBaseline memory;
    size_t released = zmalloc_background_released();
    size_t before = zmalloc_used_memory();
    graphDb *small = chainDb("small", 10);
    graphDb *large = chainDb("large", 40000);
    size_t held = zmalloc_used_memory() - before;
    releaseDatabaseLater(large);
    releaseDatabaseLater(small);
    releaseDatabaseLater(nullptr);
    waitForDatabaseReleases();
    EXPECT_EQ(zmalloc_background_released() - released, held);
    memory.expectBalanced();
    // Waiting with nothing handed over returns at once.
    waitForDatabaseReleases();
}

}  // namespace
