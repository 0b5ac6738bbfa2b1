// The server process: start-up, the cron, connections and the request path.
#include "server/server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "exec/cypher_plan.h"
#include "csv/csv_reader.h"
#include "executor/executor.h"
#include "executor/result_info.h"
#include "foundation/request_memory.h"
#include "foundation/status.h"
#include "foundation/util.h"
#include "foundation/zmalloc.h"
#include "graph/graphdb.h"
#include "persist/frame.h"
#include "persist/kvd.h"
#include "plan/planner.h"
#include "plan/request.h"
#include "server/admin.h"
#include "server/auth.h"
#include "server/config.h"
#include "server/conn.h"
#include "server/db_release.h"
#include "server/http.h"
#include "server/listen.h"
#include "server/persistence.h"
#include "server/session_v2.h"

korveDbServer server;

namespace {

// Accepts handled by one readable event of the listening socket.
constexpr int MAX_ACCEPTS_PER_CALL = 1000;
// The request text written to the debug log is cut after this many bytes.
constexpr size_t LOGGED_REQUEST_MAX = 1024;

bool isOrdinary(const korveDbClient *c) { return (c->flags & (CLIENT_SLAVE | CLIENT_MASTER | CLIENT_MONITOR)) == 0; }

// Socket texts end with a line feed; the log adds its own.
const char *netError() {
    size_t n = std::strlen(server.neterr);
    while (n > 0 && (server.neterr[n - 1] == '\n' || server.neterr[n - 1] == '\r')) server.neterr[--n] = '\0';
    return server.neterr;
}

// The folder the browser console is served from (found at start), or "".
std::string g_webDir;

int makeFolder(const char *path) {
    if (::mkdir(path, 0755) == 0 || errno == EEXIST) return 0;
    std::fprintf(stderr, "Can't create folder %s: %s\n", path, std::strerror(errno));
    return -1;
}

}  // namespace

// Bytes one request of c may have: a client that has not authenticated yet
// only needs room for AUTH, so it cannot make the server hold much.
size_t requestLimit(const korveDbClient *c) {
    return c->authenticated ? server.maxRequestSize : std::min(server.maxRequestSize, UNAUTHENTICATED_MAX_REQUEST);
}

// Writes a request to the debug log: cut after LOGGED_REQUEST_MAX bytes,
// and replaced by its length when it holds a password.
void logRequest(const char *text, size_t len) {
    if (holdsSecret(text, len))
        printLog(LL_DEBUG, "(request of %zu bytes not shown: it holds a password)", len);
    else if (len > LOGGED_REQUEST_MAX)
        printLog(LL_DEBUG, "%.*s... (%zu bytes)", static_cast<int>(LOGGED_REQUEST_MAX), text, len);
    else
        printLog(LL_DEBUG, "%s", text);
}

