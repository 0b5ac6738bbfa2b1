// WebSocket transport: handshake lines and the RFC 6455 sample, client frame
// headers, the per-connection reader (reassembly, coalesced frames, control
// frames, refusals) and reply framing, with sockets where bytes go out.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/sds.h"
#include "server/websocket.h"
#include "test_support.h"

namespace {

// --- helpers ------------------------------------------------------------------

const unsigned char kKey[4] = {0x37, 0xfa, 0x21, 0x3d};

// A client frame: FIN as given, masked with kKey unless masked is false.
std::string clientFrame(int opcode, const std::string &payload, bool fin = true, bool masked = true) {
    std::string f;
    // FIN is the top bit and the opcode the low four, so a final text frame starts with 0x81. The
    // opcode is not checked here, which lets the refusal tests pass 3 or 0xB.
    f += static_cast<char>((fin ? 0x80 : 0) | opcode);
    unsigned char maskBit = masked ? 0x80 : 0;
    size_t n = payload.size();
    // The second byte holds a length up to 125 itself; 126 announces two length bytes and 127
    // eight. A masked payload of 200 bytes gives 0xFE 0x00 0xC8.
    if (n <= 125) {
        f += static_cast<char>(maskBit | n);
    } else if (n <= 0xFFFF) {
        f += static_cast<char>(maskBit | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xFF);
    } else {
        f += static_cast<char>(maskBit | 127);
        // Most significant byte first: 65536 is written as 00 00 00 00 00 01 00 00.
        for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((n >> shift) & 0xFF);
    }
    std::string body = payload;
    // The key goes between the length and the payload, and only the payload is masked. An unmasked
    // frame carries neither the key nor the mask bit.
    if (masked) {
        f.append(reinterpret_cast<const char *>(kKey), 4);
        wsUmask(reinterpret_cast<unsigned char *>(body.data()), body.size(), kKey);
    }
    return f + body;
}

// Takes the length from sdslen, so zero bytes inside the text survive into the comparison.
std::string str(sds s) { return std::string(s, sdslen(s)); }

// A connected pair of stream sockets, closed on destruction.
struct SocketPair {
    // -1 marks an end that is not open. A test that closes an end itself must set it back to -1,
    // or the destructor would close that number a second time.
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~SocketPair() {
        for (int s : fd)
            if (s >= 0) close(s);
    }
    std::string drain() {
        // Ending the write side makes the read loop below meet end of file instead of blocking for
        // ever. Nothing can be sent from fd[0] afterwards, so this comes last in a test.
        shutdown(fd[0], SHUT_WR);
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd[1], buf, sizeof(buf))) > 0) got.append(buf, static_cast<size_t>(n));
        return got;
    }
};

// Reader with a leak check; each step is one call of wsReaderNext.
class WsReaderTest : public ::testing::Test {
protected:
    korvetest::MemoryBaseline memory;
    // Only zero-filled: the tests feed it without calling wsReaderInit first.
    wsReader reader{};
    // Handed to wsReaderNext on each call, so a test can lower it before it feeds anything.
    size_t limit = 1 << 20;

    void TearDown() override {
        // The reader's own buffers must go before the balance is checked, or input still held
        // would count as a leak.
        wsReaderFree(&reader);
        memory.expectBalanced();
    }
    void feed(const std::string &bytes) { wsReaderFeed(&reader, bytes.data(), bytes.size()); }
    // Next result and its output (empty when none).
    std::pair<int, std::string> next() {
        // Starts as null so that a result without output can be told from an empty one. The string
        // belongs to the caller once it is returned, hence the sdsfree below, which accepts null.
        sds out = nullptr;
        int rc = wsReaderNext(&reader, limit, &out);
        std::string text = out != nullptr ? str(out) : std::string();
        if (rc == WS_NEED_MORE) EXPECT_EQ(out, nullptr);
        sdsfree(out);
        return {rc, text};
    }
    std::string closeWith(unsigned status) {
        // 0x88 is FIN with the close opcode and 0x02 the payload length; the status follows high
        // byte first. Status 1002 is 0x03EA and gives 88 02 03 EA, with no mask bit, as server
        // frames are unmasked.
        return std::string{'\x88', '\x02', static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)};
    }
};

