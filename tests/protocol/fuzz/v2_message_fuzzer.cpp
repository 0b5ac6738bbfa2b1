// libFuzzer target: any byte stream, cut into protocol-2 frames, decodes to
// messages or to protocol errors without throwing; the queries of decoded
// run messages parse and bind, and nothing stays allocated afterwards.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/zmalloc.h"
#include "protocol/wire.h"
#include "query/parser.h"

namespace {

// Aborts because libFuzzer takes the signal as a crash and saves the input that caused it; a plain
// return would let the run go on.
[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "contract broken: %s\n", what);
    std::abort();
}

constexpr size_t MAX_BODY = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    size_t before = zmalloc_used_memory();
    size_t pos = 0;
    while (pos < size) {
        size_t at = 0, len = 0;
        FrameStatus st = findFrame(bytes + pos, size - pos, MAX_BODY, &at, &len);
        // A frame cut short, oversized or malformed ends the input, since without a usable length
        // the next head cannot be found.
        if (st != FrameStatus::Complete) break;
        // Checked before the body is read below. Refusing an empty body also makes sure that pos
        // moves forward on each pass.
        if (len == 0 || len > MAX_BODY || pos + at + len > size) fail("frame outside the input");
        auto decoded = decodeClientMessage(bytes + pos + at, len);
        if (auto *e = std::get_if<KorveError>(&decoded)) {
            if (e->kind != ErrorKind::Protocol || e->message.empty()) fail("an error without kind or message");
            sds out = sdsempty();
            appendError(&out, *e, "", std::nullopt);
            sdsfree(out);
        } else if (auto *run = std::get_if<RunMessage>(&std::get<ClientMessage>(decoded))) {
            // Parameters are allowed so that bindParameters() can fill them from the message. The
            // result is freed below whether or not the text parsed.
            ParseResult *r = cypher_parse(run->query.c_str(), ParseOptions{.parameters = true});
            if (r->error_code == OK) {
                auto error = bindParameters(r->query, run->params);
                if (error && error->message.empty()) fail("a bind error without a message");
            }
            parse_result_free(r);
        }
        pos += at + len;
    }
    if (zmalloc_used_memory() != before) fail("allocator bytes left behind");
    return 0;
}
