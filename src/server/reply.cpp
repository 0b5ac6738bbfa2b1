// Replies: building them, queueing them per client and sending the queue.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "exec/cypher_plan.h"
#include "executor/result_info.h"
#include "foundation/util.h"
#include "persist/serialize.h"
#include "persist/value_rows.h"
#include "server/conn.h"
#include "server/persistence.h"
#include "server/server.h"
#include "server/session_v2.h"

namespace {

// Stops all traffic of a client that must go, and leaves its release to the
// handler that runs it or to the next cron run.
void markCloseAsap(korveDbClient *c) {
    c->closing = CLOSE_ASAP;
    aeDeleteFileEvent(server.el, c->fd, AE_READABLE);
    aeDeleteFileEvent(server.el, c->fd, AE_WRITABLE);
}

}  // namespace

void innerCMD(resultInfo *ri, korveDbClient *c) {
    sds body = nullptr;
    if (ri->returnList) {
        body = serializeReturnData(ri->returnList, columnTypes(ri->returnColumns));
        if (!body) {
            // A header without the body it announces would desynchronise
            // the client.
            addReplyErrorText(c, "the result could not be encoded");
            return;
        }
    }
    size_t bodyLen = body ? sdslen(body) : 0;
    sds reply = sdscatprintf(sdsempty(), "*%d,%d,%u,%u,%u,%u,%u,%u,%u,%zu\r\n", ri->type, ri->cursor, ri->rc,
                             ri->anc, ri->alc, ri->mnc, ri->mlc, ri->dnc, ri->dlc, bodyLen);
    if (body) reply = sdscatlen(reply, body, bodyLen);
    reply = sdscatlen(reply, "\r\n", 2);
    sdsfree(body);
    addReply(c, reply);
}

void replyCypherResult(const korve::exec::CypherResult &r, korveDbClient *c) {
    // A failure has no payload, as the executor's failures have.
    sds body = nullptr;
    if (!r.error && !r.columns.empty()) {
        body = korve::serializeValueRows(r.rows);
        if (!body) {
            addReplyErrorText(c, "the result could not be encoded");
            return;
        }
    }
    std::array<uint32_t, 7> n = korve::exec::resultCounters(r);
    size_t bodyLen = body ? sdslen(body) : 0;
    sds reply = sdscatprintf(sdsempty(), "*%d,%d,%u,%u,%u,%u,%u,%u,%u,%zu\r\n", korve::exec::resultStatus(r), 0, n[0],
                             n[1], n[2], n[3], n[4], n[5], n[6], bodyLen);
    if (body) reply = sdscatlen(reply, body, bodyLen);
    reply = sdscatlen(reply, "\r\n", 2);
    sdsfree(body);
    // Protocol 1 has no field for PROFILE's figures: an information reply
    // follows the result, in the same message, so that a WebSocket client
    // gets both in one frame.
    if (!r.profile.empty()) {
        reply = sdscatprintf(reply, "#%zu\r\n", r.profile.size());
        reply = sdscatlen(reply, r.profile.data(), r.profile.size());
    }
    addReply(c, reply);
}

void addReply(korveDbClient *c, sds s) {
    // Each reply is one complete frame, so joining queued replies keeps
    // every frame intact.
    // Protocol 2 is binary whatever the bytes.
    if (c->isWS == TRANSPORT_WEBSOCKET) s = c->v2 ? wsFrameAs(s, WS_OP_BINARY) : wsFrameReply(s);
    addReplyRaw(c, s);
}

void addReplyRaw(korveDbClient *c, sds s) {
    // The master's connection runs the master's requests; nobody reads the
    // replies, so they are consumed here.
    if ((c->flags & CLIENT_MASTER) || c->closing == CLOSE_ASAP || c->closing == CLOSE_DRAINING) {
        sdsfree(s);
        return;
    }
    if (c->replyBytes > server.maxReplyBacklog) {
        printLog(LL_WARNING, "Client has %zu unsent reply bytes (limit %zu); closing it", c->replyBytes,
                 server.maxReplyBacklog);
        sdsfree(s);
        markCloseAsap(c);
        return;
    }
    // A slave gets its writable registration once its database transfer
    // has ended (replication registers it); until then replies wait.
    bool waitsForSync = (c->flags & CLIENT_SLAVE) && c->replstate != SLAVE_STATE_ONLINE;
    if (listLength(c->reply) == 0 && !waitsForSync &&
        aeCreateFileEvent(server.el, c->fd, AE_WRITABLE, sendReplyToClient, c, nullptr) == AE_ERR) {
        sdsfree(s);
        return;
    }
    c->replyBytes += sdslen(s);
    listAddNodeTail(c->reply, s);
}

