// Master/slave replication: both sides and the cron that drives them.
#include "replication/replication.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/util.h"
#include "foundation/zmalloc.h"
#include "graph/graphdb.h"
#include "persist/kvd.h"
#include "persist/frame.h"
#include "protocol/wire.h"
#include "replication/syncio.h"
#include "server/admin.h"
#include "server/conn.h"
#include "server/persistence.h"

namespace {

// Seconds allowed for the connect to the master and for each request the
// slave writes to it; seconds allowed for each byte of a line it reads.
constexpr int REPL_CONNECT_TIMEOUT = 5;
constexpr int REPL_WRITE_TIMEOUT = 5;
constexpr int REPL_LINE_TIMEOUT = 3600;
// Room for the size line of the transfer and the answer to AUTH.
constexpr size_t REPL_LINE_MAX = 1024;
// Bytes of a master's error reply to SYNC that go into the log.
constexpr size_t REPL_ERROR_TEXT_MAX = 256;
// Attempts to create the temporary file, one second apart.
constexpr int REPL_TEMP_FILE_ATTEMPTS = 5;
// Bytes of the file moved per socket event on either side.
constexpr size_t REPL_TRANSFER_CHUNK = 64 * 1024;
// Bytes taken from the master connection per readable event, so that a
// stream of writes does not hold up the slave's own clients for long.
constexpr size_t REPL_MASTER_READ_PER_EVENT = 4 * READ_CHUNK;

bool isSlaveOf(const korveDbClient *c) { return (c->flags & CLIENT_SLAVE) != 0; }

// Drops the first n bytes of the client's query buffer; what stays is at
// most one frame still arriving.
void consumeQuery(korveDbClient *c, size_t n) {
    if (n == 0) return;
    size_t len = sdslen(c->querybuf);
    sds rest = sdsnewlen(c->querybuf + (n < len ? n : len), n < len ? len - n : 0);
    sdsfree(c->querybuf);
    c->querybuf = rest;
}

// --- master side ----------------------------------------------------------

// A slave in that state that is not on its way out (a slave closed for its
// backlog size has lost writes from its queue).
korveDbClient *slaveInState(int state) {
    for (listNode *ln = listFirst(server.slaves); ln; ln = listNextNode(ln)) {
        auto *s = static_cast<korveDbClient *>(listNodeValue(ln));
        if (s->replstate == state && s->closing == CLOSE_NONE) return s;
    }
    return nullptr;
}

// Opens the saved file for slave and sends the size line; the pieces follow
// from sendBulkToSlave.  The file is opened here once and read through this
// descriptor to the end: a later save replaces the file by renaming a new one
// over it, so the inode read here never changes under the transfer.  Returns
// false (slave untouched) when the file cannot be opened or the line not sent.
bool startBulkTransfer(korveDbClient *slave) {
    int fd = ::open(REPL_SYNC_FILE, O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (fd == -1 || ::fstat(fd, &st) == -1) {
        int err = errno;
        if (fd != -1) ::close(fd);
        printLog(LL_WARNING, "SYNC failed. Can't open/stat DB after BGSAVE: error %d", err);
        return false;
    }
    // The size line goes out in one send: nothing has been sent on this
    // socket since SYNC but the one-byte keep-alives, so it has the room.
    char line[32];
    int n = std::snprintf(line, sizeof line, "$%lld\r\n", static_cast<long long>(st.st_size));
    if (connSend(slave->fd, line, static_cast<size_t>(n), MSG_DONTWAIT) != n) {
        printLog(LL_WARNING, "SYNC failed. Can't send the DB size to slave: error %d", errno);
        ::close(fd);
        return false;
    }
    slave->repldbfd = fd;
    slave->repldboff = 0;
    slave->repldbsize = st.st_size;
    slave->replstate = SLAVE_STATE_SEND_BULK;
    slave->lastinteraction = std::time(nullptr);
    aeDeleteFileEvent(server.el, slave->fd, AE_WRITABLE);
    aeCreateFileEvent(server.el, slave->fd, AE_WRITABLE, sendBulkToSlave, slave, nullptr);
    return true;
}

// The whole file is out: the slave is online and its backlog follows.
void finishBulkTransfer(korveDbClient *slave) {
    ::close(slave->repldbfd);
    slave->repldbfd = -1;
    aeDeleteFileEvent(server.el, slave->fd, AE_WRITABLE);
    slave->replstate = SLAVE_STATE_ONLINE;
    if (listLength(slave->reply) > 0 &&
        aeCreateFileEvent(server.el, slave->fd, AE_WRITABLE, sendReplyToClient, slave, nullptr) == AE_ERR) {
        freeClient(slave);
        return;
    }
    printLog(LL_INFO, "Synchronization with slave succeeded");
}

// --- slave side -----------------------------------------------------------

// Runs the TLS handshake with the master on the connected socket fd: the
// master's certificate must be signed by tls-ca-cert-file (else the system's
// store) and name masterhost; this slave shows tls-cert-file.  Returns
// false after a log line.
bool startTlsWithMaster(int fd) {
    static bool ready = false;
    if (!ready && connTlsClientInit(server.tlsCaCertFile, server.tlsCertFile, server.tlsKeyFile, server.neterr) != 0) {
        printLog(LL_WARNING, "Setting up TLS for the MASTER connection: %s", server.neterr);
        return false;
    }
    ready = true;
    if (connAttachClient(fd, server.masterhost, REPL_TLS_HANDSHAKE_MS, server.neterr) != 0) {
        printLog(LL_WARNING, "TLS with MASTER failed: %s", server.neterr);
        return false;
    }
    return true;
}

// Connects to masterhost:masterport within REPL_CONNECT_TIMEOUT (over TLS
// with tls-replication) and returns the socket in blocking mode, or -1 with
// errno set.
int connectToMaster() {
    int fd = anetTcpNonBlockConnect(server.neterr, server.masterhost, server.masterport);
    if (fd == ANET_ERR) return -1;
    int ready = aeWait(fd, AE_WRITABLE, REPL_CONNECT_TIMEOUT * 1000LL);
    int err = 0;
    socklen_t errlen = sizeof err;
    if (ready <= 0) {
        err = ready == 0 ? ETIMEDOUT : errno;
    } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errlen) == -1) {
        err = errno;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (err == 0 && (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)) err = errno;
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    if (server.tlsReplication && !startTlsWithMaster(fd)) {
        ::close(fd);
        errno = EPROTO;
        return -1;
    }
    return fd;
}

// Sends "AUTH <masterauth>" and checks the answer.  The password is never
// logged.  Returns true when the master accepted it.
bool authWithMaster(int fd) {
    sds cmd = sdscatprintf(sdsempty(), "AUTH %s\r\n", server.masterauth);
    ssize_t sent = syncWrite(fd, cmd, sdslen(cmd), REPL_WRITE_TIMEOUT);
    int err = errno;
    sdsfree(cmd);
    if (sent == -1) {
        printLog(LL_WARNING, "Unable to AUTH to MASTER: error %d", err);
        return false;
    }
    char line[REPL_LINE_MAX];
    if (syncReadLine(fd, line, sizeof line, REPL_LINE_TIMEOUT) == -1) {
        printLog(LL_WARNING, "I/O error reading auth result from MASTER: error %d", errno);
        return false;
    }
    if (line[0] != '+') {
        printLog(LL_WARNING, "Cannot AUTH to MASTER, is the masterauth password correct?");
        return false;
    }
    return true;
}

// Creates the temporary file for the transfer, never reusing an existing file; up to
// REPL_TEMP_FILE_ATTEMPTS attempts a second apart.  Returns the descriptor
// and its name in *name (zmalloc'd, the caller's), or -1 with errno set.
int createTempFile(char **name) {
    int err = 0;
    for (int attempt = 0; attempt < REPL_TEMP_FILE_ATTEMPTS; attempt++) {
        char tmpl[64];
        std::snprintf(tmpl, sizeof tmpl, REPL_TEMP_FILE_FORMAT,
                      static_cast<int>(static_cast<unsigned int>(std::time(nullptr) & 0xFFFFFFFF)),
                      static_cast<int>(::getpid()));
        int fd = ::open(tmpl, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd != -1) {
            *name = zstrdup(tmpl);
            return fd;
        }
        err = errno;
        ::sleep(1);
    }
    errno = err;
    return -1;
}

// Writes all len bytes to the file.  Returns false with errno set on a
// failed or short write.
bool writeAll(int fd, const char *buf, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, buf, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Ends the master connection c of a synchronised slave; the next cron run
// connects and synchronises again.
void dropMasterLink(korveDbClient *c) {
    freeClient(c);
    if (server.masterhost && server.replstate == REPL_CONNECTED) {
        printLog(LL_WARNING, "Connection with MASTER lost, synchronizing again");
        server.replstate = REPL_CONNECT;
    }
}

// Runs every complete frame in the master connection's buffer.  Returns
// false when c has been freed.
bool runMasterStream(korveDbClient *c) {
    size_t off = 0;
    for (;;) {
        replFrame frame{};
        size_t used = 0;
        replFrameKind kind =
            replFrameParse(c->querybuf + off, sdslen(c->querybuf) - off, server.maxRequestSize, &frame, &used);
        if (kind == REPL_FRAME_INCOMPLETE) break;
        if (kind == REPL_FRAME_MALFORMED) {
            printLog(LL_WARNING, "Bad protocol from MASTER: the stream of forwarded writes is broken");
            dropMasterLink(c);
            return false;
        }
        if (kind == REPL_FRAME_KEEPALIVE) {
            off += used;
            continue;
        }
        if (!selectFramePosition(c, frame.dbpos)) {
            printLog(LL_WARNING, "MASTER forwarded a write for database position %ld, which this slave does not have",
                     frame.dbpos);
            dropMasterLink(c);
            return false;
        }
        ParamMap values;
        if (!frame.params.empty()) {
            auto decoded = decodeParams(frame.params);
            if (auto *e = std::get_if<KorveError>(&decoded)) {
                printLog(LL_WARNING, "Bad protocol from MASTER: a forwarded write's %s", e->message.c_str());
                dropMasterLink(c);
                return false;
            }
            values = std::move(std::get<ParamMap>(decoded));
        }
        // The request runs from its own zero-terminated copy: the buffer
        // goes on with the next frame.  The parameter bytes are copied too,
        // as the slave's own log records them.
        sds text = sdsnewlen(frame.text, frame.len);
        std::string encoded(frame.params);
        RequestParams params{values, encoded};
        off += used;
        int alive = processRequest(c, text, sdslen(text), encoded.empty() ? nullptr : &params);
        sdsfree(text);
        if (!alive) return false;
    }
    consumeQuery(c, off);
    return true;
}

// An error reply to SYNC, "$<length>\r\n<text>", reads exactly like the
// size line of a transfer followed by <length> bytes; only those bytes tell
// the two apart, as a database file begins with its magic.  Returns true,
// after logging the master's text, when the received file at path is such
// a reply.  Reads at most REPL_ERROR_TEXT_MAX bytes.
bool receivedErrorReply(const char *path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1) return false;  // the load reports it
    char head[REPL_ERROR_TEXT_MAX];
    ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    if (n < 0 || (static_cast<size_t>(n) >= KVD_MAGIC_LEN && std::memcmp(head, KVD_MAGIC, KVD_MAGIC_LEN) == 0))
        return false;
    // Quoted and escaped: the text comes from the network.
    sds text = sdscatrepr(sdsempty(), head, static_cast<size_t>(n));
    printLog(LL_WARNING, "MASTER refused the synchronization: %s", text);
    sdsfree(text);
    return true;
}

// The received file is complete: load it, put it in place of the database
// file and of every database, and make the socket the master connection.
// Returns false when it is the master's error reply or when the load or
// the rename fails (nothing changed).
bool finishTransfer() {
    int fd = server.repl_transfer_s;
    ::close(server.repl_transfer_fd);
    server.repl_transfer_fd = -1;
    if (receivedErrorReply(server.repl_transfer_tmpfile)) return false;

    printLog(LL_INFO, "MASTER <-> SLAVE sync: Loading DB in memory");
    // Loaded first, beside the databases still in use, so that a file that
    // does not load leaves this server as it was (and it retries).
    list *loaded = listCreate();
    listSetFreeMethod(loaded, [](void *db) { graphDbFree(static_cast<graphDb *>(db)); });
    if (kvdLoadFile(server.repl_transfer_tmpfile, loaded) != KVD_LOAD_OK) {
        listRelease(loaded);
        printLog(LL_WARNING, "Failed trying to load the MASTER synchronization DB from disk");
        return false;
    }
    // The log restarts from the file about to arrive, which holds it all.
    persistenceBeforeSnapshotReplaced();
    // rename replaces the old file in one step.
    if (::rename(server.repl_transfer_tmpfile, server.dbfilename) == -1) {
        printLog(LL_WARNING,
                 "Failed trying to rename the temp DB into dump.rdb in MASTER <-> SLAVE synchronization: %s",
                 std::strerror(errno));
        listRelease(loaded);
        return false;
    }
    zfree(server.repl_transfer_tmpfile);
    server.repl_transfer_tmpfile = nullptr;

    emptyDb();
    listJoin(server.dbs, loaded);
    listRelease(loaded);  // empty now
    // Clients always have a current database, as after a start without a file.
    persistenceEnsureDatabase();

    aeDeleteFileEvent(server.el, fd, AE_READABLE);
    server.repl_transfer_s = -1;
    server.repl_transfer_left = -1;
    korveDbClient *master = createClient(fd);
    reselectClientsDb(nullptr);
    if (!master) {
        connClose(fd);
        server.replstate = REPL_CONNECT;
        printLog(LL_WARNING, "Can't create the client of the MASTER connection, synchronizing again");
        return true;
    }
    // The master's stream is framed, not one request per read.
    aeDeleteFileEvent(server.el, fd, AE_READABLE);
    aeCreateFileEvent(server.el, fd, AE_READABLE, readFromMaster, master, nullptr);
    master->isWS = TRANSPORT_PLAIN;
    master->flags |= CLIENT_MASTER;
    master->authenticated = 1;
    server.master = master;
    server.replstate = REPL_CONNECTED;
    printLog(LL_INFO, "MASTER <-> SLAVE sync: Finished with success");
    return true;
}

// Reads the size line of the transfer.  Returns false when the transfer is
// to be abandoned.
bool readBulkSizeLine(int fd) {
    char line[REPL_LINE_MAX];
    if (syncReadLine(fd, line, sizeof line, REPL_LINE_TIMEOUT) == -1) {
        printLog(LL_WARNING, "I/O error reading bulk count from MASTER: error %d", errno);
        return false;
    }
    if (line[0] == '-') {
        printLog(LL_WARNING, "MASTER aborted replication with an error: %s", line + 1);
        return false;
    }
    if (line[0] == '\0') {
        server.repl_transfer_lastio = std::time(nullptr);  // the master's keep-alive
        return true;
    }
    if (line[0] != '$') {
        printLog(LL_WARNING,
                 "Bad protocol from MASTER, the first byte is not '$', are you sure the host and port are right?");
        return false;
    }
    char *end = nullptr;
    errno = 0;
    long long size = std::strtoll(line + 1, &end, 10);
    if (end == line + 1 || *end != '\0' || errno == ERANGE || size < 0) {
        printLog(LL_WARNING, "Bad protocol from MASTER, the size of the transfer is not a byte count");
        return false;
    }
    server.repl_transfer_left = size;
    server.repl_transfer_lastio = std::time(nullptr);
    printLog(LL_INFO, "MASTER <-> SLAVE sync: receiving %lld bytes from master", size);
    return true;
}

}  // namespace

