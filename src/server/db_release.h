// db_release: databases released on a thread of their own, so that the
// event loop goes on serving while a large one (a slave's old data, a
// dropped database) is freed.
#pragma once

#include "graph/graphdb.h"

// Takes db, which nothing may refer to any more, and releases it on the
// release thread (started on first use), in the order handed over; where no
// thread can be had, releases it here.  What it frees counts as released in
// the background (zmalloc.h), so running requests keep their memory limit.
// NULL is ignored.  Cannot fail.
void releaseDatabaseLater(graphDb *db);

// Returns once every database handed over so far has been released.  The
// process does this by itself on exit.  Cannot fail.
void waitForDatabaseReleases();
