// Framing of forwarded writes and keep-alives.
#include "persist/frame.h"

#include <cstring>

namespace {

// The master's keep-alive for an online slave: the information reply "PING\r\n".
constexpr char PING_REPLY[] = "#6\r\nPING\r\n";
constexpr size_t PING_REPLY_LEN = sizeof(PING_REPLY) - 1;

// Digits enough for any length a request limit allows, and for any list
// position; more make the header malformed at once instead of overflowing.
constexpr int MAX_LENGTH_DIGITS = 19;
constexpr int MAX_POSITION_DIGITS = 10;
constexpr unsigned long long MAX_POSITION = 0x7FFFFFFFull;

enum class Scan { ok, incomplete, bad };

// A decimal number of 1..maxDigits digits at buf[*i], ended by stop, which is
// consumed too.
Scan scanNumber(const char *buf, size_t len, size_t *i, int maxDigits, char stop, unsigned long long *value) {
    int digits = 0;
    unsigned long long v = 0;
    for (; *i < len; ++*i) {
        char ch = buf[*i];
        if (ch >= '0' && ch <= '9') {
            if (++digits > maxDigits) return Scan::bad;
            v = v * 10 + static_cast<unsigned long long>(ch - '0');
            continue;
        }
        if (ch != stop || digits == 0) return Scan::bad;
        ++*i;
        *value = v;
        return Scan::ok;
    }
    return Scan::incomplete;
}

replFrameKind parseWrite(const char *buf, size_t len, size_t maxText, replFrame *out, size_t *consumed) {
    size_t i = 1;  // after "$"
    unsigned long long textLen = 0, pos = 0;
    Scan s = scanNumber(buf, len, &i, MAX_LENGTH_DIGITS, ',', &textLen);
    if (s != Scan::ok) return s == Scan::bad ? REPL_FRAME_MALFORMED : REPL_FRAME_INCOMPLETE;
    if (textLen > maxText) return REPL_FRAME_MALFORMED;

    bool none = false;
    if (i < len && buf[i] == '-') {
        none = true;
        i++;
    }
    s = scanNumber(buf, len, &i, MAX_POSITION_DIGITS, '\r', &pos);
    if (s != Scan::ok) return s == Scan::bad ? REPL_FRAME_MALFORMED : REPL_FRAME_INCOMPLETE;
    if (none ? pos != 1 : pos > MAX_POSITION) return REPL_FRAME_MALFORMED;
    if (i >= len) return REPL_FRAME_INCOMPLETE;
    if (buf[i++] != '\n') return REPL_FRAME_MALFORMED;

    if (len - i < textLen) return REPL_FRAME_INCOMPLETE;
    out->text = buf + i;
    out->len = static_cast<size_t>(textLen);
    out->dbpos = none ? REPL_NO_DATABASE : static_cast<long>(pos);
    *consumed = i + static_cast<size_t>(textLen);
    return REPL_FRAME_WRITE;
}

}  // namespace

sds replFrameCreate(const char *text, size_t len, long dbpos) {
    sds frame = sdscatprintf(sdsempty(), "$%zu,%ld\r\n", len, dbpos < 0 ? REPL_NO_DATABASE : dbpos);
    return sdscatlen(frame, text, len);
}

replFrameKind replFrameParse(const char *buf, size_t len, size_t maxText, replFrame *out, size_t *consumed) {
    *consumed = 0;
    if (len == 0) return REPL_FRAME_INCOMPLETE;
    switch (buf[0]) {
    case '\n':
        *consumed = 1;
        return REPL_FRAME_KEEPALIVE;
    case '#': {
        size_t n = len < PING_REPLY_LEN ? len : PING_REPLY_LEN;
        if (std::memcmp(buf, PING_REPLY, n) != 0) return REPL_FRAME_MALFORMED;
        if (n < PING_REPLY_LEN) return REPL_FRAME_INCOMPLETE;
        *consumed = PING_REPLY_LEN;
        return REPL_FRAME_KEEPALIVE;
    }
    case '$': {
        replFrameKind kind = parseWrite(buf, len, maxText, out, consumed);
        if (kind != REPL_FRAME_WRITE) *consumed = 0;
        return kind;
    }
    default:
        return REPL_FRAME_MALFORMED;
    }
}
