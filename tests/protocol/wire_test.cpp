// Protocol 2 bytes: frame boundaries, decoding client messages (and
// refusing malformed ones), encoding rows, errors and summaries.
#include <gtest/gtest.h>

#include <msgpack.hpp>

#include <functional>
#include <limits>
#include <sstream>

#include "executor/executor.h"
#include "graph/graphdb.h"
#include "protocol/result_info_view.h"
#include "protocol/value_rows_view.h"
#include "protocol/wire.h"
#include "temporal/codec.h"
#include "temporal/operations.h"

namespace {

// Container headers carry their counts up front and the packer does not check them, so fill must
// pack exactly as many elements, or pairs for a map, as it announced. The result may hold zero
// bytes, so it has to be used with its size.
std::string packed(const std::function<void(msgpack::packer<std::stringstream> &)> &fill) {
    std::stringstream ss;
    msgpack::packer<std::stringstream> pk(ss);
    fill(pk);
    return ss.str();
}

// The frame head: the body length in four bytes, highest first. For n = 101 that is 00 00 00 65.
std::string head(uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// The frames of out, each decoded.
std::vector<msgpack::object_handle> framesOf(sds out) {
    std::vector<msgpack::object_handle> frames;
    size_t pos = 0, len = sdslen(out);
    while (pos < len) {
        size_t at = 0, body = 0;
        // The limit of 1 << 30 keeps size out of play here. EXPECT stands where ASSERT could not,
        // because a fatal assertion needs a function returning void.
        EXPECT_EQ(findFrame(out + pos, len - pos, 1u << 30, &at, &body), FrameStatus::Complete);
        frames.push_back(msgpack::unpack(out + pos + at, body));
        pos += at + body;
    }
    return frames;
}

std::string str(const msgpack::object &o) { return o.as<std::string>(); }

// Searches the pairs in order and returns a reference into the map's own storage, so the handle
// behind it must outlive the use. The object has to be a map already: the union member is read
// without a type check.
const msgpack::object &get(const msgpack::object &map, const std::string &key) {
    for (uint32_t i = 0; i < map.via.map.size; i++)
        if (map.via.map.ptr[i].key.as<std::string>() == key) return map.via.map.ptr[i].val;
    // Static because the function returns a reference. A missing key records a failure and hands
    // back this nil object, so the caller's reference still points at something valid.
    static msgpack::object none;
    ADD_FAILURE() << "no field " << key;
    return none;
}

TEST(FindFrame, BoundariesAndLimits) {
    struct Case {
        std::string bytes;
        // The largest body accepted. With 100, a head of 101 is refused while its body is still
        // absent, so a caller need not buffer it. The head 0xFFFFFFFF also catches 32-bit
        // arithmetic, where adding the 4 head bytes would wrap to 3.
        size_t max;
        FrameStatus expected;
    } cases[] = {
        {"", 100, FrameStatus::NeedMore},
        {head(3).substr(0, 3), 100, FrameStatus::NeedMore},
        {head(3) + "ab", 100, FrameStatus::NeedMore},
        {head(3) + "abc", 100, FrameStatus::Complete},
        {head(3) + "abcdef", 100, FrameStatus::Complete},  // the next frame's bytes stay
        {head(0), 100, FrameStatus::Malformed},
        {head(101), 100, FrameStatus::TooLarge},  // known from the head alone
        {head(0xFFFFFFFFu), 100, FrameStatus::TooLarge},
    };
    for (const Case &c : cases) {
        size_t at = 0, len = 0;
        EXPECT_EQ(findFrame(c.bytes.data(), c.bytes.size(), c.max, &at, &len), c.expected) << c.bytes.size();
        if (c.expected == FrameStatus::Complete) {
            EXPECT_EQ(at, V2_FRAME_HEAD);
            EXPECT_EQ(len, 3u);
        }
    }
}

TEST(DecodeClientMessage, RunWithTypedParameters) {
    std::string body = packed([](auto &pk) {
        // type, query, database and params make four pairs, written key then value. The nested
        // params map below counts as a single value however many entries it holds.
        pk.pack_map(4);
        pk.pack(std::string("type")), pk.pack(std::string("run"));
        pk.pack(std::string("query")), pk.pack(std::string("MATCH (n {k: $k}) RETURN n"));
        pk.pack(std::string("database")), pk.pack(std::string("other"));
        pk.pack(std::string("params")), pk.pack_map(7);
        pk.pack(std::string("i")), pk.pack(-7);
        pk.pack(std::string("f")), pk.pack(2.5);
        pk.pack(std::string("s")), pk.pack(std::string("Ann"));
        pk.pack(std::string("b")), pk.pack(true);
        pk.pack(std::string("n")), pk.pack_nil();
        pk.pack(std::string("l")), pk.pack_array(2), pk.pack(1), pk.pack(std::string("x"));
        // The last parameter is a map holding bytes under "a". The size is passed explicitly since
        // the value starts with a zero byte, and the comparison below builds its string with a
        // length for the same reason.
        pk.pack(std::string("m")), pk.pack_map(1), pk.pack(std::string("a")), pk.pack_bin(2), pk.pack_bin_body("\0\1", 2);
    });
    auto decoded = decodeClientMessage(body.data(), body.size());
    // The streamed message is evaluated only if the assertion fails, so std::get<KorveError> is
    // not reached when decoding succeeded and cannot throw then.
    ASSERT_TRUE(std::holds_alternative<ClientMessage>(decoded)) << std::get<KorveError>(decoded).message;
    const auto &run = std::get<RunMessage>(std::get<ClientMessage>(decoded));
    EXPECT_EQ(run.query, "MATCH (n {k: $k}) RETURN n");
    EXPECT_EQ(run.database, "other");
    const ParamMap &p = run.params;
    EXPECT_EQ(p.at("i").kind, ParamValue::Int);
    EXPECT_EQ(p.at("i").integer, -7);
    EXPECT_EQ(p.at("f").kind, ParamValue::Float);
    EXPECT_EQ(p.at("f").number, 2.5);
    EXPECT_EQ(p.at("s").text, "Ann");
    EXPECT_TRUE(p.at("b").boolean);
    EXPECT_EQ(p.at("n").kind, ParamValue::Null);
    ASSERT_EQ(p.at("l").items.size(), 2u);
    EXPECT_EQ(p.at("l").items[1].text, "x");
    ASSERT_EQ(p.at("m").kind, ParamValue::Map);
    // A map keeps its names in keys and its values in items at the same index, so keys[0] belongs
    // to items[0].
    EXPECT_EQ(p.at("m").keys[0], "a");
    EXPECT_EQ(p.at("m").items[0].kind, ParamValue::Bytes);
    EXPECT_EQ(p.at("m").items[0].text, std::string("\0\1", 2));
}

// Compares these members whatever the kind, so members a kind does not use must match as well. Map
// entries are compared by position; the same entries in another order count as different.
bool sameValue(const ParamValue &a, const ParamValue &b) {
    if (a.kind != b.kind || a.boolean != b.boolean || a.integer != b.integer || a.text != b.text ||
        a.keys != b.keys || a.items.size() != b.items.size())
        return false;
    // The number counts for floats alone. By this test 0.0 equals -0.0 and NaN differs from
    // itself, so a NaN parameter could not pass it.
    if (a.kind == ParamValue::Float && !(a.number == b.number)) return false;
    for (size_t i = 0; i < a.items.size(); i++)
        if (!sameValue(a.items[i], b.items[i])) return false;
    return true;
}

// The parameter block the write log and the slaves get: every value kind
// comes back as the request had it, and the bytes depend only on the values.
TEST(ParamBlock, RoundTripsEveryKindWithCanonicalBytes) {
    std::string body = packed([](auto &pk) {
        pk.pack_map(11);
        pk.pack(std::string("quote")), pk.pack(std::string("it's \"x\" \\ $y\n"));
        // The explicit length of 3 keeps the zero byte and the b after it; a plain literal would
        // end at the zero.
        pk.pack(std::string("nul")), pk.pack(std::string("a\0b", 3));
        pk.pack(std::string("min")), pk.pack(std::numeric_limits<int64_t>::min());
        pk.pack(std::string("max")), pk.pack(std::numeric_limits<int64_t>::max());
        pk.pack(std::string("f32")), pk.pack(1.5f);
        pk.pack(std::string("f64")), pk.pack(-0.1);
        pk.pack(std::string("no")), pk.pack(false);
        pk.pack(std::string("nil")), pk.pack_nil();
        pk.pack(std::string("bin")), pk.pack_bin(3), pk.pack_bin_body("\xff\0\x01", 3);
        // Reads as [[], {"k": 7}]: the array of two takes the empty array as its first element and
        // the one-pair map as its second.
        pk.pack(std::string("nest")), pk.pack_array(2), pk.pack_array(0), pk.pack_map(1), pk.pack(std::string("k")),
            pk.pack(7);
        pk.pack(std::string("")), pk.pack(std::string(""));
    });
    auto first = decodeParams(body);
    ASSERT_TRUE(std::holds_alternative<ParamMap>(first)) << std::get<KorveError>(first).message;
    const ParamMap &values = std::get<ParamMap>(first);
    ASSERT_EQ(values.size(), 11u);

    // The encoding is not compared with body, whose entry order was chosen by hand here. Canonical
    // means that decoding this block and encoding it again gives the same bytes, which is checked
    // further down.
    std::string encoded = encodeParams(values);
    auto again = decodeParams(encoded);
    ASSERT_TRUE(std::holds_alternative<ParamMap>(again)) << std::get<KorveError>(again).message;
    const ParamMap &back = std::get<ParamMap>(again);
    ASSERT_EQ(back.size(), values.size());
    for (const auto &[name, value] : values) {
        ASSERT_TRUE(back.count(name)) << name;
        EXPECT_TRUE(sameValue(back.at(name), value)) << name;
    }
    EXPECT_EQ(back.at("f32").number, 1.5);
    EXPECT_EQ(back.at("min").integer, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(back.at("quote").text, "it's \"x\" \\ $y\n");
    EXPECT_EQ(encodeParams(back), encoded) << "the same values give the same bytes";
    // An empty parameter map is still one byte, the MessagePack header of a map with no pairs,
    // rather than an empty string, which decodeParams() refuses.
    EXPECT_EQ(encodeParams({}), "\x80");
}

// A parameter map of one temporal extension value of `type` with the
// fields `fill` packs.
std::string temporalParam(int8_t type, const std::function<void(msgpack::packer<std::stringstream> &)> &fill) {
    // Packed on its own first, because the extension header written next needs its length. For the
    // date [-1] the payload is two bytes, one for the array header and one for -1.
    std::string payload = packed(fill);
    return packed([&](auto &pk) {
        pk.pack_map(1), pk.pack(std::string("t"));
        pk.pack_ext(payload.size(), type), pk.pack_ext_body(payload.data(), payload.size());
    });
}

// Temporal parameters: the fields are checked, the value is kept in its
// codec bytes, and the write log's block gives the same extension back.
TEST(ParamBlock, TemporalValuesAreCheckedAndRoundTrip) {
    using korve::temporal::Type;
    struct Case {
        const char *name;
        std::string bytes;
        const char *text;  // canonical text, or nullptr when refused
    };
    // Dates count days from 1970-01-01, so -1 is 1969-12-31. A date-time carries UTC seconds,
    // nanoseconds, offset and region: 1704063600 is 2023-12-31T23:00Z, and 3600 seconds of offset
    // make it midnight of 2024-01-01. A duration holds months, days, seconds and nanoseconds, so
    // -1 s and 5 ns become -0.999999995S.
    const Case cases[] = {
        {"date", temporalParam(16, [](auto &pk) { pk.pack_array(1), pk.pack(-1); }), "1969-12-31"},
        {"local time", temporalParam(17, [](auto &pk) { pk.pack_array(1), pk.pack(1000000002); }), "00:00:01.000000002"},
        {"time", temporalParam(18, [](auto &pk) { pk.pack_array(2), pk.pack(0), pk.pack(-5400); }), "00:00-01:30"},
        {"local date-time", temporalParam(19, [](auto &pk) { pk.pack_array(2), pk.pack(-1), pk.pack(500000000); }),
         "1969-12-31T23:59:59.500"},
        {"date-time in a region",
         temporalParam(20, [](auto &pk) { pk.pack_array(4), pk.pack(1704063600), pk.pack(0), pk.pack(3600),
                                          pk.pack(std::string("Europe/Stockholm")); }),
         "2024-01-01T00:00+01:00[Europe/Stockholm]"},
        {"date-time at an offset",
         temporalParam(20, [](auto &pk) { pk.pack_array(4), pk.pack(0), pk.pack(1), pk.pack(3600), pk.pack_nil(); }),
         "1970-01-01T01:00:00.000000001+01:00"},
        {"duration", temporalParam(21, [](auto &pk) { pk.pack_array(4), pk.pack(-12), pk.pack(1), pk.pack(-1), pk.pack(5); }),
         "P-1Y1DT-0.999999995S"},
        {"a date beyond the years", temporalParam(16, [](auto &pk) { pk.pack_array(1), pk.pack(int64_t{1} << 50); }), nullptr},
        {"a time past midnight", temporalParam(17, [](auto &pk) { pk.pack_array(1), pk.pack(int64_t{86400} * 1000000000); }),
         nullptr},
        {"an offset past 18 hours", temporalParam(18, [](auto &pk) { pk.pack_array(2), pk.pack(0), pk.pack(64801); }), nullptr},
        {"an offset wrapping 32 bits",
         temporalParam(18, [](auto &pk) { pk.pack_array(2), pk.pack(0), pk.pack(int64_t{1} << 32); }), nullptr},
        {"an unknown region",
         temporalParam(20, [](auto &pk) { pk.pack_array(4), pk.pack(0), pk.pack(0), pk.pack(0), pk.pack(std::string("Mars/Base")); }),
         nullptr},
        {"nanoseconds of a second", temporalParam(21, [](auto &pk) {
             pk.pack_array(4), pk.pack(0), pk.pack(0), pk.pack(0), pk.pack(1000000000); }), nullptr},
        {"a field missing", temporalParam(18, [](auto &pk) { pk.pack_array(1), pk.pack(0); }), nullptr},
        {"a text field", temporalParam(16, [](auto &pk) { pk.pack_array(1), pk.pack(std::string("1")); }), nullptr},
        {"no array", temporalParam(16, [](auto &pk) { pk.pack(1); }), nullptr},
        {"a type beyond the temporal ones", temporalParam(22, [](auto &pk) { pk.pack_array(1), pk.pack(1); }), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decodeParams(c.bytes);
        // Range checks must see the value before it is narrowed: 1 << 32 cut to 32 bits is 0, an
        // acceptable offset. Other cases sit right at a limit: 64801 is one second past 18 hours,
        // and 86400 * 10^9 ns is the first value past the end of a day.
        if (!c.text) {
            ASSERT_TRUE(std::holds_alternative<KorveError>(decoded));
            EXPECT_EQ(std::get<KorveError>(decoded).kind, ErrorKind::Protocol);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ParamMap>(decoded)) << std::get<KorveError>(decoded).message;
        const ParamValue &v = std::get<ParamMap>(decoded).at("t");
        ASSERT_EQ(v.kind, ParamValue::Temporal);
        std::string_view bytes(v.text);
        EXPECT_EQ(korve::temporal::toString(korve::temporal::decode(bytes)), c.text);
        // Can be compared byte for byte because the packer picks the shortest form for integers;
        // encodeParams() has to do the same.
        EXPECT_EQ(encodeParams(std::get<ParamMap>(decoded)), c.bytes) << "the block carries the same extension";
    }
}

TEST(ParamBlock, RefusesWhatIsNotOneParameterMap) {
    struct Case {
        const char *name;
        std::string bytes;
    };
    // Being valid MessagePack is not enough: a block must be a single map with string names and
    // nothing after it. The case cut short announces one pair and gives its name k, but ends
    // before the value.
    const Case cases[] = {
        {"no bytes", ""},
        {"not MessagePack", "\xc1"},
        {"cut short", "\x81\xa1k"},
        {"bytes after the map", "\x80\x80"},
        {"an array", "\x91\x01"},
        {"a name that is no string", "\x81\x01\x01"},
        {"an extension value", "\x81\xa1k\xd4\x01\x00"},
        {"an integer above int64", "\x81\xa1k\xcf\xff\xff\xff\xff\xff\xff\xff\xff"},
    };
    for (const Case &c : cases) {
        auto decoded = decodeParams(c.bytes);
        ASSERT_TRUE(std::holds_alternative<KorveError>(decoded)) << c.name;
        EXPECT_EQ(std::get<KorveError>(decoded).kind, ErrorKind::Protocol) << c.name;
        EXPECT_FALSE(std::get<KorveError>(decoded).message.empty()) << c.name;
    }
}

TEST(DecodeClientMessage, HelloAndDiscard) {
    std::string hello = packed([](auto &pk) {
        pk.pack_map(4);
        pk.pack(std::string("type")), pk.pack(std::string("hello"));
        pk.pack(std::string("protocol")), pk.pack(2);
        pk.pack(std::string("password")), pk.pack(std::string("secret"));
        // An explicit nil leaves the optional empty instead of giving an error or an empty
        // database name.
        pk.pack(std::string("database")), pk.pack_nil();
    });
    auto decoded = decodeClientMessage(hello.data(), hello.size());
    const auto &h = std::get<HelloMessage>(std::get<ClientMessage>(decoded));
    EXPECT_EQ(h.password, "secret");
    EXPECT_FALSE(h.database.has_value());

    std::string discard = packed([](auto &pk) {
        pk.pack_map(1), pk.pack(std::string("type")), pk.pack(std::string("discard"));
    });
    EXPECT_TRUE(std::holds_alternative<DiscardMessage>(
        std::get<ClientMessage>(decodeClientMessage(discard.data(), discard.size()))));
    EXPECT_EQ(peekMessageType(discard.data(), discard.size()), "discard");
    std::string cancel = packed([](auto &pk) {
        pk.pack_map(1), pk.pack(std::string("type")), pk.pack(std::string("cancel"));
    });
    EXPECT_TRUE(std::holds_alternative<CancelMessage>(
        std::get<ClientMessage>(decodeClientMessage(cancel.data(), cancel.size()))));
    // Undecodable bytes give an empty type rather than an error, so a caller has to treat the
    // empty string as no known type.
    EXPECT_EQ(peekMessageType("\xc1", 1), "");
}

TEST(DecodeClientMessage, RefusesMalformedMessages) {
    // rest packs the pairs after type, and fields must be their number; the helper adds one for
    // type itself. A wrong count would turn a case into a truncated or overlong message with a
    // different error.
    auto typed = [](const char *type, const std::function<void(msgpack::packer<std::stringstream> &)> &rest,
                    uint32_t fields) {
        return packed([&](auto &pk) {
            pk.pack_map(fields + 1);
            pk.pack(std::string("type")), pk.pack(std::string(type));
            rest(pk);
        });
    };
    std::string deep = packed([](auto &pk) {
        pk.pack_map(3);
        pk.pack(std::string("type")), pk.pack(std::string("run"));
        pk.pack(std::string("query")), pk.pack(std::string("RETURN 1"));
        pk.pack(std::string("params")), pk.pack_map(1), pk.pack(std::string("d"));
        // Each array holds the next one, and the integer after the loop closes the innermost.
        // Forty levels are refused and reported as "not MessagePack", although the bytes are well
        // formed.
        for (int i = 0; i < 40; i++) pk.pack_array(1);
        pk.pack(1);
    });
    struct Case {
        std::string body;
        std::string message;  // part of the error message
    } cases[] = {
        {"\xc1", "not MessagePack"},
        {"\x92\x01", "not MessagePack"},  // an array announcing more than the body holds
        {packed([](auto &pk) { pk.pack_map(0); }) + "x", "bytes after the message"},
        {packed([](auto &pk) { pk.pack_array(0); }), "must be a map"},
        {packed([](auto &pk) { pk.pack_map(0); }), "string \"type\""},
        {typed("nap", [](auto &) {}, 0), "unknown message type \"nap\""},
        {typed("run", [](auto &) {}, 0), "run needs a string \"query\""},
        {typed("run", [](auto &pk) { pk.pack(std::string("query")), pk.pack(5); }, 1), "run needs a string"},
        {typed("run",
               [](auto &pk) {
                   pk.pack(std::string("query")), pk.pack(std::string("RETURN 1"));
                   pk.pack(std::string("params")), pk.pack_array(0);
               },
               2),
         "\"params\" must be a map"},
        {typed("run",
               [](auto &pk) {
                   pk.pack(std::string("query")), pk.pack(std::string("RETURN 1"));
                   pk.pack(std::string("params")), pk.pack_map(1), pk.pack(1), pk.pack(1);
               },
               2),
         "parameter names must be strings"},
        {typed("run",
               [](auto &pk) {
                   pk.pack(std::string("query")), pk.pack(std::string("RETURN 1"));
                   pk.pack(std::string("params")), pk.pack_map(1), pk.pack(std::string("x"));
                   // The value 2^64 - 1 does not fit int64. It has to be refused, since a plain
                   // cast would turn it into -1.
                   pk.pack(std::numeric_limits<uint64_t>::max());
               },
               2),
         "out of the 64-bit signed range"},
        {typed("run",
               [](auto &pk) {
                   pk.pack(std::string("query")), pk.pack(std::string("RETURN 1"));
                   pk.pack(std::string("params")), pk.pack_map(1), pk.pack(std::string("x"));
                   pk.pack_ext(1, 1), pk.pack_ext_body("a", 1);
               },
               2),
         "extension values are not accepted"},
        {typed("run",
               [](auto &pk) {
                   pk.pack(std::string("query")), pk.pack(std::string("RETURN 1"));
                   pk.pack(std::string("database")), pk.pack(3);
               },
               2),
         "\"database\" must be a string"},
        {typed("hello", [](auto &pk) { pk.pack(std::string("protocol")), pk.pack(1); }, 1), "protocol 2"},
        {typed("hello", [](auto &) {}, 0), "protocol 2"},
        {deep, "not MessagePack"},
    };
    for (const Case &c : cases) {
        auto decoded = decodeClientMessage(c.body.data(), c.body.size());
        ASSERT_TRUE(std::holds_alternative<KorveError>(decoded)) << c.message;
        const KorveError &e = std::get<KorveError>(decoded);
        EXPECT_EQ(e.kind, ErrorKind::Protocol);
        // Looks for a fragment, so the wording around it can change without touching the table.
        EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message << " / " << c.message;
    }
}

// Rows given as lambdas writing to the sink.
class ScriptedView final : public ResultView {
public:
    // Each row lambda must write one value per column; this class does not check the count.
    ScriptedView(std::vector<std::string> columns, std::vector<std::function<void(ValueSink &)>> rows)
        : columns_(std::move(columns)), rows_(std::move(rows)) {}
    const std::vector<std::string> &columns() const override { return columns_; }
    // Writes one row per call. After the last it returns false without touching the sink, and
    // keeps doing so on later calls, which lets appendRows() report 0 for a finished view.
    bool nextRow(ValueSink &sink) override {
        if (next_ == rows_.size()) return false;
        rows_[next_++](sink);
        return true;
    }

private:
    std::vector<std::string> columns_;
    std::vector<std::function<void(ValueSink &)>> rows_;
    size_t next_ = 0;
};

// Decodes an extension value's payload.
msgpack::object_handle extPayload(const msgpack::object &o, int8_t type) {
    EXPECT_EQ(o.type, msgpack::type::EXT);
    EXPECT_EQ(o.via.ext.type(), type);
    // Extension payloads are MessagePack documents of their own, so the caller gets a second
    // handle and has to keep it while using references into it.
    return msgpack::unpack(o.via.ext.data(), o.via.ext.size);
}

TEST(AppendRows, EncodesEveryValueKind) {
    ScriptedView view({"v"}, {
        [](ValueSink &s) { s.null(); },
        [](ValueSink &s) { s.boolean(true); },
        [](ValueSink &s) { s.integer(-5000000000LL); },
        [](ValueSink &s) { s.number(2.0); },
        [](ValueSink &s) { s.string("Ann"); },
        [](ValueSink &s) { s.bytes(std::string_view("\0\xff", 2)); },
        [](ValueSink &s) { s.list(2), s.integer(1), s.list(0); },
        [](ValueSink &s) { s.map(1), s.string("k"), s.map(0); },
        [](ValueSink &s) { s.node(7, {"P", "Q"}, 1), s.string("name"), s.string("Ann"); },
        [](ValueSink &s) { s.relationship(3, "KNOWS", 7, 8, 0); },
        [](ValueSink &s) {
            // Containers announce their size first and the elements follow as further calls. A
            // path counts nodes and relationships together, so one hop is 3; a relationship with
            // one property is followed by a name and a value.
            s.path(3);
            s.node(7, {}, 0);
            s.relationship(3, "KNOWS", 7, 8, 1), s.string("w"), s.list(1), s.number(0.5);
            s.node(8, {}, 0);
        },
    });
    sds out = sdsempty();
    ASSERT_EQ(appendRows(&out, view, 100, 1 << 20), 11u);
    auto frames = framesOf(out);
    ASSERT_EQ(frames.size(), 1u);
    const msgpack::object &msg = frames[0].get();
    EXPECT_EQ(str(get(msg, "type")), "rows");
    const msgpack::object &rows = get(msg, "rows");
    ASSERT_EQ(rows.via.array.size, 11u);
    // Each row is an array with one cell because the view has one column; the helper checks that
    // width and returns the cell.
    auto cell = [&](int i) -> const msgpack::object & {
        EXPECT_EQ(rows.via.array.ptr[i].via.array.size, 1u);
        return rows.via.array.ptr[i].via.array.ptr[0];
    };
    EXPECT_TRUE(cell(0).is_nil());
    EXPECT_TRUE(cell(1).as<bool>());
    EXPECT_EQ(cell(2).as<int64_t>(), -5000000000LL);
    EXPECT_EQ(cell(3).type, msgpack::type::FLOAT64);  // a float stays one without a fraction
    EXPECT_EQ(cell(3).as<double>(), 2.0);
    EXPECT_EQ(str(cell(4)), "Ann");
    EXPECT_EQ(cell(5).type, msgpack::type::BIN);
    EXPECT_EQ(std::string(cell(5).via.bin.ptr, cell(5).via.bin.size), std::string("\0\xff", 2));
    EXPECT_EQ(cell(6).via.array.size, 2u);
    EXPECT_EQ(cell(6).via.array.ptr[1].via.array.size, 0u);
    EXPECT_EQ(get(cell(7), "k").via.map.size, 0u);

    auto node = extPayload(cell(8), V2_EXT_NODE);
    const msgpack::object &n = node.get();
    ASSERT_EQ(n.via.array.size, 3u);
    EXPECT_EQ(n.via.array.ptr[0].as<uint64_t>(), 7u);
    EXPECT_EQ(n.via.array.ptr[1].as<std::vector<std::string>>(), (std::vector<std::string>{"P", "Q"}));
    EXPECT_EQ(str(get(n.via.array.ptr[2], "name")), "Ann");

    // A relationship is an array of id, type, start node, end node and properties, in that order.
    // The start is 7 and the end 8, so swapped ends would show.
    auto rel = extPayload(cell(9), V2_EXT_RELATIONSHIP);
    const msgpack::object &r = rel.get();
    ASSERT_EQ(r.via.array.size, 5u);
    EXPECT_EQ(str(r.via.array.ptr[1]), "KNOWS");
    EXPECT_EQ(r.via.array.ptr[2].as<uint64_t>(), 7u);
    EXPECT_EQ(r.via.array.ptr[3].as<uint64_t>(), 8u);

    // Elements of a path are extension values nested in the payload, so each needs its own
    // extPayload() call.
    auto path = extPayload(cell(10), V2_EXT_PATH);
    const msgpack::object &p = path.get();
    ASSERT_EQ(p.via.array.size, 3u);
    extPayload(p.via.array.ptr[0], V2_EXT_NODE);
    auto inner = extPayload(p.via.array.ptr[1], V2_EXT_RELATIONSHIP);
    EXPECT_EQ(get(inner.get().via.array.ptr[4], "w").via.array.ptr[0].as<double>(), 0.5);
    EXPECT_EQ(extPayload(p.via.array.ptr[2], V2_EXT_NODE).get().via.array.ptr[0].as<uint64_t>(), 8u);
    sdsfree(out);
}

// Temporal values: ext 16 + type, the payload an array of their fields.
TEST(AppendRows, EncodesTemporalValuesAsTheirExtensionTypes) {
    using korve::temporal::Type;
    struct Case {
        Type type;
        const char *text;
        int8_t ext;
        std::string payload;  // the fields as text, a region name in quotes
    };
    // A fraction is counted upwards from the lower second: -3.5 s becomes -4 s plus 500000000 ns,
    // and half a second before 1970 is -1 and 500000000. For the date-time at an offset, 12:00 at
    // +02:00 is 10:00 UTC, which gives 1719828000.
    const Case cases[] = {
        {Type::Date, "1969-12-31", 16, "-1"},
        {Type::Date, "+999999999-12-31", 16, "365241780471"},
        {Type::LocalTime, "00:00:01.000000002", 17, "1000000002"},
        {Type::Time, "12:00-01:30", 18, "43200000000000 -5400"},
        {Type::LocalDateTime, "1969-12-31T23:59:59.5", 19, "-1 500000000"},
        {Type::DateTime, "2024-07-01T12:00:00.25+02:00", 20, "1719828000 250000000 7200 nil"},
        {Type::DateTime, "2024-01-01T00:00[Europe/Stockholm]", 20, "1704063600 0 3600 'Europe/Stockholm'"},
        {Type::Duration, "-P1Y2DT3.5S", 21, "-12 -2 -4 500000000"},
    };
    std::vector<std::vector<korve::Value>> rows;
    for (const Case &c : cases) rows.push_back({korve::Value::temporal(korve::temporal::parse(c.type, c.text))});
    korve::ValueRowsView view({"t"}, std::move(rows));
    sds out = sdsempty();
    ASSERT_EQ(appendRows(&out, view, 100, 1 << 20), std::size(cases));
    auto frames = framesOf(out);
    ASSERT_EQ(frames.size(), 1u);
    const msgpack::object &encoded = get(frames[0].get(), "rows");
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].text);
        auto payload = extPayload(encoded.via.array.ptr[i].via.array.ptr[0], cases[i].ext);
        const msgpack::object &fields = payload.get();
        ASSERT_EQ(fields.type, msgpack::type::ARRAY);
        std::string text;
        for (uint32_t f = 0; f < fields.via.array.size; f++) {
            const msgpack::object &o = fields.via.array.ptr[f];
            text += f ? " " : "";
            // Order matters: nil and text are sorted out first, because as<int64_t>() throws on
            // them. The quotes keep a region name apart from a number.
            text += o.is_nil() ? "nil" : o.type == msgpack::type::STR ? "'" + str(o) + "'" : std::to_string(o.as<int64_t>());
        }
        EXPECT_EQ(text, cases[i].payload);
    }
    sdsfree(out);
}

TEST(AppendRows, ChunksAndEnd) {
    std::vector<std::function<void(ValueSink &)>> rows;
    for (int i = 0; i < 10; i++) rows.push_back([i](ValueSink &s) { s.integer(i), s.string("x"); });
    ScriptedView view({"i", "s"}, rows);
    sds out = sdsnew("kept");
    // Ten rows at four a chunk come out as 4, 4 and 2; the zero that follows ends the loop and is
    // not recorded.
    std::vector<size_t> counts;
    while (size_t n = appendRows(&out, view, 4, 1 << 20)) counts.push_back(n);
    EXPECT_EQ(counts, (std::vector<size_t>{4, 4, 2}));
    ASSERT_EQ(std::string(out, 4), "kept");  // what was there stays; the finished view adds nothing
    // Skips the 4 bytes of "kept" and copies the rest, because framesOf() needs an sds that starts
    // at a frame head.
    sds frames = sdsnewlen(out + 4, sdslen(out) - 4);
    auto decoded = framesOf(frames);
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(get(decoded[2].get(), "rows").via.array.ptr[1].via.array.ptr[0].as<int>(), 9);
    sdsfree(frames);
    sdsfree(out);

    // A byte budget ends a chunk after the row that reached it.
    ScriptedView wide({"s"}, {[](ValueSink &s) { s.string(std::string(100, 'a')); },
                              [](ValueSink &s) { s.string("b"); }});
    // The first row alone exceeds the 50-byte budget and still goes out whole, so an oversized row
    // cannot stall the stream. The second call sends "b", and the third finds the view finished.
    sds one = sdsempty();
    EXPECT_EQ(appendRows(&one, wide, 100, 50), 1u);
    EXPECT_EQ(appendRows(&one, wide, 100, 50), 1u);
    EXPECT_EQ(appendRows(&one, wide, 100, 50), 0u);
    sdsfree(one);
}

TEST(AppendError, PositionAsLineAndColumn) {
    struct Case {
        std::string query;
        int position;
        unsigned line, column;
    } cases[] = {
        {"MATCH (n RETURN n", 9, 1, 10},
        {"MATCH (n)\nWHERE n.k = \nRETURN n", 23, 3, 1},
        {"MATCH (n)\nWHERE n.k = \nRETURN n", 22, 2, 13},
        {"RETURN", 0, 1, 1},
        {"abc", 99, 1, 4},  // past the end: the end of the text
    };
    for (const Case &c : cases) {
        sds out = sdsempty();
        appendError(&out, KorveError{ErrorKind::Syntax, "syntax error", 3, c.position}, c.query, "db");
        auto frames = framesOf(out);
        const msgpack::object &m = frames.at(0).get();
        EXPECT_EQ(str(get(m, "type")), "error");
        EXPECT_EQ(str(get(m, "kind")), "SyntaxError");
        EXPECT_EQ(get(m, "status").as<int>(), 3);
        // The position goes out as given, even when it lies past the end: 99 stays 99 while the
        // column is held at 4.
        EXPECT_EQ(get(m, "position").as<int>(), c.position);
        EXPECT_EQ(get(m, "line").as<unsigned>(), c.line) << c.query;
        EXPECT_EQ(get(m, "column").as<unsigned>(), c.column) << c.query;
        EXPECT_EQ(str(get(m, "database")), "db");
        sdsfree(out);
    }
    sds out = sdsempty();
    appendError(&out, KorveError{ErrorKind::Database, "no database found"}, "", std::nullopt);
    auto frames = framesOf(out);
    const msgpack::object &m = frames.at(0).get();
    EXPECT_EQ(m.via.map.size, 5u);  // no position fields without a position
    EXPECT_TRUE(get(m, "database").is_nil());
    sdsfree(out);
}

TEST(AppendSummary, CountersTimeAndInfo) {
    ResultSummary s;
    s.status = 1;
    // Gives the counters the different values 10 to 16, so two of them written under each other's
    // names would be noticed. The names list below has to follow the same order, as names[i] is
    // looked up for counters[i].
    for (int i = 0; i < 7; i++) s.counters[i] = 10 + i;
    s.seconds = 0.25;
    s.info = "default\r\n";
    s.discarded = true;
    sds out = sdsempty();
    appendSummary(&out, s, "default");
    auto frames = framesOf(out);
    const msgpack::object &m = frames.at(0).get();
    EXPECT_EQ(str(get(m, "type")), "summary");
    const msgpack::object &c = get(m, "counters");
    const char *names[] = {"result", "add_nodes", "add_links", "modify_nodes", "modify_links", "delete_nodes",
                           "delete_links"};
    for (int i = 0; i < 7; i++) EXPECT_EQ(get(c, names[i]).as<int>(), 10 + i) << names[i];
    EXPECT_EQ(get(m, "time").as<double>(), 0.25);
    EXPECT_EQ(str(get(m, "info")), "default\r\n");
    EXPECT_TRUE(get(m, "discarded").as<bool>());
    sdsfree(out);
}

// Renders what a view hands its sink, for comparing with expected text.
class TextSink final : public ValueSink {
public:
    // Each call appends one item and a blank, so nested values become a flat sequence in the order
    // the view produced them.
    std::string text;
    void null() override { text += "null "; }
    void boolean(bool v) override { text += v ? "true " : "false "; }
    void integer(int64_t v) override { text += std::to_string(v) + " "; }
    // std::to_string prints six decimals, so 1.5 reads "1.500000" in the expected texts and a
    // float cannot be confused with an integer.
    void number(double v) override { text += std::to_string(v) + " "; }
    void string(std::string_view v) override { text += "'" + std::string(v) + "' "; }
    void bytes(std::string_view v) override { text += "bytes" + std::to_string(v.size()) + " "; }
    void list(size_t n) override { text += "list" + std::to_string(n) + " "; }
    void map(size_t n) override { text += "map" + std::to_string(n) + " "; }
    // Writes id, labels and property count, as in "node0:P/5 "; the properties arrive afterwards
    // as separate string and value calls.
    void node(uint64_t id, const std::vector<std::string_view> &labels, size_t props) override {
        text += "node" + std::to_string(id);
        for (auto l : labels) text += ":" + std::string(l);
        text += "/" + std::to_string(props) + " ";
    }
    void relationship(uint64_t id, std::string_view type, uint64_t start, uint64_t end, size_t props) override {
        text += "rel" + std::to_string(id) + ":" + std::string(type) + "(" + std::to_string(start) + "->" +
                std::to_string(end) + ")/" + std::to_string(props) + " ";
    }
    void path(size_t n) override { text += "path" + std::to_string(n) + " "; }
    void temporal(const korve::temporal::Value &v) override { text += korve::temporal::toString(v) + " "; }
};

TEST(ResultInfoView, ReadsTheExecutorsRows) {
    graphDb *db = graphDbCreate(sdsnew("default"));
    auto run = [&](const char *q) {
        // cypher_exec() is given a writable buffer, so the literal is copied first. ResultInfoPtr
        // takes over the returned result.
        std::string text(q);
        return ResultInfoPtr(cypher_exec(db, text.data()));
    };
    run("CREATE (:P {name: 'Ann', age: 40, tags: ['a', 'b'], w: [1.5], ok: true})-[:K {since: 2020}]->(:Q)");
    ResultInfoView view(run("MATCH (a)-[k]->(b) RETURN a, k, b, a.name, a.age, a.tags, a.w, a.ok, a.none"));
    EXPECT_EQ(view.columns(),
              (std::vector<std::string>{"a", "k", "b", "a.name", "a.age", "a.tags", "a.w", "a.ok", "a.none"}));
    TextSink sink;
    ASSERT_TRUE(view.nextRow(sink));
    // Whole entities come with their property count and pairs, while a.name and its like give bare
    // values. The property none was not set and reads as null instead of failing.
    EXPECT_EQ(sink.text,
              "node0:P/5 'name' 'Ann' 'age' 40 'tags' list2 'a' 'b' 'w' list1 1.500000 'ok' true "
              "rel0:K(0->1)/1 'since' 2020 node1:Q/0 'Ann' 40 list2 'a' 'b' list1 1.500000 true null ");
    TextSink after;
    EXPECT_FALSE(view.nextRow(after));
    EXPECT_EQ(after.text, "");

    // The graph has a single link, so one hop is the only match of 1..2 and the path has three
    // elements. The variable bound to the relationship gives the whole path, end nodes included.
    ResultInfoView paths(run("MATCH (a)-[p*1..2]->(b) RETURN p"));
    TextSink pathSink;
    ASSERT_TRUE(paths.nextRow(pathSink));
    EXPECT_EQ(pathSink.text, "path3 node0:P/5 'name' 'Ann' 'age' 40 'tags' list2 'a' 'b' 'w' list1 1.500000 'ok' true "
                             "rel0:K(0->1)/1 'since' 2020 node1:Q/0 ");

    // A write without RETURN still has a result, but one with no columns and no rows.
    ResultInfoView none(run("CREATE (:R)"));
    EXPECT_TRUE(none.columns().empty());
    EXPECT_FALSE(none.nextRow(after));
    graphDbFree(db);
}

}  // namespace

