// frame: the framing of forwarded write requests, each naming the database
// it ran on - the stream a master sends to an online slave, with keep-alives
// between the frames, and the records of the write log (persist/writelog.h).
//
// A forwarded write is one frame:
//
//     "$" <length> "," <position> "\r\n" <text>
//
// <length> is the byte length of <text> in decimal (no sign, at most the
// receiver's request limit); <position> is the 0-based position, in decimal,
// of the writer's current database in the server's list of databases once
// the request has run, or -1 when the writer has none (the list is empty).  <text> is the request exactly as the master's
// client sent it (up to its first zero byte).  Positions rather than names:
// names need not be unique, while master and slave hold the same list in the
// same order after a synchronisation, because every request that changes the
// list is forwarded in order too.
//
// A write that ran with bound parameters (a protocol-2 request) carries
// them after its text, so that the receiver binds the same values:
//
//     "%" <length> "," <position> "," <params length> "\r\n" <text> <params>
//
// <params> is a MessagePack map of name to value (protocol/wire.h encodes
// and decodes it); the frame layer treats it as bytes.  Requests without
// parameters keep the first form, so such streams stay as they were.
//
// Keep-alives may stand before, between and after frames: a single "\n", and
// the information reply "#6\r\nPING\r\n".  Anything else is a protocol error
// after which the stream cannot be trusted.
#pragma once

#include <cstddef>
#include <string_view>

#include "foundation/sds.h"

// Outcome of looking at the start of the received bytes.
enum replFrameKind : int {
    REPL_FRAME_INCOMPLETE = 0,  // more bytes are needed; nothing consumed
    REPL_FRAME_WRITE = 1,       // a forwarded write
    REPL_FRAME_KEEPALIVE = 2,   // "\n" or the PING information reply
    REPL_FRAME_MALFORMED = 3,   // not a frame nor a keep-alive
};

// Position of a write that ran without a current database.
inline constexpr long REPL_NO_DATABASE = -1;

// A forwarded write found in a buffer; text and params point into that
// buffer and are not zero-terminated.
struct replFrame {
    const char *text;
    size_t len;
    long dbpos;               // REPL_NO_DATABASE or >= 0
    std::string_view params;  // encoded parameter map; empty for the "$" form
};

// A new frame for len bytes of text that ran on the database at dbpos
// (REPL_NO_DATABASE or >= 0), with its encoded parameters (empty: none, the
// "$" form).  Cannot fail.
sds replFrameCreate(const char *text, size_t len, long dbpos, std::string_view params = {});

// Looks at the len bytes at buf.  For REPL_FRAME_WRITE fills *out; for WRITE
// and KEEPALIVE sets *consumed to the bytes the frame or keep-alive takes;
// otherwise *consumed is 0.  A header that cannot become valid, however many
// bytes follow (a wrong character, a number too long, a text or parameter
// length above maxText, a "%" frame with an empty parameter block), is
// MALFORMED as soon as it is seen.  Cannot fail.
replFrameKind replFrameParse(const char *buf, size_t len, size_t maxText, replFrame *out, size_t *consumed);