// --- master side ----------------------------------------------------------

void syncCommand(korveDbClient *c) {
    if (isSlaveOf(c)) return;
    if (listLength(c->reply) > 0) {
        addReplyErrorText(c, "SYNC is invalid with pending input");
        return;
    }
    printLog(LL_INFO, "Slave ask for synchronization");

    // A save that has ended but that the cron has not reaped yet belongs to
    // the slaves waiting for it; they are served now, so that a new save
    // started for this one does not hand them a newer file than their
    // backlog expects.
    reapFinishedBackgroundSave();
    int state;
    korveDbClient *sharer = nullptr;
    if (backgroundSaveStatus() == BGSAVE_STILL_ACTIVE) {
        // A save being written for other slaves can be shared together with
        // their backlog, the writes forwarded since it was taken.  Any other
        // running save is of no use: wait for the next one.
        sharer = slaveInState(SLAVE_STATE_WAIT_BGSAVE_END);
        if (sharer) {
            state = SLAVE_STATE_WAIT_BGSAVE_END;
            printLog(LL_INFO, "Waiting for end of BGSAVE for SYNC");
        } else {
            state = SLAVE_STATE_WAIT_BGSAVE_START;
            printLog(LL_INFO, "Waiting for next BGSAVE for SYNC");
        }
    } else {
        printLog(LL_INFO, "Starting BGSAVE for SYNC");
        if (!rdbSaveBackground(REPL_SYNC_FILE)) {
            printLog(LL_INFO, "Replication failed, can't BGSAVE");
            addReplyErrorText(c, "Unable to perform background save");
            return;
        }
        state = SLAVE_STATE_WAIT_BGSAVE_END;
    }

    // Flag and state first, so that the copied backlog waits for the
    // transfer instead of going out now.
    c->repldbfd = -1;
    c->flags |= CLIENT_SLAVE;
    c->replstate = state;
    c->slaveseldb = 0;
    listAddNodeTail(server.slaves, c);
    if (sharer)
        for (listNode *ln = listFirst(sharer->reply); ln; ln = listNextNode(ln))
            addReply(c, sdsdup(static_cast<sds>(listNodeValue(ln))));
}

