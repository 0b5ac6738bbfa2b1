// Reply framing byte for byte, joining of small replies, and the send path's
// handling of clients that do not read or have gone away.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "executor/result_info.h"
#include "foundation/status.h"
#include "graph/pkv.h"
#include "persist/serialize.h"
#include "server_fixture.h"

namespace korveservertest {
namespace {

// Checks the bytes a client receives for each kind of reply and what happens to the queue behind
// them. ServerFixture supplies a client and the peer end of its socket; a test queues replies on
// the client, then compares what readPeer gets from the peer. Queue state is shared by successive
// steps on one client, so reading the peer between cases also empties the queue for the next. The
// later tests hold a reply back, overrun the backlog limit or break the connection.
class ReplyTest : public ServerFixture {};

// Joins the queued strings without regard to sentlen, so bytes of the first one that have already
// gone out would appear here too. Lengths come from sdslen, which keeps zero bytes.
std::string queued(korveDbClient *c) {
    std::string out;
    for (listNode *ln = listFirst(c->reply); ln; ln = listNextNode(ln)) {
        auto s = static_cast<sds>(listNodeValue(ln));
        out.append(s, sdslen(s));
    }
    return out;
}

// A result with one property column and the given rows of int values.
resultInfo *intRows(std::initializer_list<std::initializer_list<int>> rows) {
    resultInfo *ri = resultInfoCreate(OK);
    ri->returnColumns = listCreate();
    listSetFreeMethod(ri->returnColumns, [](void *p) { matchColumnProxyFree(static_cast<matchColumnProxy *>(p)); });
    // There is one column however many values a row has, which lets a test build a row that does
    // not fit.
    listAddNodeTail(ri->returnColumns, matchColumnProxyCreate(sdsnew("n.x"), VO_PKV));
    ri->returnList = listCreate();
    // Rows are lists with a free method of their own, so releasing the outer list frees the rows
    // and, through them, the values.
    listSetFreeMethod(ri->returnList, [](void *p) { listRelease(static_cast<list *>(p)); });
    for (auto row : rows) {
        list *r = listCreate();
        listSetFreeMethod(r, pkvFreeHook);
        for (int v : row) listAddNodeTail(r, pkvCreateInt(nullptr, v));
        listAddNodeTail(ri->returnList, r);
    }
    return ri;
}

TEST_F(ReplyTest, TextRepliesAreFramedByKind) {
    int peer;
    korveDbClient *c = connectClient(&peer);
    struct Case {
        const char *name;
        void (*add)(korveDbClient *);
        std::string bytes;
    } cases[] = {
        {"ok", [](korveDbClient *k) { addReplyOK(k); }, "@"},
        {"info", [](korveDbClient *k) { addReplyINFO(k, sdsnew("default\r\n")); }, "#9\r\ndefault\r\n"},
        {"empty info", [](korveDbClient *k) { addReplyINFO(k, sdsempty()); }, "#0\r\n"},
        {"error", [](korveDbClient *k) { addReplyErrorText(k, "no database found"); }, "$17\r\nno database found"},
        {"binary error", [](korveDbClient *k) { addReplyERR(k, sdsnewlen("a\0b", 3)); }, std::string("$3\r\na\0b", 7)},
        {"multi-byte text", [](korveDbClient *k) { addReplyINFO(k, sdsnew("\xc3\xa9t\xc3\xa9")); },
         "#5\r\n\xc3\xa9t\xc3\xa9"},
    };
    for (const Case &k : cases) {
        k.add(c);
        // The number counts bytes, not characters: the two accented letters take two bytes each,
        // and with the 't' that makes 5. No line end follows the text, so a reader has to rely on
        // the count.
        EXPECT_EQ(readPeer(peer), k.bytes) << k.name;
    }
}

TEST_F(ReplyTest, ResultHeaderCarriesStatusCursorCountersAndBodyLength) {
    int peer;
    korveDbClient *c = connectClient(&peer);

    resultInfo *ri = resultInfoCreate(SYNTAX_ERR);
    // The cursor is the second number, after the status. With no columns or rows there is no body,
    // so the last number is 0.
    ri->cursor = 6;
    innerCMD(ri, c);
    resultInfoFree(ri);
    EXPECT_EQ(readPeer(peer), "*3,6,0,0,0,0,0,0,0,0\r\n\r\n");

    ri = resultInfoCreate(OK);
    // Seven different values, so that two counters written in the wrong order would show.
    ri->rc = 1, ri->anc = 2, ri->alc = 3, ri->mnc = 4, ri->mlc = 5, ri->dnc = 6, ri->dlc = 7;
    innerCMD(ri, c);
    resultInfoFree(ri);
    EXPECT_EQ(readPeer(peer), "*1,0,1,2,3,4,5,6,7,0\r\n\r\n");
}

TEST_F(ReplyTest, ResultBodyFollowsHeaderAndEndsWithCrLf) {
    int peer;
    korveDbClient *c = connectClient(&peer);
    resultInfo *ri = intRows({{42}, {7}});
    ri->rc = 2;
    // Encoded separately before the result is freed, to give the expected body. The length in the
    // header covers this body and leaves out the closing line end.
    sds body = serializeReturnData(ri->returnList, columnTypes(ri->returnColumns));
    ASSERT_NE(body, nullptr);
    std::string expected = "*1,0,2,0,0,0,0,0,0," + std::to_string(sdslen(body)) + "\r\n" +
                           std::string(body, sdslen(body)) + "\r\n";
    sdsfree(body);
    innerCMD(ri, c);
    resultInfoFree(ri);
    EXPECT_EQ(readPeer(peer), expected);

    // No rows at all: still a complete payload.
    ri = intRows({});
    innerCMD(ri, c);
    resultInfoFree(ri);
    std::string empty = readPeer(peer);
    EXPECT_EQ(empty.rfind("*1,0,0,0,0,0,0,0,0,", 0), 0u) << empty;
    // Longer than a header whose body length is 0, so an empty list of rows still sends a body,
    // unlike a result without lists.
    EXPECT_GT(empty.size(), std::string("*1,0,0,0,0,0,0,0,0,0\r\n\r\n").size());
}

TEST_F(ReplyTest, EncodingFailureGivesAnErrorInsteadOfAHeader) {
    int peer;
    korveDbClient *c = connectClient(&peer);
    resultInfo *ri = intRows({{1, 2}});  // two values, one column
    innerCMD(ri, c);
    resultInfoFree(ri);
    std::string text = "the result could not be encoded";
    EXPECT_EQ(readPeer(peer), "$" + std::to_string(text.size()) + "\r\n" + text);
}

TEST_F(ReplyTest, SmallRepliesAreJoinedIntoOne) {
    int peer;
    korveDbClient *c = connectClient(&peer);
    std::string a(200, 'a'), b(200, 'b');
    addReply(c, sdsnewlen(a.data(), a.size()));
    addReply(c, sdsnewlen(b.data(), b.size()));
    glueReplyBuffersIfNeeded(c);
    ASSERT_EQ(listLength(c->reply), 1u);
    EXPECT_EQ(queued(c), a + b);
    // Joining moves bytes without adding or losing them, so the count stays at 200 + 200.
    EXPECT_EQ(c->replyBytes, 400u);
    EXPECT_EQ(readPeer(peer), a + b);
}

TEST_F(ReplyTest, RepliesAboveTheLimitStaySeparate) {
    int peer;
    korveDbClient *c = connectClient(&peer);
    // The limit is 1024 bytes for the joined reply: 600 + 424 reaches it exactly and is joined,
    // 600 + 425 is one too many. In the last case the first reply is over the limit by itself.
    struct Case {
        size_t first, second;
        unsigned long queuedAfter;
    } cases[] = {{600, 424, 1}, {600, 425, 2}, {1025, 1, 2}};
    for (const Case &k : cases) {
        addReply(c, sdsnewlen(std::string(k.first, 'x').data(), k.first));
        addReply(c, sdsnewlen(std::string(k.second, 'y').data(), k.second));
        glueReplyBuffersIfNeeded(c);
        EXPECT_EQ(listLength(c->reply), k.queuedAfter) << k.first << "+" << k.second;
        EXPECT_EQ(readPeer(peer), std::string(k.first, 'x') + std::string(k.second, 'y'));
    }
}

TEST_F(ReplyTest, JoiningSkipsWhatWasAlreadySent) {
    int peer;
    korveDbClient *c = connectClient(&peer);
    addReply(c, sdsnew("0123456789"));
    addReply(c, sdsnew("abc"));
    // sentlen refers to the first queued string and replyBytes counts what is still unsent, so
    // both change together. Joining then copies 6 + 3 bytes and sets sentlen to 0, because the new
    // string starts with unsent text; otherwise four more bytes would be skipped.
    c->sentlen = 4;  // "0123" went out in an earlier send
    c->replyBytes -= 4;
    glueReplyBuffersIfNeeded(c);
    EXPECT_EQ(queued(c), "456789abc");
    EXPECT_EQ(c->sentlen, 0u);
    EXPECT_EQ(readPeer(peer), "456789abc");
}

TEST_F(ReplyTest, RepliesToTheMasterConnectionAreConsumed) {
    int peer;
    korveDbClient *c = connectClient(&peer);
    c->flags = CLIENT_MASTER;
    addReplyOK(c);
    addReplyErrorText(c, "x");
    // The replies are dropped at once instead of being queued, so nothing can reach the master
    // later.
    EXPECT_EQ(listLength(c->reply), 0u);
    EXPECT_EQ(readPeer(peer), "");
}

TEST_F(ReplyTest, SlaveRepliesWaitUntilItIsOnline) {
    int peer;
    korveDbClient *c = connectClient(&peer);
    c->flags = CLIENT_SLAVE;
    c->replstate = SLAVE_STATE_WAIT_BGSAVE_END;
    listAddNodeTail(server.slaves, c);
    addReply(c, sdsnew("CREATE (n)"));
    EXPECT_EQ(readPeer(peer), "");
    EXPECT_EQ(listLength(c->reply), 1u);
    // Once online, the writable registration sends the backlog.
    c->replstate = SLAVE_STATE_ONLINE;
    // Registered by hand, because addReply queued the text without arranging a send while the
    // slave was waiting.
    aeCreateFileEvent(server.el, c->fd, AE_WRITABLE, sendReplyToClient, c, nullptr);
    EXPECT_EQ(readPeer(peer), "CREATE (n)");
}

TEST_F(ReplyTest, ClientOverItsBacklogIsClosed) {
    int peer;
    korveDbClient *c = connectClient(&peer);
    server.maxReplyBacklog = 100;
    std::string chunk(60, 'r');
    // The second chunk brings the queue to 120 bytes, over the limit of 100, and marks the client;
    // the third is then refused.
    for (int i = 0; i < 3; i++) addReply(c, sdsnewlen(chunk.data(), chunk.size()));  // nothing sent in between
    EXPECT_EQ(c->closing, CLOSE_ASAP);
    EXPECT_EQ(c->replyBytes, 120u);  // the third reply was dropped
    // Going over the limit only marks the client, and this call is what closes it.
    serverCron(server.el, 0, nullptr);
    EXPECT_EQ(listLength(server.clients), 0u);
    char byte;
    // A result of 0 means the other end has closed; on an open but silent connection this would be
    // -1.
    EXPECT_EQ(::recv(peer, &byte, 1, MSG_DONTWAIT), 0);  // closed
}

TEST_F(ReplyTest, PeerGoneMidReplyFreesTheClient) {
    int peer;
    korveDbClient *c = connectClient(&peer);
    // 4 MiB, meant to be more than the socket takes in one send, so that part of the reply is
    // still queued when the peer goes.
    std::string big(4 << 20, 'z');
    addReply(c, sdsnewlen(big.data(), big.size()));
    char buf[1000];
    pump();
    ASSERT_GT(::recv(peer, buf, sizeof buf, MSG_DONTWAIT), 0);  // part of it arrived
    ::shutdown(peer, SHUT_RDWR);
    // The failure may take several turns of the loop to show, and the bound keeps the test from
    // hanging if the client is never freed.
    for (int i = 0; i < 100 && listLength(server.clients) > 0; i++) pump();
    EXPECT_EQ(listLength(server.clients), 0u);
}

}  // namespace
}  // namespace korveservertest
