// libFuzzer target: any text gives an outcome that obeys the parse contract,
// a deep copy of every accepted tree, and no byte left allocated afterwards.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/zmalloc.h"
#include "query/parser.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text) {
    std::fprintf(stderr, "contract broken: %s (text of %zu bytes)\n", what, text.size());
    std::abort();
}

bool startsWith(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Requests are NUL-terminated texts: a NUL byte ends the text.
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(std::strlen(text.c_str()));

    size_t before = zmalloc_used_memory();
    ParseResult *r = cypher_parse(text.c_str());
    switch (r->error_code) {
    case OK:
        if (!r->query || r->error_message) fail("accepted without a tree or with a message", text);
        ast_free_query(ast_dup(r->query));
        break;
    case SYNTAX_ERR:
        if (r->query || !r->error_message) fail("rejected with a tree or without a message", text);
        if (!startsWith(r->error_message, "syntax error") && std::strcmp(r->error_message, "memory exhausted") != 0)
            fail("unknown message", text);
        if (r->error_position < 0 || static_cast<size_t>(r->error_position) > text.size())
            fail("position outside the text", text);
        break;
    case NO_Exp_ERR:
        if (r->query || r->error_message || r->error_position) fail("empty outcome with content", text);
        break;
    default: fail("unexpected outcome", text);
    }
    parse_result_free(r);
    if (zmalloc_used_memory() != before) fail("allocator counter not back to its start", text);
    return 0;
}
