// replication: master/slave replication.  The master side answers SYNC with
// a background save, sends the saved file to the slave and then forwards
// every write request of its own clients, framed (persist/frame.h) and
// naming the database it ran on, with keep-alives.  The slave side connects
// to its master (configuration or SLAVEOF), receives and loads the file, and
// runs the forwarded writes on its master connection.  Everything runs on
// the event-loop thread, from socket handlers and the once-a-second cron.
//
// Exchange on the connection from slave to master:
//   slave -> master  "AUTH <masterauth>\r\n", answered by a line starting
//                    with "+" (only when masterauth is set)
//   slave -> master  "SYNC \r\n"
//   master -> slave  "\n" now and then while the save runs (keep-alive)
//   master -> slave  "$<size>\r\n" and then the file, exactly <size> bytes
//   master -> slave  forwarded writes, "$<length>,<position>\r\n<text>"
//                    (or the "%" form with parameters, persist/frame.h),
//                    with "#6\r\nPING\r\n" now and then (keep-alive)
// A line starting with "-" instead of the size line aborts the transfer.
#pragma once

#include <cstddef>
#include <string_view>

#include "foundation/sds.h"
#include "server/server.h"

// The file a background save for slaves writes and the slaves are sent.  It
// is not the server's own database file: that one is rewritten after write
// requests, which would put writes into the sent file that also reach the
// slave forwarded, and so run twice there.
inline constexpr const char *REPL_SYNC_FILE = "../data/korve-sync.kvd";

// Name of the slave's temporary file for the transfer, in the working
// directory: the time in seconds (low 32 bits) and the process id.
inline constexpr const char *REPL_TEMP_FILE_FORMAT = "temp-%d.%d.kvd";

// The call points for serverSetReplication.  Cannot fail.
const replicationHooks *replicationHooksTable();

// --- master side ----------------------------------------------------------

// The SYNC command of c: c becomes a slave waiting for a background save (a
// running one it can share, the next one, or one started now).  Nothing is
// replied, except "SYNC is invalid with pending input" while c has replies
// queued and "Unable to perform background save" when no save can start.  A
// client that is a slave already is left alone.
void syncCommand(korveDbClient *c);

// Forwards the write request text[0..len) that client c ran, with the
// encoded parameters it was bound with (empty: none), to every slave that
// will not get it through its save: a frame naming the position of c->db in
// server.dbs, queued as a reply (held back until the slave is online).
// Cannot fail; a slave over its reply limit is closed.
void replicationFeedSlaves(korveDbClient *c, const char *text, size_t len, std::string_view params);

// A background save has ended (ok 1: written, 0: failed).  Slaves waiting
// for it start receiving the file (or are freed when the save failed or the
// file cannot be opened); slaves waiting for the next save get one started.
void updateSlavesWaitingBgsave(int ok);

// Writable handler of a slave receiving the file: sends the next piece; at
// the end the slave goes online and its queued writes follow.  A slave whose
// file cannot be read or whose socket fails is freed.
void sendBulkToSlave(aeEventLoop *el, int fd, void *clientData, int mask);

// --- slave side -----------------------------------------------------------

// The SLAVEOF command: "no" "one" (any case) makes this server a master
// again; anything else makes it a slave of host:port (a transfer under way
// and the old master connection are dropped first; the next cron run
// connects).  Takes over host and port.  Replies OK to c when c is not NULL.
void slaveofCommand(korveDbClient *c, sds host, sds port);

// Connects to the master (blocking, at most a few seconds), authenticates
// when masterauth is set, sends SYNC, creates the temporary file and waits
// for the transfer (state REPL_TRANSFER).  Returns 1, or 0 after a log line
// with nothing left open.
int syncWithMaster();

// Readable handler of the transfer socket: the size line, then the file in
// pieces; when complete the file is loaded and replaces every database, and
// the socket becomes the master connection (state REPL_CONNECTED).  Any
// failure abandons the transfer (replicationAbortSyncTransfer), and so does
// an error reply to SYNC, which looks like a transfer that does not start
// with the database file's magic (its text is logged).
void readSyncBulkPayload(aeEventLoop *el, int fd, void *clientData, int mask);

// Readable handler of the master connection: runs every complete forwarded
// write against the database at its position, skips keep-alives.  A closed
// or broken connection, a malformed frame or a position this server does not
// have ends the connection, and the next cron run synchronises again.
void readFromMaster(aeEventLoop *el, int fd, void *clientData, int mask);

// Abandons a transfer under way (state REPL_TRANSFER): closes the socket,
// deletes the temporary file, and leaves state REPL_CONNECT so that the next
// cron run connects again.  Does nothing in any other state.
void replicationAbortSyncTransfer();

// --- both -------------------------------------------------------------------

// Once per cron run (after cronloops has been advanced): time-outs of the
// transfer and of the master connection, connecting to the master, and the
// keep-alives to this server's slaves every repl_ping_period runs.
void replicationCron();