void addReplyOK(korveDbClient *c) {
    if (c->v2) return v2ReplyDone(c, nullptr, 0);
    addReply(c, sdsnewlen("@", 1));
}

void addReplyINFO(korveDbClient *c, sds msg) {
    if (c->v2)
        v2ReplyDone(c, msg, sdslen(msg));
    else
        addReply(c, sdscatlen(sdscatprintf(sdsempty(), "#%zu\r\n", sdslen(msg)), msg, sdslen(msg)));
    sdsfree(msg);
}

void addReplyERR(korveDbClient *c, sds msg) {
    if (c->v2)
        v2ReplyError(c, KorveError{ErrorKind::Database, std::string(msg, sdslen(msg))});
    else
        addReply(c, sdscatlen(sdscatprintf(sdsempty(), "$%zu\r\n", sdslen(msg)), msg, sdslen(msg)));
    sdsfree(msg);
}

void addReplyErrorText(korveDbClient *c, const char *msg) { addReplyERR(c, sdsnew(msg)); }

void glueReplyBuffersIfNeeded(korveDbClient *c) {
    size_t total = 0;
    listIter it;
    listRewind(c->reply, &it);
    for (listNode *ln; (ln = listNext(&it));) {
        total += sdslen(static_cast<sds>(listNodeValue(ln)));
        if (total > REPLY_GLUE_LIMIT) return;
    }
    if (total == 0 || listLength(c->reply) < 2) return;

    // The part of the first reply already sent is not copied again.
    sds glued = sdsMakeRoomFor(sdsempty(), total);
    listRewind(c->reply, &it);
    for (listNode *ln; (ln = listNext(&it));) {
        auto o = static_cast<sds>(listNodeValue(ln));
        size_t skip = ln == listFirst(c->reply) ? c->sentlen : 0;
        glued = sdscatlen(glued, o + skip, sdslen(o) - skip);
    }
    listEmpty(c->reply);
    listAddNodeTail(c->reply, glued);
    c->sentlen = 0;
}

void sendReplyToClient(aeEventLoop *, int fd, void *clientData, int) {
    auto *c = static_cast<korveDbClient *>(clientData);
    // Nothing goes out before the writes it may show are in the log; the
    // loop writes them before its next wait.
    if (persistenceHoldsReplies()) return;
    if (listLength(c->reply) > 1) glueReplyBuffersIfNeeded(c);

    size_t total = 0;
    int sendErr = 0;
    while (listLength(c->reply) > 0 && total < MAX_WRITE_PER_EVENT) {
        listNode *ln = listFirst(c->reply);
        auto o = static_cast<sds>(listNodeValue(ln));
        size_t olen = sdslen(o);
        if (olen > c->sentlen) {
            // A peer that has gone away is an error, not a signal.
            ssize_t n = connSend(fd, o + c->sentlen, olen - c->sentlen);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                sendErr = n < 0 ? errno : 0;
                break;
            }
            c->sentlen += static_cast<size_t>(n);
            c->replyBytes -= static_cast<size_t>(n);
            total += static_cast<size_t>(n);
            if (c->sentlen < olen) continue;
        }
        listDelNode(c->reply, ln);
        c->sentlen = 0;
    }
    if (sendErr != 0 && sendErr != EAGAIN && sendErr != EWOULDBLOCK) {
        printLog(LL_ERROR, "Error writing to client: error %d", sendErr);
        freeClient(c);
        return;
    }
    if (total > 0) c->lastinteraction = std::time(nullptr);
    if (listLength(c->reply) == 0) {
        c->sentlen = 0;
        aeDeleteFileEvent(server.el, fd, AE_WRITABLE);
        if (c->closing == CLOSE_AFTER_REPLY)
            closeAfterReply(c);
        else if (c->v2 && c->closing == CLOSE_NONE)
            v2Drained(c);  // may free c
    }
}