namespace {

// Input of a client on its way out is read and thrown away, so that the
// close does not reset the connection before the peer has read the last
// reply.  The peer closing, or an error, ends the client.
void drainInput(korveDbClient *c) {
    char buf[READ_CHUNK];
    for (size_t total = 0; total < 4 * READ_CHUNK;) {
        ssize_t n = connRecv(c->fd, buf, sizeof buf);
        if (n > 0) {
            total += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        freeClient(c);
        return;
    }
}

// Frees clients marked CLOSE_ASAP and draining clients whose peer has not
// closed in time.
void freeClosingClients() {
    time_t now = std::time(nullptr);
    listIter it;
    listRewind(server.clients, &it);
    for (listNode *ln; (ln = listNext(&it));) {
        auto *c = static_cast<korveDbClient *>(listNodeValue(ln));
        if (c->closing == CLOSE_ASAP || (c->closing == CLOSE_DRAINING && now - c->closingSince > CLOSE_DRAIN_SECONDS))
            freeClient(c);
    }
}

}  // namespace

// Runs an administration command for c; each sends one reply.  The
// commands that keep their names get copies, the tree's strings stay its
// own.  Returns true when it changed the list of databases.
bool dispatchAdmin(korveDbClient *c, const korve::plan::AdminCommand &cmd) {
    const replicationHooks *repl = server.repl;
    auto copy = [](sds s) { return s ? sdsdup(s) : nullptr; };
    switch (cmd.type) {
    case CMD_CREATE_DB:
        return createDatabaseCMD(copy(cmd.param1), copy(cmd.param2), c);
    case CMD_DROP_DB:
        return dropDatabaseCMD(cmd.param1, c);
    case CMD_USE_DB:
        useDatabaseCMD(cmd.param1, c);
        break;
    case CMD_SHOW_DBS:
        showDBsCMD(c);
        break;
    case CMD_SAVEDB:
        saveDBCMD(c);
        break;
    case CMD_SHUTDOWN:
        shutdownCMD(c);
        break;
    case CMD_ALTER_DB:
        return alterDatabaseCMD(copy(cmd.param1), copy(cmd.param2), c);
    case CMD_SHOW_REMARKS:
        showRemarksCMD(cmd.param1, c);
        break;
    case CMD_SYNC:
        if (repl && repl->syncCommand)
            repl->syncCommand(c);
        else
            addReplyErrorText(c, "replication is not available on this server");
        break;
    case CMD_SLAVEOF:
        if (repl && repl->slaveofCommand)
            repl->slaveofCommand(c, copy(cmd.param1), copy(cmd.param2));
        else
            addReplyErrorText(c, "replication is not available on this server");
        break;
    default:
        break;
    }
    return false;
}

// Everything that follows a request that changed data, before its reply
// leaves: the one place that knows about every such request.  With
// appendonly the request goes to the write log - as text, or kept by a
// snapshot when its text may not give the same change again (a search cut
// short by the time-out, a file import); else, with save-strategy 1, the
// database file is saved (a failure is logged, not replied).
void requestChangedData(korveDbClient *c, const char *text, size_t len, const korve::plan::Statement &st,
                        const RequestOutcome &outcome, std::string_view params) {
    if (server.appendonly) {
        bool replayable = outcome.status != PATH_SEARCH_TIMEOUT && !st.readsFiles;
        persistenceLogWrite(c, text, len, replayable, params);
    } else if (server.saveStrategy == 1) {
        saveDatabasesNow();
    }
}

// EXPLAIN: the plan (with the index seeks of the client's database, when it
// has one) as an information reply, or the status the planner refused the
// query with.  Runs nothing.
void explainRequest(korveDbClient *c, const korve::plan::Request &request) {
    korve::Expected<std::string> text = explainPlan(c, request);
    if (text.ok()) return addReplyINFO(c, sdsnewlen(text.value().data(), text.value().size()));
    // A failure replies as the run would have: the Cypher runtime's or the executor's.
    if (request.cypher()) {
        korve::exec::CypherResult failed;
        failed.error = text.error();
        return replyCypherResult(failed, c);
    }
    resultInfo *ri = resultInfoCreate(text.error().status);
    innerCMD(ri, c);
    resultInfoFree(ri);
}

korve::Expected<std::string> explainPlan(korveDbClient *c, const korve::plan::Request &request) {
    if (request.cypher()) return korve::exec::explainStatement(c->db, *request.cypher(), request.params());
    return korve::plan::explainQuery(*request.query(), c->db);
}

korve::exec::CypherResult runCypher(graphDb *db, const korve::plan::Request &request) {
    if (request.mode() == korve::plan::Mode::Profile)
        return korve::exec::profileStatement(db, *request.cypher(), request.params());
    return korve::exec::runStatement(db, *request.cypher(), request.params());
}

void serverSetReplication(const replicationHooks *hooks) { server.repl = hooks; }

void closeAfterReply(korveDbClient *c) {
    c->closing = CLOSE_AFTER_REPLY;
    if (listLength(c->reply) == 0) {
        connShutdownWrite(c->fd);
        c->closing = CLOSE_DRAINING;
        c->closingSince = std::time(nullptr);
    }
}

void printBanner() {
    static const char *const art[] = {
        "##   ##   #####   ######   ##   ##  #######  ######   ######",
        "##  ##   ##   ##  ##   ##  ##   ##  ##       ##   ##  ##   ##",
        "## ##    ##   ##  ##   ##  ##   ##  ##       ##   ##  ##   ##",
        "####     ##   ##  ######   ##   ##  #####    ##   ##  ######",
        "## ##    ##   ##  ## ##     ## ##   ##       ##   ##  ##   ##",
        "##  ##   ##   ##  ##  ##    ## ##   ##       ##   ##  ##   ##",
        "##   ##   #####   ##   ##    ###    #######  ######   ######",
        "                                                             V 2.0.0",
    };
    std::printf("\n");
    for (const char *line : art) std::printf("    %s\n", line);
    std::printf("    \n");
    std::printf("    KorveDB: an in-memory graph database server with a pattern query language\n");
    std::printf("    Written by the KorveDB developers; connect with korvedb-cli -h <host> -p <port>\n");
    std::printf("    Free software: the terms of use come with the KorveDB source tree\n");
    std::printf("%s\n\n", std::string(82, '=').c_str());
    std::fflush(stdout);
}

int makeServerFolders() {
    int rc = makeFolder(KORVE_DATA_DIR);
    return makeFolder(KORVE_LOG_DIR) == 0 ? rc : -1;
}

int enterServerDir() {
    if (!server.dir) return 0;
    std::string root(server.dir);
    std::error_code err;
    std::filesystem::create_directories(root, err);
    if (err) {
        std::fprintf(stderr, "Can't create folder %s: %s\n", root.c_str(), err.message().c_str());
        return -1;
    }
    for (const char *sub : {"/data", "/logs", "/import"})
        if (makeFolder((root + sub).c_str()) != 0) return -1;
    using CPath = std::unique_ptr<char, decltype(&std::free)>;
    CPath real(::realpath(root.c_str(), nullptr), &std::free);
    // Working in <dir>/data puts the folders named relative to the working
    // directory (../data, ../logs) under dir; imports are read from <dir>/import.
    if (!real || ::chdir((std::string(real.get()) + "/data").c_str()) != 0) {
        std::fprintf(stderr, "Can't work in %s/data: %s\n", root.c_str(), std::strerror(errno));
        return -1;
    }
    csvSetImportDir((std::string(real.get()) + "/import/").c_str());
    return 0;
}

void initServer() {
    g_webDir = httpFindWebDir(server.webDir);
    if (g_webDir.empty())
        printLog(LL_WARNING, "No web folder found (web-dir): the browser console is not served");
    else
        printLog(LL_INFO, "Browser console served from %s", g_webDir.c_str());
    if (server.tlsPort && connTlsServerInit(server.tlsCertFile, server.tlsKeyFile, server.tlsCaCertFile,
                                            server.neterr) != 0) {
        printLog(LL_WARNING, "Setting up TLS: %s", netError());
        std::exit(1);
    }
    // The sockets are non-blocking, so that one readable event can take
    // every waiting connection without the risk of blocking in accept.
    if (!openListeners()) {
        printLog(LL_WARNING, "Opening TCP port: %s", netError());
        std::exit(1);
    }
    if (server.bindaddr)
        printLog(LL_INFO, "Server start at %s:%d", server.bindaddr, server.port);
    else
        printLog(LL_INFO, "Server start at localhost:%d", server.port);
    printLog(LL_INFO, "%s", listenersText().c_str());
    if (!server.requirepass && !server.protectedMode)
        printLog(LL_WARNING, "No password is set and protected mode is off: anyone who reaches the port has full access");

    server.dbs = listCreate();
    server.clients = listCreate();
    server.el = aeCreateEventLoop();
    server.cronloops = 0;
    server.usedmemory = 0;
    server.master = nullptr;
    server.repl_transfer_left = -1;
    server.repl_transfer_s = -1;
    server.repl_transfer_fd = -1;
    server.repl_transfer_tmpfile = nullptr;
    server.repl_transfer_lastio = 0;
    server.slaves = listCreate();
    server.monitors = listCreate();
    server.bgsavethread = nullptr;
    server.dbfilename = KORVE_DB_FILE;
    server.lastsave = std::time(nullptr);
    server.acceptPaused = false;
    aeCreateTimeEvent(server.el, SERVER_CRON_MS, serverCron, nullptr, nullptr);
    aeSetBeforeSleepProc(server.el, beforeSleep);
}

void loadDataAtStart() {
    // Saves killed mid-write leave their temporary files behind.
    if (int removed = removeWriteLeftovers(KORVE_DB_FILE))
        printLog(LL_INFO, "Removed %d temporary files left by interrupted saves", removed);
    persistenceLoadAtStart();
}

void beforeSleep(aeEventLoop *) {
    logFlush();  // before the replies of the pass go out
    persistenceBeforeSleep();
}

void loadDatabaseFileAtStart() {
    bool present = ::access(KORVE_DB_FILE, F_OK) == 0;
    // The first start of a new installation has no file: nothing is wrong.
    if (!present && errno == ENOENT) {
        printLog(LL_INFO, "no database file yet: starting with an empty database");
        return;
    }
    switch (kvdLoadFile(KORVE_DB_FILE, server.dbs)) {
    case KVD_LOAD_OK:
        printLog(LL_INFO, "DB loaded from disk");
        break;
    case KVD_LOAD_CORRUPT:
        printLog(LL_ERROR, "Short read or OOM loading DB. Unrecoverable error, exiting now.");
        std::exit(1);
    default:
        // A file this server cannot read is kept under another name: the
        // first save would otherwise replace it with the empty state.
        if (present) {
            char aside[128];
            std::snprintf(aside, sizeof aside, "%s.unreadable-%lld", KORVE_DB_FILE,
                          static_cast<long long>(std::time(nullptr)));
            if (::rename(KORVE_DB_FILE, aside) == 0)
                printLog(LL_WARNING, "The database file could not be loaded; it is kept as %s", aside);
            else
                printLog(LL_WARNING, "The database file could not be loaded nor moved aside: %s",
                         std::strerror(errno));
        }
        break;
    }
}

void startAccepting() {
    if (!registerListeners()) oom("creating file event");
    if (server.masterhost && !server.repl)
        printLog(LL_WARNING, "slave-of-host is set but replication is not available: writes are refused");
}

int serverCron(aeEventLoop *, long long, void *) {
    int loops = server.cronloops++;

    reapFinishedBackgroundSave();

    server.usedmemory = zmalloc_used_memory();
    if (loops % CRON_MEMORY_LOG_EVERY == 0)
        printLog(LL_INFO, "%d clients connected , %zu bytes in use", static_cast<int>(listLength(server.clients)),
                 server.usedmemory);
    if (loops % CRON_IDLE_CHECK_EVERY == 0) closeTimedoutClients();
    freeClosingClients();

    if (server.acceptPaused && registerListeners()) server.acceptPaused = false;

    persistenceCron();
    if (server.repl && server.repl->replicationCron) server.repl->replicationCron();
    return SERVER_CRON_MS;
}

void closeTimedoutClients() {
    time_t now = std::time(nullptr);
    listIter it;
    listRewind(server.clients, &it);
    for (listNode *ln; (ln = listNext(&it));) {
        auto *c = static_cast<korveDbClient *>(listNodeValue(ln));
        if (now - c->lastinteraction > server.maxidletime) {
            printLog(LL_INFO, "Closing idle client");
            freeClient(c);
        }
    }
}

void acceptHandler(aeEventLoop *, int fd, void *clientData, int) {
    const auto *listener = static_cast<const korveListener *>(clientData);
    for (int i = 0; i < MAX_ACCEPTS_PER_CALL; i++) {
        char ip[128];
        int port = 0;
        int cfd = anetAccept(server.neterr, fd, ip, sizeof ip, &port);
        if (cfd == ANET_ERR) {
            int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK) return;
            printLog(LL_INFO, "Accepting client connection: %s", netError());
            if (err == EMFILE || err == ENFILE) {
                // The connection stays pending and would wake the loop at
                // once, again and again: wait for the next cron run.
                pauseListeners();
                server.acceptPaused = true;
            }
            return;
        }
        printLog(LL_INFO, "Accepted %s:%d", ip, port);
        if (const char *refusal = acceptRefusal(ip, listLength(server.clients))) {
            // Plain text even on the TLS port: the peer may not speak TLS,
            // and the log says why.
            printLog(LL_WARNING, "Refused %s:%d: %s", ip, port,
                     refusal == MAXCLIENTS_MSG ? refusal : "protected mode, no password is set");
            sds msg = sdscatprintf(sdsempty(), "$%zu\r\n%s", std::strlen(refusal), refusal);
            ::send(cfd, msg, sdslen(msg), MSG_NOSIGNAL | MSG_DONTWAIT);
            sdsfree(msg);
            ::close(cfd);
            continue;
        }
        if (listener->tls && connAttachServer(cfd) != 0) {
            printLog(LL_WARNING, "Cannot start TLS for %s:%d: %s", ip, port, connTlsError());
            ::close(cfd);
            continue;
        }
        if (!createClient(cfd)) {
            printLog(LL_ERROR, "Error allocating resoures for the client");
            connClose(cfd);
        }
    }
}

