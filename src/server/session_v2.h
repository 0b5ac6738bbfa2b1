// session_v2: protocol-2 connections - the hello, framed MessagePack
// requests, replies streamed in chunks of rows with discard, and the
// replies of administration commands.  docs/protocol.md has the format.
#pragma once

#include <cstddef>
#include <string_view>

#include "foundation/error.h"

struct korveDbClient;

// Rows and bytes encoded per chunk of a streamed reply; the next chunk is
// encoded once the client has taken the previous ones.
inline constexpr size_t V2_CHUNK_ROWS = 4096;
inline constexpr size_t V2_CHUNK_BYTES = 256 * 1024;

// Whether the first request of a connection opens protocol 2 (starts with
// the magic bytes).
bool v2StartsSession(const char *text, size_t len);

// Makes c a protocol-2 client; text is its first request, magic included
// (whatever follows the magic is the first frames).  The functions below
// return 0 when c has been freed, else 1.
int v2Open(korveDbClient *c, const char *text, size_t len);
// Bytes that arrived for a protocol-2 client (a read, or a WebSocket message).
int v2Feed(korveDbClient *c, const char *bytes, size_t len);
// c's reply queue is empty: the next chunk of its stream, or the requests
// that waited for the stream to end.
int v2Drained(korveDbClient *c);

// Encodes everything the open streams of every client still hold.  Streams
// read the database's own elements, so this runs before any request that
// can change or free them.  Cannot fail (a client over its reply backlog is
// closed as for any reply).
void v2FinishStreams();

// Replies of administration commands to a protocol-2 client: success with
// an optional information text (NULL: none), or an error.
void v2ReplyDone(korveDbClient *c, const char *info, size_t len);
void v2ReplyError(korveDbClient *c, const KorveError &error);

// Releases c's protocol-2 state (c->v2); nothing for other clients.
void v2SessionFree(korveDbClient *c);