void replicationFeedSlaves(korveDbClient *c, const char *text, size_t len, std::string_view params) {
    // -1, which is REPL_NO_DATABASE, when c has no database.
    sds frame = replFrameCreate(text, len, listFirstIndex(server.dbs, c->db), params);
    for (listNode *ln = listFirst(server.slaves); ln; ln = listNextNode(ln)) {
        auto *slave = static_cast<korveDbClient *>(listNodeValue(ln));
        // A slave waiting for the next save gets this write through it.
        if (slave->replstate == SLAVE_STATE_WAIT_BGSAVE_START) continue;
        addReply(slave, sdsdup(frame));
    }
    sdsfree(frame);
}

void updateSlavesWaitingBgsave(int ok) {
    bool startSave = false;
    listIter it;
    listRewind(server.slaves, &it);
    for (listNode *ln; (ln = listNext(&it));) {
        auto *slave = static_cast<korveDbClient *>(listNodeValue(ln));
        if (slave->closing != CLOSE_NONE) continue;  // on its way out (its backlog grew too large)
        if (slave->replstate == SLAVE_STATE_WAIT_BGSAVE_START) {
            slave->replstate = SLAVE_STATE_WAIT_BGSAVE_END;
            startSave = true;
        } else if (slave->replstate == SLAVE_STATE_WAIT_BGSAVE_END) {
            if (!ok) {
                freeClient(slave);
                printLog(LL_WARNING, "SYNC failed. BGSAVE thread returned an error");
            } else if (!startBulkTransfer(slave)) {
                freeClient(slave);
            }
        }
    }
    if (!startSave) return;
    if (rdbSaveBackground(REPL_SYNC_FILE)) return;
    printLog(LL_WARNING, "SYNC failed. BGSAVE failed");
    // The slaves still waiting for a save end are exactly those moved above.
    listRewind(server.slaves, &it);
    for (listNode *ln; (ln = listNext(&it));) {
        auto *slave = static_cast<korveDbClient *>(listNodeValue(ln));
        if (slave->replstate == SLAVE_STATE_WAIT_BGSAVE_END) freeClient(slave);
    }
}