korveDbClient *createClient(int fd) {
    anetNonBlock(nullptr, fd);
    anetTcpNoDelay(nullptr, fd);
    auto *c = static_cast<korveDbClient *>(zcalloc(sizeof(korveDbClient)));
    c->fd = fd;
    selectDb(c, 0);
    c->querybuf = sdsempty();
    c->isWS = TRANSPORT_UNKNOWN;
    c->sentlen = 0;
    c->replyBytes = 0;
    c->lastinteraction = std::time(nullptr);
    c->reply = listCreate();
    listSetFreeMethod(c->reply, [](void *s) { sdsfree(static_cast<sds>(s)); });
    c->flags = 0;
    c->slaveseldb = 0;
    c->authenticated = authRequired() ? 0 : 1;
    c->authHoldTimer = -1;
    c->replstate = SLAVE_STATE_NONE;
    c->repldbfd = -1;
    c->repldboff = 0;
    c->repldbsize = 0;
    c->closing = CLOSE_NONE;
    c->protocol = PROTOCOL_UNKNOWN;
    c->v2 = nullptr;
    if (aeCreateFileEvent(server.el, fd, AE_READABLE, readQueryFromClient, c, nullptr) == AE_ERR) {
        sdsfree(c->querybuf);
        listRelease(c->reply);
        zfree(c);
        return nullptr;
    }
    listAddNodeTail(server.clients, c);
    return c;
}

