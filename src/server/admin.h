// admin: the database administration commands (create, drop, alter, use,
// list, remarks, save, shutdown), saving the database file, and the
// background save that writes it from a child process.
#pragma once

#include "foundation/sds.h"

struct korveDbClient;
struct graphDb;

// Exit code of a background save that is still running.
inline constexpr int BGSAVE_STILL_ACTIVE = 259;

// Every command sends exactly one reply to c, except a successful SHUTDOWN,
// which ends the process.  Names are compared exactly; the first database of
// server.dbs with the name counts.

// The commands that change the databases return true when they did.

// Appends a database named name (taken) with remarks (taken; NULL or empty:
// none) and replies OK.  Clients that had no database get it when it is the
// only one.
bool createDatabaseCMD(sds name, sds remarks, korveDbClient *c);
// Removes and frees the database; clients that had it selected move to the
// first database (none when it was the last).  "no database found" when
// there is none of that name.  name stays the caller's.
bool dropDatabaseCMD(sds name, korveDbClient *c);
// Makes the database c's current one.  "no database found", c unchanged,
// when there is none of that name.  name stays the caller's.
void useDatabaseCMD(sds name, korveDbClient *c);
// Information reply: each database name followed by CR LF, in list order.
void showDBsCMD(korveDbClient *c);
// Saves every database now; "save database failed" when that fails.
void saveDBCMD(korveDbClient *c);
// Saves every database and ends the process with status 1; when the save
// fails, "save database failed,can't exit" and the server goes on.
void shutdownCMD(korveDbClient *c);
// Replaces the remarks (remarks taken; NULL or empty: none).  "no database
// found" when there is none of that name.  Takes name and remarks.
bool alterDatabaseCMD(sds name, sds remarks, korveDbClient *c);
// Information reply with the remarks, or "(no remarks)".  "no database
// found" when there is none of that name.  name stays the caller's.
void showRemarksCMD(sds name, korveDbClient *c);

// The first database of server.dbs named name, or NULL.
graphDb *findDatabase(const char *name);

// Saves every database of server.dbs on this thread: with appendonly, a
// compaction of the log (persistenceCompactNow); else into the database
// file, after waiting for a background save that is still writing, so that
// an older image never replaces a newer one.  Returns 0, or -1 (logged).
int saveDatabasesNow();

// Starts a background save of every database into filename: a child
// process writes the file from its copy-on-write view, so the file is the
// state at this call whatever requests run afterwards, and no second copy
// of the databases is built.  The child dies with the server.  Returns 1
// when a child was started, 0 when a save is still running or the child
// could not be made (logged).
int rdbSaveBackground(const char *filename);
// The same, marked as the write log's compaction when compaction is set:
// its end goes to persistenceCompactionDone.
int startBackgroundSave(const char *filename, bool compaction);
// Reaps a finished background save: logs its outcome, records lastsave on
// success, forgets the child and tells replication.  Called by the cron
// with the child's exit code (0 success, 1 failure).
void backgroundSaveDoneHandler(int exitcode);
// The exit code of the recorded background save: BGSAVE_STILL_ACTIVE while
// it runs, 0 or 1 once it has ended, -1 when none is recorded.
int backgroundSaveStatus();
// Reaps the recorded background save when it has ended
// (backgroundSaveDoneHandler with its exit code); nothing while it runs or
// when none is recorded.
void reapFinishedBackgroundSave();
