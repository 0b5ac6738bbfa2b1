// Runs the Cypher scanner and grammar over one text.
#include "cypher/parse.h"

#include <climits>
#include <new>

#include "cypher/grammar.hpp"
#include "cypher/parse_context.h"
#include "foundation/status.h"

// From the generated scanner.
typedef void *yyscan_t;
struct yy_buffer_state;
int kcylex_init(yyscan_t *scanner);
int kcylex_destroy(yyscan_t scanner);
yy_buffer_state *kcy_scan_bytes(const char *bytes, int len, yyscan_t scanner);

namespace korve::cypher {

namespace {

// The scanner for one parse, freed on every path out.
class Scanner {
public:
    Scanner() {
        // Throwing here means the destructor does not run, so no handle is destroyed that was not
        // set up.
        if (kcylex_init(&handle_) != 0) throw std::bad_alloc();
    }
    ~Scanner() { kcylex_destroy(handle_); }
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;
    yyscan_t get() const { return handle_; }

private:
    yyscan_t handle_ = nullptr;
};

KorveError syntaxError(std::string message, int position, std::string detail) {
    KorveError e{ErrorKind::Syntax, std::move(message), SYNTAX_ERR, position};
    e.detail = std::move(detail);
    return e;
}

}  // namespace

// Scanner and grammar share one ParseContext and fill the Statement. A syntax error makes
// parser.parse() return non-zero with its details left in the context. text is only viewed, so it
// must stay alive during the call.
Expected<std::unique_ptr<Statement>> parse(std::string_view text) {
    // Offsets are ints; half the range leaves room for sums such as at + 1.
    if (text.size() > static_cast<size_t>(INT_MAX / 2)) return syntaxError("query text too long", 0, "");
    try {
        // Declared before the parser, so it is destroyed after it.
        Scanner scanner;
        kcy_scan_bytes(text.data(), static_cast<int>(text.size()), scanner.get());
        detail::ParseContext ctx;
        ctx.text = text;
        ctx.scanner = scanner.get();
        auto statement = std::make_unique<Statement>();
        detail::Parser parser(ctx, *statement);
        if (parser.parse() != 0) {
            // An error raised without a code of its own gets this general one.
            std::string detailCode = ctx.detail.empty() ? "UnexpectedSyntax" : ctx.detail;
            return syntaxError(std::move(ctx.errorMessage), ctx.errorAt, std::move(detailCode));
        }
        return statement;
    } catch (const std::bad_alloc &) {
        return KorveError{ErrorKind::Database, "out of memory while parsing", NO_MEM_ERR};
    }
}

}  // namespace korve::cypher