void freeClient(korveDbClient *c) {
    if (server.master == c) server.master = nullptr;
    if (c->repldbfd != -1) ::close(c->repldbfd);
    aeDeleteFileEvent(server.el, c->fd, AE_READABLE);
    aeDeleteFileEvent(server.el, c->fd, AE_WRITABLE);
    sdsfree(c->querybuf);
    listRelease(c->reply);
    wsReaderFree(&c->ws);
    v2SessionFree(c);
    authClientFree(c);
    connClose(c->fd);
    listDelNodeByValue(server.clients, c);
    if (c->flags & CLIENT_SLAVE) listDelNodeByValue(server.slaves, c);
    if (c->flags & CLIENT_MONITOR) listDelNodeByValue(server.monitors, c);
    zfree(c);
}

namespace {

// The first read of a connection that holds WS_KEY_HEADER is a
// WebSocket opening handshake: it is answered, nothing of it runs, and any
// bytes after its header block are the first frames.  Returns 0 when c has
// been freed.
int takeHandshake(korveDbClient *c, sds text) {
    c->isWS = TRANSPORT_WEBSOCKET;
    size_t len = sdslen(text);
    char origin[WS_LINE_SIZE];
    bool hasOrigin = wsHeaderValue(text, len, "Origin", origin);
    if (!wsOriginAllowed(hasOrigin ? origin : nullptr)) {
        // A page of another site must not reach the databases through the
        // user's browser.
        printLog(LL_WARNING, "WebSocket handshake from origin %s refused", origin);
        static const char forbidden[] =
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 26\r\n"
            "Connection: close\r\n\r\nthis origin is not allowed";
        anetWrite(c->fd, forbidden, sizeof forbidden - 1);
        freeClient(c);
        return 0;
    }
    if (wsShakehands(c->fd, text, len) == WS_HANDSHAKE_REFUSED) {
        printLog(LL_INFO, "WebSocket handshake refused");
        freeClient(c);
        return 0;
    }
    const char *end = std::strstr(text, "\r\n\r\n");
    if (end && end + 4 < text + len) wsReaderFeed(&c->ws, end + 4, static_cast<size_t>(text + len - (end + 4)));
    return 1;
}

// The first read of a connection that is an HTTP request (and no
// handshake) asks for a file of the browser console: answered, then the
// connection is closed.
void takeHttpRequest(korveDbClient *c, sds text) {
    c->isWS = TRANSPORT_PLAIN;
    std::string reply = httpResponse(text, sdslen(text), g_webDir);
    printLog(LL_DEBUG, "HTTP %.*s: %.3s", static_cast<int>(std::strcspn(text, "\r\n")), text, reply.c_str() + 9);
    addReplyRaw(c, sdsnewlen(reply.data(), reply.size()));
    closeAfterReply(c);
}

// Runs one request of a plain or WebSocket client: the first one fixes the
// protocol.  Returns 0 when c has been freed.
int takeRequest(korveDbClient *c, const char *text, size_t len) {
    if (c->v2) return v2Feed(c, text, len);
    if (c->protocol == PROTOCOL_UNKNOWN && v2StartsSession(text, len)) return v2Open(c, text, len);
    c->protocol = PROTOCOL_V1;
    return processRequest(c, text, len);
}

// Runs every complete message the WebSocket reader holds.  Returns 0 when c
// has been freed.
int takeWebSocketMessages(korveDbClient *c) {
    for (;;) {
        // After a failed AUTH the rest waits for the delay (auth.h).
        if (c->authHoldTimer != -1) return 1;
        sds out = nullptr;
        switch (wsReaderNext(&c->ws, requestLimit(c), &out)) {
        case WS_NEED_MORE:
            return 1;
        case WS_REQUEST: {
            int alive = takeRequest(c, out, sdslen(out));
            sdsfree(out);
            if (!alive) return 0;
            break;
        }
        case WS_REPLY:
            addReplyRaw(c, out);
            break;
        default:  // WS_CLOSE: its close frame goes out last
            addReplyRaw(c, out);
            closeAfterReply(c);
            return 1;
        }
    }
}

}  // namespace

