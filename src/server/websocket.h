// websocket: the server side of RFC 6455 on the query port: the opening
// handshake, decoding of client frames from a connection's input buffer
// (fragments, control frames, reassembly across reads) and the framing of
// replies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/sds.h"

// A first read holding this text is an opening handshake.
inline constexpr const char WS_KEY_HEADER[] = "Sec-WebSocket-Key";
// Size of the buffer that takes one handshake header line, terminator included.
inline constexpr size_t WS_LINE_SIZE = 512;
// The fixed GUID appended to the client's key before hashing.
inline constexpr const char WS_GUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
inline constexpr size_t WS_GUID_LEN = sizeof(WS_GUID) - 1;
// Longest key accepted: key and GUID together fit a line buffer.
inline constexpr size_t WS_KEY_MAX = WS_LINE_SIZE - 1 - WS_GUID_LEN;
// Buffer of the accept value: 28 Base64 characters and the terminator.
inline constexpr size_t WS_ACCEPT_SIZE = 32;
// Buffer of the 101 reply text.
inline constexpr size_t WS_REPLY_SIZE = 2048;

// Frame opcodes.
enum wsOpcode : unsigned char {
    WS_OP_CONTINUATION = 0x0,
    WS_OP_TEXT = 0x1,
    WS_OP_BINARY = 0x2,
    WS_OP_CLOSE = 0x8,
    WS_OP_PING = 0x9,
    WS_OP_PONG = 0xA,
};

// Status codes carried by the close frames the server sends.
inline constexpr unsigned WS_CLOSE_NORMAL = 1000;
inline constexpr unsigned WS_CLOSE_PROTOCOL_ERROR = 1002;
inline constexpr unsigned WS_CLOSE_TOO_BIG = 1009;

// --- Opening handshake ------------------------------------------------------

// Results of _readline besides a position.
inline constexpr long WS_LINE_END = -1;       // the text ends before a CR LF
inline constexpr long WS_LINE_TOO_LONG = -2;  // the line does not fit the line buffer

// Copies the line of text[0..len) that begins at start, without its CR LF,
// into line with a terminator (a lone CR is copied like any byte; the text
// also ends at a zero byte).  Returns the position just after the LF,
// WS_LINE_END, or WS_LINE_TOO_LONG when the line has WS_LINE_SIZE
// characters or more; line is always terminated.
long _readline(const char *text, size_t len, size_t start, char line[WS_LINE_SIZE]);

// Writes the Sec-WebSocket-Accept value for a client key: Base64 of the
// SHA-1 of key + GUID.  Returns 1, or 0 when keylen exceeds WS_KEY_MAX or
// the encoding fails.
int wsAcceptKey(const char *key, size_t keylen, char accept[WS_ACCEPT_SIZE]);

// Results of wsHandshakeReply.
enum wsHandshakeStatus : int {
    WS_HS_READY = 0,         // reply built
    WS_HS_NO_KEY = 1,        // the header block ends without a key line
    WS_HS_REFUSED = 2,       // a line longer than the line buffer, or a key too long or empty
    WS_HS_ENCODE_ERROR = 3,  // the accept value could not be encoded
};

// Walks the header lines of request[0..len) to the one that starts with
// "Sec-WebSocket-Key:" (name case-insensitive, blanks around the value
// ignored) and writes the 101 Switching Protocols text for it into reply,
// its length into *replyLen.  Returns a wsHandshakeStatus; reply is set
// only with WS_HS_READY.
int wsHandshakeReply(const char *request, size_t len, char reply[WS_REPLY_SIZE], size_t *replyLen);

// Copies the value of header `name` (case-insensitive, blanks around the
// value removed) of the header block in request[0..len) into value.
// Returns false when the block has no such line (value "") or a line is
// too long.
bool wsHeaderValue(const char *request, size_t len, const char *name, char value[WS_LINE_SIZE]);

// Results of wsShakehands.
inline constexpr int WS_HANDSHAKE_DONE = 1;      // answered, or no key line (nothing sent)
inline constexpr int WS_HANDSHAKE_FAILED = 0;    // send or encoding failed (reported on stderr)
inline constexpr int WS_HANDSHAKE_REFUSED = -1;  // oversized line or key: close the connection

// Answers the opening handshake in request[0..len) on fd with one whole
// send.  Returns WS_HANDSHAKE_DONE, WS_HANDSHAKE_FAILED after "send
// wsShakehands head error" or "base64 encode error" with the system's error
// text on standard error, or WS_HANDSHAKE_REFUSED (nothing sent).
int wsShakehands(int fd, const char *request, size_t len);