void sendBulkToSlave(aeEventLoop *, int fd, void *clientData, int) {
    auto *slave = static_cast<korveDbClient *>(clientData);
    if (::lseek(slave->repldbfd, slave->repldboff, SEEK_SET) == -1) {
        printLog(LL_ERROR, "Seek error sending DB to slave: error %d", errno);
        freeClient(slave);
        return;
    }
    char buf[REPL_TRANSFER_CHUNK];
    off_t left = slave->repldbsize - slave->repldboff;
    size_t want = left < static_cast<off_t>(sizeof buf) ? static_cast<size_t>(left) : sizeof buf;
    // At the offset sent so far: a send that takes only part of the piece
    // (or none) must not lose the rest.
    ssize_t got = ::pread(slave->repldbfd, buf, want, slave->repldboff);
    if (got <= 0) {
        printLog(LL_WARNING, "Read error sending DB to slave: %s", got < 0 ? "I/O error" : "premature EOF");
        freeClient(slave);
        return;
    }
    ssize_t sent = connSend(fd, buf, static_cast<size_t>(got));
    if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        printLog(LL_ERROR, "Write error sending DB to slave: error %d", errno);
        freeClient(slave);
        return;
    }
    slave->repldboff += sent;
    slave->lastinteraction = std::time(nullptr);
    if (slave->repldboff == slave->repldbsize) finishBulkTransfer(slave);
}

