// Protocol 2 in the console client.
#include "cli/cli_v2.h"

#include <msgpack.hpp>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <vector>

#include <poll.h>

#include "cli/cli.h"
#include "cli/cli_width.h"
#include "foundation/sds.h"
#include "foundation/status.h"
#include "protocol/format.h"
#include "protocol/temporal_ext.h"
#include "server/anet.h"
#include "temporal/operations.h"
#include "server/conn.h"

namespace korvecli {

namespace {

// A reply frame larger than this is taken as a broken stream.
constexpr uint32_t MAX_REPLY_FRAME = 1u << 30;

// A frame of the map fill packs; fill may also append packed bytes to the
// buffer itself.
std::string frameOf(const std::function<void(msgpack::packer<msgpack::sbuffer> &, msgpack::sbuffer &)> &fill) {
    // The body is packed before the head, because its length is known only once fill has run. The
    // length stored in the head counts the body alone.
    msgpack::sbuffer body;
    msgpack::packer<msgpack::sbuffer> pk(body);
    fill(pk, body);
    std::string out(V2_FRAME_HEAD, '\0');
    v2StoreLength(out.data(), static_cast<uint32_t>(body.size()));
    return out.append(body.data(), body.size());
}

// A MessagePack string is a header with the byte length followed by the raw bytes, so the two
// calls belong together. The length counts bytes, not characters.
void packStr(msgpack::packer<msgpack::sbuffer> &pk, std::string_view s) {
    pk.pack_str(static_cast<uint32_t>(s.size())).pack_str_body(s.data(), s.size());
}

// A short write counts as failure just like an error: the server would be left with half a frame,
// so callers give up instead of trying to send the rest.
bool sendAll(int fd, const std::string &bytes) {
    return anetWrite(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Lost means that no byte of a frame could be read, and it leaves why untouched. Broken means that
// bytes came but make no usable message, and why then holds the reason.
enum class Read { Ok, Lost, Broken };

// The text of a protocol-1 error reply "$<length>\r\n<text>" whose first
// bytes are start.
std::string v1ErrorText(int fd, std::string start) {
    // One byte at a time, so that nothing after the line end is consumed before the length is
    // known. The limit of 32 bytes ends the search when no line end comes.
    char c;
    while (start.find("\r\n") == std::string::npos && start.size() < 32 && anetRead(fd, &c, 1) == 1) start += c;
    size_t eol = start.find("\r\n");
    if (eol == std::string::npos) return "unreadable reply";
    // Skips the '$' and stops at the '\r'. If start is "$12\r", the loop above adds the '\n', len
    // becomes 12, text starts empty and 12 bytes are still to be read.
    size_t len = std::strtoul(start.c_str() + 1, nullptr, 10);
    std::string text = start.substr(eol + 2);
    if (text.size() < len) {
        // Asks only for what start did not already hold. If the stream ends early, the part that
        // did arrive is still returned as the reason.
        sds rest = cliReadBytes(fd, len - text.size());
        text.append(rest, sdslen(rest));
        sdsfree(rest);
    }
    return text;
}

// Reads one frame and decodes its body.
Read readMessage(int fd, msgpack::object_handle *oh, std::string *why) {
    char head[V2_FRAME_HEAD];
    ssize_t n = anetRead(fd, head, sizeof head);
    // No part of a frame was read, so the stream ended or failed between messages. v2Run decides
    // from its own state whether a reply was cut off by this.
    if (n <= 0) return Read::Lost;
    if (n != static_cast<ssize_t>(sizeof head)) {
        *why = "reply ended inside a frame head";
        return Read::Broken;
    }
    // The first byte is tested before v2ReadLength, which would otherwise take the text of a
    // protocol-1 reply for a frame length.
    if (head[0] == '*') {
        *why = "the server answers protocol 1 only (try --protocol 1)";
        return Read::Broken;
    }
    // A connection refused before its protocol is known (protected mode, the
    // client limit) gets a protocol-1 error: its text is the reason.
    if (head[0] == '$') {
        *why = v1ErrorText(fd, std::string(head, sizeof head));
        return Read::Broken;
    }
    uint32_t len = v2ReadLength(head);
    // An empty body cannot hold the map each message must be, and the upper limit is checked
    // before cliReadBytes is asked for that many bytes.
    if (len == 0 || len > MAX_REPLY_FRAME) {
        *why = "bad frame length " + std::to_string(len);
        return Read::Broken;
    }
    sds body = cliReadBytes(fd, len);
    // Kept in a variable because body is freed before the result is tested. A short body is not
    // unpacked at all, so it is reported as cut off and not as bad MessagePack.
    bool whole = sdslen(body) == len;
    try {
        if (whole) *oh = msgpack::unpack(body, len);
    } catch (const std::exception &e) {
        *why = std::string("reply is not MessagePack: ") + e.what();
        sdsfree(body);
        return Read::Broken;
    }
    // The body can go while oh lives on: msgpack::unpack, called without a reference function,
    // copies strings, binaries and extension data into the handle's own zone.
    sdsfree(body);
    if (!whole) {
        *why = "reply ended inside a frame";
        return Read::Broken;
    }
    // v2Field and the helpers on top of it read the map member without looking at the type, so
    // this check is what lets callers use them on a message.
    if (oh->get().type != msgpack::type::MAP) {
        *why = "reply is not a map";
        return Read::Broken;
    }
    return Read::Ok;
}

}  // namespace

// The caller must pass a MAP. The search is linear and the first of two equal keys wins. The
// result points into the message and is valid only as long as its object_handle.
const msgpack::object *v2Field(const msgpack::object &map, std::string_view key) {
    for (uint32_t i = 0; i < map.via.map.size; i++) {
        const auto &kv = map.via.map.ptr[i];
        if (kv.key.type == msgpack::type::STR && std::string_view(kv.key.via.str.ptr, kv.key.via.str.size) == key)
            return &kv.val;
    }
    return nullptr;
}

// A missing field and one that is not a string both give "", so a caller that must tell them apart
// needs v2Field. The copy may outlive the message.
std::string v2Text(const msgpack::object &map, std::string_view key) {
    const msgpack::object *v = v2Field(map, key);
    return v && v->type == msgpack::type::STR ? std::string(v->via.str.ptr, v->via.str.size) : "";
}

// MessagePack keeps non-negative and negative integers as separate types, so both are accepted. A
// float or a string gives the fallback, as a missing field does.
long long v2Int(const msgpack::object &map, std::string_view key, long long fallback) {
    const msgpack::object *v = v2Field(map, key);
    if (!v) return fallback;
    if (v->type == msgpack::type::POSITIVE_INTEGER) return static_cast<long long>(v->via.u64);
    if (v->type == msgpack::type::NEGATIVE_INTEGER) return v->via.i64;
    return fallback;
}

namespace {

// A line break becomes the two characters \n, which keeps a row on one output line. The text a"b
// comes out as "a\"b".
void quoted(std::string &out, std::string_view s) {
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    out += '"';
}

// Declared ahead because RAW_STYLE needs its address, while its body calls render, which uses
// RAW_STYLE. Nested graph values are printed through this recursion.
void renderExt(std::string &out, const msgpack::object &o);

// The original layout: strings with their quotes and backslashes escaped,
// graph values with their ids.
constexpr ValueStyle RAW_STYLE{quoted, renderExt};

void render(std::string &out, const msgpack::object &o) { renderValue(out, o, RAW_STYLE); }


// Nodes as (#id:Label {key: value}), relationships as
// [#id:TYPE start->end {key: value}], paths as the chain of both.
void renderExt(std::string &out, const msgpack::object &o) {
    int8_t type = o.via.ext.type();
    // The extension's payload is itself a MessagePack value. inner owns everything p points to, so
    // it has to live until the end of the function.
    msgpack::object_handle inner;
    try {
        inner = msgpack::unpack(o.via.ext.data(), o.via.ext.size);
    } catch (const std::exception &) {
        // A payload that does not unpack costs only this value: the rest of the row is still
        // printed.
        out += "(bad value)";
        return;
    }
    const msgpack::object &p = inner.get();
    bool array = p.type == msgpack::type::ARRAY;
    // A node is the array of id, labels and properties: [7, ["Person"], {"age": 3}] prints as
    // (#7:Person {age: 3}).
    if (type == V2_EXT_NODE && array && p.via.array.size == 3) {
        out += "(#";
        render(out, p.via.array.ptr[0]);
        const msgpack::object &labels = p.via.array.ptr[1];
        if (labels.type == msgpack::type::ARRAY)
            for (uint32_t i = 0; i < labels.via.array.size; i++) {
                out += ':';
                if (labels.via.array.ptr[i].type == msgpack::type::STR)
                    out.append(labels.via.array.ptr[i].via.str.ptr, labels.via.array.ptr[i].via.str.size);
            }
        renderProperties(out, p.via.array.ptr[2], RAW_STYLE);
        out += ')';
    } else if (type == V2_EXT_RELATIONSHIP && array && p.via.array.size == 5) {
        // A relationship is the array of id, type, start, end and properties: [4, "KNOWS", 1, 2,
        // {}] prints as [#4:KNOWS 1->2], the empty map adding nothing.
        out += "[#";
        render(out, p.via.array.ptr[0]);
        out += ':';
        if (p.via.array.ptr[1].type == msgpack::type::STR)
            out.append(p.via.array.ptr[1].via.str.ptr, p.via.array.ptr[1].via.str.size);
        out += ' ';
        render(out, p.via.array.ptr[2]);
        out += "->";
        render(out, p.via.array.ptr[3]);
        renderProperties(out, p.via.array.ptr[4], RAW_STYLE);
        out += ']';
    } else if (type == V2_EXT_PATH && array) {
        // The elements are printed in the order they arrive, joined by '-', for example
        // (#1:A)-[#4:KNOWS 1->2]-(#2:B).
        for (uint32_t i = 0; i < p.via.array.size; i++) {
            if (i) out += '-';
            render(out, p.via.array.ptr[i]);
        }
    } else {
        // Also reached by a known type whose payload has the wrong shape. to_string widens the
        // int8_t to int, so the code appears as a number and not as a character.
        out += "(value of type " + std::to_string(type) + ")";
    }
}

}  // namespace

// The range test relies on the temporal type codes lying together from V2_EXT_DATE to
// V2_EXT_DURATION; a new code outside that range would not be recognised here.
bool v2TemporalText(const msgpack::object &o, std::string *text) {
    if (o.type != msgpack::type::EXT || o.via.ext.type() < V2_EXT_DATE || o.via.ext.type() > V2_EXT_DURATION)
        return false;
    // Data that cannot be read as a temporal value gives false and leaves *text alone, so
    // renderValue passes the value on to style.graph.
    try {
        *text = korve::temporal::toString(
            korve::protocol::temporalFromExt(o.via.ext.type(), {o.via.ext.data(), o.via.ext.size}));
        return true;
    } catch (const korve::temporal::TemporalError &) {
        return false;
    }
}

// The caller must have checked that map is a MAP. String keys are written bare, without
// style.quote; other keys are rendered like values.
void renderPairs(std::string &out, const msgpack::object &map, const ValueStyle &style) {
    for (uint32_t i = 0; i < map.via.map.size; i++) {
        if (i) out += ", ";
        const auto &kv = map.via.map.ptr[i];
        if (kv.key.type == msgpack::type::STR)
            out.append(kv.key.via.str.ptr, kv.key.via.str.size);
        else
            renderValue(out, kv.key, style);
        out += ": ";
        renderValue(out, kv.val, style);
    }
}

// The leading space is written here and not by the caller, so a node without properties ends as
// (#7:Person) with no gap before the bracket.
void renderProperties(std::string &out, const msgpack::object &props, const ValueStyle &style) {
    if (props.type != msgpack::type::MAP || props.via.map.size == 0) return;
    out += " {";
    renderPairs(out, props, style);
    out += '}';
}

void renderValue(std::string &out, const msgpack::object &o, const ValueStyle &style) {
    switch (o.type) {
    case msgpack::type::NIL: out += "null"; break;
    case msgpack::type::BOOLEAN: out += o.via.boolean ? "true" : "false"; break;
    case msgpack::type::POSITIVE_INTEGER: out += std::to_string(o.via.u64); break;
    case msgpack::type::NEGATIVE_INTEGER: out += std::to_string(o.via.i64); break;
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: {
        char buf[32];
        // Both float types are read from f64, where msgpack stores them alike. Fifteen significant
        // digits, a sign, a point and an exponent fit well within the 32 bytes.
        std::snprintf(buf, sizeof buf, "%.15g", o.via.f64);
        out += buf;
        // Keeps a float distinguishable from an integer: 2 becomes 2.0. Output such as 0.5, 1e+20,
        // nan or inf contains one of the listed characters and stays as it is.
        if (!std::strpbrk(buf, ".eninf")) out += ".0";
        break;
    }
    case msgpack::type::STR: style.quote(out, {o.via.str.ptr, o.via.str.size}); break;
    case msgpack::type::BIN: out += "<" + std::to_string(o.via.bin.size) + " bytes>"; break;
    case msgpack::type::ARRAY:
        out += '[';
        for (uint32_t i = 0; i < o.via.array.size; i++) {
            if (i) out += ", ";
            renderValue(out, o.via.array.ptr[i], style);
        }
        out += ']';
        break;
    case msgpack::type::MAP:
        out += '{';
        renderPairs(out, o, style);
        out += '}';
        break;
    // Temporal values are tried first and go through style.quote like strings; the remaining
    // extensions are left to the style's graph function.
    case msgpack::type::EXT: {
        std::string text;
        if (v2TemporalText(o, &text))
            style.quote(out, text);
        else
            style.graph(out, o);
        break;
    }
    }
}


void v2PrintError(const msgpack::object &m, const std::string &query, FILE *out) {
    long long status = v2Int(m, "status", 0);
    const char *name = statusCodeName(static_cast<int>(status));
    std::fprintf(out, "%s: %s", v2Text(m, "kind").c_str(), v2Text(m, "message").c_str());
    if (name && status != OK) std::fprintf(out, " (%s)", name);
    std::fputc('\n', out);
    // Both count from 1, so the fallback 0 marks an error without a position, for which the
    // message line is all that is printed.
    long long line = v2Int(m, "line", 0), column = v2Int(m, "column", 0);
    if (line <= 0 || column <= 0) return;
    size_t start = 0;
    for (long long l = 1; l < line && start != std::string::npos; l++) {
        start = query.find('\n', start);
        if (start != std::string::npos) start++;
    }
    if (start == std::string::npos) return;
    size_t end = query.find('\n', start);
    std::string text = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The column counts bytes; the caret goes under the character as the
    // terminal shows it, tabs kept so that they line up alike.
    size_t before = std::min(static_cast<size_t>(column - 1), text.size());
    std::string pad;
    // Each round pads one run without tabs by its display width and then copies the tab. For
    // "ab\tc" and column 4, before is 3: two spaces and a tab, then the caret under the c.
    for (size_t i = 0; i < before;) {
        size_t run = text.find('\t', i);
        if (run == std::string::npos || run >= before) run = before;
        pad.append(displayWidth(std::string_view(text).substr(i, run - i)), ' ');
        if (run < before) pad += '\t';
        i = run + 1;
    }
    std::fprintf(out, "%s\n%s^\n", text.c_str(), pad.c_str());
}

void v2PrintSummary(const msgpack::object &m, size_t rows, bool hasColumns, FILE *out) {
    // An information reply's text, and PROFILE's plan with each operator's rows and time.
    for (const char *text : {"info", "profile"})
        if (const msgpack::object *t = v2Field(m, text); t && t->type == msgpack::type::STR)
            std::fwrite(t->via.str.ptr, 1, t->via.str.size, out);
    std::string line;
    // The parts are joined by commas and counters of zero are left out. One row, add_nodes of 2
    // and a time of 0.000512 give "1 row, 2 added nodes (0.512 ms)".
    if (hasColumns) line = std::to_string(rows) + (rows == 1 ? " row" : " rows");
    static constexpr std::pair<const char *, const char *> counters[] = {
        {"add_nodes", "added nodes"},       {"add_links", "added links"},
        {"modify_nodes", "modified nodes"}, {"modify_links", "modified links"},
        {"delete_nodes", "deleted nodes"},  {"delete_links", "deleted links"},
    };
    if (const msgpack::object *c = v2Field(m, "counters"); c && c->type == msgpack::type::MAP)
        for (auto [key, label] : counters)
            if (long long v = v2Int(*c, key, 0))
                line += (line.empty() ? "" : ", ") + std::to_string(v) + " " + label;
    // Only the presence of the field counts; its value is not looked at.
    if (v2Field(m, "discarded")) line += (line.empty() ? "" : ", ") + std::string("rest discarded");
    if (line.empty()) line = "OK";
    // The time arrives in seconds and is printed in milliseconds. Without a float in the field it
    // stays 0.
    double seconds = 0;
    if (const msgpack::object *t = v2Field(m, "time"); t && (t->type == msgpack::type::FLOAT64 || t->type == msgpack::type::FLOAT32))
        seconds = t->via.f64;
    std::fprintf(out, "%s (%.3f ms)\n", line.c_str(), seconds * 1000);
}

std::string v2ValueText(const char *body, size_t len) {
    std::string out;
    // The temporary handle lives until the end of this statement, so the object stays valid while
    // it is rendered. Malformed bytes make unpack throw, and nothing here catches that.
    render(out, msgpack::unpack(body, len).get());
    return out;
}

bool v2Hello(int fd, const char *password, const std::string &startOn, std::string *database, FILE *err) {
    std::string hello = frameOf([&](auto &pk, auto &) {
        // The count must match the pairs packed below: three fixed ones plus one each for password
        // and database, so 5 with both. A new pair needs a change here too, or the server misreads
        // the map.
        pk.pack_map(3 + (password ? 1 : 0) + (startOn.empty() ? 0 : 1));
        packStr(pk, "type"), packStr(pk, "hello");
        packStr(pk, "protocol"), pk.pack(V2_PROTOCOL_VERSION);
        packStr(pk, "client"), packStr(pk, "korvedb-cli");
        if (password) packStr(pk, "password"), packStr(pk, password);
        if (!startOn.empty()) packStr(pk, "database"), packStr(pk, startOn);
    });
    // The magic goes out once, directly ahead of the first frame; v2Run sends bare frames on the
    // same connection.
    bool sent = sendAll(fd, std::string(V2_MAGIC) + hello);
    std::fill(hello.begin(), hello.end(), '\0');  // the password stays no longer than needed
    if (!sent) {
        std::fprintf(err, "Connect: the hello could not be sent\n");
        return false;
    }
    msgpack::object_handle oh;
    std::string why;
    Read r = readMessage(fd, &oh, &why);
    if (r != Read::Ok) {
        // Lost leaves why empty, hence the fixed text for it.
        std::fprintf(err, "Connect: %s\n", r == Read::Lost ? "the server closed the connection" : why.c_str());
        return false;
    }
    const msgpack::object &m = oh.get();
    // Anything but a welcome is a refusal, and its message is shown as the reason. *database is
    // written only after this test, so a failed hello leaves the caller's value alone.
    if (v2Text(m, "type") != "welcome") {
        std::fprintf(err, "Connect: %s\n", v2Text(m, "message").c_str());
        return false;
    }
    *database = v2Text(m, "database");
    return true;
}

namespace {

// Waits until fd has bytes to read, asking interrupted() first and then
// every tenth of a second; true when the bytes are there, false when
// interrupted first.
bool waitReadable(int fd, const std::function<bool()> &interrupted) {
    // With no callback there is nothing to watch for, and the blocking read in readMessage does
    // the waiting.
    if (!interrupted) return true;
    for (;;) {
        if (interrupted()) return false;
        if (connPending(fd)) return true;
        pollfd p{fd, POLLIN, 0};
        // A hang-up or socket error also makes poll return above 0, so the following read
        // discovers it. A signal makes poll return -1, and the loop then asks interrupted() again
        // at once.
        if (poll(&p, 1, 100) > 0) return true;
    }
}

}  // namespace

RunOutcome v2Run(int fd, const std::string &query, const std::string &params, std::string *database,
                 ReplySink &sink, const std::function<bool()> &interrupted) {
    std::string run = frameOf([&](auto &pk, auto &body) {
        pk.pack_map(3);
        packStr(pk, "type"), packStr(pk, "run");
        packStr(pk, "query"), packStr(pk, query);
        packStr(pk, "params");
        // The bytes as they are: packing them again would turn 2.0 into 2.
        if (params.empty())
            pk.pack_map(0);
        else
            body.write(params.data(), params.size());
    });
    // A query that could not be sent whole has had no reply, so this is reported as Lost like a
    // connection that closes before the first message.
    if (!sendAll(fd, run)) return RunOutcome::Lost;
    size_t rows = 0;
    // started tells a connection that died before any reply (Lost) from one that died inside a
    // reply (Broken). discarding is set once and never cleared, so at most one cancel is sent for
    // a query.
    bool started = false, discarding = false;
    for (;;) {
        // After a cancel the loop keeps reading up to the closing summary or error. Leaving
        // earlier would let the next query on this connection read the remains of this reply.
        if (!discarding && !waitReadable(fd, interrupted)) {
            // The server stops the query if it still runs (a Cancelled
            // error), else drops the rest of its rows; what arrives
            // meanwhile is not shown.
            discarding = true;
            std::string cancel = frameOf([](auto &pk, auto &) {
                pk.pack_map(1);
                packStr(pk, "type"), packStr(pk, "cancel");
            });
            if (!sendAll(fd, cancel)) return RunOutcome::Lost;
        }
        msgpack::object_handle oh;
        std::string why;
        Read r = readMessage(fd, &oh, &why);
        if (r == Read::Lost) return started ? RunOutcome::Broken : RunOutcome::Lost;
        if (r == Read::Broken) {
            sink.protocolError(why);
            return RunOutcome::Broken;
        }
        started = true;
        const msgpack::object &m = oh.get();
        std::string type = v2Text(m, "type");
        bool ok = true;
        if (type == "header") {
            const msgpack::object *cols = v2Field(m, "columns");
            std::vector<std::string> names;
            for (uint32_t i = 0; cols && cols->type == msgpack::type::ARRAY && i < cols->via.array.size; i++)
                names.push_back(cols->via.array.ptr[i].type == msgpack::type::STR
                                    ? std::string(cols->via.array.ptr[i].via.str.ptr, cols->via.array.ptr[i].via.str.size)
                                    : std::string());
            if (!discarding) ok = sink.header(names);
        } else if (type == "rows") {
            const msgpack::object *list = v2Field(m, "rows");
            for (uint32_t i = 0; list && list->type == msgpack::type::ARRAY && i < list->via.array.size; i++) {
                // Counts each row received, whether it was passed to the sink or not.
                rows++;
                if (!discarding && !sink.row(list->via.array.ptr[i])) ok = false;
            }
        } else if (type == "summary" || type == "error") {
            *database = v2Text(m, "database");
            bool failed = type == "error";
            std::string kind = v2Text(m, "kind");
            // After a cancel, a Cancelled error means the query was stopped. Any other ending goes
            // to interrupted() with the row count, and the message itself is not shown.
            if (discarding)
                ok = failed && kind == "Cancelled" ? sink.cancelled() : sink.interrupted(rows);
            else
                ok = failed ? sink.error(m, query) : sink.summary(m, rows);
            // The order of these tests matters: failed output comes first, then the error kinds
            // after which the connection is treated as unusable, and only then the plain outcome
            // of the query.
            if (!ok) return RunOutcome::OutputFailed;
            if (kind == "ProtocolError" || kind == "LimitError") return RunOutcome::Broken;
            if (discarding) return RunOutcome::Interrupted;
            return failed ? RunOutcome::Failed : RunOutcome::Ok;
        } else {
            sink.protocolError("unexpected " + type + " message");
            return RunOutcome::Broken;
        }
        // Returns in the middle of a reply, with the remaining frames unread, so the connection
        // cannot simply be used for another query.
        if (!ok) return RunOutcome::OutputFailed;
    }
}

bool RawSink::header(const std::vector<std::string> &columns) {
    // Remembered for summary(), which prints a row count only when there were columns. A query
    // without columns gets no heading at all.
    hasColumns_ = !columns.empty();
    if (!hasColumns_) return true;
    std::string line;
    for (size_t i = 0; i < columns.size(); i++) line += (i ? " | " : "") + columns[i];
    // The dashes match the heading's length in bytes: columns a and name give "a | name" and eight
    // dashes.
    return std::fprintf(out_, "%s\n%s\n", line.c_str(), std::string(line.size(), '-').c_str()) > 0;
}

bool RawSink::row(const msgpack::object &row) {
    std::string line;
    // A row that is not an array prints as an empty line.
    for (uint32_t j = 0; row.type == msgpack::type::ARRAY && j < row.via.array.size; j++) {
        if (j) line += " | ";
        render(line, row.via.array.ptr[j]);
    }
    line += '\n';
    return std::fwrite(line.data(), 1, line.size(), out_) == line.size();
}

bool RawSink::summary(const msgpack::object &m, size_t rows) {
    v2PrintSummary(m, rows, hasColumns_, out_);
    // Output is buffered by stdio, so a full disk or closed pipe may show only at this flush. Its
    // result is what lets v2Run report OutputFailed.
    return std::fflush(out_) == 0;
}

bool RawSink::error(const msgpack::object &m, const std::string &query) {
    v2PrintError(m, query, out_);
    return std::fflush(out_) == 0;
}

bool RawSink::interrupted(size_t rows) {
    std::fprintf(out_, "interrupted: %zu rows dropped\n", rows);
    return std::fflush(out_) == 0;
}

bool RawSink::cancelled() {
    std::fputs("query cancelled\n", out_);
    return std::fflush(out_) == 0;
}

// Returns nothing, because v2Run ends with Broken after this call whether or not the text could be
// written.
void RawSink::protocolError(const std::string &why) { std::fprintf(out_, "protocol error, %s\n", why.c_str()); }

}  // namespace korvecli
