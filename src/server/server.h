// server: the server process - the `server` record, client connections,
// reading requests and running them, queueing and sending replies, the
// once-a-second cron, and the call points offered to replication.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "foundation/adlist.h"
#include "foundation/error.h"
#include "foundation/sds.h"
#include "query/params.h"
#include "server/ae.h"
#include "server/anet.h"
#include "server/websocket.h"

struct graphDb;
struct resultInfo;
struct bgSaveJob;  // admin.h
struct korveDbClient;
struct v2Session;  // session_v2.cpp

// Files and folders, relative to the working directory (the bin folder of an
// installation).
inline constexpr const char *KORVE_CONFIG_FILE = "korve.conf";
inline constexpr const char *KORVE_DB_FILE = "../data/korve.kvd";
inline constexpr const char *KORVE_DATA_DIR = "../data";
inline constexpr const char *KORVE_LOG_DIR = "../logs";

// Defaults of the settings (configuration keys in config.h).
inline constexpr int KORVE_DEFAULT_PORT = 8839;
inline constexpr int KORVE_DEFAULT_MAXIDLETIME = 300;       // seconds
inline constexpr int KORVE_DEFAULT_SAVE_STRATEGY = 1;       // save after every write request
inline constexpr size_t KORVE_DEFAULT_MAX_REQUEST = 64u << 20;   // bytes of one request
inline constexpr size_t KORVE_DEFAULT_MAX_BACKLOG = 256u << 20;  // unsent reply bytes of one client
inline constexpr int KORVE_DEFAULT_REPL_TIMEOUT = 200;      // seconds without data from the master
inline constexpr int KORVE_DEFAULT_REPL_PING_PERIOD = 100;  // cron runs between keep-alives to slaves
inline constexpr const char *KORVE_DEFAULT_BIND = "127.0.0.1 ::1";  // loopback only
inline constexpr int KORVE_DEFAULT_MAXCLIENTS = 10000;
// Milliseconds a slave allows the TLS handshake with its master.
inline constexpr int REPL_TLS_HANDSHAKE_MS = 5000;
inline constexpr int KORVE_DEFAULT_REWRITE_PERCENTAGE = 100;     // compact when the log outgrows the snapshot
inline constexpr size_t KORVE_DEFAULT_REWRITE_MIN_SIZE = 64u << 20;  // bytes of log before any compaction

// Cron period, and the runs between the memory log line and the idle checks.
inline constexpr int SERVER_CRON_MS = 1000;
inline constexpr int CRON_MEMORY_LOG_EVERY = 5;
inline constexpr int CRON_IDLE_CHECK_EVERY = 10;

// Bytes asked of one receive call; a request is every byte that one readable
// event finds, so several calls make up one request.
inline constexpr size_t READ_CHUNK = 16 * 1024;
// Queued replies whose total stays at or below this are joined into one send.
inline constexpr size_t REPLY_GLUE_LIMIT = 1024;
// Bytes sent to one client per writable event, so that one fast reader of a
// huge result does not hold up everyone else.
inline constexpr size_t MAX_WRITE_PER_EVENT = 16u << 20;
// Seconds a client that is being closed may keep sending before it is cut off.
inline constexpr int CLOSE_DRAIN_SECONDS = 5;

// Client kind bits (korveDbClient.flags); 0 is an ordinary client.
enum ClientFlag : int {
    CLIENT_SLAVE = 1,    // a server that synchronises from this one
    CLIENT_MASTER = 2,   // this server's own connection to its master; replies are consumed
    CLIENT_MONITOR = 4,  // never set in this system
};

// Transport of a connection (korveDbClient.isWS), fixed by its first read.
enum ClientTransport : int {
    TRANSPORT_UNKNOWN = -1,
    TRANSPORT_PLAIN = 0,
    TRANSPORT_WEBSOCKET = 1,
};

// Protocol of a connection (korveDbClient.protocol), fixed by its first request.
enum ClientProtocol : int {
    PROTOCOL_UNKNOWN = 0,
    PROTOCOL_V1 = 1,  // one request is the text that arrived together
    PROTOCOL_V2 = 2,  // framed MessagePack after the magic bytes (session_v2.h)
};