// --- handshake -----------------------------------------------------------------

TEST(WsReadline, LinesPositionsAndLimits) {
    // A successful pos is the offset just past the CR LF, counted from the start of the text and
    // not from start: the line that begins at 16 ends at 25. Otherwise it is one of the two result
    // codes, and line still receives what was read.
    struct Case {
        std::string text;
        size_t start;
        long pos;
        std::string line;
    };
    // The longest line that leaves room for the terminating zero. With its CR LF it ends at
    // WS_LINE_SIZE + 1; one more character makes it too long.
    const std::string longest(WS_LINE_SIZE - 1, 'x');
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n", 0, 16, "GET / HTTP/1.1"},
        {"GET / HTTP/1.1\r\nHost: a\r\n", 16, 25, "Host: a"},
        {"\r\n", 0, 2, ""},
        {"a\rb\r\n", 0, 5, "a\rb"},  // a lone CR is an ordinary byte
        {"no line end", 0, WS_LINE_END, "no line end"},
        {"ends in CR\r", 0, WS_LINE_END, "ends in CR\r"},
        {"", 0, WS_LINE_END, ""},
        {std::string("ab\0c\r\n", 6), 0, WS_LINE_END, "ab"},  // the text ends at a zero byte
        {longest + "\r\n", 0, static_cast<long>(WS_LINE_SIZE + 1), longest},
        {longest + "y\r\n", 0, WS_LINE_TOO_LONG, longest},
        {longest + "yyyyyyyyyyyy", 0, WS_LINE_TOO_LONG, longest},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        char line[WS_LINE_SIZE];
        // The filler makes a missing terminating zero show up as extra characters in the
        // comparison.
        memset(line, '#', sizeof(line));
        EXPECT_EQ(_readline(c.text.data(), c.text.size(), c.start, line), c.pos);
        EXPECT_EQ(std::string(line), c.line);
    }
}

TEST(WsReadline, StopsAtTheGivenLength) {
    // Bytes beyond len are never looked at, even when they would end the line.
    const char text[] = "abc\r\n";
    char line[WS_LINE_SIZE];
    // Four bytes cover the CR but not the LF, so the line has no end and the CR is kept as an
    // ordinary byte.
    EXPECT_EQ(_readline(text, 4, 0, line), WS_LINE_END);
    EXPECT_STREQ(line, "abc\r");
}

