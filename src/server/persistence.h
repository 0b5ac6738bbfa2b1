// persistence: the server's write log - loading the snapshot and replaying
// the log at start, logging each write request, the group commit that makes
// a pass's writes durable before its replies go out, compaction into a new
// snapshot (in the background, and on SAVEDB and SHUTDOWN), and the
// INFO PERSISTENCE text.
//
// Files in the data folder: the manifest names the snapshot and the log
// segments in use, in order; a start loads exactly that set.  Every step of
// a compaction replaces the manifest atomically only once the files it
// names are complete, so a crash at any point leaves a loadable set:
//   1. a new segment is created and added to the manifest; later writes go
//      there, and the image of every database is taken at this moment;
//   2. the image is written to korve-next.kvd (another thread);
//   3. the manifest names korve-next.kvd and the new segments only;
//   4. korve-next.kvd is linked over korve.kvd, the manifest names
//      korve.kvd, and the old segments and korve-next.kvd are removed.
#pragma once

#include <cstddef>
#include <string_view>

#include "foundation/sds.h"

struct korveDbClient;

inline constexpr const char *KORVE_MANIFEST_FILE = "../data/korve.manifest";
inline constexpr const char *KORVE_NEXT_SNAPSHOT = "korve-next.kvd";  // in the data folder

// How often the log is synced (appendfsync).
enum AppendFsync : int {
    APPENDFSYNC_ALWAYS = 0,    // before the replies of the pass go out
    APPENDFSYNC_EVERYSEC = 1,  // once a second; the replies do not wait
    APPENDFSYNC_NO = 2,        // when the system decides
};

// Loads the data at start into server.dbs: with a manifest, its snapshot and
// segments (a cut-short tail is dropped with a warning; a damaged record or a
// missing file ends the process with status 1 and changes nothing, unless
// log-load-damaged is set: then everything before it is loaded and the
// damaged files are kept aside).  Without one, the database file alone.
// Then, with appendonly, a new segment is started; without it, a log found
// is folded into the database file and removed.  Ends the process with
// status 1 when the files cannot be made consistent.
void persistenceLoadAtStart();

// Logs the request text[0..len) that changed data for client c (c->db is
// where it ran), with the encoded parameters it was bound with (empty:
// none), which replay binds again.  replayable is false when running the
// text again might not give the same change (a search cut short by the
// time-out, a file import): its effect is then kept by a compaction now
// instead of a record (the text is logged after all, with a warning, when
// the compaction fails).  Nothing happens without appendonly.
void persistenceLogWrite(korveDbClient *c, const char *text, size_t len, bool replayable, std::string_view params);

// When server.dbs is empty (a start without data, a file without databases),
// adds a database named "default" and logs its creation, so that a replay
// builds the same list as the one later records name positions in.  Cannot
// fail.
void persistenceEnsureDatabase();

// Before the loop waits again: writes the records of the pass and, with
// appendfsync always, syncs them.  A log that cannot be written ends the
// process with status 1, so that no reply acknowledges a write that is not
// logged.
void persistenceBeforeSleep();
// True while records of this pass are not yet as durable as appendfsync
// asks; replies are held back until then.
bool persistenceHoldsReplies();

// Once per cron run: the everysec sync, and a background compaction when the
// log has outgrown auto-rewrite-percentage of the snapshot and
// auto-rewrite-min-size.
void persistenceCron();
// A background compaction's image has been written (ok) or not: finishes
// or abandons the compaction.
void persistenceCompactionDone(bool ok);
// True while a background compaction is running.
bool persistenceCompacting();

// Compacts now, on this thread: every database into a new snapshot, the log
// started afresh.  Returns 0, or -1 (logged) with the old set still in use.
int persistenceCompactNow();

// Before replication replaces the database file with one received from the
// master: the log is started afresh with the database file as its
// snapshot, as the file about to arrive holds everything.  Cannot fail
// (failures are logged; the next compaction retries).
void persistenceBeforeSnapshotReplaced();

// Closes the segment and releases the log's memory, so that a new start can
// follow in the same process (the tests' in-process servers).  Records not
// yet written are dropped.  Cannot fail.
void persistenceRelease();

// The INFO PERSISTENCE text: one "key:value" line per field.
sds persistenceInfo();