// How far a client is on its way out (korveDbClient.closing).
enum ClientClosing : int {
    CLOSE_NONE = 0,
    CLOSE_AFTER_REPLY = 1,  // send what is queued, then stop sending and drain
    CLOSE_DRAINING = 2,     // sending is shut down; input is discarded until the peer closes
    CLOSE_ASAP = 3,         // freed at the first safe point (its handler, or the next cron run)
};

// This server's state as a slave (server.replstate).
enum ReplState : int {
    REPL_NONE = 0,       // no master
    REPL_CONNECT = 1,    // a master is configured; replication connects at its next cron run
    REPL_TRANSFER = 2,   // SYNC sent, receiving the database file
    REPL_CONNECTED = 3,  // synchronised; server.master is the master connection
};

// A slave's state as its master sees it (korveDbClient.replstate).
enum SlaveReplState : int {
    SLAVE_STATE_NONE = 0,
    SLAVE_STATE_WAIT_BGSAVE_START = 3,
    SLAVE_STATE_WAIT_BGSAVE_END = 4,
    SLAVE_STATE_SEND_BULK = 5,
    SLAVE_STATE_ONLINE = 6,  // only online slaves get a writable registration from addReply
};

// The call points of replication.  The server runs stand-alone while no
// table is registered (serverSetReplication): SYNC and SLAVEOF then get an
// error reply and nothing is forwarded.  Every function runs on the
// event-loop thread and must not free the client it is given.
struct replicationHooks {
    // A write request of an ordinary client has run (whatever its outcome);
    // text[0..len) is the request as received, c the client that sent it
    // (c->db is the database it ran against), params the encoding of the
    // parameters it was bound with (empty: none).
    void (*replicationFeedSlaves)(korveDbClient *c, const char *text, size_t len, std::string_view params);
    // Once per cron run, after the server's own housekeeping.
    void (*replicationCron)();
    // The SYNC command of client c.
    void (*syncCommand)(korveDbClient *c);
    // The SLAVEOF command of client c (NULL when not run for a client);
    // takes over host and port.
    void (*slaveofCommand)(korveDbClient *c, sds host, sds port);
    // A background save has ended and been reaped: ok is 1 on success, 0 on
    // failure.
    void (*updateSlavesWaitingBgsave)(int ok);
};

