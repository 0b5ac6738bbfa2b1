// Protocol 2 frames and messages over msgpack-cxx.
#include "protocol/wire.h"

#include <msgpack.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "protocol/temporal_ext.h"
#include "temporal/codec.h"

namespace {

// Drops everything after the first len bytes.
void truncateTo(sds s, size_t len) {
    // The cut bytes move from len to free, so their sum and the allocation stay the same and s
    // does not move. len must not exceed the current length, or the unsigned subtraction wraps.
    sdshdr *h = sdsHeader(s);
    h->free += h->len - len;
    h->len = len;
    s[len] = '\0';
}

// msgpack-cxx writes through this into an sds that may move.
struct SdsBuffer {
    // The address of the caller's variable, not the sds itself: sdscatlen may return a new block,
    // and the caller has to see it.
    sds *out;
    void write(const char *data, size_t len) { *out = sdscatlen(*out, data, len); }
};

using Packer = msgpack::packer<SdsBuffer>;

// A frame being written: its head is filled in by finish().
class FrameWriter {
public:
    // The packer keeps a reference to buffer_, so buffer_ must stay declared before pk_, as
    // members are built in that order.
    explicit FrameWriter(sds *out) : out_(out), buffer_{out}, pk_(buffer_) {
        start_ = sdslen(*out_);
        *out_ = sdscatlen(*out_, "\0\0\0\0", V2_FRAME_HEAD);
    }
    Packer &pk() { return pk_; }
    // The length of the whole buffer, including whatever stood there before this frame; subtract a
    // start offset to get the frame's own size.
    size_t size() const { return sdslen(*out_); }
    sds *out() const { return out_; }
    void str(std::string_view s) { pk_.pack_str(static_cast<uint32_t>(s.size())).pack_str_body(s.data(), s.size()); }
    // The bytes go straight into the sds, past the packer. The order still holds, because the
    // packer passes its bytes on at once and keeps none back.
    void float64(double d) {
        char bytes[9];
        v2Float64(bytes, d);
        *out_ = sdscatlen(*out_, bytes, sizeof bytes);
    }
    // Must come after the last byte of the body. With start_ at 100 and a buffer of 130 bytes, the
    // stored length is 130 - 100 - 4 = 26.
    void finish() { v2StoreLength(*out_ + start_, static_cast<uint32_t>(sdslen(*out_) - start_ - V2_FRAME_HEAD)); }

private:
    sds *out_;
    SdsBuffer buffer_;
    Packer pk_;
    // Where the frame head begins, as an offset and not a pointer, because the sds may move while
    // the frame grows.
    size_t start_;
};

// Ext 16 + the value's type around its payload.
template <class Packer>
void packTemporal(Packer &pk, const korve::temporal::Value &value) {
    // The payload is built on its own first, since the extension head in front of it carries its
    // length.
    std::string payload = korve::protocol::temporalPayload(value);
    // This relies on the variant's alternatives having the order of the extension types: index 0
    // becomes 16 and index 5 becomes 21.
    pk.pack_ext(payload.size(), static_cast<int8_t>(V2_EXT_DATE + value.index()));
    pk.pack_ext_body(payload.data(), payload.size());
}

// A missing text is written as nil and its key stays, so the field count of the surrounding map
// does not depend on it.
void packOptionalString(FrameWriter &w, const std::optional<std::string> &s) {
    if (s)
        w.str(*s);
    else
        w.pk().pack_nil();
}

// Writes sink values as MessagePack; graph values become extension values
// whose length is filled in once their last part has been written.
class PackSink final : public ValueSink {
public:
    explicit PackSink(FrameWriter &w) : w_(w) {}