// --- slave side -----------------------------------------------------------

namespace {

// A slave that waits to connect (a new master, a lost connection, a failed
// transfer) connects and sends SYNC.
void connectIfWaiting() {
    if (server.replstate != REPL_CONNECT) return;
    printLog(LL_INFO, "Connecting to MASTER...");
    if (syncWithMaster()) printLog(LL_INFO, "MASTER <-> SLAVE sync started: SYNC sent");
}

// The first attempt after SLAVEOF runs once the reply is on its way rather
// than at the next cron run, up to a second later; the cron retries.
int connectSoonTimer(aeEventLoop *, long long, void *) {
    connectIfWaiting();
    return AE_NOMORE;
}

}  // namespace

void slaveofCommand(korveDbClient *c, sds host, sds port) {
    if (::strcasecmp(host, "no") == 0 && ::strcasecmp(port, "one") == 0) {
        if (server.masterhost) {
            replicationAbortSyncTransfer();
            sdsfree(server.masterhost);
            server.masterhost = nullptr;
            if (server.master) freeClient(server.master);
            server.replstate = REPL_NONE;
            printLog(LL_INFO, "MASTER MODE enabled (user request)");
        }
        sdsfree(host);
    } else {
        replicationAbortSyncTransfer();
        sdsfree(server.masterhost);
        server.masterhost = host;
        server.masterport = std::atoi(port);
        if (server.master) freeClient(server.master);
        server.replstate = REPL_CONNECT;
        printLog(LL_INFO, "SLAVE OF %s:%d enabled (user request)", server.masterhost, server.masterport);
        if (server.el) aeCreateTimeEvent(server.el, 0, connectSoonTimer, nullptr, nullptr);
    }
    sdsfree(port);
    if (c) addReplyOK(c);
}