// The one server record (`server`).  Everything in it belongs to the
// event-loop thread.
struct korveDbServer {
    int port = KORVE_DEFAULT_PORT;
    char *bindaddr = nullptr;              // always NULL: the addresses are bindaddrs (listen.h)
    char neterr[ANET_ERR_LEN] = {};        // error text of the TCP functions
    list *clients = nullptr;               // of korveDbClient, accept order; does not own them
    aeEventLoop *el = nullptr;
    int cronloops = 0;
    size_t usedmemory = 0;                 // allocator bytes at the last cron run
    list *dbs = nullptr;                   // of graphDb, creation order; owns them
    int maxidletime = KORVE_DEFAULT_MAXIDLETIME;  // seconds
    int saveStrategy = KORVE_DEFAULT_SAVE_STRATEGY;  // 1: save after every write request
    int appendonly = 1;                    // 1: every write request is logged (persistence.h)
    int appendfsync = 0;                   // AppendFsync
    int autoRewritePercentage = KORVE_DEFAULT_REWRITE_PERCENTAGE;  // log growth over the snapshot that compacts; 0: never
    size_t autoRewriteMinSize = KORVE_DEFAULT_REWRITE_MIN_SIZE;     // log bytes below which it never compacts
    int logLoadDamaged = 0;                // 1: a damaged log is loaded up to the damage
    char *debugKillAt = nullptr;           // crash tests: the step at which the process kills itself, or NULL
    int debugKillSkip = 0;                 // passes through that step let go first
    const char *dbfilename = KORVE_DB_FILE;
    bgSaveJob *bgsavethread = nullptr;     // running or finished background save (a child process), or NULL
    time_t lastsave = 0;                   // last successful background save (start time at start)
    sds masterauth = nullptr;              // password this slave sends its master, or NULL
    sds masterhost = nullptr;              // master of this server, or NULL when it is no slave
    int masterport = 0;
    korveDbClient *master = nullptr;       // connection to the master, or NULL
    list *slaves = nullptr;                // of korveDbClient with CLIENT_SLAVE
    list *monitors = nullptr;              // of korveDbClient with CLIENT_MONITOR (never filled)
    int replstate = REPL_NONE;             // ReplState
    long long repl_transfer_left = -1;     // bytes of the transfer still to read, -1 before the size line
    int repl_transfer_s = -1;              // transfer socket
    int repl_transfer_fd = -1;             // temporary file of the transfer
    char *repl_transfer_tmpfile = nullptr; // its name, or NULL
    time_t repl_transfer_lastio = 0;
    size_t maxRequestSize = KORVE_DEFAULT_MAX_REQUEST;  // a longer request is refused, its connection closed
    size_t maxReplyBacklog = KORVE_DEFAULT_MAX_BACKLOG; // a client with more unsent reply bytes is closed
    int repl_timeout = KORVE_DEFAULT_REPL_TIMEOUT;  // seconds without data before a transfer or the master link is given up
    int repl_ping_period = KORVE_DEFAULT_REPL_PING_PERIOD;  // cron runs between keep-alives to slaves
    bool acceptPaused = false;             // out of descriptors: accepting resumes at the next cron run
    const replicationHooks *repl = nullptr;  // NULL while replication is not part of the program
    // Who may connect and how (auth.h, listen.h, conn.h).
    sds bindaddrs = nullptr;               // addresses to listen on, blank-separated; NULL: KORVE_DEFAULT_BIND
    sds requirepass = nullptr;             // password clients must AUTH with, or NULL
    int protectedMode = 1;                 // without a password, serve loopback clients only
    int maxclients = KORVE_DEFAULT_MAXCLIENTS;
    sds wsAllowedOrigins = nullptr;        // WebSocket origins, blank-separated; NULL: the server's own
    int tlsPort = 0;                       // 0: no TLS port
    sds tlsCertFile = nullptr;
    sds tlsKeyFile = nullptr;
    sds tlsCaCertFile = nullptr;           // when set, TLS clients need a certificate it signed
    sds dir = nullptr;                     // folder holding data/, logs/ and import/; NULL: relative to the working directory
    sds webDir = nullptr;                  // web-dir: folder the browser console is served from; NULL: found at start (http.h)
    int tlsReplication = 0;                // 1: this slave reaches its master over TLS
};

// One connection.
struct korveDbClient {
    int fd;
    int isWS;             // ClientTransport
    graphDb *db;          // current database, an element of server.dbs, or NULL when there is none
    sds querybuf;         // the bytes of the request being read
    list *reply;          // of sds, oldest first; owns the strings
    size_t sentlen;       // bytes of the first reply already sent
    size_t replyBytes;    // unsent bytes in the queue
    time_t lastinteraction;
    int flags;            // ClientFlag bits
    int slaveseldb;
    int authenticated;    // 0 until AUTH succeeds when a password is set
    long long authHoldTimer;  // timer ending the delay after a failed AUTH, or -1
    int replstate;        // SlaveReplState when this client is a slave
    int repldbfd;         // database file being sent to this slave, or -1
    off_t repldboff;      // bytes of that file sent
    off_t repldbsize;     // its size
    int closing;          // ClientClosing
    time_t closingSince;  // when the client entered CLOSE_DRAINING
    wsReader ws;          // frames received and not yet taken, for a WebSocket client
    int protocol;         // ClientProtocol
    v2Session *v2;        // protocol-2 state (owned), NULL for other clients
};

extern korveDbServer server;

// Registers replication's call points (the table must outlive the server).
// Cannot fail.
void serverSetReplication(const replicationHooks *hooks);