    // The pack call is an argument of done(), so its bytes are in the buffer before finished()
    // runs and perhaps measures an enclosing extension.
    void null() override { done(w_.pk().pack_nil()); }
    void boolean(bool v) override { done(v ? w_.pk().pack_true() : w_.pk().pack_false()); }
    void integer(int64_t v) override { done(w_.pk().pack_int64(v)); }
    void number(double v) override {
        w_.float64(v);
        finished();
    }
    void string(std::string_view v) override {
        w_.str(v);
        finished();
    }
    void bytes(std::string_view v) override {
        w_.pk().pack_bin(static_cast<uint32_t>(v.size())).pack_bin_body(v.data(), v.size());
        finished();
    }
    void list(size_t count) override {
        w_.pk().pack_array(static_cast<uint32_t>(count));
        // A plain array has no length to fill in, yet it is put on the stack: a graph value around
        // it must count the list as one part, and only once its last item is written.
        open(count, NO_PATCH);
    }
    void map(size_t count) override {
        w_.pk().pack_map(static_cast<uint32_t>(count));
        // Keys and values arrive as separate calls and each counts, so 3 pairs are 6 values to
        // wait for.
        open(2 * count, NO_PATCH);
    }
    void node(uint64_t id, const std::vector<std::string_view> &labels, size_t properties) override {
        // The head has to precede the fields, and the offset it returns is kept in open_ until the
        // last property is written.
        size_t at = extHead(V2_EXT_NODE);
        // The id and the labels go directly to the packer and never pass finished(), so the
        // properties are the only parts left to count.
        w_.pk().pack_array(3).pack_uint64(id).pack_array(static_cast<uint32_t>(labels.size()));
        for (std::string_view l : labels) w_.str(l);
        w_.pk().pack_map(static_cast<uint32_t>(properties));
        open(2 * properties, at);
    }
    void relationship(uint64_t id, std::string_view type, uint64_t start, uint64_t end, size_t properties) override {
        size_t at = extHead(V2_EXT_RELATIONSHIP);
        w_.pk().pack_array(5).pack_uint64(id);
        w_.str(type);
        w_.pk().pack_uint64(start).pack_uint64(end).pack_map(static_cast<uint32_t>(properties));
        open(2 * properties, at);
    }
    void path(size_t elements) override {
        size_t at = extHead(V2_EXT_PATH);
        w_.pk().pack_array(static_cast<uint32_t>(elements));
        // A node or relationship inside the path counts as one element, when its own last property
        // is done.
        open(elements, at);
    }
    void temporal(const korve::temporal::Value &value) override {
        packTemporal(w_.pk(), value);
        finished();
    }

private:
    static constexpr size_t NO_PATCH = std::numeric_limits<size_t>::max();
    struct Open {
        // Direct parts still to come. Entries that stay on the stack have at least 1 here, so the
        // decrement in finished() cannot wrap.
        size_t remaining;
        size_t lengthAt;  // offset of an ext32 length to fill in, or NO_PATCH
    };

    void done(Packer &) { finished(); }

    // ext32 head with a length to be filled in; returns the length's offset.
    size_t extHead(int8_t type) {
        // The ext 32 form is used whatever the size: marker, four length bytes, type. Its head has
        // a fixed width, so the length can be stored later without moving the payload.
        char head[6] = {static_cast<char>(0xc9), 0, 0, 0, 0, static_cast<char>(type)};
        // Taken before the append; the 1 skips the marker byte.
        size_t at = w_.size() + 1;
        *w_.out() = sdscatlen(*w_.out(), head, sizeof head);
        return at;
    }
    void open(size_t remaining, size_t lengthAt) {
        open_.push_back({remaining, lengthAt});
        // No further call will come for an empty compound, so it is closed at once and reported to
        // the one that holds it. Otherwise that one would wait forever.
        if (remaining == 0) {
            close();
            finished();
        }
    }
    void close() {
        Open o = open_.back();
        open_.pop_back();
        // The 5 stands for the four length bytes and the type byte, which are not payload. With
        // the length at offset 11 and a buffer of 40 bytes, the payload is 40 - 11 - 5 = 24 bytes.
        if (o.lengthAt != NO_PATCH)
            v2StoreLength(*w_.out() + o.lengthAt, static_cast<uint32_t>(w_.size() - o.lengthAt - 5));
    }
    // One value is complete: it counts towards the compound holding it,
    // which may be complete in turn.
    void finished() {
        // One value can close several levels. An integer as the sole item of a list that is itself
        // the sole item of another brings the inner count to 0, closes it, then does the same to
        // the outer and leaves the stack empty.
        while (!open_.empty()) {
            if (--open_.back().remaining > 0) return;
            close();
        }
    }

