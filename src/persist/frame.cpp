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

// What a scan that did not succeed makes of the frame.
replFrameKind notOk(Scan s) { return s == Scan::bad ? REPL_FRAME_MALFORMED : REPL_FRAME_INCOMPLETE; }

// Both write forms; withParams for "%", whose header has a third number.
replFrameKind parseWrite(const char *buf, size_t len, size_t maxText, bool withParams, replFrame *out,
                         size_t *consumed) {
    size_t i = 1;  // after "$" or "%"
    unsigned long long textLen = 0, pos = 0, paramsLen = 0;
    if (Scan s = scanNumber(buf, len, &i, MAX_LENGTH_DIGITS, ',', &textLen); s != Scan::ok) return notOk(s);
    if (textLen > maxText) return REPL_FRAME_MALFORMED;

    bool none = false;
    if (i < len && buf[i] == '-') {
        none = true;
        i++;
    }
    char afterPosition = withParams ? ',' : '\r';
    if (Scan s = scanNumber(buf, len, &i, MAX_POSITION_DIGITS, afterPosition, &pos); s != Scan::ok) return notOk(s);
    if (none ? pos != 1 : pos > MAX_POSITION) return REPL_FRAME_MALFORMED;
    if (withParams) {
        if (Scan s = scanNumber(buf, len, &i, MAX_LENGTH_DIGITS, '\r', &paramsLen); s != Scan::ok) return notOk(s);
        if (paramsLen == 0 || paramsLen > maxText) return REPL_FRAME_MALFORMED;
    }
    if (i >= len) return REPL_FRAME_INCOMPLETE;
    if (buf[i++] != '\n') return REPL_FRAME_MALFORMED;

    if (len - i < textLen + paramsLen) return REPL_FRAME_INCOMPLETE;
    out->text = buf + i;
    out->len = static_cast<size_t>(textLen);
    out->dbpos = none ? REPL_NO_DATABASE : static_cast<long>(pos);
    out->params = std::string_view(buf + i + textLen, static_cast<size_t>(paramsLen));
    *consumed = i + static_cast<size_t>(textLen + paramsLen);
    return REPL_FRAME_WRITE;
}

}  // namespace

sds replFrameCreate(const char *text, size_t len, long dbpos, std::string_view params) {
    long pos = dbpos < 0 ? REPL_NO_DATABASE : dbpos;
    sds frame = params.empty() ? sdscatprintf(sdsempty(), "$%zu,%ld\r\n", len, pos)
                               : sdscatprintf(sdsempty(), "%%%zu,%ld,%zu\r\n", len, pos, params.size());
    frame = sdscatlen(frame, text, len);
    return sdscatlen(frame, params.data(), params.size());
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
    case '$':
    case '%': {
        replFrameKind kind = parseWrite(buf, len, maxText, buf[0] == '%', out, consumed);
        if (kind != REPL_FRAME_WRITE) *consumed = 0;
        return kind;
    }
    default:
        return REPL_FRAME_MALFORMED;
    }
}
