// WebSocket transport: handshake, client frame decoding with reassembly,
// control frames, and reply framing.
#include "server/websocket.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "server/anet.h"
#include "server/base64.h"
#include "server/sha1.h"

// --- Opening handshake ------------------------------------------------------

long _readline(const char *text, size_t len, size_t start, char line[WS_LINE_SIZE]) {
    // Copies the line at start without its CR LF and returns the offset just after it. A CR or LF
    // on its own stays in the line as text, and a NUL byte ends the input like len does.
    size_t n = 0;
    line[0] = '\0';
    for (size_t i = start; i < len && text[i] != '\0'; i++) {
        if (text[i] == '\r' && i + 1 < len && text[i + 1] == '\n') {
            line[n] = '\0';
            return static_cast<long>(i + 2);
        }
        // One place stays reserved for the terminator, so line is a valid string on this path too.
        if (n == WS_LINE_SIZE - 1) {
            line[n] = '\0';
            return WS_LINE_TOO_LONG;
        }
        line[n++] = text[i];
    }
    // An unterminated tail is still copied out, although the result is WS_LINE_END; wsHeaderValue
    // looks at such a tail, wsHandshakeReply does not.
    line[n] = '\0';
    return WS_LINE_END;
}

int wsAcceptKey(const char *key, size_t keylen, char accept[WS_ACCEPT_SIZE]) {
    if (keylen > WS_KEY_MAX) return 0;
    char joined[WS_LINE_SIZE];
    memcpy(joined, key, keylen);
    // The hash covers the key directly followed by the GUID, without a terminator between them,
    // hence the explicit lengths.
    memcpy(joined + keylen, WS_GUID, WS_GUID_LEN);
    unsigned char digest[SHA1_DIGEST_SIZE];
    SHA1(digest, joined, keylen + WS_GUID_LEN);
    return b64_encode(digest, sizeof(digest), accept, WS_ACCEPT_SIZE);
}