    FrameWriter &w_;
    // Compounds still being written, the innermost last. It is empty between the top-level values
    // of a row.
    std::vector<Open> open_;
};

// ---- Decoding ----------------------------------------------------------------------

struct DecodeError {
    // Thrown by the decoding helpers and caught in decodeClientMessage and decodeParams, which
    // turn it into a KorveError.
    std::string message;
};

// The object must be a STR. The view borrows its bytes, so it is valid only while the object
// handle lives.
std::string_view asString(const msgpack::object &o) { return {o.via.str.ptr, o.via.str.size}; }

// Needs a MAP object. The first match wins here, unlike in paramsOf, and keys that are not strings
// are passed over.
const msgpack::object *field(const msgpack::object &map, std::string_view key) {
    for (uint32_t i = 0; i < map.via.map.size; i++) {
        const msgpack::object_kv &kv = map.via.map.ptr[i];
        if (kv.key.type == msgpack::type::STR && asString(kv.key) == key) return &kv.val;
    }
    return nullptr;
}

std::optional<std::string> optionalString(const msgpack::object &map, std::string_view key) {
    const msgpack::object *v = field(map, key);
    // An absent field and an explicit nil mean the same. An empty string does not: it comes back
    // as a set value.
    if (!v || v->type == msgpack::type::NIL) return std::nullopt;
    if (v->type != msgpack::type::STR) throw DecodeError{"field \"" + std::string(key) + "\" must be a string"};
    return std::string(asString(*v));
}

// The codec bytes of a temporal extension value of parameter `name`.
std::string temporalParamBytes(const msgpack::object &o, const std::string &name) {
    const int8_t type = o.via.ext.type();
    if (type < V2_EXT_DATE || type > V2_EXT_DURATION)
        throw DecodeError{"parameter " + name + ": extension values are not accepted, except temporal ones (types 16 to 21)"};
    try {
        std::string bytes;
        // The extension is first read into a checked value and then stored in the codec's form, so
        // the text kept in the parameter is not the payload the client sent.
        korve::temporal::encode(korve::protocol::temporalFromExt(type, {o.via.ext.data(), o.via.ext.size}), bytes);
        return bytes;
    } catch (const korve::temporal::TemporalError &e) {
        throw DecodeError{"parameter " + name + ": " + e.message()};
    }
}

// Calls itself for list items and map values; the depth limit set in unpackWhole bounds that
// recursion. Nested values keep the name of the outermost parameter, which the error messages use.
ParamValue toParam(const msgpack::object &o, const std::string &name) {
    ParamValue v;
    switch (o.type) {
    case msgpack::type::NIL: break;
    case msgpack::type::BOOLEAN:
        v.kind = ParamValue::Bool;
        v.boolean = o.via.boolean;
        break;
    case msgpack::type::POSITIVE_INTEGER:
        // Unsigned values from 2^63 up have no int64_t counterpart and are refused before the
        // cast, which would make them negative.
        if (o.via.u64 > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            throw DecodeError{"parameter " + name + ": integer out of the 64-bit signed range"};
        v.kind = ParamValue::Int;
        v.integer = static_cast<int64_t>(o.via.u64);
        break;
    case msgpack::type::NEGATIVE_INTEGER:
        v.kind = ParamValue::Int;
        v.integer = o.via.i64;
        break;
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
        v.kind = ParamValue::Float;
        // msgpack-cxx widens a 32-bit float when it unpacks it, so both types are read from the
        // same double.
        v.number = o.via.f64;
        break;
    case msgpack::type::STR:
        v.kind = ParamValue::String;
        v.text.assign(o.via.str.ptr, o.via.str.size);
        break;
    case msgpack::type::BIN:
        v.kind = ParamValue::Bytes;
        v.text.assign(o.via.bin.ptr, o.via.bin.size);
        break;
    case msgpack::type::ARRAY:
        v.kind = ParamValue::List;
        v.items.reserve(o.via.array.size);
        for (uint32_t i = 0; i < o.via.array.size; i++) v.items.push_back(toParam(o.via.array.ptr[i], name));
        break;
    case msgpack::type::MAP:
        // keys[i] belongs to items[i], and packParam depends on both having the same length. A
        // duplicate key inside a nested map is kept, as nothing here looks for one.
        v.kind = ParamValue::Map;
        for (uint32_t i = 0; i < o.via.map.size; i++) {
            const msgpack::object_kv &kv = o.via.map.ptr[i];
            if (kv.key.type != msgpack::type::STR) throw DecodeError{"parameter " + name + ": map keys must be strings"};
            v.keys.emplace_back(asString(kv.key));
            v.items.push_back(toParam(kv.val, name));
        }
        break;
    case msgpack::type::EXT:
        v.kind = ParamValue::Temporal;
        v.text = temporalParamBytes(o, name);
        break;
    default: throw DecodeError{"parameter " + name + ": this kind of value is not accepted"};
    }
    return v;
}

// The parameter map o: names to values (a later duplicate name wins).
ParamMap paramsOf(const msgpack::object &o) {
    if (o.type != msgpack::type::MAP) throw DecodeError{"\"params\" must be a map"};
    ParamMap params;
    for (uint32_t i = 0; i < o.via.map.size; i++) {
        const msgpack::object_kv &kv = o.via.map.ptr[i];
        if (kv.key.type != msgpack::type::STR) throw DecodeError{"parameter names must be strings"};
        std::string name(asString(kv.key));
        ParamValue value = toParam(kv.val, name);
        // The value is complete before the map is touched, so a DecodeError in toParam never
        // leaves a half-built entry.
        params.insert_or_assign(std::move(name), std::move(value));
    }
    return params;
}

// msgpack-cxx writes parameter maps through this.
struct StringBuffer {
    std::string *out;
    void write(const char *data, size_t len) { out->append(data, len); }
};

// Expects the layout toParam builds: text holds strings, bytes and temporal codec bytes alike, and
// only kind tells them apart.
void packParam(msgpack::packer<StringBuffer> &pk, const ParamValue &v) {
    switch (v.kind) {
    case ParamValue::Null: pk.pack_nil(); break;
    case ParamValue::Bool: v.boolean ? pk.pack_true() : pk.pack_false(); break;
    case ParamValue::Int: pk.pack_int64(v.integer); break;
    case ParamValue::Float: pk.pack_double(v.number); break;
    case ParamValue::String:
        pk.pack_str(static_cast<uint32_t>(v.text.size())).pack_str_body(v.text.data(), v.text.size());
        break;
    case ParamValue::Bytes:
        pk.pack_bin(static_cast<uint32_t>(v.text.size())).pack_bin_body(v.text.data(), v.text.size());
        break;
    case ParamValue::List:
        pk.pack_array(static_cast<uint32_t>(v.items.size()));
        for (const ParamValue &item : v.items) packParam(pk, item);
        break;
    case ParamValue::Map:
        pk.pack_map(static_cast<uint32_t>(v.items.size()));
        for (size_t i = 0; i < v.items.size(); i++) {
            pk.pack_str(static_cast<uint32_t>(v.keys[i].size())).pack_str_body(v.keys[i].data(), v.keys[i].size());
            packParam(pk, v.items[i]);
        }
        break;
    case ParamValue::Temporal: {
        // The text is in the codec's form, so it is decoded and packed again as an extension, the
        // shape toParam accepts.
        std::string_view bytes(v.text);
        packTemporal(pk, korve::temporal::decode(bytes));  // checked when decoded
        break;
    }
    }
}

// The type field chooses which other fields are read. Fields the message does not use are ignored,
// so an extra one is no error. The results hold copies, so they outlive the unpacked object.
ClientMessage decodeMap(const msgpack::object &root) {
    if (root.type != msgpack::type::MAP) throw DecodeError{"a message must be a map"};
    const msgpack::object *type = field(root, "type");
    if (!type || type->type != msgpack::type::STR) throw DecodeError{"a message needs a string \"type\""};
    std::string_view t = asString(*type);
    if (t == "run") {
        RunMessage run;
        const msgpack::object *query = field(root, "query");
        if (!query || query->type != msgpack::type::STR) throw DecodeError{"run needs a string \"query\""};
        run.query.assign(query->via.str.ptr, query->via.str.size);
        // A missing or nil params leaves run.params as it was constructed; any other type reaches
        // paramsOf, which refuses all but a map.
        if (const msgpack::object *params = field(root, "params"); params && params->type != msgpack::type::NIL)
            run.params = paramsOf(*params);
        run.database = optionalString(root, "database");
        return run;
    }
    if (t == "hello") {
        HelloMessage hello;
        const msgpack::object *protocol = field(root, "protocol");
        // The type is tested before u64 is read, since the member of the union that is valid
        // depends on it. A float 2.0 is refused.
        if (!protocol || protocol->type != msgpack::type::POSITIVE_INTEGER || protocol->via.u64 != V2_PROTOCOL_VERSION)
            throw DecodeError{"hello must ask for protocol 2"};
        hello.password = optionalString(root, "password");
        hello.database = optionalString(root, "database");
        hello.client = optionalString(root, "client").value_or("");
        return hello;
    }
    if (t == "discard") return DiscardMessage{};
    if (t == "cancel") return CancelMessage{};
    throw DecodeError{"unknown message type \"" + std::string(t) + "\""};
}

// Parses exactly one MessagePack value spanning the body, with limits that
// keep a small frame from announcing huge containers.
bool unpackWhole(const char *body, size_t len, msgpack::object_handle &oh, std::string &why) {
    try {
        size_t off = 0;
        // An array item takes at least one byte and a map pair at least two, so no honest count
        // exceeds these limits: a 10-byte body may announce at most 10 items or 5 pairs.
        auto cap = static_cast<std::size_t>(std::min<size_t>(len, 0xffffffffu));
        msgpack::unpack_limit limit(cap, cap / 2, cap, cap, cap, V2_MAX_DEPTH);
        msgpack::unpack(oh, body, len, off, nullptr, nullptr, limit);
        // unpack stops after the first value and leaves off behind it, so a difference means that
        // more bytes follow.
        if (off != len) {
            why = "bytes after the message";
            return false;
        }
        return true;
    } catch (const std::exception &e) {
        why = std::string("not MessagePack: ") + e.what();
        return false;
    }
}

uint32_t lineOf(std::string_view text, int position, uint32_t *column) {
    uint32_t line = 1, col = 1;
    size_t end = std::min(text.size(), static_cast<size_t>(std::max(position, 0)));
    for (size_t i = 0; i < end; i++) {
        if (text[i] == '\n') {
            line++;
            col = 1;
        } else {
            col++;
        }
    }
    *column = col;
    return line;
}

}  // namespace

FrameStatus findFrame(const char *buf, size_t len, size_t maxBody, size_t *bodyAt, size_t *bodyLen) {
    // Until the four head bytes are there the length cannot be read. The outputs are set only for
    // a complete frame.
    if (len < V2_FRAME_HEAD) return FrameStatus::NeedMore;
    uint32_t body = v2ReadLength(buf);
    if (body == 0) return FrameStatus::Malformed;
    // Tested before waiting for the body, so an oversized frame is refused from its head alone and
    // the caller need not buffer it.
    if (body > maxBody) return FrameStatus::TooLarge;
    // The first test makes this subtraction valid; it also avoids adding the head to a length near
    // the 32-bit limit.
    if (len - V2_FRAME_HEAD < body) return FrameStatus::NeedMore;
    *bodyAt = V2_FRAME_HEAD;
    *bodyLen = body;
    return FrameStatus::Complete;
}

// Both kinds of failure, bytes that do not unpack and a message with wrong fields, come back as a
// Protocol error instead of an exception.
std::variant<ClientMessage, KorveError> decodeClientMessage(const char *body, size_t len) {
    msgpack::object_handle oh;
    std::string why;
    if (!unpackWhole(body, len, oh, why)) return KorveError{ErrorKind::Protocol, why};
    try {
        return decodeMap(oh.get());
    } catch (const DecodeError &e) {
        return KorveError{ErrorKind::Protocol, e.message};
    }
}

std::string encodeParams(const ParamMap &params) {
    std::string out;
    StringBuffer buffer{&out};
    msgpack::packer<StringBuffer> pk(buffer);
    pk.pack_map(static_cast<uint32_t>(params.size()));
    for (const auto &[name, value] : params) {
        pk.pack_str(static_cast<uint32_t>(name.size())).pack_str_body(name.data(), name.size());
        packParam(pk, value);
    }
    return out;
}

// The block goes through the same size and depth limits as a client message and must be one map
// with nothing after it.
std::variant<ParamMap, KorveError> decodeParams(std::string_view bytes) {
    msgpack::object_handle oh;
    std::string why;
    if (!unpackWhole(bytes.data(), bytes.size(), oh, why))
        return KorveError{ErrorKind::Protocol, "parameter block: " + why};
    try {
        return paramsOf(oh.get());
    } catch (const DecodeError &e) {
        return KorveError{ErrorKind::Protocol, e.message};
    }
}

// An empty result covers a body that does not unpack, one that is no map and a type that is
// missing or no string. The whole body is unpacked for this, not just its beginning.
std::string peekMessageType(const char *body, size_t len) {
    msgpack::object_handle oh;
    std::string why;
    if (!unpackWhole(body, len, oh, why) || oh.get().type != msgpack::type::MAP) return "";
    const msgpack::object *type = field(oh.get(), "type");
    return type && type->type == msgpack::type::STR ? std::string(asString(*type)) : "";
}

void appendWelcome(sds *out, std::string_view serverName, const std::optional<std::string> &database) {
    FrameWriter w(out);
    // The number must equal the pairs written below, or the reader takes the wrong bytes for the
    // next key. The comma operator evaluates from left to right, which puts each key before its
    // value.
    w.pk().pack_map(4);
    w.str("type"), w.str("welcome");
    w.str("protocol"), w.pk().pack_int(V2_PROTOCOL_VERSION);
    w.str("server"), w.str(serverName);
    w.str("database"), packOptionalString(w, database);
    w.finish();
}

void appendError(sds *out, const KorveError &error, std::string_view query,
                 const std::optional<std::string> &database) {
    FrameWriter w(out);
    bool at = error.position >= 0;
    // A negative position means the error has no place in the text; position, line and column are
    // then left out, and 5 pairs remain of the 8.
    w.pk().pack_map(at ? 8 : 5);
    w.str("type"), w.str("error");
    w.str("kind"), w.str(errorKindName(error.kind));
    w.str("message"), w.str(error.message);
    w.str("status"), w.pk().pack_int(error.status);
    w.str("database"), packOptionalString(w, database);
    if (at) {
        uint32_t column = 0;
        // The query must be the text that error.position counts in, or line and column point
        // elsewhere.
        uint32_t line = lineOf(query, error.position, &column);
        w.str("position"), w.pk().pack_int(error.position);
        w.str("line"), w.pk().pack_uint32(line);
        w.str("column"), w.pk().pack_uint32(column);
    }
    w.finish();
}

void appendHeader(sds *out, const std::vector<std::string> &columns) {
    FrameWriter w(out);
    w.pk().pack_map(2);
    w.str("type"), w.str("header");
    w.str("columns"), w.pk().pack_array(static_cast<uint32_t>(columns.size()));
    for (const std::string &c : columns) w.str(c);
    w.finish();
}

// Appends one frame of rows and returns their number, continuing where the view stands. When it
// returns 0, the buffer has the length it had before the call.
size_t appendRows(sds *out, ResultView &view, size_t maxRows, size_t maxBytes) {
    size_t start = sdslen(*out);
    FrameWriter w(out);
    w.pk().pack_map(2);
    w.str("type"), w.str("rows");
    w.str("rows");
    // array32 with the count filled in at the end.
    size_t countAt = w.size() + 1;
    *out = sdscatlen(*out, "\xdd\0\0\0\0", 5);
    const uint32_t width = static_cast<uint32_t>(view.columns().size());
    PackSink sink(w);
    size_t rows = 0;
    // The size is tested before a row, so the frame can pass maxBytes by up to one row. Frame head
    // and fixed fields already take 25 bytes; with maxBytes at 25 or less no row is read and the
    // result is 0, even if the view has more.
    while (rows < maxRows && w.size() - start < maxBytes) {
        size_t before = w.size();
        // The row's array head is written before it is known whether a row is left. At the end
        // nextRow writes nothing, so cutting back to before removes just this head.
        w.pk().pack_array(width);
        if (!view.nextRow(sink)) {
            truncateTo(*out, before);
            break;
        }
        rows++;
    }
    // A frame without rows is taken back whole, its head included, so finish() must not run for
    // it.
    if (rows == 0) {
        truncateTo(*out, start);
        return 0;
    }
    // The count of an array 32 is four big-endian bytes like a frame length, so the same function
    // stores it.
    v2StoreLength(*out + countAt, static_cast<uint32_t>(rows));
    w.finish();
    return rows;
}

void appendSummary(sds *out, const ResultSummary &s, const std::optional<std::string> &database) {
    // The order is that of s.counters: index i names counter i, so the two must change together.
    static constexpr const char *names[7] = {"result",       "add_nodes",    "add_links",   "modify_nodes",
                                             "modify_links", "delete_nodes", "delete_links"};
    FrameWriter w(out);
    // Six pairs are there in any case, and each optional one adds 1: a summary with info and
    // discarded announces 8. The conditions must match those of the writes below.
    w.pk().pack_map(6 + (s.info ? 1 : 0) + (s.profile ? 1 : 0) + (s.discarded ? 1 : 0));
    w.str("type"), w.str("summary");
    w.str("status"), w.pk().pack_int(s.status);
    w.str("cursor"), w.pk().pack_int(s.cursor);
    w.str("counters"), w.pk().pack_map(7);
    for (int i = 0; i < 7; i++) w.str(names[i]), w.pk().pack_uint32(s.counters[i]);
    w.str("time"), w.float64(s.seconds);
    w.str("database"), packOptionalString(w, database);
    if (s.info) w.str("info"), w.str(*s.info);
    if (s.profile) w.str("profile"), w.str(*s.profile);
    if (s.discarded) w.str("discarded"), w.pk().pack_true();
    w.finish();
}
