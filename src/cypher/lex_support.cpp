// Scanner helpers: literal conversion, unquoting and error raising.
#include "cypher/lex_support.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "foundation/utf8.h"
#include "foundation/zmalloc.h"

namespace korve::cypher::detail {

// Converts the scanner's raw text into token values and raises syntax errors at byte offsets. The
// token functions take text the scanner has already matched and so check just what its rules leave
// open: range, finiteness and escapes. Errors leave through lexFail, which puts the detail code in
// the shared ParseContext before throwing, and the same context holds the bracket count that
// limits nesting.
void lexFail(ParseContext &ctx, int at, const std::string &message, const char *detail) {
    ctx.detail = detail;
    throw Parser::syntax_error(Span{at, at + 1}, message);
}

void openBracket(ParseContext &ctx) {
    // Counts first, so 500 open brackets pass and the next one fails.
    if (++ctx.brackets > kMaxNesting) lexFail(ctx, ctx.offset, "query nested too deeply", "");
}

void closeBracket(ParseContext &ctx) {
    // A stray closing bracket must not take the count below zero, which would allow extra nesting
    // later.
    if (ctx.brackets > 0) --ctx.brackets;
}

Parser::symbol_type integerToken(ParseContext &, const std::string &digits, int base, Span span) {
    IntegerLiteral lit;
    for (char c : digits) {
        // Setting bit 0x20 folds letters to lower case: 'F' becomes 'f', giving 15. Digits outside
        // the base are not detected here.
        int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        // Tests before multiplying, as the product itself would wrap. In base 10,
        // 1844674407370955161 may still take a 5, but a 6 lowers the bound to 1844674407370955160
        // and sets tooBig.
        if (lit.magnitude > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
            lit.tooBig = true;
            break;
        }
        lit.magnitude = lit.magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    return Parser::make_INTEGER(lit, span);
}

Parser::symbol_type floatToken(ParseContext &ctx, const std::string &text, Span span) {
    errno = 0;
    double v = std::strtod(text.c_str(), nullptr);
    // Overflow gives infinity and is refused; a value too small for a double is accepted.
    if (!std::isfinite(v)) lexFail(ctx, span.begin, "floating point number is too large", "FloatingPointOverflow");
    return Parser::make_FLOAT(v, span);
}

namespace {


int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Parser::symbol_type stringToken(ParseContext &ctx, std::string_view body, Span span) {
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // The extra 1 steps over the opening quote, which body does not include.
        int at = span.begin + 1 + static_cast<int>(i);
        char e = body[++i];  // the lexer guarantees a character after '\'
        switch (e) {
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case '"': out += '"'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
        case 'U': {
            size_t width = e == 'u' ? 4 : 8;
            uint32_t cp = 0;
            // i stands on the u, so the last hex digit is at i + width and must lie inside body.
            bool good = i + width < body.size();
            for (size_t k = 1; good && k <= width; ++k) {
                int h = hexValue(body[i + k]);
                if (h < 0) good = false;
                else cp = cp * 16 + static_cast<uint32_t>(h);
            }
            // Surrogates and values above 0x10FFFF are not characters UTF-8 can encode.
            if (!good || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                lexFail(ctx, at, "invalid Unicode escape", "InvalidUnicodeLiteral");
            korve::appendUtf8(out, cp);
            i += width;
            break;
        }
        default: lexFail(ctx, at, std::string("invalid escape sequence \\") + e, "");
        }
    }
    return Parser::make_STRING(std::move(out), span);
}

std::string unquoteName(std::string_view body) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        // Copies the first backtick of a pair and skips the second.
        out += body[i];
        if (body[i] == '`') ++i;  // the lexer only lets doubled backticks through
    }
    return out;
}

void *scannerAlloc(size_t size) { return zmalloc(size); }
void *scannerRealloc(void *p, size_t size) { return zrealloc(p, size); }
void scannerFree(void *p) { zfree(p); }

}  // namespace korve::cypher::detail