// Prints the start banner to standard output.  Cannot fail.
void printBanner();
// Creates the data and log folders when they are missing.  Returns 0, or -1
// after a message on standard error when one cannot be created.
int makeServerFolders();
// With the dir setting: creates <dir> (with its parents) and its data, logs and import folders,
// makes <dir>/data the working directory and <dir>/import the import
// folder.  Returns 0 (also without the setting), or -1 after a message on
// standard error.
int enterServerDir();
// Sets up TLS when a TLS port is set and opens the listening sockets (exit
// status 1 after "Opening TCP port: %s" when either fails), creates the
// lists, the loop and the cron timer.
void initServer();
// Loads the data at start: the snapshot and the write log
// (persistenceLoadAtStart); creates "default" when nothing was loaded.
void loadDataAtStart();
// Loads the database file into server.dbs (none may be loaded) and keeps a
// file that cannot be used aside.  Ends the process with status 1 on a
// corrupt file.
void loadDatabaseFileAtStart();
// Runs before each wait of the event loop: the log's group commit.
void beforeSleep(aeEventLoop *el);
// Registers the accept handlers; ends through oom("creating file event")
// when that fails.
void startAccepting();

// Cron timer: reaps the background save, logs, closes idle clients, runs
// replication.  Returns SERVER_CRON_MS.
int serverCron(aeEventLoop *el, long long id, void *clientData);
// Frees every client silent for more than maxidletime seconds.
void closeTimedoutClients();
// Readable handler of a listening socket (clientData its korveListener):
// accepts waiting connections; those refused by acceptRefusal (auth.h) get
// the error reply and are closed.
void acceptHandler(aeEventLoop *el, int fd, void *clientData, int mask);

// New client on socket fd (switched to non-blocking, no-delay) with the first
// database as its current one, registered for reading and appended to
// server.clients.  NULL when the read registration fails (fd left open).
korveDbClient *createClient(int fd);
// Deregisters, closes and releases c, and removes it from every list of the
// server.  Safe inside any handler, including c's own.
void freeClient(korveDbClient *c);
// Closes c once its queued replies are out: sending is then shut down, so
// the peer reads every reply and the end of the stream, and input is thrown
// away until the peer closes (at most CLOSE_DRAIN_SECONDS).  Cannot fail.
void closeAfterReply(korveDbClient *c);
// Readable handler of a client socket: reads what the socket holds (at most
// maxRequestSize bytes per event) and runs it as one request; on a
// WebSocket connection (fixed by the first read: an opening handshake is
// answered and runs nothing) each complete message is one request.
void readQueryFromClient(aeEventLoop *el, int fd, void *clientData, int mask);
// The parameters a request runs with: the values bound to its $names and
// their encoding (protocol/wire.h encodeParams), which the write log and
// the slaves get beside the text.  Both are the caller's.
struct RequestParams {
    const ParamMap &values;
    std::string_view encoded;
};

// Runs one request text (NUL-terminated, len bytes) for c: write refusal on
// a slave, execution, dispatch on the command type, forwarding to slaves.
// c may have been freed when it returns 0; 1 means c is still alive.
// params: the values to bind to its $names (a forwarded protocol-2 write),
// or NULL for a request of protocol-1 text.
int processRequest(korveDbClient *c, const char *text, size_t len, const RequestParams *params = nullptr);

namespace korve::plan {
class Request;
struct AdminCommand;
struct Statement;
}  // namespace korve::plan
namespace korve::exec {
struct CypherResult;
}  // namespace korve::exec