namespace {

// The key line: the header name, then a colon.
constexpr size_t kKeyNameLen = sizeof(WS_KEY_HEADER) - 1;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

int wsHandshakeReply(const char *request, size_t len, char reply[WS_REPLY_SIZE], size_t *replyLen) {
    char line[WS_LINE_SIZE];
    long pos = 0;
    for (;;) {
        pos = _readline(request, len, static_cast<size_t>(pos), line);
        if (pos == WS_LINE_TOO_LONG) return WS_HS_REFUSED;
        if (pos == WS_LINE_END || line[0] == '\0') return WS_HS_NO_KEY;
        // A match of the full name proves the line is at least that long, so reading the next
        // character stays inside the string. The colon test rejects longer names that merely begin
        // the same way.
        if (strncasecmp(line, WS_KEY_HEADER, kKeyNameLen) == 0 && line[kKeyNameLen] == ':') break;
    }
    const char *key = line + kKeyNameLen + 1;
    while (isBlank(*key)) key++;
    size_t keylen = strlen(key);
    while (keylen > 0 && isBlank(key[keylen - 1])) keylen--;
    // A key header that is blank is refused, while a request with no key header at all gives
    // WS_HS_NO_KEY.
    if (keylen == 0 || keylen > WS_KEY_MAX) return WS_HS_REFUSED;

    char accept[WS_ACCEPT_SIZE];
    if (!wsAcceptKey(key, keylen, accept)) return WS_HS_ENCODE_ERROR;
    int n = snprintf(reply, WS_REPLY_SIZE,
                     "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n",
                     accept);
    *replyLen = static_cast<size_t>(n);
    return WS_HS_READY;
}

// Finds the first header called name, ignoring case, and copies its value without surrounding
// blanks. The value is an empty string whenever the result is false.
bool wsHeaderValue(const char *request, size_t len, const char *name, char value[WS_LINE_SIZE]) {
    char line[WS_LINE_SIZE];
    size_t nameLen = strlen(name);
    value[0] = '\0';
    // The first line is the request line, never a header.
    long pos = _readline(request, len, 0, line);
    // WS_LINE_END is tested only here, after the line has been compared, so a last header without
    // CR LF can still match.
    while (pos >= 0) {
        pos = _readline(request, len, static_cast<size_t>(pos), line);
        if (pos == WS_LINE_TOO_LONG || line[0] == '\0') return false;
        if (strncasecmp(line, name, nameLen) != 0 || line[nameLen] != ':') continue;
        const char *v = line + nameLen + 1;
        while (isBlank(*v)) v++;
        size_t vlen = strlen(v);
        while (vlen > 0 && isBlank(v[vlen - 1])) vlen--;
        // Fits with its terminator, since v points into line, which has the same size as value.
        memcpy(value, v, vlen);
        value[vlen] = '\0';
        return true;
    }
    return false;
}

int wsShakehands(int fd, const char *request, size_t len) {
    char reply[WS_REPLY_SIZE];
    size_t replyLen = 0;
    switch (wsHandshakeReply(request, len, reply, &replyLen)) {
    case WS_HS_NO_KEY:
        // Nothing is written to fd for a request without a key, yet the result equals that of a
        // reply sent.
        return WS_HANDSHAKE_DONE;
    case WS_HS_REFUSED:
        return WS_HANDSHAKE_REFUSED;
    case WS_HS_ENCODE_ERROR:
        perror("base64 encode error");
        return WS_HANDSHAKE_FAILED;
    default:
        break;
    }
    // A short write counts as failure; the rest of the reply is not retried.
    if (anetWrite(fd, reply, replyLen) != static_cast<ssize_t>(replyLen)) {
        perror("send wsShakehands head error");
        return WS_HANDSHAKE_FAILED;
    }
    return WS_HANDSHAKE_DONE;
}

// --- Client frames ------------------------------------------------------------

namespace {

bool isKnownOpcode(unsigned opcode) {
    switch (opcode) {
    case WS_OP_CONTINUATION:
    case WS_OP_TEXT:
    case WS_OP_BINARY:
    case WS_OP_CLOSE:
    case WS_OP_PING:
    case WS_OP_PONG:
        return true;
    default:
        return false;
    }
}

bool isControl(unsigned opcode) { return (opcode & 0x8) != 0; }

constexpr uint64_t kControlPayloadMax = 125;

}  // namespace

// Checks as much as the bytes so far allow, so a bad frame is rejected before all of it has
// arrived. The fields of frame are complete only with WS_FRAME_COMPLETE; other results may leave
// some unset.
int wsReadFrameHead(const unsigned char *buf, size_t len, uint64_t maxPayload, wsFrame *frame) {
    if (len < 2) return WS_FRAME_NEED_MORE;
    unsigned opcode = buf[0] & 0x0F;
    // The three reserved bits belong to extensions, and the handshake reply accepts none.
    if ((buf[0] & 0x70) != 0 || !isKnownOpcode(opcode)) return WS_FRAME_ERROR;
    frame->fin = (buf[0] & 0x80) != 0;
    frame->opcode = static_cast<unsigned char>(opcode);
    frame->masked = (buf[1] & 0x80) != 0;
    if (!frame->masked) return WS_FRAME_ERROR;  // every client frame must be masked

    unsigned short7 = buf[1] & 0x7F;
    // Lengths up to 125 sit in the second byte itself; 126 and 127 announce 2 or 8 more bytes. A
    // 300-byte payload therefore has a head of 2 + 2 + 4 = 8 bytes, mask key included.
    size_t lengthBytes = short7 == 126 ? 2 : short7 == 127 ? 8 : 0;
    frame->headerLen = 2 + lengthBytes + 4;
    if (len < 2 + lengthBytes) return WS_FRAME_NEED_MORE;
    uint64_t payloadLen = short7;
    if (lengthBytes > 0) {
        payloadLen = 0;
        // Network byte order: the bytes 0x01 0x2C give 1 * 256 + 44 = 300.
        for (size_t i = 0; i < lengthBytes; i++) payloadLen = (payloadLen << 8) | buf[2 + i];
        if (payloadLen >> 63) return WS_FRAME_ERROR;
    }
    frame->payloadLen = payloadLen;
    if (isControl(opcode) && (!frame->fin || payloadLen > kControlPayloadMax)) return WS_FRAME_ERROR;
    // Judged by the announced length, so an oversized payload is turned down without being
    // buffered first.
    if (payloadLen > maxPayload) return WS_FRAME_TOO_BIG;

    if (len < frame->headerLen) return WS_FRAME_NEED_MORE;
    memcpy(frame->mask, buf + 2 + lengthBytes, 4);
    // The check above keeps this subtraction from wrapping, and no sum with the 64-bit payload
    // length is needed.
    return len - frame->headerLen >= payloadLen ? WS_FRAME_COMPLETE : WS_FRAME_NEED_MORE;
}

// Works in place and is its own inverse, so a second pass would mask the data again. The key index
// starts at 0, so data must be the start of a payload.
void wsUmask(unsigned char *data, size_t len, const unsigned char key[4]) {
    for (size_t i = 0; i < len; i++) data[i] ^= key[i % 4];
}

void wsReaderInit(wsReader *r) {
    r->in = nullptr;
    r->pos = 0;
    r->message = nullptr;
}

void wsReaderFree(wsReader *r) {
    sdsfree(r->in);
    sdsfree(r->message);
    // Resets the pointers so that the reader can be freed again or fed anew.
    wsReaderInit(r);
}

void wsReaderFeed(wsReader *r, const char *buf, size_t len) {
    if (r->in == nullptr) r->in = sdsempty();
    // Drop what earlier calls consumed, so the buffer holds at most one
    // unfinished frame plus this read.
    if (r->pos > 0) {
        size_t rest = sdslen(r->in) - r->pos;
        // The two ranges can overlap, which rules out memcpy.
        memmove(r->in, r->in + r->pos, rest);
        sdshdr *h = sdsHeader(r->in);
        // The string's header is adjusted by hand and len plus free must stay the same: with len
        // 100, free 10 and pos 60, it becomes len 40 and free 70.
        h->free += r->pos;
        h->len = rest;
        r->in[rest] = '\0';
        r->pos = 0;
    }
    // Appending may move the string, so pointers into the old r->in must not be kept across a
    // feed.
    r->in = sdscatlen(r->in, buf, len);
}

namespace {

// A final frame with the given payload, unmasked.
sds controlFrame(int opcode, const void *payload, size_t len) {
    sds s = wsAppendFrameHead(sdsempty(), opcode, len);
    return sdscatlen(s, payload, len);
}

sds closeFrame(unsigned status) {
    // The status goes out high byte first: 1002 becomes 0x03 0xEA.
    unsigned char code[2] = {static_cast<unsigned char>(status >> 8), static_cast<unsigned char>(status)};
    return controlFrame(WS_OP_CLOSE, code, sizeof(code));
}

// Ends the reader's input: nothing of it is used any more.
int failConnection(wsReader *r, unsigned status, sds *out) {
    // Drops a half-assembled message as well. Payload pointers into r->in are dead after this, and
    // wsReaderNext reports WS_NEED_MORE until the reader is fed again.
    wsReaderFree(r);
    *out = closeFrame(status);
    return WS_CLOSE;
}

}  // namespace

// Delivers at most one result per call; since a single read can hold several frames, call it until
// it returns WS_NEED_MORE or WS_CLOSE. The string in out is the caller's and is set for every
// result but WS_NEED_MORE.
int wsReaderNext(wsReader *r, size_t maxRequest, sds *out) {
    for (;;) {
        if (r->in == nullptr) return WS_NEED_MORE;
        auto *buf = reinterpret_cast<unsigned char *>(r->in) + r->pos;
        size_t avail = sdslen(r->in) - r->pos;
        wsFrame f;
        int rc = wsReadFrameHead(buf, avail, maxRequest, &f);
        // Neither pos nor the payload has been touched, so the frame is simply parsed again from
        // its head when more bytes are there.
        if (rc == WS_FRAME_NEED_MORE) return WS_NEED_MORE;
        if (rc == WS_FRAME_ERROR) return failConnection(r, WS_CLOSE_PROTOCOL_ERROR, out);
        if (rc == WS_FRAME_TOO_BIG) return failConnection(r, WS_CLOSE_TOO_BIG, out);

        unsigned char *payload = buf + f.headerLen;
        auto n = static_cast<size_t>(f.payloadLen);  // at most maxRequest
        // Must wait for the complete frame and happen once; moving pos past the frame right after
        // ensures that.
        wsUmask(payload, n, f.mask);
        // Only marks the bytes as consumed. They stay in place until the next wsReaderFeed, so
        // payload can still be read below.
        r->pos += f.headerLen + n;

        // Ping and pong may arrive between the fragments of a message, so their cases leave
        // r->message alone.
        switch (f.opcode) {
        case WS_OP_PING:
            *out = controlFrame(WS_OP_PONG, payload, n);
            return WS_REPLY;
        case WS_OP_PONG:
            continue;  // no ping of ours is outstanding; nothing to do
        case WS_OP_CLOSE: {
            // A status code takes two bytes, so a body of one byte is malformed.
            if (n == 1) return failConnection(r, WS_CLOSE_PROTOCOL_ERROR, out);
            // Echo the peer's status code; a close without one gets none back.
            sds reply = controlFrame(WS_OP_CLOSE, payload, n >= 2 ? 2 : 0);
            // Comes after the reply is built, because payload points into the buffer released
            // here.
            wsReaderFree(r);
            *out = reply;
            return WS_CLOSE;
        }
        case WS_OP_CONTINUATION:
            if (r->message == nullptr) return failConnection(r, WS_CLOSE_PROTOCOL_ERROR, out);
            // The limit applies to the whole message: with maxRequest 100, fragments of 60 and 50
            // bytes each pass the frame check but fail here.
            if (sdslen(r->message) + n > maxRequest) return failConnection(r, WS_CLOSE_TOO_BIG, out);
            r->message = sdscatlen(r->message, payload, n);
            if (!f.fin) continue;
            *out = r->message;
            // The string now belongs to the caller; clearing the pointer also lets the next text
            // or binary frame start a new message.
            r->message = nullptr;
            return WS_REQUEST;
        default:  // text or binary: a new message
            // A non-null r->message means a fragmented message is open, and only continuation
            // frames may extend it.
            if (r->message != nullptr) return failConnection(r, WS_CLOSE_PROTOCOL_ERROR, out);
            if (!f.fin) {
                r->message = sdsnewlen(payload, n);
                continue;
            }
            *out = sdsnewlen(payload, n);
            return WS_REQUEST;
        }
    }
}

// --- Reply frames -------------------------------------------------------------

sds wsAppendFrameHead(sds s, int opcode, uint64_t len) {
    // Room for the longest head: two bytes plus an 8-byte length.
    unsigned char head[10];
    size_t n = 0;
    // The top bit marks the frame as final, so each reply is a single frame. The mask bit of the
    // next byte stays clear, as server frames are sent unmasked.
    head[n++] = static_cast<unsigned char>(0x80 | (opcode & 0x0F));
    if (len <= 125) {
        head[n++] = static_cast<unsigned char>(len);
    } else if (len <= 0xFFFF) {
        // Each length uses its shortest form: 200 is written as 126, 0x00, 0xC8.
        head[n++] = 126;
        head[n++] = static_cast<unsigned char>(len >> 8);
        head[n++] = static_cast<unsigned char>(len);
    } else {
        head[n++] = 127;
        for (int shift = 56; shift >= 0; shift -= 8) head[n++] = static_cast<unsigned char>(len >> shift);
    }
    return sdscatlen(s, head, n);
}

int wsIsUTF8(const char *s, size_t len) {
    auto *p = reinterpret_cast<const unsigned char *>(s);
    size_t i = 0;
    while (i < len) {
        unsigned c = p[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        size_t extra;
        unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII
        // characters.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
        } else {
            return 0;
        }
        // The sequence must end inside the input: 0xE2 0x82 alone has extra 2 and only 2 bytes
        // left, so it is rejected.
        if (len - i <= extra) return 0;
        if (p[i + 1] < lo || p[i + 1] > hi) return 0;
        for (size_t k = 2; k <= extra; k++)
            if ((p[i + k] & 0xC0) != 0x80) return 0;
        i += extra + 1;
    }
    return 1;
}

namespace {

// True when reply is a result reply whose header announces a body: "*",
// ten comma-separated integers, the last one the body length, CR LF.
bool hasResultBody(const char *reply, size_t len) {
    // Looks only at the header text before the first CR, so the body's own bytes do not matter.
    if (len == 0 || reply[0] != '*') return false;
    const void *cr = memchr(reply, '\r', len);
    if (cr == nullptr) return false;
    size_t end = static_cast<size_t>(static_cast<const char *>(cr) - reply);
    size_t start = end;
    while (start > 1 && reply[start - 1] != ',') start--;
    // One nonzero digit after the last comma is enough, so the number need not be parsed: "0"
    // means no body, "120" means there is one.
    for (size_t i = start; i < end; i++)
        if (reply[i] >= '1' && reply[i] <= '9') return true;
    return false;
}

}  // namespace

int wsReplyOpcode(const char *reply, size_t len) {
    // A reply with a body is binary even if its bytes happen to be valid UTF-8; the validation
    // runs only for the others.
    if (hasResultBody(reply, len) || !wsIsUTF8(reply, len)) return WS_OP_BINARY;
    return WS_OP_TEXT;
}

sds wsFrameReply(sds reply) { return wsFrameAs(reply, wsReplyOpcode(reply, sdslen(reply))); }

// Consumes payload: it is freed here, and the caller must go on with the returned string.
sds wsFrameAs(sds payload, int opcode) {
    size_t len = sdslen(payload);
    // Reserves the payload plus the longest head of 10 bytes up front, so that the appends need
    // not grow the string.
    sds framed = wsAppendFrameHead(sdsMakeRoomFor(sdsempty(), len + 10), opcode, len);
    framed = sdscatlen(framed, payload, len);
    sdsfree(payload);
    return framed;
}

// Sends the head alone. The caller has to follow it with exactly len payload bytes, or the peer
// will misread where the next frame begins.
int wsSendFrameHead(int fd, int opcode, uint64_t len) {
    sds head = wsAppendFrameHead(sdsempty(), opcode, len);
    ssize_t n = anetWrite(fd, head, sdslen(head));
    // Compared before head is freed, since the expected length is read from it.
    bool ok = n == static_cast<ssize_t>(sdslen(head));
    sdsfree(head);
    if (!ok) {
        perror("write head");
        return 0;
    }
    return 1;
}
