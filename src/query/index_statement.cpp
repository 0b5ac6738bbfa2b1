// Index statements, matched against fixed token shapes.
#include "query/index_statement.h"

#include <strings.h>

#include <initializer_list>

#include "foundation/zmalloc.h"
#include "query/lexer.h"

namespace {

// Longest statement (the FOR form) plus the end of the text.
constexpr int MAX_TOKENS = 15;

struct Token {
    int code;
    char *text;  // IDENTIFIER text (zmalloc), else NULL
};

// The tokens of text, at most MAX_TOKENS including the end; false when the
// text has more, or a token the scanner refuses.
class Tokens {
public:
    explicit Tokens(const char *text) {
        yyscan_t scanner = nullptr;
        if (cypher_lex_init(&scanner, text) != 0) return;
        YYSTYPE value{};
        for (int code = -1; code != 0 && count_ < MAX_TOKENS;) {
            code = cypher_yylex(&value, scanner);
            char *owned = code == TOK_IDENTIFIER || code == TOK_STRING ? value.strval : nullptr;
            tokens_[count_++] = Token{code, code == TOK_IDENTIFIER ? owned : nullptr};
            if (code == TOK_STRING) zfree(owned);
            if (code == 0) complete_ = cypher_lex_get_error(scanner) == nullptr;
        }
        cypher_lex_destroy(scanner);
    }
    ~Tokens() {
        for (int i = 0; i < count_; i++) zfree(tokens_[i].text);
    }
    Tokens(const Tokens &) = delete;
    Tokens &operator=(const Tokens &) = delete;

    bool complete() const { return complete_; }
    int count() const { return count_; }
    const Token &operator[](int i) const { return tokens_[i]; }

private:
    Token tokens_[MAX_TOKENS];
    int count_ = 0;
    bool complete_ = false;
};

// One place of a shape: a token code, a given word, or any name (captured).
struct Want {
    int code;
    const char *word;  // for IDENTIFIER: this word (any case); NULL: any name
};
constexpr Want tok(int code) { return {code, nullptr}; }
constexpr Want word(const char *w) { return {TOK_IDENTIFIER, w}; }
constexpr Want NAME = {TOK_IDENTIFIER, nullptr};

// Whether the tokens are exactly the shape (then the end); the names go to
// names[] in order.
bool matches(const Tokens &t, std::initializer_list<Want> shape, const char **names) {
    if (t.count() != static_cast<int>(shape.size()) + 1 || t[t.count() - 1].code != 0) return false;
    int i = 0, n = 0;
    for (const Want &w : shape) {
        const Token &got = t[i++];
        if (got.code != w.code) return false;
        if (w.code != TOK_IDENTIFIER) continue;
        if (w.word ? strcasecmp(got.text, w.word) != 0 : false) return false;
        if (!w.word) names[n++] = got.text;
    }
    return true;
}

sds copy(const char *s) { return s ? sdsnew(s) : nullptr; }

}  // namespace

ASTIndexCmd *parse_index_statement(const char *text) {
    if (!text) return nullptr;
    Tokens t(text);
    if (!t.complete()) return nullptr;
    const char *n[4] = {};
    if (matches(t, {tok(TOK_CREATE), word("INDEX"), tok(TOK_ON), tok(':'), NAME, tok('('), NAME, tok(')')}, n))
        return ast_create_index_cmd(INDEX_CREATE, copy(n[0]), copy(n[1]), nullptr, nullptr);
    if (matches(t,
                {tok(TOK_CREATE), word("INDEX"), word("FOR"), tok('('), NAME, tok(':'), NAME, tok(')'), tok(TOK_ON),
                 tok('('), NAME, tok('.'), NAME, tok(')')},
                n))
        return ast_create_index_cmd(INDEX_CREATE, copy(n[1]), copy(n[3]), copy(n[0]), copy(n[2]));
    if (matches(t, {tok(TOK_DROP), word("INDEX"), tok(TOK_ON), tok(':'), NAME, tok('('), NAME, tok(')')}, n))
        return ast_create_index_cmd(INDEX_DROP, copy(n[0]), copy(n[1]), nullptr, nullptr);
    if (matches(t, {tok(TOK_SHOW), word("INDEXES")}, n))
        return ast_create_index_cmd(INDEX_SHOW, nullptr, nullptr, nullptr, nullptr);
    return nullptr;
}
