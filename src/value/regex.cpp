// Regular expressions through PCRE2, whose syntax is closest to Java's and
// which keeps its backtracking on the heap under limits: a pattern such as
// (a|b)* over a long text cannot exhaust the stack.
#include "value/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "value/value_error.h"

namespace korve {

namespace {

// Backtracking steps and heap (KiB) one match may use.
constexpr uint32_t matchLimit = 10'000'000;
constexpr uint32_t heapLimitKiB = 64 * 1024;

struct CodeFree {
    void operator()(pcre2_code *c) const { pcre2_code_free(c); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data *m) const { pcre2_match_data_free(m); }
};
struct CompileContextFree {
    void operator()(pcre2_compile_context *c) const { pcre2_compile_context_free(c); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context *c) const { pcre2_match_context_free(c); }
};

std::string errorText(int code) {
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(code, buf, sizeof buf);
    return n < 0 ? "error " + std::to_string(code) : std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
}

// One compiled pattern with what matching it needs.
struct Compiled {
    std::string pattern;
    std::unique_ptr<pcre2_code, CodeFree> code;
    std::unique_ptr<pcre2_match_data, MatchDataFree> data;
};

std::unique_ptr<pcre2_code, CodeFree> compile(const std::string &pattern) {
    std::unique_ptr<pcre2_compile_context, CompileContextFree> ctx(pcre2_compile_context_create(nullptr));
    if (!ctx) failValue(ErrorKind::Database, "", "out of memory compiling a regular expression");
    // Java's line terminators for '.', '^' and '$'.
    pcre2_set_newline(ctx.get(), PCRE2_NEWLINE_ANY);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, ctx.get());
    if (!code)
        failValue(ErrorKind::Argument, "InvalidArgumentValue",
                  "invalid regular expression '" + pattern + "' at " + std::to_string(offset) + ": " + errorText(error));
    return std::unique_ptr<pcre2_code, CodeFree>(code);
}

pcre2_match_context *limits() {
    static std::unique_ptr<pcre2_match_context, MatchContextFree> ctx = [] {
        std::unique_ptr<pcre2_match_context, MatchContextFree> c(pcre2_match_context_create(nullptr));
        if (c) {
            pcre2_set_match_limit(c.get(), matchLimit);
            pcre2_set_heap_limit(c.get(), heapLimitKiB);
        }
        return c;
    }();
    return ctx.get();
}

// The compiled form of a pattern; a filter runs one pattern over many rows,
// so the last one is kept per thread.
Compiled &compiled(const std::string &pattern) {
    thread_local Compiled last;
    if (!last.code || last.pattern != pattern) {
        auto code = compile(pattern);
        std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
        if (!data) failValue(ErrorKind::Database, "", "out of memory matching a regular expression");
        last = Compiled{pattern, std::move(code), std::move(data)};
    }
    return last;
}

}  // namespace

bool regexMatches(const std::string &text, const std::string &pattern) {
    Compiled &c = compiled(pattern);
    pcre2_match_context *ctx = limits();
    if (!ctx) failValue(ErrorKind::Database, "", "out of memory matching a regular expression");
    int rc = pcre2_match(c.code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                         PCRE2_ANCHORED | PCRE2_ENDANCHORED, c.data.get(), ctx);
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    failValue(ErrorKind::Argument, "InvalidArgumentValue",
              "regular expression '" + pattern + "' could not be matched: " + errorText(rc));
}

}  // namespace korve