int syncWithMaster() {
    int fd = connectToMaster();
    if (fd == -1) {
        printLog(LL_WARNING, "Unable to connect to MASTER: error %d", errno);
        return 0;
    }
    if (server.masterauth && !authWithMaster(fd)) {
        connClose(fd);
        return 0;
    }
    static const char SYNC_REQUEST[] = "SYNC \r\n";
    if (syncWrite(fd, SYNC_REQUEST, sizeof SYNC_REQUEST - 1, REPL_WRITE_TIMEOUT) == -1) {
        int err = errno;
        connClose(fd);
        printLog(LL_WARNING, "I/O error writing to MASTER: error %d", err);
        return 0;
    }
    char *tmpname = nullptr;
    int tmpfd = createTempFile(&tmpname);
    if (tmpfd == -1) {
        int err = errno;
        connClose(fd);
        printLog(LL_WARNING, "Opening the temp file needed for MASTER <-> SLAVE synchronization: error %d", err);
        return 0;
    }
    if (aeCreateFileEvent(server.el, fd, AE_READABLE, readSyncBulkPayload, nullptr, nullptr) == AE_ERR) {
        connClose(fd);
        ::close(tmpfd);
        ::unlink(tmpname);
        zfree(tmpname);
        printLog(LL_WARNING, "Can't create readable event for SYNC");
        return 0;
    }
    // The socket stays blocking until the transfer ends: the size line is
    // read a byte at a time with a time-out, the file only when readable.
    server.replstate = REPL_TRANSFER;
    server.repl_transfer_left = -1;
    server.repl_transfer_s = fd;
    server.repl_transfer_fd = tmpfd;
    server.repl_transfer_lastio = std::time(nullptr);
    zfree(server.repl_transfer_tmpfile);
    server.repl_transfer_tmpfile = tmpname;
    return 1;
}

void readSyncBulkPayload(aeEventLoop *, int fd, void *, int) {
    if (server.repl_transfer_left == -1) {
        if (!readBulkSizeLine(fd)) {
            replicationAbortSyncTransfer();
            return;
        }
        if (server.repl_transfer_left != 0) return;  // a keep-alive, or the file follows
    } else {
        char buf[REPL_TRANSFER_CHUNK];
        // Never past the file: what follows it is the master's stream.
        size_t want = server.repl_transfer_left < static_cast<long long>(sizeof buf)
                          ? static_cast<size_t>(server.repl_transfer_left)
                          : sizeof buf;
        ssize_t n = connRecv(fd, buf, want);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            printLog(LL_WARNING, "I/O error trying to sync with MASTER: %s",
                     n == -1 ? "connection error" : "connection lost");
            replicationAbortSyncTransfer();
            return;
        }
        server.repl_transfer_lastio = std::time(nullptr);
        if (!writeAll(server.repl_transfer_fd, buf, static_cast<size_t>(n))) {
            printLog(LL_WARNING,
                     "Write error or short write writing to the DB dump file needed for MASTER <-> SLAVE "
                     "synchronization: error %d",
                     errno);
            replicationAbortSyncTransfer();
            return;
        }
        server.repl_transfer_left -= n;
        if (server.repl_transfer_left > 0) return;
    }
    if (!finishTransfer()) replicationAbortSyncTransfer();
}