// What running a request did.
struct RequestOutcome {
    int status = 0;        // StatusCode of its result; 0 when it had none (administration, no database)
    bool changed = false;  // it changed data (a clause that can change the graph ran, or an
                           // administration command changed the list of databases)
};
// Parses and runs one request text (NUL-terminated) for c against its
// current database (administration commands also without one) and queues
// its reply.  Cannot fail (failures are replies).
// With params the text's $names take their values (NULL: protocol-1 text,
// where "$" is no parameter).
RequestOutcome runRequestText(korveDbClient *c, const char *text, const RequestParams *params = nullptr);
// The same for a request parsed already (processRequest's one parse).
RequestOutcome runRequest(korveDbClient *c, const korve::plan::Request &request);
// Makes the database at a framed write's position current for c: none for
// REPL_NO_DATABASE (and for 0 while there is no database).  Returns 1, or 0
// (c unchanged) when there is no database at that position.
int selectFramePosition(korveDbClient *c, long pos);
// Runs an administration command for c and queues its one reply.  Returns
// true when it changed the list of databases.
bool dispatchAdmin(korveDbClient *c, const korve::plan::AdminCommand &cmd);
// Queues EXPLAIN's reply to a request the grammar or the Cypher front end
// accepted: the plan as information, or the status planning refused the
// query with.
void explainRequest(korveDbClient *c, const korve::plan::Request &request);
// EXPLAIN's plan of such a request on the client's database: the Cypher
// runtime's for a statement it runs, else the executor's planner's; or the
// error planning met.
korve::Expected<std::string> explainPlan(korveDbClient *c, const korve::plan::Request &request);
// Runs the request's Cypher statement on db: measured under PROFILE, else
// as it is.  Cannot fail (a failure is in the result).
korve::exec::CypherResult runCypher(graphDb *db, const korve::plan::Request &request);
// Everything that follows a request that changed data, before its reply
// leaves: the write log or the save (st: the statement of text[0..len);
// params: the encoded parameters it was bound with, empty for none).
void requestChangedData(korveDbClient *c, const char *text, size_t len, const korve::plan::Statement &st,
                        const RequestOutcome &outcome, std::string_view params = {});
// Bytes one request (or frame) of c may have: less before it authenticated.
size_t requestLimit(const korveDbClient *c);
// Writes a request to the debug log, cut when long and hidden when it holds
// a password.  Cannot fail.
void logRequest(const char *text, size_t len);
// Makes the database at position index of server.dbs current for c.
// Returns 1, or 0 (c unchanged) when there is none at that position.
int selectDb(korveDbClient *c, long index);
// Empties server.dbs, handing every database to the release thread
// (db_release.h); every client is left without a current database until one
// exists again.
void emptyDb();
// Points every client whose current database is db (every client without
// one when db is NULL) at the first database, or at none when the list is
// empty.  Used after databases are dropped, created or reloaded.
void reselectClientsDb(graphDb *db);

// Queues a result reply for ri: "*" header of ten integers, the encoded
// result set, CR LF.  An encoding failure queues an error reply instead.
void innerCMD(resultInfo *ri, korveDbClient *c);
// Queues the protocol-1 reply to a Cypher statement's result: the header
// (status, cursor 0, rows, nodes and relationships created, properties and
// labels changed, 0, nodes and relationships deleted, payload length) and
// the payload of its rows (none without columns or after a failure); for
// PROFILE the profile follows as an information reply.
void replyCypherResult(const korve::exec::CypherResult &r, korveDbClient *c);
// Queues s (taken over) for c, in one WebSocket frame for a WebSocket
// client.  Replies to the master connection are consumed; a client over its
// backlog limit drops s and is closed.
void addReply(korveDbClient *c, sds s);
// Queues s (taken over) as it is: already framed, or for a plain client.
// Otherwise as addReply.
void addReplyRaw(korveDbClient *c, sds s);
// Queues "@".
void addReplyOK(korveDbClient *c);
// Queues "#<len>\r\n<msg>"; takes over msg.
void addReplyINFO(korveDbClient *c, sds msg);
// Queues "$<len>\r\n<msg>"; takes over msg.
void addReplyERR(korveDbClient *c, sds msg);
// addReplyERR of a NUL-terminated text.
void addReplyErrorText(korveDbClient *c, const char *msg);
// Writable handler of a client socket: sends the queue.
void sendReplyToClient(aeEventLoop *el, int fd, void *clientData, int mask);
// Joins the queued replies into one when their total is at most
// REPLY_GLUE_LIMIT bytes.  Cannot fail.
void glueReplyBuffersIfNeeded(korveDbClient *c);
