// cli_v2: the console client's side of protocol 2 - the hello, sending a
// query with its parameters, and handing its reply, as it streams in, to a
// sink that prints it; the sink of the original layout; value text.
#pragma once

#include <msgpack.hpp>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvecli {

// Receives one reply.  Each call returns false when the output failed.
class ReplySink {
public:
    virtual ~ReplySink() = default;
    virtual bool header(const std::vector<std::string> &columns) = 0;
    virtual bool row(const msgpack::object &row) = 0;
    // The end of a successful reply; rows is how many rows came.
    virtual bool summary(const msgpack::object &summary, size_t rows) = 0;
    // A failed request; query is the text sent, for the caret.
    virtual bool error(const msgpack::object &error, const std::string &query) = 0;
    // The end of a reply the user interrupted; rows arrived before.
    virtual bool interrupted(size_t rows) = 0;
    // The request the user interrupted was stopped by the server before it
    // answered.
    virtual bool cancelled() = 0;
    // A reply that breaks the protocol: the connection is no longer usable.
    virtual void protocolError(const std::string &why) = 0;
};

// How one request went.
enum class RunOutcome {
    Ok,            // a summary came
    Failed,        // an error reply came
    Interrupted,   // the user interrupted it; the rest of the reply was discarded
    Lost,          // the connection ended before a reply began
    Broken,        // the reply broke off or broke the protocol: the connection is unusable
    OutputFailed,  // printing failed
};

// Sends the magic and a hello (with the password, when not NULL, and the
// database startOn, when not empty) on fd and reads the welcome.  Returns
// the current database's name ("" when there is none) through *database and
// true, or false after printing why to err (a protocol-1 server, a refused
// password or database, a lost connection).
bool v2Hello(int fd, const char *password, const std::string &startOn, std::string *database, FILE *err);

// Sends query with params (a MessagePack map, or empty for none) on fd and
// hands its reply to sink; *database follows the current database.  When
// interrupted is given it is asked while the client waits; once it says
// yes the rest of the reply is discarded (Interrupted).
RunOutcome v2Run(int fd, const std::string &query, const std::string &params, std::string *database,
                 ReplySink &sink, const std::function<bool()> &interrupted = {});

// The layout of the first protocol-2 client: column names joined by " | ",
// a line of dashes, one line per row as it arrives, the counters and time;
// errors on the same stream.
class RawSink : public ReplySink {
public:
    explicit RawSink(FILE *out) : out_(out) {}  // out is borrowed
    bool header(const std::vector<std::string> &columns) override;
    bool row(const msgpack::object &row) override;
    bool summary(const msgpack::object &summary, size_t rows) override;
    bool error(const msgpack::object &error, const std::string &query) override;
    bool interrupted(size_t rows) override;
    bool cancelled() override;
    void protocolError(const std::string &why) override;

private:
    FILE *out_;
    bool hasColumns_ = false;
};

// How renderValue writes what differs between layouts.
struct ValueStyle {
    void (*quote)(std::string &out, std::string_view s);      // a string
    void (*graph)(std::string &out, const msgpack::object &o); // a node, relationship or path (ext)
};
// The canonical text of a temporal extension value (types 16 to 21), what
// protocol 1 sends as a string for it; false for other values and payloads
// that do not decode.
bool v2TemporalText(const msgpack::object &o, std::string *text);
// Appends a protocol-2 value in literal notation: null, booleans, integers,
// floats (always with a fraction or an exponent), <n bytes>, [lists] and
// {key: value} maps (string keys bare); strings, temporal values (as the
// strings of their text) and graph values as style says.  Cannot fail.
void renderValue(std::string &out, const msgpack::object &o, const ValueStyle &style);
// The key: value, ... body of a map, as renderValue writes it.
void renderPairs(std::string &out, const msgpack::object &map, const ValueStyle &style);
// " {key: value, ...}" of a property map in that style; nothing for an empty
// or absent map.  Cannot fail.
void renderProperties(std::string &out, const msgpack::object &props, const ValueStyle &style);

// The field key of a reply map, or NULL.
const msgpack::object *v2Field(const msgpack::object &map, std::string_view key);
// The text of a string field ("" when missing or not a string).
std::string v2Text(const msgpack::object &map, std::string_view key);
// The integer field, or fallback.
long long v2Int(const msgpack::object &map, std::string_view key, long long fallback);

// Prints kind, message and status name of an error, and the query line it
// points into with a caret under the column.
void v2PrintError(const msgpack::object &error, const std::string &query, FILE *out);
// Prints the information text (or PROFILE's profile), the row count, the
// counters that changed and the server's time.
void v2PrintSummary(const msgpack::object &summary, size_t rows, bool hasColumns, FILE *out);

// A MessagePack body as the original layout prints values: nodes as
// (#id:Label {..}), relationships as [#id:TYPE start->end {..}]; for tests.
std::string v2ValueText(const char *body, size_t len);

}  // namespace korvecli