namespace {

// Rows of engine values reach the sink with their own kinds: maps and lists
// as such, a path as its alternating nodes and links.
TEST(ValueRowsView, WritesEngineValuesWithTheirKinds) {
    graphDb *db = graphDbCreate(sdsnew("default"));
    std::string text("CREATE (:P {name: 'Ann'})-[:K]->(:Q)");
    resultInfoFree(cypher_exec(db, text.data()));
    // Borrowed from the graph's own lists. The path value is built from these pointers, so the
    // view must be read before graphDbFree() runs. The lists are in creation order: the :P node
    // first, the :Q node last.
    const cNode *ann = static_cast<const cNode *>(listNodeValue(listFirst(db->cl->nlist)));
    const cNode *q = static_cast<const cNode *>(listNodeValue(listLast(db->cl->nlist)));
    const cLink *k = static_cast<const cLink *>(listNodeValue(listFirst(db->cl->llist)));
    using korve::Value;
    // A Path keeps nodes and links in separate lists, with one node more than links. The view
    // interleaves them: {ann, q} and {k} become node0, rel0, node1, announced as path3.
    std::vector<std::vector<Value>> rows = {
        {Value::map({{"n", Value::integer(1)}, {"l", Value::list({Value::null(), Value::real(0.5)})}}),
         Value::path(korve::Path{{ann, q}, {k}})},
        {Value::string("x")},  // a short row reads as null for the missing column
    };
    korve::ValueRowsView view({"a", "b"}, std::move(rows));
    EXPECT_EQ(view.columns(), (std::vector<std::string>{"a", "b"}));
    TextSink first, second, none;
    ASSERT_TRUE(view.nextRow(first));
    // The map keeps the order in which it was built, n before l, and is not sorted by name.
    EXPECT_EQ(first.text, "map2 'n' 1 'l' list2 null 0.500000 path3 node0:P/1 'name' 'Ann' rel0:K(0->1)/0 node1:Q/0 ");
    ASSERT_TRUE(view.nextRow(second));
    EXPECT_EQ(second.text, "'x' null ");
    EXPECT_FALSE(view.nextRow(none));
    graphDbFree(db);
}

}  // namespace