TEST(WsHandshake, AcceptKeyOfTheProtocolSample) {
    char accept[WS_ACCEPT_SIZE];
    const char key[] = "dGhlIHNhbXBsZSBub25jZQ==";
    // A failure must stop the test here, since accept is uninitialised until the call has filled
    // it. The 20 bytes of a SHA-1 digest become 28 base64 characters.
    ASSERT_EQ(wsAcceptKey(key, strlen(key), accept), 1);
    EXPECT_STREQ(accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

const char kSampleRequest[] =
    "GET /chat HTTP/1.1\r\n"
    "Host: server.example.com\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Origin: http://example.com\r\n"
    "Sec-WebSocket-Protocol: chat, superchat\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "\r\n";

// The sample request offers subprotocols, but the expected reply selects none.
const char kSampleReply[] =
    "HTTP/1.1 101 Switching Protocols\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
    "\r\n";

std::string requestWithKeyLine(const std::string &keyLine, const std::string &before = "") {
    // The key line gets its CR LF here, while before is inserted as it stands and must bring its
    // own.
    return "GET / HTTP/1.1\r\nHost: h\r\n" + before + keyLine + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

TEST(WsHandshake, ReplyForRequests) {
    struct Case {
        const char *what;
        std::string request;
        int status;
    };
    // Has the length of the sample key and would be accepted in its place, so the rows that use it
    // fail because of where the key stands, its missing line end or the long request line.
    const std::string key(24, 'k');
    const Case cases[] = {
        {"protocol sample", kSampleRequest, WS_HS_READY},
        {"lower-case header name", requestWithKeyLine("sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ=="), WS_HS_READY},
        {"no blank, trailing blanks", requestWithKeyLine("Sec-WebSocket-Key:dGhlIHNhbXBsZSBub25jZQ==  \t"),
         WS_HS_READY},
        {"name inside another header is not the key",
         requestWithKeyLine("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "X-Note: Sec-WebSocket-Key: zz\r\n"),
         WS_HS_READY},
        {"key after the end of the header block", "GET / HTTP/1.1\r\n\r\nSec-WebSocket-Key: " + key + "\r\n",
         WS_HS_NO_KEY},
        {"text ends before the key line ends", "GET / HTTP/1.1\r\nSec-WebSocket-Key: " + key, WS_HS_NO_KEY},
        {"no key at all", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", WS_HS_NO_KEY},
        {"empty key", requestWithKeyLine("Sec-WebSocket-Key:   "), WS_HS_REFUSED},
        {"request line longer than the line buffer",
         "GET /" + std::string(WS_LINE_SIZE, 'a') + " HTTP/1.1\r\n" + requestWithKeyLine("Sec-WebSocket-Key: " + key),
         WS_HS_REFUSED},
        {"key line longer than the line buffer",
         requestWithKeyLine("Sec-WebSocket-Key: " + std::string(WS_LINE_SIZE, 'k')), WS_HS_REFUSED},
        {"longest key that takes the GUID",
         requestWithKeyLine("Sec-WebSocket-Key:" + std::string(WS_KEY_MAX, 'k')), WS_HS_READY},
        {"key one byte too long for the GUID",
         requestWithKeyLine("Sec-WebSocket-Key:" + std::string(WS_KEY_MAX + 1, 'k')), WS_HS_REFUSED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char reply[WS_REPLY_SIZE];
        // An arbitrary marker: if no reply is made, the call must leave it untouched.
        size_t replyLen = 12345;
        EXPECT_EQ(wsHandshakeReply(c.request.data(), c.request.size(), reply, &replyLen), c.status);
        if (c.status == WS_HS_READY) {
            // The reply is zero-terminated and its length leaves the terminator out. The 34
            // characters compared next are the status line with its CR LF.
            EXPECT_EQ(replyLen, strlen(reply));
            EXPECT_EQ(std::string(reply, 0, 34), "HTTP/1.1 101 Switching Protocols\r\n");
        } else {
            EXPECT_EQ(replyLen, 12345u) << "length written without a reply";
        }
    }
}

TEST(WsHandshake, SampleAnsweredOnTheSocketInOneReply) {
    SocketPair sp;
    EXPECT_EQ(wsShakehands(sp.fd[0], kSampleRequest, strlen(kSampleRequest)), WS_HANDSHAKE_DONE);
    // drain reads to end of file, so equality also rules out bytes sent after the reply.
    EXPECT_EQ(sp.drain(), kSampleReply);
}

TEST(WsHandshake, NothingSentWithoutKeyOrWhenRefused) {
    {
        SocketPair sp;
        const char request[] = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
        // A request without a key still counts as done although nothing is sent; only a key that
        // cannot be used is refused, as in the next block.
        EXPECT_EQ(wsShakehands(sp.fd[0], request, strlen(request)), WS_HANDSHAKE_DONE);
        EXPECT_EQ(sp.drain(), "");
    }
    {
        SocketPair sp;
        std::string request = requestWithKeyLine("Sec-WebSocket-Key: " + std::string(1000, 'k'));
        EXPECT_EQ(wsShakehands(sp.fd[0], request.data(), request.size()), WS_HANDSHAKE_REFUSED);
        EXPECT_EQ(sp.drain(), "");
    }
}

TEST(WsHandshake, SendFailureIsReported) {
    SocketPair sp;
    // With the peer gone the send must fail and be returned as a result, not end the process
    // through SIGPIPE.
    close(sp.fd[1]);
    sp.fd[1] = -1;
    // Capturing has to start before the call, because the message on stderr is part of what is
    // checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(wsShakehands(sp.fd[0], kSampleRequest, strlen(kSampleRequest)), WS_HANDSHAKE_FAILED);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("send wsShakehands head error"), std::string::npos);
}

// --- frame headers ---------------------------------------------------------------

TEST(WsFrameHead, LengthFormsAndMaskingKey) {
    // A header is two bytes, the extended length of zero, two or eight bytes, and the four key
    // bytes: 6, 8 or 14 in all. The sizes stand on both sides of each change of form, 125 and 126,
    // 65535 and 65536.
    struct Case {
        size_t payload;
        size_t headerLen;
    };
    for (Case c : {Case{0, 6}, Case{125, 6}, Case{126, 8}, Case{200, 8}, Case{65535, 8}, Case{65536, 14}}) {
        SCOPED_TRACE(c.payload);
        std::string f = clientFrame(WS_OP_TEXT, std::string(c.payload, 'p'));
        wsFrame frame;
        ASSERT_EQ(wsReadFrameHead(reinterpret_cast<const unsigned char *>(f.data()), f.size(), 1 << 20, &frame),
                  WS_FRAME_COMPLETE);
        EXPECT_EQ(frame.headerLen, c.headerLen);
        EXPECT_EQ(frame.payloadLen, c.payload);
        EXPECT_EQ(frame.opcode, WS_OP_TEXT);
        EXPECT_TRUE(frame.fin);
        EXPECT_EQ(memcmp(frame.mask, kKey, 4), 0);
    }
}

TEST(WsFrameHead, EveryShortPrefixNeedsMore) {
    for (size_t payload : {5u, 300u, 70000u}) {
        std::string f = clientFrame(WS_OP_BINARY, std::string(payload, 'p'));
        // Single steps over the first 20 bytes cut the header at every position, as the longest
        // takes 14; after that, steps of 997 sample the payload. The loop ends below the full
        // size, so no prefix is a complete frame.
        for (size_t len = 0; len < f.size(); len += (len < 20 ? 1 : 997)) {
            SCOPED_TRACE(std::to_string(payload) + " bytes, prefix " + std::to_string(len));
            // Exactly len bytes, so an out-of-bounds read shows under the sanitizer.
            std::vector<unsigned char> prefix(f.begin(), f.begin() + static_cast<long>(len));
            wsFrame frame;
            EXPECT_EQ(wsReadFrameHead(prefix.data(), prefix.size(), 1 << 20, &frame), WS_FRAME_NEED_MORE);
        }
    }
}

TEST(WsFrameHead, Refusals) {
    struct Case {
        const char *what;
        std::string bytes;
        int rc;
    };
    // 0xff is the mask bit with length code 127, and the eight length bytes start with 0x80. The
    // key is left out, so the refusal must come from the length alone.
    std::string topBit = {'\x81', '\xff', '\x80', 0, 0, 0, 0, 0, 0, 1};
    std::string rsv = clientFrame(WS_OP_TEXT, "x");
    // 0x40 is one of the reserved bits just below FIN: 0x81 becomes 0xC1.
    rsv[0] = static_cast<char>(rsv[0] | 0x40);
    // The limit passed below is 1000. The row over it holds only the eight header bytes of a
    // 1001-byte frame, so the size is refused before it can be reported as incomplete. Likewise
    // the two bytes of the bare unmasked header are already an error.
    const Case cases[] = {
        {"unmasked text", clientFrame(WS_OP_TEXT, "MATCH (n) RETURN n", true, false), WS_FRAME_ERROR},
        {"unmasked, header only", std::string{'\x81', '\x05'}, WS_FRAME_ERROR},
        {"reserved bit", rsv, WS_FRAME_ERROR},
        {"opcode 3", clientFrame(3, "x"), WS_FRAME_ERROR},
        {"opcode 0xB", clientFrame(0xB, "x"), WS_FRAME_ERROR},
        {"fragmented ping", clientFrame(WS_OP_PING, "x", false), WS_FRAME_ERROR},
        {"ping of 126 bytes", clientFrame(WS_OP_PING, std::string(126, 'x')), WS_FRAME_ERROR},
        {"64-bit length with the top bit", topBit, WS_FRAME_ERROR},
        {"over the limit, before the payload arrives", clientFrame(WS_OP_TEXT, std::string(1001, 'x')).substr(0, 8),
         WS_FRAME_TOO_BIG},
        {"exactly the limit", clientFrame(WS_OP_TEXT, std::string(1000, 'x')), WS_FRAME_COMPLETE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bytes(c.bytes.begin(), c.bytes.end());
        wsFrame frame;
        EXPECT_EQ(wsReadFrameHead(bytes.data(), bytes.size(), 1000, &frame), c.rc);
    }
}

TEST(WsUmask, MasksAndUnmasksWithTheKeyCycle) {
    // Masking is XOR, so the zero bytes turn into the key itself: index 4 starts the key again and
    // index 5 uses its second byte, 0xFF ^ 0xFA = 0x05. The second pass with the same key restores
    // the input.
    unsigned char data[] = {0, 0, 0, 0, 0, 0xFF};
    wsUmask(data, sizeof(data), kKey);
    EXPECT_EQ(data[0], kKey[0]);
    EXPECT_EQ(data[3], kKey[3]);
    EXPECT_EQ(data[4], kKey[0]);
    EXPECT_EQ(data[5], 0xFF ^ kKey[1]);
    wsUmask(data, sizeof(data), kKey);
    EXPECT_EQ(data[5], 0xFF);
    EXPECT_EQ(data[0], 0);
}

// --- reader ------------------------------------------------------------------------

TEST_F(WsReaderTest, MaskedQueryIsOneRequest) {
    feed(clientFrame(WS_OP_TEXT, "MATCH (n) RETURN n"));
    EXPECT_EQ(next(), std::make_pair(int(WS_REQUEST), std::string("MATCH (n) RETURN n")));
    EXPECT_EQ(next().first, WS_NEED_MORE);
}

TEST_F(WsReaderTest, EmptyAndBinaryMessages) {
    feed(clientFrame(WS_OP_TEXT, "") + clientFrame(WS_OP_BINARY, std::string("a\0b", 3)));
    // An empty message is still a request. Only the result code tells it from a call that needs
    // more, because next gives an empty text for both.
    EXPECT_EQ(next(), std::make_pair(int(WS_REQUEST), std::string()));
    EXPECT_EQ(next(), std::make_pair(int(WS_REQUEST), std::string("a\0b", 3)));
    EXPECT_EQ(next().first, WS_NEED_MORE);
}

TEST_F(WsReaderTest, FrameSpanningReadsWaitsForTheRest) {
    // Fed one byte at a time: nothing until the last byte, for all three length forms.
    for (size_t size : {18u, 200u, 70000u}) {
        SCOPED_TRACE(size);
        std::string payload(size, 'q');
        std::string f = clientFrame(WS_OP_TEXT, payload);
        // Stops one byte short of the frame. The same reader serves all three sizes, so each
        // finished message must leave nothing behind for the next.
        for (size_t i = 0; i + 1 < f.size(); i++) {
            feed(f.substr(i, 1));
            ASSERT_EQ(next().first, WS_NEED_MORE) << "at byte " << i;
        }
        feed(f.substr(f.size() - 1));
        EXPECT_EQ(next(), std::make_pair(int(WS_REQUEST), payload));
    }
}

TEST_F(WsReaderTest, CoalescedFramesAreEachARequest) {
    std::string a = clientFrame(WS_OP_TEXT, "CREATE (a)");
    std::string b = clientFrame(WS_OP_TEXT, std::string(300, 'b'));
    std::string c = clientFrame(WS_OP_TEXT, "MATCH (n) RETURN n");
    std::string all = a + b + c;
    // The first read ends inside the third frame.
    feed(all.substr(0, a.size() + b.size() + 3));
    EXPECT_EQ(next().second, "CREATE (a)");
    EXPECT_EQ(next().second, std::string(300, 'b'));
    // The reader holds three bytes of the third frame, two of the header and the first key byte,
    // and must keep them until the rest is fed.
    EXPECT_EQ(next().first, WS_NEED_MORE);
    feed(all.substr(a.size() + b.size() + 3));
    EXPECT_EQ(next().second, "MATCH (n) RETURN n");
    EXPECT_EQ(next().first, WS_NEED_MORE);
}

TEST_F(WsReaderTest, FragmentsAreJoinedAroundControlFrames) {
    feed(clientFrame(WS_OP_TEXT, "MATCH (n) ", false));
    EXPECT_EQ(next().first, WS_NEED_MORE);
    feed(clientFrame(WS_OP_PING, "hi") + clientFrame(WS_OP_CONTINUATION, "RETURN", false) +
         clientFrame(WS_OP_PONG, "ignored") + clientFrame(WS_OP_CONTINUATION, " n"));
    // 0x8a is FIN with the pong opcode. The ping is answered at once, ahead of the message whose
    // fragments surround it.
    EXPECT_EQ(next(), std::make_pair(int(WS_REPLY), std::string("\x8a\x02hi")));
    // This one call goes through the middle fragment, the pong, which yields no result, and the
    // last fragment before it returns the joined text.
    EXPECT_EQ(next(), std::make_pair(int(WS_REQUEST), std::string("MATCH (n) RETURN n")));
    EXPECT_EQ(next().first, WS_NEED_MORE);
}

TEST_F(WsReaderTest, PingIsAnsweredWithTheSamePayload) {
    // 125 is the largest payload of a control frame, 0x7d in the reply's length byte. The leading
    // zero byte shows that the payload is copied by length and not as a C string.
    std::string payload(125, 'z');
    payload[0] = '\0';
    feed(clientFrame(WS_OP_PING, payload) + clientFrame(WS_OP_PING, ""));
    EXPECT_EQ(next(), std::make_pair(int(WS_REPLY), std::string("\x8a\x7d") + payload));
    EXPECT_EQ(next(), std::make_pair(int(WS_REPLY), std::string("\x8a\x00", 2)));
    EXPECT_EQ(next().first, WS_NEED_MORE);
}

TEST_F(WsReaderTest, CloseIsEchoed) {
    struct Case {
        const char *what;
        std::string payload;
        std::string reply;
    };
    // 0x03e8 is 1000 and 0x03e9 is 1001. The reply repeats the status but not the reason, an empty
    // close gets an empty close, and a single byte is answered with a protocol error.
    const Case cases[] = {
        {"status 1000", std::string("\x03\xe8", 2), closeWith(1000)},
        {"status and reason", std::string("\x03\xe9going away", 12), closeWith(1001)},
        {"no status", "", std::string("\x88\x00", 2)},
        {"one byte is no status", "\x03", closeWith(WS_CLOSE_PROTOCOL_ERROR)},
    };
    // The rows share one reader: a close discards the buffered input, yet the reader must take the
    // next row's frames normally.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // What follows a close is never run.
        feed(clientFrame(WS_OP_CLOSE, c.payload) + clientFrame(WS_OP_TEXT, "MATCH (n) RETURN n"));
        EXPECT_EQ(next(), std::make_pair(int(WS_CLOSE), c.reply));
        EXPECT_EQ(next().first, WS_NEED_MORE);
    }
}

TEST_F(WsReaderTest, DataStartingWithByteThreeIsAnOrdinaryRequest) {
    // These are the bytes a close with status 1000 would carry. The opcode decides what a frame
    // is, not its payload.
    feed(clientFrame(WS_OP_TEXT, std::string("\x03\xe8", 2)));
    EXPECT_EQ(next(), std::make_pair(int(WS_REQUEST), std::string("\x03\xe8", 2)));
}

TEST_F(WsReaderTest, ProtocolViolationsCloseWith1002) {
    const std::pair<const char *, std::string> cases[] = {
        {"unmasked frame", clientFrame(WS_OP_TEXT, "MATCH (n) RETURN n", true, false)},
        {"continuation outside a message", clientFrame(WS_OP_CONTINUATION, "x")},
        {"new message inside a fragmented one",
         clientFrame(WS_OP_TEXT, "a", false) + clientFrame(WS_OP_TEXT, "b")},
        {"unknown opcode", clientFrame(5, "x")},
    };
    for (const auto &[what, bytes] : cases) {
        SCOPED_TRACE(what);
        feed(bytes + clientFrame(WS_OP_TEXT, "after"));
        // In the row with a fragmented message the first frame is valid and yields no result, so
        // the same call goes on to the second frame and fails there.
        EXPECT_EQ(next(), std::make_pair(int(WS_CLOSE), closeWith(WS_CLOSE_PROTOCOL_ERROR)));
        EXPECT_EQ(next().first, WS_NEED_MORE) << "input kept after the connection failed";
    }
}

TEST_F(WsReaderTest, RequestsOverTheLimitCloseWith1009) {
    limit = 100;
    feed(clientFrame(WS_OP_TEXT, std::string(100, 'x')));
    EXPECT_EQ(next().first, WS_REQUEST);
    // Refused on the header alone, without waiting for a payload that may never come.
    feed(clientFrame(WS_OP_TEXT, std::string(101, 'x')).substr(0, 8));
    // The eight bytes fed are the six-byte header of the short length form and two of the 101
    // payload bytes.
    EXPECT_EQ(next(), std::make_pair(int(WS_CLOSE), closeWith(WS_CLOSE_TOO_BIG)));

    // The limit holds for the joined message: 60 and 41 bytes each fit below 100, but together
    // they make 101.
    feed(clientFrame(WS_OP_TEXT, std::string(60, 'x'), false));
    EXPECT_EQ(next().first, WS_NEED_MORE);
    feed(clientFrame(WS_OP_CONTINUATION, std::string(41, 'x')));
    EXPECT_EQ(next(), std::make_pair(int(WS_CLOSE), closeWith(WS_CLOSE_TOO_BIG)));
}

TEST_F(WsReaderTest, ZeroFilledReaderIsEmpty) {
    // Runs before any wsReaderInit, so zero-filled memory must already be a valid empty reader.
    EXPECT_EQ(next().first, WS_NEED_MORE);
    wsReaderInit(&reader);
    EXPECT_EQ(next().first, WS_NEED_MORE);
}

// --- reply frames ----------------------------------------------------------------------

TEST(WsReplyFrames, HeaderForms) {
    struct Case {
        // Only the header is built, so a length can be tested without a payload of that size. The
        // last row uses eight different bytes to show their order.
        uint64_t len;
        std::string head;
    };
    // Heads that contain a zero byte need an explicit length, or the string would end there.
    const Case cases[] = {
        {0, std::string("\x81\x00", 2)},
        {125, "\x81\x7d"},
        {126, std::string("\x81\x7e\x00\x7e", 4)},
        {200, std::string("\x81\x7e\x00\xc8", 4)},
        {65535, "\x81\x7e\xff\xff"},
        {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
        {0x0102030405060708ull, "\x81\x7f\x01\x02\x03\x04\x05\x06\x07\x08"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        // The "x" already in the string shows that the header is appended, not written over it.
        // The returned string replaces the one passed in, since growing it may move it.
        sds s = wsAppendFrameHead(sdsnew("x"), WS_OP_TEXT, c.len);
        EXPECT_EQ(str(s), "x" + c.head);
        sdsfree(s);
    }
    sds s = wsAppendFrameHead(sdsempty(), WS_OP_BINARY, 3);
    EXPECT_EQ(str(s), "\x82\x03");
    sdsfree(s);
}

TEST(WsReplyFrames, Utf8Validity) {
    // Overlong forms spend more bytes than needed: C0 AF and E0 80 AF both spell 0x2F, a plain
    // slash. ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be U+110000, one past
    // the last code point.
    const std::pair<std::string, int> cases[] = {
        {"", 1},
        {"plain ascii with \t and \x01", 1},
        {std::string("\0", 1), 1},
        {"\xc3\xa9t\xc3\xa9", 1},          // été
        {"\xe2\x82\xac", 1},               // euro sign
        {"\xf0\x9f\x98\x80", 1},           // emoji
        {"\xf4\x8f\xbf\xbf", 1},           // U+10FFFF
        {"\xff", 0},
        {"\x80", 0},                       // continuation without lead
        {"\xc3", 0},                       // cut short
        {"\xe2\x82", 0},
        {"\xc0\xaf", 0},                   // overlong
        {"\xe0\x80\xaf", 0},               // overlong
        {"\xed\xa0\x80", 0},               // surrogate
        {"\xf4\x90\x80\x80", 0},           // above U+10FFFF
        {"\xf5\x80\x80\x80", 0},
        {"\xc3\x28", 0},                   // bad continuation
    };
    for (const auto &[text, valid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(wsIsUTF8(text.data(), text.size()), valid);
    }
}

TEST(WsReplyFrames, OpcodePerReplyKind) {
    // The two rows starting with $ differ only in whether their bytes are valid UTF-8. The starred
    // reply with a body is binary even though its bytes are all below 0x80 and would pass as text.
    const std::pair<std::string, int> cases[] = {
        {"@", WS_OP_TEXT},
        {"#2\r\nok", WS_OP_TEXT},
        {"$5\r\n\xc3\xa9t\xc3\xa9", WS_OP_TEXT},
        {"$1\r\n\xff", WS_OP_BINARY},
        {"*3,7,0,0,0,0,0,0,0,0\r\n\r\n", WS_OP_TEXT},  // no body
        {std::string("*1,0,0,0,0,0,0,0,0,11\r\n\x01\0\0\0\0\0\0\0\0\0\0\0\0\x06\r\n", 38), WS_OP_BINARY},
        {"*1,0,0,0,0,0,0,0,0,10", WS_OP_TEXT},  // no header end: judged as text
    };
    for (const auto &[reply, opcode] : cases) {
        SCOPED_TRACE(reply);
        EXPECT_EQ(wsReplyOpcode(reply.data(), reply.size()), opcode);
    }
}

TEST(WsReplyFrames, FrameReplyPrefixesTheHeader) {
    korvetest::MemoryBaseline memory;
    // The string passed in is handed over: only the returned one is freed here, and the balance
    // check at the end would show a leak of the other. Its six bytes give the length 0x06.
    sds framed = wsFrameReply(sdsnew("#2\r\nok"));
    EXPECT_EQ(str(framed), "\x81\x06#2\r\nok");
    sdsfree(framed);

    std::string body(200, '\x05');
    std::string reply = "*1,0,0,0,0,0,0,0,0,200\r\n" + body + "\r\n";
    framed = wsFrameReply(sdsnewlen(reply.data(), reply.size()));
    ASSERT_EQ(sdslen(framed), 4 + reply.size());
    // The reply is a little over 200 bytes, so it takes the two-byte length with a zero high byte,
    // and the low byte is the size itself.
    EXPECT_EQ(str(framed).substr(0, 4), std::string("\x82\x7e\x00", 3) + static_cast<char>(reply.size()));
    EXPECT_EQ(str(framed).substr(4), reply);
    sdsfree(framed);
    memory.expectBalanced();
}

TEST(WsReplyFrames, SendFrameHeadOnASocket) {
    SocketPair sp;
    EXPECT_EQ(wsSendFrameHead(sp.fd[0], WS_OP_TEXT, 65536), 1);
    // No payload follows the header, so the peer receives exactly these ten bytes.
    EXPECT_EQ(sp.drain(), std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10));

    SocketPair gone;
    close(gone.fd[1]);
    gone.fd[1] = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(wsSendFrameHead(gone.fd[0], WS_OP_TEXT, 5), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("write head"), std::string::npos);
}

}  // namespace

TEST(WsHeaderValue, FindsAHeaderByNameWithoutCase) {
    // The wanted header is in lower case with blanks on both sides of its value, next to a longer
    // name with the same beginning, and a second Origin stands after the blank line, where headers
    // have ended.
    const std::string request =
        "GET / HTTP/1.1\r\nHost: x\r\norigin:   http://a.example \r\nOriginal: no\r\n\r\nOrigin: body\r\n";
    struct {
        const char *name;
        bool found;
        const char *value;
    } cases[] = {
        {"Origin", true, "http://a.example"},
        {"HOST", true, "x"},
        {"Original", true, "no"},
        {"Sec-WebSocket-Key", false, ""},
        {"GET / HTTP/1.1", false, ""},  // the request line is no header
    };
    for (const auto &c : cases) {
        char value[WS_LINE_SIZE];
        EXPECT_EQ(wsHeaderValue(request.data(), request.size(), c.name, value), c.found) << c.name;
        // Checked for absent names as well: the call must leave an empty string in value when it
        // finds nothing.
        EXPECT_STREQ(value, c.value) << c.name;
    }
    // The X line does not fit the line buffer, and that ends the search: the Origin line after it
    // is not found.
    std::string longLine = "GET / HTTP/1.1\r\nX: " + std::string(WS_LINE_SIZE, 'a') + "\r\nOrigin: o\r\n\r\n";
    char value[WS_LINE_SIZE];
    EXPECT_FALSE(wsHeaderValue(longLine.data(), longLine.size(), "Origin", value));
}