// --- Client frames ------------------------------------------------------------

// Header of one frame.
typedef struct wsFrame {
    unsigned char fin;     // 1 on the last frame of a message
    unsigned char opcode;  // a wsOpcode
    unsigned char masked;  // always 1 in an accepted frame
    unsigned char mask[4];
    size_t headerLen;      // bytes in front of the payload: 6, 8 or 14
    uint64_t payloadLen;
} wsFrame;

// Results of wsReadFrameHead.
inline constexpr int WS_FRAME_NEED_MORE = 0;  // header or payload not complete yet
inline constexpr int WS_FRAME_COMPLETE = 1;   // header and the whole payload are in buf
inline constexpr int WS_FRAME_ERROR = -1;     // protocol violation: the connection must end
inline constexpr int WS_FRAME_TOO_BIG = -2;   // payload longer than maxPayload

// Decodes the frame header at the start of buf[0..len) into *frame.  A
// frame is refused (WS_FRAME_ERROR) when it is unmasked, sets a reserved
// bit, has an unknown opcode, is a fragmented or longer than 125 byte
// control frame, or announces a 64-bit length with the top bit set; these
// checks and the length limit apply as soon as the header is there, before
// the payload has arrived.  Reads nothing outside buf[0..len).
int wsReadFrameHead(const unsigned char *buf, size_t len, uint64_t maxPayload, wsFrame *frame);

// XORs byte i of data with key[i % 4]; masking and unmasking alike.
// Cannot fail.
void wsUmask(unsigned char *data, size_t len, const unsigned char key[4]);

// Input state of one WebSocket connection.  Zero-filled (or after
// wsReaderInit) it is empty and valid; the connection owns it.
typedef struct wsReader {
    sds in;          // bytes received and not yet consumed as frames, or NULL
    size_t pos;      // bytes at the start of in already consumed
    sds message;     // payload of a fragmented message so far, or NULL when none is open
} wsReader;

// Results of wsReaderNext.
enum wsReaderResult : int {
    WS_NEED_MORE = 0,  // no complete frame left; *out untouched
    WS_REQUEST = 1,    // *out: the payload of one complete text or binary message
    WS_REPLY = 2,      // *out: a frame (pong) to queue unchanged
    WS_CLOSE = 3,      // *out: a close frame to send; then the connection ends
};

// Empties r.  Cannot fail.
void wsReaderInit(wsReader *r);
// Releases what r holds and empties it.  Cannot fail.
void wsReaderFree(wsReader *r);
// Appends len received bytes.  Cannot fail.
void wsReaderFeed(wsReader *r, const char *buf, size_t len);
// Takes the next complete frames and returns what the server must do; call
// it until WS_NEED_MORE after each feed.  Messages and frames longer than
// maxRequest bytes end the connection with close status 1009, protocol
// violations (see wsReadFrameHead; also a continuation outside a message and
// a new message inside one) with 1002; a close frame is answered with a
// close frame echoing its status code.  Pongs are consumed silently.  The
// caller owns *out; after WS_CLOSE the reader is empty and the connection
// must end once *out is sent.
int wsReaderNext(wsReader *r, size_t maxRequest, sds *out);

// --- Reply frames -------------------------------------------------------------

// Appends the header of an unmasked, final frame with that opcode for a
// payload of len bytes: 2 bytes up to 125, 4 bytes (16-bit length) up to
// 65535, else 10 bytes (64-bit length).  Returns the possibly moved string.
sds wsAppendFrameHead(sds s, int opcode, uint64_t len);
// 1 when s[0..len) is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF), else 0.
int wsIsUTF8(const char *s, size_t len);
// Opcode of the frame for a reply: binary for a result reply ("*" header)
// with a non-empty body and for any reply that is not UTF-8, text otherwise.
int wsReplyOpcode(const char *reply, size_t len);
// Takes over reply and returns it framed: header + reply in one new string.
sds wsFrameReply(sds reply);
// As wsFrameReply, in a frame of the given opcode.
sds wsFrameAs(sds payload, int opcode);
// Sends the header of a final frame with that opcode for len payload bytes.
// Returns 1, or 0 after "write head" with the system's error text on
// standard error.
int wsSendFrameHead(int fd, int opcode, uint64_t len);
