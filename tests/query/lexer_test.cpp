// Scanner: token choice (longest match, first rule wins), values, offsets,
// comment handling and the lexical error message.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/zmalloc.h"
#include "query/lexer.h"
#include "test_support.h"

namespace {

// Test names from the case's text.
const auto textCaseName = [](const auto &info) { return korvetest::caseName(info.param.text, info.index); };

// Named tokens in the order that fixes their codes, 258 upward.
const char *const kTokenNames[] = {
    "IDENTIFIER", "STRING", "INTNUM", "BOOL", "COMPARISON", "FLOATNUM", "ALL", "ALLSHORTESTPATHS",
    "SHORTESTPATH", "ALTER", "AND", "AS", "ASC", "BY", "CALL", "CONTAINS", "CREATE", "CSV",
    "DATABASE", "DATABASES", "DELETE", "DESC", "DETACH", "DISTINCT", "DROP", "ENDS", "EXISTS",
    "FIELDTERMINATOR", "FROM", "HEADERS", "IN", "IS", "LIMIT", "LOAD", "MATCH", "MERGE", "NOT",
    "NULLX", "ON", "OPTIONAL", "NODES", "RELATIONSHIPS", "OR", "ORDER", "REMARKS", "REMOVE",
    "RETURN", "SAVEDB", "SET", "SHOW", "SHUTDOWN", "SKIP", "STARTS", "UNION", "USE", "SYNC",
    "SLAVEOF", "WHERE", "WITH", "YIELD", "COUNT", "SUM", "AVG", "MAX", "MIN", "RIGHT_ARROW",
    "LEFT_ARROW", "UNDIRECTED", "DOUBLE_RIGHT_ARROW", "DOUBLE_LEFT_ARROW", "DOTDOT", "ERROR_TOKEN",
};
// Taken from the array, so the range test in tokenName and the order test below follow the list
// when a token is added.
constexpr int kTokenCount = sizeof(kTokenNames) / sizeof(kTokenNames[0]);

// Maps a code back to readable text: 258 gives IDENTIFIER and 329 gives ERROR_TOKEN, while a code
// outside that range is taken as a single character, so 40 gives '('. The end code 0 does not get
// here, since scan stops on it.
std::string tokenName(int code) {
    if (code >= 258 && code < 258 + kTokenCount) return kTokenNames[code - 258];
    return "'" + std::string(1, static_cast<char>(code)) + "'";
}

// Everything a test wants to know about one scan, held in standard containers so that it outlives
// the scanner.
struct Scanned {
    std::string tokens;  // "NAME(value) NAME ..." with values where a token carries one
    // Runs parallel to the names in tokens: one entry for each token, error tokens included.
    std::vector<int> starts;  // first_loc of each token
    std::string error;                       // the recorded lexical error, or ""
};

// Scans the whole text, releasing every token value.
Scanned scan(const std::string &text) {
    Scanned out;
    yyscan_t scanner;
    EXPECT_EQ(cypher_lex_init(&scanner, text.c_str()), 0);
    YYSTYPE value;
    // The scanner returns 0 at the end of the text; an ERROR_TOKEN does not end the loop, so
    // tokens after a bad byte are collected too.
    for (int code; (code = cypher_yylex(&value, scanner)) != 0;) {
        std::string t = tokenName(code);
        switch (code) {
        case TOK_IDENTIFIER:
        case TOK_STRING:
            t += "(" + std::string(value.strval) + ")";
            // The caller owns the string of an IDENTIFIER or STRING. It is copied into t first and
            // then released, or the memory checks of the tests would not balance.
            zfree(value.strval);
            break;
        case TOK_INTNUM:
        case TOK_BOOL:
        case TOK_COMPARISON: t += "(" + std::to_string(value.intval) + ")"; break;
        case TOK_FLOATNUM: {
            char buf[64];
            // A FLOATNUM carries either an exact integer or a double, and is_int says which member
            // to read. 2147483648 prints as "(int 2147483648)" and 1e5 as "(100000)", so a test
            // can tell the two apart.
            if (value.numval.is_int)
                std::snprintf(buf, sizeof buf, "(int %lld)", static_cast<long long>(value.numval.int_val));
            else
                std::snprintf(buf, sizeof buf, "(%g)", value.numval.float_val);
            t += buf;
            break;
        }
        default: break;
        }
        out.tokens += (out.tokens.empty() ? "" : " ") + t;
        // The position belongs to the token returned last, so it has to be read before the next
        // cypher_yylex call.
        out.starts.push_back(cypher_lex_get_position(scanner));
    }
    // A null means that no error was recorded and leaves out.error empty. The text is copied here
    // because the scanner is destroyed on the next line.
    if (const char *e = cypher_lex_get_error(scanner)) out.error = e;
    cypher_lex_destroy(scanner);
    return out;
}

// Checks the token constants against the table that tokenName uses; if the two drifted apart, the
// other scanner tests would print wrong names.
TEST(LexerTest, NamedTokenCodesFollowTheDeclaredOrder) {
    const int codes[] = {
        TOK_IDENTIFIER, TOK_STRING, TOK_INTNUM, TOK_BOOL, TOK_COMPARISON, TOK_FLOATNUM, TOK_ALL,
        TOK_ALLSHORTESTPATHS, TOK_SHORTESTPATH, TOK_ALTER, TOK_AND, TOK_AS, TOK_ASC, TOK_BY,
        TOK_CALL, TOK_CONTAINS, TOK_CREATE, TOK_CSV, TOK_DATABASE, TOK_DATABASES, TOK_DELETE,
        TOK_DESC, TOK_DETACH, TOK_DISTINCT, TOK_DROP, TOK_ENDS, TOK_EXISTS, TOK_FIELDTERMINATOR,
        TOK_FROM, TOK_HEADERS, TOK_IN, TOK_IS, TOK_LIMIT, TOK_LOAD, TOK_MATCH, TOK_MERGE, TOK_NOT,
        TOK_NULLX, TOK_ON, TOK_OPTIONAL, TOK_NODES, TOK_RELATIONSHIPS, TOK_OR, TOK_ORDER,
        TOK_REMARKS, TOK_REMOVE, TOK_RETURN, TOK_SAVEDB, TOK_SET, TOK_SHOW, TOK_SHUTDOWN, TOK_SKIP,
        TOK_STARTS, TOK_UNION, TOK_USE, TOK_SYNC, TOK_SLAVEOF, TOK_WHERE, TOK_WITH, TOK_YIELD,
        TOK_COUNT, TOK_SUM, TOK_AVG, TOK_MAX, TOK_MIN, TOK_RIGHT_ARROW, TOK_LEFT_ARROW,
        TOK_UNDIRECTED, TOK_DOUBLE_RIGHT_ARROW, TOK_DOUBLE_LEFT_ARROW, TOK_DOTDOT, TOK_ERROR_TOKEN,
    };
    // Catches a token added to just one of the two lists at compile time, before the loop could
    // read past the shorter one.
    static_assert(sizeof(codes) / sizeof(codes[0]) == kTokenCount);
    for (int i = 0; i < kTokenCount; i++) EXPECT_EQ(codes[i], 258 + i) << kTokenNames[i];
    // Pins the last code as a number: 258 plus 72 names less one is 329. A token added to both
    // lists still has to be acknowledged here.
    EXPECT_EQ(TOK_ERROR_TOKEN, 329);
}

struct TokenCase {
    const char *text;
    const char *tokens;
    // Left null, the error text is not compared at all, which is not the same as expecting no
    // error: the unpaired quote cases yield ERROR_TOKEN and leave this unset.
    const char *error = nullptr;  // the lexical error recorded, when one is expected
};

// GoogleTest prints a parameter through this operator when a case fails; the text goes through
// quoted.
std::ostream &operator<<(std::ostream &os, const TokenCase &c) { return os << korvetest::quoted(c.text); }

// Shared by the keyword, number, string, operator and comment suites, which differ only in their
// cases.
class LexerTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(LexerTokens, ScansAsExpected) {
    // Made before the scan, so it covers the scanner, its recorded error and the token values that
    // scan releases.
    korvetest::MemoryBaseline memory;
    Scanned s = scan(GetParam().text);
    EXPECT_EQ(s.tokens, GetParam().tokens) << "text: " << GetParam().text;
    if (GetParam().error) EXPECT_EQ(s.error, GetParam().error) << "text: " << GetParam().text;
    memory.expectBalanced();
}

// Keywords match in any letter case, but only as whole words: match_1 is longer than match, so the
// identifier rule wins. The scanner knows no context, so count after a dot is still COUNT, and it
// is left to the parser to refuse n.count.
INSTANTIATE_TEST_SUITE_P(
    Keywords, LexerTokens,
    ::testing::Values(
        TokenCase{"MATCH match mAtCh", "MATCH MATCH MATCH"},
        TokenCase{"matches match_1 _match", "IDENTIFIER(matches) IDENTIFIER(match_1) IDENTIFIER(_match)"},
        TokenCase{"n.count", "IDENTIFIER(n) '.' COUNT"},
        TokenCase{"ascending Descending null TRUE false", "ASC DESC NULLX BOOL(1) BOOL(0)"},
        TokenCase{"database databases DataBases", "DATABASE DATABASES DATABASES"},
        TokenCase{"asc ascx desc", "ASC IDENTIFIER(ascx) DESC"},
        TokenCase{"AllShortestPaths shortestpath fieldterminator relationships",
                  "ALLSHORTESTPATHS SHORTESTPATH FIELDTERMINATOR RELATIONSHIPS"},
        TokenCase{"all alter and as avg by call contains create csv delete detach distinct drop",
                  "ALL ALTER AND AS AVG BY CALL CONTAINS CREATE CSV DELETE DETACH DISTINCT DROP"},
        TokenCase{"ends exists from headers in is limit load max merge min nodes not on optional or",
                  "ENDS EXISTS FROM HEADERS IN IS LIMIT LOAD MAX MERGE MIN NODES NOT ON OPTIONAL OR"},
        TokenCase{"order remarks remove return savedb set show shutdown skip slaveof starts sum sync",
                  "ORDER REMARKS REMOVE RETURN SAVEDB SET SHOW SHUTDOWN SKIP SLAVEOF STARTS SUM SYNC"},
        TokenCase{"union use where with yield count", "UNION USE WHERE WITH YIELD COUNT"},
        TokenCase{"A1 a_b_ x9y", "IDENTIFIER(A1) IDENTIFIER(a_b_) IDENTIFIER(x9y)"}),
    textCaseName);

// A sign is a token of its own, and a point belongs to a number only when a digit follows. That
// keeps ranges readable: 1..3 gives INTNUM, DOTDOT, INTNUM. In 1.2.3 the first number ends at the
// second point, and .3 starts a new one.
INSTANTIATE_TEST_SUITE_P(
    Numbers, LexerTokens,
    ::testing::Values(
        TokenCase{"-1", "'-' INTNUM(1)"},
        TokenCase{"1.", "INTNUM(1) '.'"},
        TokenCase{".5", "FLOATNUM(0.5)"},
        TokenCase{"1e5 1E-5 2e+3", "FLOATNUM(100000) FLOATNUM(1e-05) FLOATNUM(2000)"},
        TokenCase{"1.5e", "FLOATNUM(1.5) IDENTIFIER(e)"},
        TokenCase{"1.2.3", "FLOATNUM(1.2) FLOATNUM(0.3)"},
        TokenCase{"007", "INTNUM(7)"},
        TokenCase{"1..3", "INTNUM(1) DOTDOT INTNUM(3)"},
        TokenCase{"2147483647", "INTNUM(2147483647)"},
        // Too large for a 32-bit int: a FLOATNUM holding the exact integer,
        // so that it is never wrapped; beyond 64 bits refused.
        TokenCase{"2147483648", "FLOATNUM(int 2147483648)"},
        TokenCase{"9007199254740993", "FLOATNUM(int 9007199254740993)"},
        TokenCase{"9223372036854775807", "FLOATNUM(int 9223372036854775807)"},
        TokenCase{"9223372036854775808", "ERROR_TOKEN", "integer literal does not fit 64 bits"},
        TokenCase{"99999999999999999999 1", "ERROR_TOKEN INTNUM(1)", "integer literal does not fit 64 bits"},
        TokenCase{"0000000000000000000042", "INTNUM(42)"},
        TokenCase{"12abc", "INTNUM(12) IDENTIFIER(abc)"}),
    textCaseName);

// A quote without a partner gives an ERROR_TOKEN for that one byte, and scanning resumes right
// behind it. So 'abc yields the error and then the identifier abc, rather than swallowing the rest
// of the text.
INSTANTIATE_TEST_SUITE_P(
    Strings, LexerTokens,
    ::testing::Values(
        // Escapes stay as written: quote i t backslash quote s quote.
        TokenCase{"'it\\'s'", "STRING(it\\'s)"},
        TokenCase{"\"say \\\"hi\\\"\"", "STRING(say \\\"hi\\\")"},
        TokenCase{"'a\"b' \"c'd\"", "STRING(a\"b) STRING(c'd)"},
        TokenCase{"'line\nbreak'", "STRING(line\nbreak)"},
        TokenCase{"''", "STRING()"},
        TokenCase{"'abc", "ERROR_TOKEN IDENTIFIER(abc)"},
        // A backslash may not escape a newline, so the quote stays unpaired.
        TokenCase{"'a\\\nb'", "ERROR_TOKEN IDENTIFIER(a) ERROR_TOKEN IDENTIFIER(b) ERROR_TOKEN"},
        TokenCase{"'caf\xc3\xa9'", "STRING(caf\xc3\xa9)"}),
    textCaseName);

// The longest operator wins at each step, read from the left: <--> splits into <-- and >, and ->-
// into -> and -. There is no => token, so it falls apart into two comparisons. Each unknown byte
// gives an ERROR_TOKEN of its own, which is why the last case expects eleven.
INSTANTIATE_TEST_SUITE_P(
    Operators, LexerTokens,
    ::testing::Values(
        TokenCase{"= <> != < <= > >= =~", "COMPARISON(0) COMPARISON(1) COMPARISON(1) COMPARISON(2) "
                                         "COMPARISON(3) COMPARISON(4) COMPARISON(5) COMPARISON(10)"},
        TokenCase{"<-->", "DOUBLE_LEFT_ARROW COMPARISON(4)"},
        TokenCase{"<->", "LEFT_ARROW COMPARISON(4)"},
        TokenCase{"a-->b", "IDENTIFIER(a) DOUBLE_RIGHT_ARROW IDENTIFIER(b)"},
        TokenCase{"a--b", "IDENTIFIER(a) UNDIRECTED IDENTIFIER(b)"},
        TokenCase{"=>", "COMPARISON(0) COMPARISON(4)"},
        TokenCase{"==", "COMPARISON(0) COMPARISON(0)"},
        TokenCase{"<=>", "COMPARISON(3) COMPARISON(4)"},
        TokenCase{"->-", "RIGHT_ARROW '-'"},
        TokenCase{"+-*/%()[]{},.:;|", "'+' '-' '*' '/' '%' '(' ')' '[' ']' '{' '}' ',' '.' ':' ';' '|'"},
        TokenCase{"...", "DOTDOT '.'"},
        TokenCase{"!", "ERROR_TOKEN"},
        TokenCase{"~ ` $ # ? @ ^ \f \v \x80 \xff",
                  "ERROR_TOKEN ERROR_TOKEN ERROR_TOKEN ERROR_TOKEN ERROR_TOKEN ERROR_TOKEN "
                  "ERROR_TOKEN ERROR_TOKEN ERROR_TOKEN ERROR_TOKEN ERROR_TOKEN"}),
    textCaseName);

INSTANTIATE_TEST_SUITE_P(
    CommentsAndBlanks, LexerTokens,
    ::testing::Values(
        TokenCase{"a // note\nb", "IDENTIFIER(a) IDENTIFIER(b)"},
        TokenCase{"a /* x", "IDENTIFIER(a)"},
        TokenCase{"a /* x */ b", "IDENTIFIER(a) IDENTIFIER(b)"},
        TokenCase{"/* /* */ b */", "IDENTIFIER(b) '*' '/'"},  // comments do not nest
        TokenCase{"/* a\n * b **/c", "IDENTIFIER(c)"},
        TokenCase{"//* not a block */ x\ny", "IDENTIFIER(y)"},
        TokenCase{"a//", "IDENTIFIER(a)"},
        TokenCase{"", ""},
        TokenCase{" \t\r\n\n  /* */ // x", ""}),
    textCaseName);

struct SpanCase {
    const char *text;
    // Byte offsets counted from 0, one for each token in scan order; blanks and comments add to
    // the offsets but have no entry.
    std::vector<int> first_locs;
};

std::ostream &operator<<(std::ostream &os, const SpanCase &c) { return os << korvetest::quoted(c.text); }

class LexerOffsets : public ::testing::TestWithParam<SpanCase> {};

// Comparing whole vectors also checks the number of tokens, so a lost or an extra token fails here
// as well.
TEST_P(LexerOffsets, FirstOffsetOfEachToken) {
    EXPECT_EQ(scan(GetParam().text).starts, GetParam().first_locs) << "text: " << GetParam().text;
}

// In the second case the comment fills bytes 0 to 6 and the blank is byte 7, so MATCH starts at 8.
// In the fourth the accented letter takes two bytes, which puts x at 6 instead of 5.
INSTANTIATE_TEST_SUITE_P(
    Offsets, LexerOffsets,
    ::testing::Values(SpanCase{"MATCH (n)", {0, 6, 7, 8}},
                      SpanCase{"/* c */ MATCH (n)", {8, 14, 15, 16}},
                      SpanCase{"a // x\n  b", {0, 9}},
                      SpanCase{"'h\xc3\xa9' x", {0, 6}},  // bytes, not characters
                      SpanCase{"\r\n\tRETURN\n\n1", {3, 11}},
                      SpanCase{"$x", {0, 1}}),
    textCaseName);

// Follows the scanner's own record through one text of 21 bytes: MATCH lies at 2 to 6, the comment
// at 8 to 14 and the bracketed n at 16 to 18.
TEST(LexerTest, RecordsFirstLastAndConsumedCounts) {
    const char *text = "  MATCH /* c */ (n)  ";
    yyscan_t scanner;
    ASSERT_EQ(cypher_lex_init(&scanner, text), 0);
    auto *x = cypher_yyget_extra(scanner);
    EXPECT_EQ(x->first_loc, 0);
    EXPECT_EQ(x->char_count, 0);
    EXPECT_EQ(x->scan_buf, text);
    EXPECT_EQ(x->error_msg, nullptr);
    YYSTYPE value;
    ASSERT_EQ(cypher_yylex(&value, scanner), TOK_MATCH);
    EXPECT_EQ(x->first_loc, 2);
    // The last offset is inclusive, so a token's length is last_loc - first_loc + 1, here 5. The
    // consumed count includes the two leading blanks, which makes it 7.
    EXPECT_EQ(x->last_loc, 6);
    EXPECT_EQ(x->char_count, 7);
    ASSERT_EQ(cypher_yylex(&value, scanner), '(');
    EXPECT_EQ(x->first_loc, 16);
    // A token of one byte has equal first and last offsets.
    EXPECT_EQ(x->last_loc, 16);
    ASSERT_EQ(cypher_yylex(&value, scanner), TOK_IDENTIFIER);
    zfree(value.strval);
    ASSERT_EQ(cypher_yylex(&value, scanner), ')');
    // The end of the input leaves the offsets of the last token; the
    // trailing blanks still count as consumed.
    ASSERT_EQ(cypher_yylex(&value, scanner), 0);
    EXPECT_EQ(x->first_loc, 18);
    EXPECT_EQ(x->last_loc, 18);
    EXPECT_EQ(x->char_count, 21);
    // Asking again after the end is allowed and gives 0 once more.
    EXPECT_EQ(cypher_yylex(&value, scanner), 0);
    cypher_lex_destroy(scanner);
}

TEST(LexerTest, UnexpectedCharacterRecordsMessageAndPosition) {
    korvetest::MemoryBaseline memory;
    Scanned s = scan("RETURN $x");
    EXPECT_EQ(s.tokens, "RETURN ERROR_TOKEN IDENTIFIER(x)");
    // The refused byte gets an offset like any other token; "RETURN " is 7 bytes long.
    EXPECT_EQ(s.starts[1], 7);
    EXPECT_EQ(s.error, "unexpected character: '$'");
    // The last unexpected byte's message replaces earlier ones.
    EXPECT_EQ(scan("# a ?").error, "unexpected character: '?'");
    // The three bytes of this one character are refused one by one, so the message left over names
    // the last of them.
    EXPECT_EQ(scan("\xe2\x82\xac").error, "unexpected character: '\xac'");
    EXPECT_EQ(scan("a b").error, "");
    memory.expectBalanced();
}

TEST(LexerTest, NullHandlesAndInputsAreRefused) {
    // Starts as a value that is not null, so the check below proves that a failed init really
    // overwrote the handle.
    yyscan_t scanner = reinterpret_cast<yyscan_t>(0x1);
    EXPECT_EQ(cypher_lex_init(&scanner, nullptr), -1);
    EXPECT_EQ(scanner, nullptr);
    EXPECT_EQ(cypher_lex_init(nullptr, "x"), -1);
    EXPECT_EQ(cypher_lex_get_error(nullptr), nullptr);
    EXPECT_EQ(cypher_lex_get_position(nullptr), 0);
    // With no scanner to hold it the message is dropped; this call and the next only have to
    // return without touching the null.
    scan_error("ignored", nullptr);
    cypher_lex_destroy(nullptr);
}

TEST(LexerTest, ScanErrorKeepsOneCopy) {
    korvetest::MemoryBaseline memory;
    yyscan_t scanner;
    ASSERT_EQ(cypher_lex_init(&scanner, ""), 0);
    std::string msg = "first";
    scan_error(msg.c_str(), scanner);
    // Changing the caller's buffer shows that the scanner copied the message instead of keeping
    // the pointer.
    msg[0] = 'X';
    EXPECT_STREQ(cypher_lex_get_error(scanner), "first");
    // The second message takes the place of the first, whose copy must be released too for the
    // baseline to balance.
    scan_error("second", scanner);
    EXPECT_STREQ(cypher_lex_get_error(scanner), "second");
    cypher_lex_destroy(scanner);
    memory.expectBalanced();
}

// The calls to the two scanners are interleaved on purpose: state shared between them would mix up
// the tokens or the offsets.
TEST(LexerTest, ScannersAreIndependent) {
    yyscan_t a, b;
    ASSERT_EQ(cypher_lex_init(&a, "MATCH x"), 0);
    ASSERT_EQ(cypher_lex_init(&b, "  RETURN"), 0);
    YYSTYPE value;
    EXPECT_EQ(cypher_yylex(&value, a), TOK_MATCH);
    EXPECT_EQ(cypher_yylex(&value, b), TOK_RETURN);
    EXPECT_EQ(cypher_lex_get_position(a), 0);
    EXPECT_EQ(cypher_lex_get_position(b), 2);
    EXPECT_EQ(cypher_yylex(&value, a), TOK_IDENTIFIER);
    EXPECT_STREQ(value.strval, "x");
    zfree(value.strval);
    cypher_lex_destroy(a);
    // Scanner b is still usable after a is gone, and is at the end of its own text.
    EXPECT_EQ(cypher_yylex(&value, b), 0);
    cypher_lex_destroy(b);
}

TEST(LexerTest, ScansItsOwnCopyOfTheInput) {
    std::string text = "abc def";
    yyscan_t scanner;
    ASSERT_EQ(cypher_lex_init(&scanner, text.c_str()), 0);
    // Same length, so the string is overwritten in its own buffer. A scanner still reading that
    // buffer would meet '#' and return ERROR_TOKEN instead of abc.
    text.assign(text.size(), '#');
    YYSTYPE value;
    ASSERT_EQ(cypher_yylex(&value, scanner), TOK_IDENTIFIER);
    EXPECT_STREQ(value.strval, "abc");
    zfree(value.strval);
    cypher_lex_destroy(scanner);
}

}  // namespace