void readFromMaster(aeEventLoop *, int fd, void *clientData, int) {
    auto *c = static_cast<korveDbClient *>(clientData);
    char buf[READ_CHUNK];
    size_t got = 0;
    bool closed = false;
    while (got < REPL_MASTER_READ_PER_EVENT) {
        ssize_t n = connRecv(fd, buf, sizeof buf);
        if (n > 0) {
            c->querybuf = sdscatlen(c->querybuf, buf, static_cast<size_t>(n));
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0)
            printLog(LL_WARNING, "Reading from MASTER: error %d", errno);
        else
            printLog(LL_WARNING, "MASTER closed the connection");
        closed = true;
        break;
    }
    // What arrived complete before the end still runs.
    if (!runMasterStream(c)) return;
    // Stamped after the writes have run: the time they took is this
    // server's, not silence of the master.
    if (got > 0) c->lastinteraction = std::time(nullptr);
    if (closed) dropMasterLink(c);
}

void replicationAbortSyncTransfer() {
    if (server.replstate != REPL_TRANSFER) return;
    aeDeleteFileEvent(server.el, server.repl_transfer_s, AE_READABLE);
    connClose(server.repl_transfer_s);
    server.repl_transfer_s = -1;
    if (server.repl_transfer_fd != -1) ::close(server.repl_transfer_fd);
    server.repl_transfer_fd = -1;
    if (server.repl_transfer_tmpfile) ::unlink(server.repl_transfer_tmpfile);
    zfree(server.repl_transfer_tmpfile);
    server.repl_transfer_tmpfile = nullptr;
    server.repl_transfer_left = -1;
    server.replstate = REPL_CONNECT;
}

// --- both -------------------------------------------------------------------

void replicationCron() {
    time_t now = std::time(nullptr);
    if (server.masterhost && server.replstate == REPL_TRANSFER &&
        now - server.repl_transfer_lastio > server.repl_timeout) {
        printLog(LL_WARNING, "Timeout receiving bulk data from MASTER...");
        replicationAbortSyncTransfer();
    }
    if (server.masterhost && server.replstate == REPL_CONNECTED) {
        if (!server.master) {
            // Freed elsewhere: the idle time-out, or a failed write.
            printLog(LL_WARNING, "Connection with MASTER lost, synchronizing again");
            server.replstate = REPL_CONNECT;
        } else if (now - server.master->lastinteraction > server.repl_timeout) {
            printLog(LL_WARNING, "MASTER time out: no data nor PING received...");
            dropMasterLink(server.master);
        }
    }
    connectIfWaiting();

    if (server.cronloops % server.repl_ping_period != 0) return;
    for (listNode *ln = listFirst(server.slaves); ln; ln = listNextNode(ln)) {
        auto *slave = static_cast<korveDbClient *>(listNodeValue(ln));
        if (slave->replstate == SLAVE_STATE_ONLINE) {
            addReplyINFO(slave, sdsnew("PING\r\n"));
        } else if (slave->replstate != SLAVE_STATE_SEND_BULK) {
            // Straight on the socket: a waiting slave's queue is its backlog.
            if (connSend(slave->fd, "\n", 1, MSG_DONTWAIT) == 1) slave->lastinteraction = now;
        }
    }
}

const replicationHooks *replicationHooksTable() {
    static constexpr replicationHooks table = {
        .replicationFeedSlaves = replicationFeedSlaves,
        .replicationCron = replicationCron,
        .syncCommand = syncCommand,
        .slaveofCommand = slaveofCommand,
        .updateSlavesWaitingBgsave = updateSlavesWaitingBgsave,
    };
    return &table;
}
