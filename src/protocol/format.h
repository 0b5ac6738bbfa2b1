// format: the constants of protocol 2 that servers and clients share - the
// opening magic, the frame head and the extension types of graph values.
// docs/protocol.md describes the messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// A connection whose first bytes are these speaks protocol 2.  0xFF is no
// byte of any query text, so a v1 server answers it with a syntax error.
inline constexpr std::string_view V2_MAGIC{"\xFFKORVE\x02\x00", 8};
inline constexpr int V2_PROTOCOL_VERSION = 2;
// Every frame: a 4-byte big-endian body length, then the body.
inline constexpr size_t V2_FRAME_HEAD = 4;

// MessagePack extension types of graph values and of temporal values: date
// 16, local time 17, time 18, local date-time 19, date-time 20, duration 21
// (the order of temporal::Type); 22-31 stay free.
inline constexpr int8_t V2_EXT_NODE = 1;
inline constexpr int8_t V2_EXT_RELATIONSHIP = 2;
inline constexpr int8_t V2_EXT_PATH = 3;
inline constexpr int8_t V2_EXT_DATE = 16;
inline constexpr int8_t V2_EXT_DURATION = 21;

// Reads and writes a frame head.
inline uint32_t v2ReadLength(const char *p) {
    auto *u = reinterpret_cast<const unsigned char *>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}
inline void v2StoreLength(char *p, uint32_t v) {
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>(v >> 16);
    p[2] = static_cast<char>(v >> 8);
    p[3] = static_cast<char>(v);
}

// A MessagePack float 64 (0xcb and the bits, most significant first).
// msgpack-cxx packs a double without a fraction as an integer, which would
// turn 2.0 into 2 for the reader.
inline void v2Float64(char out[9], double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    out[0] = static_cast<char>(0xcb);
    for (int i = 0; i < 8; i++) out[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
}
