// wire: the bytes of protocol 2 - the opening magic, length-prefixed
// frames, decoding the client's MessagePack messages and encoding the
// server's (welcome, header, rows, summary, error).  docs/protocol.md
// describes the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/error.h"
#include "foundation/sds.h"
#include "protocol/format.h"
#include "protocol/result_view.h"
#include "query/params.h"

// Nesting allowed in one client message.
inline constexpr uint32_t V2_MAX_DEPTH = 32;

// ---- Frames -----------------------------------------------------------------

enum class FrameStatus { Complete, NeedMore, Malformed, TooLarge };

// Looks for one frame at the start of buf[0..len): Complete sets *bodyAt and
// *bodyLen (the frame takes V2_FRAME_HEAD + *bodyLen bytes); an empty body is
// Malformed; a body over maxBody is TooLarge (known from the head alone).
FrameStatus findFrame(const char *buf, size_t len, size_t maxBody, size_t *bodyAt, size_t *bodyLen);

// ---- Client messages ----------------------------------------------------------

struct HelloMessage {
    std::optional<std::string> password;
    std::optional<std::string> database;
    std::string client;
};

struct RunMessage {
    std::string query;
    ParamMap params;
    std::optional<std::string> database;  // run on this database, for this request only
};

struct DiscardMessage {};
// Stops the request running (its reply is a Cancelled error), else acts as
// a discard.
struct CancelMessage {};

using ClientMessage = std::variant<HelloMessage, RunMessage, DiscardMessage, CancelMessage>;

// Decodes one frame body.  A body that is not one MessagePack map, has an
// unknown "type", lacks a field or holds one of the wrong type gives a
// ProtocolError naming what is wrong.  Never throws.
std::variant<ClientMessage, KorveError> decodeClientMessage(const char *body, size_t len);

// The message type of a body, without decoding the rest ("" when the body
// is not a map with a string "type").  Never throws.
std::string peekMessageType(const char *body, size_t len);

// ---- Parameter maps ------------------------------------------------------------

// The parameters of a write as the write log and the replication stream carry
// them: one MessagePack map of name to value, names in order, integers in
// their smallest form, floats as float64, strings as str, bytes as bin, so
// equal maps give equal bytes.  Cannot fail.
std::string encodeParams(const ParamMap &params);

// Decodes a parameter map (what encodeParams gives, or any map a run
// request's "params" may hold).  Bytes that are not exactly one such map
// give a ProtocolError naming what is wrong.  Never throws.
std::variant<ParamMap, KorveError> decodeParams(std::string_view bytes);

// ---- Server messages -------------------------------------------------------------

// Counters and status of one request, as the v1 status line has them.
struct ResultSummary {
    int status = 1;
    int cursor = 0;
    uint32_t counters[7] = {};  // result, add nodes, add links, modify nodes, modify links, delete nodes, delete links
    double seconds = 0;         // time the server spent running the request
    std::optional<std::string> info;  // text of an information reply
    std::optional<std::string> profile;  // PROFILE: the plan with each operator's rows and time
    bool discarded = false;           // the client discarded the rows that were left
};

// Each append* adds one complete frame to *out (the buffer may move) and
// cannot fail (the allocator aborts).  `database` is the name of the
// client's current database, or nullopt when it has none.
void appendWelcome(sds *out, std::string_view server, const std::optional<std::string> &database);
// The query text is used to give a position as line and column (1-based).
void appendError(sds *out, const KorveError &error, std::string_view query,
                 const std::optional<std::string> &database);
void appendHeader(sds *out, const std::vector<std::string> &columns);
// Rows taken from view until maxRows rows or about maxBytes bytes; returns
// the number written (0 writes no frame, and means the view is finished).
size_t appendRows(sds *out, ResultView &view, size_t maxRows, size_t maxBytes);
void appendSummary(sds *out, const ResultSummary &summary, const std::optional<std::string> &database);
