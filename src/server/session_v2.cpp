// Protocol-2 sessions: framing, dispatch of hello / run / discard / cancel, and
// streaming a result in chunks as the client takes them.
#include "server/session_v2.h"

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "exec/cypher_plan.h"
#include "executor/executor.h"
#include "executor/return_clause.h"
#include "foundation/request_cancel.h"
#include "foundation/status.h"
#include "foundation/util.h"
#include "graph/graphdb.h"
#include "plan/planner.h"
#include "plan/request.h"
#include "protocol/result_info_view.h"
#include "protocol/value_rows_view.h"
#include "protocol/wire.h"
#include "server/admin.h"
#include "server/auth.h"
#include "server/config.h"
#include "server/conn.h"
#include "server/persistence.h"
#include "server/server.h"

struct v2Session {
    std::string in;       // bytes received and not yet taken as frames
    bool welcomed = false;
    bool paused = false;  // reading stopped while a stream holds back requests
    std::unique_ptr<ResultView> stream;  // rows still to send, or NULL
    ResultSummary summary;               // sent after the stream's last row
    std::string query;                   // text of the request being answered
    double seconds = 0;                  // time its run took
};

namespace {

constexpr const char *SERVER_NAME = "KorveDB 2.0.0";

std::optional<std::string> databaseName(const korveDbClient *c) {
    if (!c->db || !c->db->dbName) return std::nullopt;
    return std::string(c->db->dbName, sdslen(c->db->dbName));
}

void sendError(korveDbClient *c, const KorveError &e) {
    sds out = sdsempty();
    appendError(&out, e, c->v2->query, databaseName(c));
    addReply(c, out);
}

// An error that ends the connection once it is sent.
void fail(korveDbClient *c, ErrorKind kind, std::string message) {
    printLog(LL_INFO, "protocol 2 client: %s; closing the connection", message.c_str());
    c->v2->stream.reset();
    sendError(c, KorveError{kind, std::move(message)});
    closeAfterReply(c);
}

// What a failed status means to a client.
KorveError statusError(int status, int cursor) {
    switch (status) {
    case NO_MEM_ERR: return {ErrorKind::Database, "out of memory", status};
    case NO_Exp_ERR:
        return {ErrorKind::Syntax, "the request holds no clause, or a path search ran past the query time-out",
                status};
    case NOT_PATTERN_ERR: return {ErrorKind::Semantic, "the clause has no pattern", status};
    case NOT_SUPPORT: return {ErrorKind::Semantic, "this clause or combination of clauses is not supported", status};
    case CLIST_HAS_LINK_ERR:
        return {ErrorKind::Constraint, "a node that still has links can only be deleted with DETACH DELETE", status};
    case NO_PROC_ERR: return {ErrorKind::Semantic, "unknown procedure", status};
    case CSV_FILE_ERR: return {ErrorKind::Database, "the CSV file cannot be read", status};
    case CSV_ROW_VAR_ERR:
        return {ErrorKind::Semantic, "the CSV file name lacks the '_' that carries the label or type", status};
    case CSV_COL_NAME_ERR:
        return {ErrorKind::Semantic, "a link file header lacks the '.' between label and key", status};
    case SYNTAX_ERR: return {ErrorKind::Syntax, "syntax error", status, cursor};
    case 0: return {ErrorKind::Database, "the element to delete is not in the database", status};
    default: {
        const char *name = statusCodeName(status);
        return {ErrorKind::Database, std::string("request failed: ") + (name ? name : "unknown status"), status};
    }
    }
}

ResultSummary summaryOf(const resultInfo &ri, double seconds) {
    ResultSummary s;
    s.status = ri.type;
    s.cursor = ri.cursor;
    uint32_t values[7] = {ri.rc, ri.anc, ri.alc, ri.mnc, ri.mlc, ri.dnc, ri.dlc};
    std::memcpy(s.counters, values, sizeof values);
    s.seconds = seconds;
    return s;
}

// Encodes rows into out until a chunk is full; at the end of the stream
// the summary follows and the stream is closed.
void encodeChunk(korveDbClient *c, sds *out) {
    v2Session *s = c->v2;
    size_t start = sdslen(*out);
    while (sdslen(*out) - start < V2_CHUNK_BYTES) {
        if (appendRows(out, *s->stream, V2_CHUNK_ROWS, V2_CHUNK_BYTES) == 0) {
            appendSummary(out, s->summary, databaseName(c));
            s->stream.reset();
            return;
        }
    }
}

void pump(korveDbClient *c) {
    sds out = sdsempty();
    encodeChunk(c, &out);
    addReply(c, out);
}

// Queues the header and the first chunk of a result's rows (the stream goes
// on as the client takes them); the summary follows the last row.
void replyStream(korveDbClient *c, std::unique_ptr<ResultView> view, const ResultSummary &summary) {
    c->v2->summary = summary;
    sds out = sdsempty();
    appendHeader(&out, view->columns());
    c->v2->stream = std::move(view);
    encodeChunk(c, &out);
    addReply(c, out);
}

// The reply to a query's result record: its error, or its rows.
void replyResult(korveDbClient *c, resultInfo *ri, double seconds) {
    if (ri->type != OK) {
        sendError(c, statusError(ri->type, ri->cursor));
        resultInfoFree(ri);
        return;
    }
    ResultSummary summary = summaryOf(*ri, seconds);
    replyStream(c, std::make_unique<ResultInfoView>(ResultInfoPtr(ri)), summary);
}

// The reply to a Cypher statement's result: its error, or its rows under
// the counters of the protocol-1 header.
void replyCypher(korveDbClient *c, korve::exec::CypherResult &r, double seconds) {
    if (r.error) return sendError(c, *r.error);
    ResultSummary s;
    s.status = OK;
    std::array<uint32_t, 7> values = korve::exec::resultCounters(r);
    std::memcpy(s.counters, values.data(), sizeof s.counters);
    s.seconds = seconds;
    if (!r.profile.empty()) s.profile = std::move(r.profile);
    replyStream(c, std::make_unique<korve::ValueRowsView>(std::move(r.columns), std::move(r.rows)), s);
}

// True when the frame right after the running request is a complete
// cancel: looked for in the bytes already received (from offset `from` of
// the session's input), then in those waiting on the socket, peeked without
// taking them (they are read as usual once the request has ended).  False
// when nothing can be told yet.
bool cancelWaiting(korveDbClient *c, size_t from) {
    const std::string &in = c->v2->in;
    size_t limit = requestLimit(c), at = 0, len = 0;
    std::string bytes;
    const char *next = in.data() + from;
    size_t have = in.size() - from;
    if (findFrame(next, have, limit, &at, &len) == FrameStatus::NeedMore) {
        char peeked[16384];
        ssize_t n = connRecv(c->fd, peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT);
        if (n <= 0) return false;
        bytes.assign(next, have).append(peeked, static_cast<size_t>(n));
        next = bytes.data(), have = bytes.size();
    }
    return findFrame(next, have, limit, &at, &len) == FrameStatus::Complete &&
           peekMessageType(next + at, len) == "cancel";
}

// Runs one request; the reply (or the first chunk of it) is queued.  The
// steps after the run (write log or save, slaves) are those of protocol 1.
// `next` is where the frames after this request start in the session's
// input.  A plain TCP client may cancel the run: TLS and WebSocket bytes
// cannot be read ahead without taking them.
void run(korveDbClient *c, RunMessage &msg, size_t next) {
    auto started = std::chrono::steady_clock::now();
    const char *text = msg.query.c_str();  // a request stops at a zero byte, as on v1
    size_t len = std::strlen(text);
    if (g_config_logLevel >= LL_DEBUG) logRequest(text, len);
    c->v2->query = text;

    // AUTH 'password' works as on protocol 1, for clients whose hello had none.
    if (handleAuthRequest(c, text, len)) return;
    if (!c->authenticated) return sendError(c, {ErrorKind::Auth, AUTH_REQUIRED_MSG});
    if (isInfoPersistence(text)) return addReplyINFO(c, persistenceInfo());
    korve::plan::Request request(text, &msg.params);
    const korve::plan::Statement &st = request.statement();
    bool isWrite = st.writes();
    if (server.masterhost && isWrite)
        return sendError(c, {ErrorKind::Database, "writing data to the slave is prohibited"});

    graphDb *own = c->db;
    if (msg.database) {
        graphDb *target = findDatabase(msg.database->c_str());
        if (!target) return sendError(c, {ErrorKind::Database, "no database found"});
        c->db = target;
    }
    if (isWrite) v2FinishStreams();
    if (!c->db) reselectClientsDb(nullptr);

    resultInfo *ri = nullptr;
    std::optional<korve::exec::CypherResult> cypherResult;
    RequestOutcome outcome;
    bool cancelled = false;
    if (request.mode() == korve::plan::Mode::Explain && (request.cypher() || request.parsed())) {
        korve::Expected<std::string> plan = explainPlan(c, request);
        if (plan.ok())
            addReplyINFO(c, sdsnewlen(plan.value().data(), plan.value().size()));
        else
            sendError(c, plan.error());
    } else if (request.cypher() && c->db) {
        if (c->isWS != TRANSPORT_WEBSOCKET && !connIsTls(c->fd))
            requestCancelBegin([c, next] { return cancelWaiting(c, next); });
        cypherResult = runCypher(c->db, request);
        requestCancelEnd();
        outcome.status = korve::exec::resultStatus(*cypherResult);
        outcome.changed = cypherResult->wrote;
    } else if (request.cypher()) {
        sendError(c, {ErrorKind::Database, "no database selected"});
    } else if (!request.parsed()) {
        sendError(c, request.error());
    } else if (st.admin && st.admin->type == CMD_SYNC) {
        sendError(c, {ErrorKind::Semantic, "SYNC is only for replication connections (protocol 1)"});
    } else if (st.admin) {
        // Administration replies come back through v2ReplyDone / v2ReplyError.
        outcome.changed = dispatchAdmin(c, *st.admin);
    } else if (!c->db) {
        sendError(c, {ErrorKind::Database, "no database selected"});
    } else {
        if (c->isWS != TRANSPORT_WEBSOCKET && !connIsTls(c->fd))
            requestCancelBegin([c, next] { return cancelWaiting(c, next); });
        ri = executeRequest(c->db, request);
        nameColumnsOfEmptyResult(ri, request.query());
        // A cancel ends the run as the time-out does (the write log keeps
        // what it changed the same way); only the reply differs.
        cancelled = requestCancelled() && ri->type == PATH_SEARCH_TIMEOUT;
        requestCancelEnd();
        outcome.status = ri->type;
        outcome.changed = ri->wrote != 0;
    }
    c->v2->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The log and the slaves get the values beside the text, to bind them
    // as this run did; a write without parameters keeps the plain form.
    bool logOrForward = outcome.changed || isWrite;
    std::string params = logOrForward && !msg.params.empty() ? encodeParams(msg.params) : std::string();
    if (outcome.changed) requestChangedData(c, text, len, st, outcome, params);
    if (isWrite && listLength(server.slaves) > 0 && server.repl && server.repl->replicationFeedSlaves)
        server.repl->replicationFeedSlaves(c, text, len, params);

    // A request on another database leaves the client's own one current
    // (unless that one is gone meanwhile); replies name the current one.
    if (msg.database && own && listSearchKey(server.dbs, own)) c->db = own;
    if (cypherResult) {
        replyCypher(c, *cypherResult, c->v2->seconds);
    } else if (ri && cancelled) {
        resultInfoFree(ri);
        sendError(c, {ErrorKind::Cancelled, "the query was cancelled by the client"});
    } else if (ri) {
        replyResult(c, ri, c->v2->seconds);
    }
}

void hello(korveDbClient *c, const HelloMessage &msg) {
    if (msg.password) {
        AuthResult r = authenticate(c, msg.password->data(), msg.password->size());
        if (r.kind != AuthResult::ok) {
            printLog(LL_WARNING, "AUTH failed for a client: %s", r.message);
            return fail(c, ErrorKind::Auth, r.message);
        }
    }
    if (msg.database) {
        graphDb *db = findDatabase(msg.database->c_str());
        if (!db) return fail(c, ErrorKind::Database, "no database found");
        c->db = db;
    }
    c->v2->welcomed = true;
    sds out = sdsempty();
    appendWelcome(&out, SERVER_NAME, databaseName(c));
    addReply(c, out);
}

void setPaused(korveDbClient *c, bool paused) {
    if (c->v2->paused == paused) return;
    c->v2->paused = paused;
    if (paused)
        aeDeleteFileEvent(server.el, c->fd, AE_READABLE);
    else
        aeCreateFileEvent(server.el, c->fd, AE_READABLE, readQueryFromClient, c, nullptr);
}

// Takes the complete frames received so far.  While a stream is open only
// a discard or a cancel is taken; other requests wait for its end.
int process(korveDbClient *c) {
    v2Session *s = c->v2;
    size_t pos = 0;
    while (c->closing == CLOSE_NONE) {
        size_t at = 0, len = 0;
        // A failed AUTH holds the client: what it sent meanwhile waits.
        if (c->authHoldTimer != -1) break;
        size_t limit = requestLimit(c);
        FrameStatus st = findFrame(s->in.data() + pos, s->in.size() - pos, limit, &at, &len);
        if (st == FrameStatus::NeedMore) break;
        if (st == FrameStatus::Malformed) {
            fail(c, ErrorKind::Protocol, "a frame with an empty body");
            break;
        }
        if (st == FrameStatus::TooLarge) {
            fail(c, ErrorKind::Limit, "request too large: the limit is " + std::to_string(limit) + " bytes");
            break;
        }
        const char *body = s->in.data() + pos + at;
        if (s->stream) {
            std::string type = peekMessageType(body, len);
            if (type != "discard" && type != "cancel") break;
        }
        pos += at + len;

        auto decoded = decodeClientMessage(body, len);
        if (auto *e = std::get_if<KorveError>(&decoded)) {
            fail(c, e->kind, e->message);
            break;
        }
        ClientMessage &m = std::get<ClientMessage>(decoded);
        if (auto *h = std::get_if<HelloMessage>(&m)) {
            if (s->welcomed)
                fail(c, ErrorKind::Protocol, "hello sent twice");
            else
                hello(c, *h);
            continue;
        }
        if (!s->welcomed) {
            fail(c, ErrorKind::Protocol, "the first message must be a hello");
            break;
        }
        // A cancel that finds the request ended is a discard of its stream.
        if (std::holds_alternative<DiscardMessage>(m) || std::holds_alternative<CancelMessage>(m)) {
            if (s->stream) {
                s->stream.reset();
                s->summary.discarded = true;
                sds out = sdsempty();
                appendSummary(&out, s->summary, databaseName(c));
                addReply(c, out);
            }
            continue;  // one that crossed the stream's end is moot
        }
        run(c, std::get<RunMessage>(m), pos);
        if (c->closing == CLOSE_ASAP) {
            freeClient(c);
            return 0;
        }
    }
    s->in.erase(0, pos);
    // Requests waiting behind a stream are held to one frame's worth.
    setPaused(c, s->stream && s->in.size() > server.maxRequestSize + V2_FRAME_HEAD);
    return 1;
}

}  // namespace