void readQueryFromClient(aeEventLoop *, int fd, void *clientData, int) {
    auto *c = static_cast<korveDbClient *>(clientData);
    if (c->closing != CLOSE_NONE) {
        drainInput(c);
        return;
    }

    // One request is everything the socket holds now, up to the size limit
    // (one byte more shows that a plain request is too large; a WebSocket
    // client's reader judges its own messages, and the rest stays in the
    // socket for the next event).
    bool ws = c->isWS == TRANSPORT_WEBSOCKET;
    size_t limit = requestLimit(c);
    size_t cap = ws ? limit : limit + 1;
    bool peerClosed = false;
    char buf[READ_CHUNK];
    while (sdslen(c->querybuf) < cap) {
        size_t room = std::min(sizeof buf, cap - sdslen(c->querybuf));
        ssize_t n = connRecv(fd, buf, room);
        if (n > 0) {
            c->querybuf = sdscatlen(c->querybuf, buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {
            peerClosed = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EPROTO && connIsTls(fd))
            printLog(LL_INFO, "Reading from client: %s", connTlsError());
        else
            printLog(LL_INFO, "Reading from client: error %d", errno);
        freeClient(c);
        return;
    }
    if (peerClosed && sdslen(c->querybuf) == 0) {
        printLog(LL_INFO, "Client closed connection");
        freeClient(c);
        return;
    }
    if (sdslen(c->querybuf) == 0) {
        // Nothing new: a TLS handshake step, or a call to run the messages
        // the WebSocket reader still holds.
        if (ws) takeWebSocketMessages(c);
        return;
    }
    c->lastinteraction = std::time(nullptr);

    sds text = c->querybuf;
    c->querybuf = sdsempty();
    // A protocol-2 client's frames carry their own lengths.
    if (!ws && !c->v2 && sdslen(text) > limit) {
        sdsfree(text);
        sds msg = sdscatprintf(sdsempty(), "request too large: the limit is %zu bytes", limit);
        printLog(LL_WARNING, "%s; closing the connection", msg);
        addReplyERR(c, msg);
        closeAfterReply(c);
        return;
    }

    int alive;
    if (c->isWS == TRANSPORT_UNKNOWN && strcontains_ignore_case(text, WS_KEY_HEADER)) {
        alive = takeHandshake(c, text) && takeWebSocketMessages(c);
    } else if (c->isWS == TRANSPORT_UNKNOWN && httpIsRequest(text, sdslen(text))) {
        takeHttpRequest(c, text);
        alive = 1;
    } else if (ws) {
        wsReaderFeed(&c->ws, text, sdslen(text));
        alive = takeWebSocketMessages(c);
    } else {
        c->isWS = TRANSPORT_PLAIN;
        alive = takeRequest(c, text, sdslen(text));
    }
    sdsfree(text);
    if (alive && peerClosed) closeAfterReply(c);
}

int processRequest(korveDbClient *c, const char *text, size_t len, const RequestParams *params) {
    // Requests stop at a zero byte, as the parser reads them.
    size_t textLen = strnlen(text, len);
    if (g_config_logLevel >= LL_DEBUG) logRequest(text, textLen);

    if (isOrdinary(c) && handleAuthRequest(c, text, textLen)) return 1;
    if (!c->authenticated) {
        addReplyErrorText(c, AUTH_REQUIRED_MSG);
        return 1;
    }

    if (isInfoPersistence(text)) {
        addReplyINFO(c, persistenceInfo());
        return 1;
    }
    korve::plan::Request request(text, params ? &params->values : nullptr);
    const korve::plan::Statement &st = request.statement();
    bool isWrite = st.writes();
    if (isOrdinary(c) && server.masterhost && isWrite) {
        addReplyErrorText(c, "writing data to the slave is prohibited");
        return 1;
    }

    if (isWrite) v2FinishStreams();
    // A slave's master connection counts too: its log goes on from the file
    // the master sent with the writes forwarded after it.
    RequestOutcome outcome = runRequest(c, request);
    std::string_view encoded = params ? params->encoded : std::string_view();
    if (outcome.changed) requestChangedData(c, text, textLen, st, outcome, encoded);

    if (isOrdinary(c) && isWrite && listLength(server.slaves) > 0 && server.repl &&
        server.repl->replicationFeedSlaves)
        server.repl->replicationFeedSlaves(c, text, textLen, encoded);

    if (c->closing == CLOSE_ASAP) {
        freeClient(c);
        return 0;
    }
    return 1;
}

RequestOutcome runRequestText(korveDbClient *c, const char *text, const RequestParams *params) {
    return runRequest(c, korve::plan::Request(text, params ? &params->values : nullptr));
}

RequestOutcome runRequest(korveDbClient *c, const korve::plan::Request &request) {
    const korve::plan::Statement &st = request.statement();
    RequestOutcome out;
    if (request.mode() == korve::plan::Mode::Explain && (request.cypher() || request.parsed())) {
        explainRequest(c, request);
        return out;
    }
    if (!c->db) reselectClientsDb(nullptr);
    if (request.parsed() && st.admin) {
        out.changed = dispatchAdmin(c, *st.admin);
        return out;
    }
    if (!c->db) {
        addReplyErrorText(c, "no database selected");
        return out;
    }
    if (request.cypher()) {
        korve::exec::CypherResult r = runCypher(c->db, request);
        replyCypherResult(r, c);
        out.status = korve::exec::resultStatus(r);
        out.changed = r.wrote;
    } else {
        resultInfo *ri = executeRequest(c->db, request);
        innerCMD(ri, c);
        out.status = ri->type;
        out.changed = ri->wrote != 0;
        resultInfoFree(ri);
    }
    if (out.status == NO_MEM_ERR)
        printLog(LL_WARNING, "A request grew past query-memory-limit (%zu bytes) and was stopped",
                 g_config_queryMemoryLimit);
    return out;
}

// The position is taken once the request has run, so a request that changes
// the list may name a position the list does not have yet: the one that
// dropped the last database names none, and CREATE DATABASE on an empty list
// names the new one.  Both name their database themselves and run without a
// current one.
int selectFramePosition(korveDbClient *c, long pos) {
    if (pos == REPL_NO_DATABASE || (pos == 0 && listLength(server.dbs) == 0)) {
        c->db = nullptr;
        return 1;
    }
    return selectDb(c, pos);
}

int selectDb(korveDbClient *c, long index) {
    if (index < 0 || !server.dbs || static_cast<unsigned long>(index) >= listLength(server.dbs)) return 0;
    c->db = static_cast<graphDb *>(listNodeValue(listIndex(server.dbs, index)));
    return 1;
}

void emptyDb() {
    v2FinishStreams();
    listIter it;
    listRewind(server.dbs, &it);
    for (listNode *ln; (ln = listNext(&it));) {
        releaseDatabaseLater(static_cast<graphDb *>(listNodeValue(ln)));
        listDelNode(server.dbs, ln);
    }
    listIter ci;
    listRewind(server.clients, &ci);
    for (listNode *ln; (ln = listNext(&ci));) static_cast<korveDbClient *>(listNodeValue(ln))->db = nullptr;
}

void reselectClientsDb(graphDb *db) {
    graphDb *first = listLength(server.dbs) ? static_cast<graphDb *>(listNodeValue(listFirst(server.dbs))) : nullptr;
    listIter it;
    listRewind(server.clients, &it);
    for (listNode *ln; (ln = listNext(&it));) {
        auto *c = static_cast<korveDbClient *>(listNodeValue(ln));
        if (c->db == db) c->db = first;
    }
}
