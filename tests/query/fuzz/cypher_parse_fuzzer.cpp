// libFuzzer target: any text gives an outcome that obeys the parse contract,
// a deep copy of every accepted tree, and no byte left allocated afterwards -
// for the query grammar and for the Cypher front end (parse, then check).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cypher/parse.h"
#include "cypher/semantic.h"
#include "foundation/zmalloc.h"
#include "query/parser.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text) {
    std::fprintf(stderr, "contract broken: %s (text of %zu bytes)\n", what, text.size());
    std::abort();
}

bool startsWith(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

void checkError(const KorveError &e, const std::string &text) {
    if (e.message.empty() || e.detail.empty()) fail("Cypher error without a message or detail", text);
    if (e.position < 0 || static_cast<size_t>(e.position) > text.size()) fail("Cypher error position outside the text", text);
}

// Parses and checks text with the Cypher front end; the tree's text form
// must come out for every accepted text.
void cypherFrontEnd(const std::string &text) {
    auto parsed = korve::cypher::parse(text);
    if (!parsed) {
        if (parsed.error().kind != ErrorKind::Syntax) fail("Cypher parse failed with a kind other than Syntax", text);
        checkError(parsed.error(), text);
        return;
    }
    if (korve::cypher::dump(*parsed.value()).empty()) fail("empty text form", text);
    auto checked = korve::cypher::check(*parsed.value());
    if (!checked) checkError(checked.error(), text);
    else if (korve::cypher::dumpScopes(*parsed.value(), checked.value()).empty()) fail("empty scope text", text);
}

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
    cypherFrontEnd(text);
    if (zmalloc_used_memory() != before) fail("allocator counter not back to its start", text);
    return 0;
}