bool v2StartsSession(const char *text, size_t len) {
    return len >= V2_MAGIC.size() && std::memcmp(text, V2_MAGIC.data(), V2_MAGIC.size()) == 0;
}

int v2Open(korveDbClient *c, const char *text, size_t len) {
    c->protocol = PROTOCOL_V2;
    c->v2 = new v2Session;
    return v2Feed(c, text + V2_MAGIC.size(), len - V2_MAGIC.size());
}

int v2Feed(korveDbClient *c, const char *bytes, size_t len) {
    c->v2->in.append(bytes, len);
    return process(c);
}

int v2Drained(korveDbClient *c) {
    if (c->v2->stream) {
        pump(c);
        return 1;
    }
    setPaused(c, false);
    return c->v2->in.empty() ? 1 : process(c);
}

void v2FinishStreams() {
    listIter it;
    listRewind(server.clients, &it);
    for (listNode *ln; (ln = listNext(&it));) {
        auto *c = static_cast<korveDbClient *>(listNodeValue(ln));
        while (c->v2 && c->v2->stream && c->closing != CLOSE_ASAP) pump(c);
        if (c->v2) c->v2->stream.reset();
    }
}

void v2ReplyDone(korveDbClient *c, const char *info, size_t len) {
    ResultSummary summary;
    summary.seconds = c->v2->seconds;
    if (info) summary.info = std::string(info, len);
    sds out = sdsempty();
    appendHeader(&out, {});
    appendSummary(&out, summary, databaseName(c));
    addReply(c, out);
}

void v2ReplyError(korveDbClient *c, const KorveError &error) { sendError(c, error); }

void v2SessionFree(korveDbClient *c) {
    delete c->v2;
    c->v2 = nullptr;
}
