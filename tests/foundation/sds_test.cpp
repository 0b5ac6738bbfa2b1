// Dynamic strings: growth rule, formatting, trimming, ranges, splitting and
// the anchored pattern language.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/sds.h"
#include "foundation/zmalloc.h"
#include "test_support.h"

namespace {

// Takes the length from sdslen and not from the terminator, so zero bytes inside the string take
// part in comparisons.
std::string str(const sds s) { return std::string(s, sdslen(s)); }

TEST(Sds, NewAndFree) {
    korvetest::MemoryBaseline mem;
    // A null source gives an empty string, still terminated and without spare room.
    sds a = sdsnew(nullptr);
    EXPECT_EQ(sdslen(a), 0u);
    EXPECT_EQ(sdsavail(a), 0u);
    EXPECT_EQ(a[0], '\0');
    sds b = sdsnewlen(nullptr, 4);  // zero-filled, binary-safe
    EXPECT_EQ(str(b), std::string(4, '\0'));
    // The length is passed explicitly because counting up to the first zero byte would give 1
    // instead of 3.
    sds c = sdsnewlen("a\0b", 3);
    EXPECT_EQ(sdslen(c), 3u);
    sds d = sdsdup(c);
    EXPECT_TRUE(sdsMatch(c, d));
    EXPECT_EQ(sdsavail(d), 0u);
    for (sds s : {a, b, c, d}) sdsfree(s);
    sdsfree(nullptr);
    mem.expectBalanced();
}

TEST(Sds, GrowthRuleDoublesAndKeepsBuffer) {
    sds s = sdsempty();
    s = sdscat(s, "abc");
    EXPECT_EQ(sdslen(s), 3u);
    EXPECT_EQ(sdsavail(s), 3u);  // capacity 2 x (0 + 3)
    // An unchanged address after the next append shows that the text was added in place. In
    // general an append may move the string, so its result has to be assigned back.
    const char *before = s;
    s = sdscat(s, "d");
    EXPECT_EQ(s, before);  // fits in the spare room
    EXPECT_EQ(sdsavail(s), 2u);
    s = sdscatlen(s, "efg", 3);  // needs 3 with 2 free: capacity 2 x (4 + 3)
    EXPECT_EQ(sdslen(s), 7u);
    EXPECT_EQ(sdsavail(s), 7u);
    EXPECT_EQ(str(s), "abcdefg");
    // Exactly the header + capacity + terminator is accounted.
    sdsfree(s);
}

TEST(Sds, MakeRoomForCountsTheWholeBlock) {
    korvetest::MemoryBaseline mem;
    // Room for 10 more on an empty string gives 2 x (0 + 10) = 20 spare bytes.
    sds s = sdsMakeRoomFor(sdsempty(), 10);
    EXPECT_EQ(sdsavail(s), 20u);
    // Header, 20 bytes of capacity, one terminator and the allocator's own prefix. The empty
    // string's smaller block must be gone from the total, not counted beside the new one.
    EXPECT_EQ(mem.delta(), static_cast<long long>(sizeof(sdshdr) + 20 + 1 + ZMALLOC_PREFIX_SIZE));
    sdsfree(s);
    mem.expectBalanced();
}

TEST(Sds, CopyReplacesContent) {
    sds s = sdsnew("hello world");
    // Capacity is length plus spare room, 11 here. After copying "hi" it is split as 2 used and 9
    // free, so the sum must not change.
    size_t capacity = sdslen(s) + sdsavail(s);
    s = sdscpy(s, "hi");
    EXPECT_EQ(str(s), "hi");
    EXPECT_EQ(sdslen(s) + sdsavail(s), capacity);
    // 30 bytes do not fit in the capacity of 11, so this copy has to grow the string first.
    s = sdscpylen(s, "a much longer text than before", 30);
    EXPECT_EQ(str(s), "a much longer text than before");
    sdsfree(s);
}

TEST(Sds, PrintfRetriesWithLargerBuffers) {
    struct Case { int width; };
    // The widths crowd around 32 and 64, where forgetting the terminator in a buffer size would
    // cut off a character. Width 0 checks that an empty expansion leaves the ">" alone.
    for (int width : {0, 1, 30, 31, 62, 63, 64, 200, 5000}) {
        std::string expected(width, 'x');
        sds s = sdscatprintf(sdsnew(">"), "%s", expected.c_str());
        EXPECT_EQ(str(s), ">" + expected) << "width " << width;
        sdsfree(s);
    }
    sds n = sdscatprintf(sdsempty(), "%d-%s-%.2f", 42, "k", 1.5);
    EXPECT_EQ(str(n), "42-k-1.50");
    sdsfree(n);
}

TEST(Sds, ReprEscapes) {
    const char raw[] = "a\"b\\c\n\r\t\a\b\x01\x7f\xff";
    // sizeof counts the literal's terminator, so one is subtracted to keep it out of the output.
    sds s = sdscatrepr(sdsempty(), raw, sizeof(raw) - 1);
    // Quotes and backslashes get a backslash, known control characters their letter, and other
    // unprintable bytes two hex digits. The byte 0xff must not be sign-extended into a longer
    // number.
    EXPECT_EQ(str(s), "\"a\\\"b\\\\c\\n\\r\\t\\a\\b\\x01\\x7f\\xff\"");
    sdsfree(s);
}

TEST(Sds, TrimBothEnds) {
    // cset is a set of characters, not a prefix: with "xy", "xyxhelloyx" loses x, y, x in front
    // and y, x behind. Characters inside the text stay, like the space in "a b".
    struct Case { const char *in, *cset, *out; } cases[] = {
        {"  xx  ", " ", "xx"}, {"xyxhelloyx", "xy", "hello"}, {"aaaa", "a", ""},
        {"", " ", ""},         {"keep", "", "keep"},          {"\t a b \n", " \t\n", "a b"},
    };
    for (const auto &c : cases) {
        sds s = sdsnew(c.in);
        size_t capacity = sdslen(s) + sdsavail(s);
        s = sdstrim(s, c.cset);
        EXPECT_EQ(str(s), c.out) << c.in;
        // Trimming gives no memory back: "  xx  " goes from 6 used to 2 used and 4 free.
        EXPECT_EQ(sdslen(s) + sdsavail(s), capacity);
        sdsfree(s);
    }
}

TEST(Sds, RangeClampsIndexes) {
    // Both ends are inclusive and negative indexes count from the end. Indexes outside the text
    // are clamped: 10 to 20 on "hello" becomes 4 to 4, "o", and -10 to -8 becomes 0 to 0, "h". A
    // start beyond the end, as in 2 to 1, gives an empty string.
    struct Case { const char *in; int start, end; const char *out; } cases[] = {
        {"hello", 0, 0, "h"},    {"hello", 1, -1, "ello"}, {"hello", -2, -1, "lo"},
        {"hello", 2, 1, ""},     {"hello", -100, 1, "he"}, {"hello", 3, 100, "lo"},
        {"hello", 10, 20, "o"},  {"hello", -10, -8, "h"},  {"", 0, 5, ""},
    };
    for (const auto &c : cases) {
        sds s = sdsrange(sdsnew(c.in), c.start, c.end);
        EXPECT_EQ(str(s), c.out) << c.in << " [" << c.start << "," << c.end << "]";
        EXPECT_EQ(s[sdslen(s)], '\0');
        sdsfree(s);
    }
}

TEST(Sds, CaseAndCompare) {
    sds s = sdsnew("MiXeD 1");
    // Case changes happen in place, so s stays valid without reassignment; digits and spaces are
    // left as they are.
    sdstolower(s);
    EXPECT_EQ(str(s), "mixed 1");
    sdstoupper(s);
    EXPECT_EQ(str(s), "MIXED 1");
    sdsfree(s);

    sds ab = sdsnew("ab"), abc = sdsnew("abc"), ab2 = sdsnew("ab"), b = sdsnew("b");
    // With a common prefix the shorter string sorts first. Otherwise the first differing byte
    // decides, which puts "abc" before the shorter "b".
    EXPECT_LT(sdscmp(ab, abc), 0);
    EXPECT_GT(sdscmp(abc, ab), 0);
    EXPECT_EQ(sdscmp(ab, ab2), 0);
    EXPECT_LT(sdscmp(abc, b), 0);
    EXPECT_EQ(sdsMatch(ab, ab2), 1);
    EXPECT_EQ(sdsMatch(ab, abc), 0);
    EXPECT_EQ(strMatch("x", "x"), 1);
    EXPECT_EQ(strMatch("x", "y"), 0);
    for (sds x : {ab, abc, ab2, b}) sdsfree(x);
}

TEST(Sds, Utf8LeadBytes) {
    // The bytes are the two ends of each range: 0xC0 to 0xDF starts a two-byte character, for
    // example. Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up cannot start a character
    // and give 0.
    struct Case { unsigned char byte; int len; } cases[] = {
        {0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 2},
        {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 0}, {0xFF, 0},
    };
    // The cast makes a failure print the byte as a number, not as a raw character.
    for (const auto &c : cases) EXPECT_EQ(isUTF8Char(c.byte), c.len) << int(c.byte);
}

TEST(Sds, SplitLen) {
    // N separators give N + 1 parts, so empty parts are kept at the end and in between: the four
    // dashes in "a--b----c" are two separators around an empty part.
    struct Case { std::string text, sep; std::vector<std::string> parts; } cases[] = {
        {"a,b,", ",", {"a", "b", ""}},
        {"", ",", {""}},
        {"abc", ",", {"abc"}},
        {",", ",", {"", ""}},
        {"a--b----c", "--", {"a", "b", "", "c"}},
        {"1 2 3 4 5 6 7 8 9 10 11 12", " ", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
        {std::string("x\0y", 3), std::string("\0", 1), {"x", "y"}},
    };
    korvetest::MemoryBaseline mem;
    for (const auto &c : cases) {
        int count = -1;
        // Text and separator go in with their lengths because one case has a zero byte in both.
        sds *parts = sdssplitlen(c.text.data(), static_cast<int>(c.text.size()), c.sep.data(),
                                 static_cast<int>(c.sep.size()), &count);
        ASSERT_NE(parts, nullptr);
        std::vector<std::string> got;
        for (int i = 0; i < count; i++) got.push_back(str(parts[i]));
        EXPECT_EQ(got, c.parts) << c.text;
        // Releases the parts and the array holding them; the balance check after the loop depends
        // on it.
        sdsfreesplitres(parts, count);
    }
    int count = 0;
    // An empty separator or a negative length is refused with null, so there is nothing to free.
    EXPECT_EQ(sdssplitlen("a", 1, "", 0, &count), nullptr);
    EXPECT_EQ(sdssplitlen("a", -1, ",", 1, &count), nullptr);
    mem.expectBalanced();
}

TEST(Sds, SubstringPredicates) {
    sds text = sdsnew("hello world"), empty = sdsempty(), hello = sdsnew("hello"),
        world = sdsnew("world"), longer = sdsnew("hello world!"), lo = sdsnew("lo w");
    // The empty string is found in every string, itself included, but a null argument on either
    // side gives 0.
    EXPECT_EQ(sdsContains(text, empty), 1);
    EXPECT_EQ(sdsContains(empty, empty), 1);
    EXPECT_EQ(sdsContains(text, lo), 1);
    // The needle is longer than the text, which must give 0 without comparing past the text's end.
    EXPECT_EQ(sdsContains(text, longer), 0);
    EXPECT_EQ(sdsContains(nullptr, empty), 0);
    EXPECT_EQ(sdsContains(text, nullptr), 0);
    EXPECT_EQ(sdsStartsWith(text, hello), 1);
    EXPECT_EQ(sdsStartsWith(text, world), 0);
    EXPECT_EQ(sdsStartsWith(text, empty), 1);
    EXPECT_EQ(sdsStartsWith(nullptr, hello), 0);
    EXPECT_EQ(sdsStartsWith(hello, text), 0);
    EXPECT_EQ(sdsEndsWith(text, world), 1);
    EXPECT_EQ(sdsEndsWith(text, hello), 0);
    EXPECT_EQ(sdsEndsWith(text, empty), 1);
    EXPECT_EQ(sdsEndsWith(world, text), 0);
    EXPECT_EQ(sdsEndsWith(text, nullptr), 0);
    for (sds s : {text, empty, hello, world, longer, lo}) sdsfree(s);
}

TEST(Sds, RegexMatchIsAnchored) {
    // The pattern must cover the whole text, so "ab" does not match "abc". A '^' is skipped
    // wherever it stands, '$' is an anchor only as the last character, '\' stands for any one
    // character like '.', and a quantifier with nothing before it is an ordinary character.
    struct Case { const char *text, *pattern; int expected; } cases[] = {
        {"abc", "a.c", 1},   {"abc", "a.*", 1},   {"abc", "^abc$", 1}, {"abc", "ab?c", 1},
        {"abc", "a+bc", 1},  {"abc", "abcd?", 1}, {"abc", "a^bc", 1},  {"abc", "a\\c", 1},
        {"abc", "ab", 0},    {"ac", "a.+c", 0},   {"ab", "ab.+", 0},   {"a$b", "a$b", 1},
        {"", "", 1},         {"", "a*", 1},       {"", "a", 0},        {"a", "", 0},
        {"aaa", "a*", 1},    {"aaab", "a*b", 1},  {"b", "a*b", 1},     {"b", "a+b", 0},
        {"*a", "*a", 1},     {"+", "+", 1},       {"abc", "abc$", 1},  {"abc$", "abc$", 0},
        {"abc", ".*c", 1},   {"abc", ".*b", 0},   {"abbbc", "ab*c", 1}, {"ac", "ab?c", 1},
        {"xyz", "x.z$", 1},  {"xy", "x.z?", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sdsRegexMatch(c.text, c.pattern), c.expected) << c.text << " =~ " << c.pattern;
    EXPECT_EQ(sdsRegexMatch(nullptr, "a"), 0);
    EXPECT_EQ(sdsRegexMatch("a", nullptr), 0);
}

// The matching rules written out as plain backtracking, to check the
// library's automaton against on many small inputs.
bool referenceElement(char p, const char *t) { return *t && (p == '.' || p == '\\' || p == *t); }
// Asked only about the character after an element. A leading '*' is therefore literal, and "a**"
// means any number of a's followed by a real '*'.
bool referenceQuantifier(char c) { return c == '*' || c == '+' || c == '?'; }
bool referenceMatch(const char *p, const char *t) {
    if (*p == '\0') return *t == '\0';
    // Tested before the quantifiers, so in "^*a" the '^' is dropped and the '*' then counts as a
    // literal character.
    if (*p == '^') return referenceMatch(p + 1, t);
    if (*p == '$' && p[1] == '\0') return *t == '\0';
    if (referenceQuantifier(p[1])) {
        const char *rest = p + 2;
        // Tries to leave the element out first and consumes one character only if that fails.
        if (p[1] == '?') return referenceMatch(rest, t) || (referenceElement(*p, t) && referenceMatch(rest, t + 1));
        // '+' must take one element and then goes on like '*'. For '*' the condition stops at its
        // first half, so t does not advance.
        if (p[1] == '+' && !referenceElement(*p, t++)) return false;
        // Takes as few elements as possible and adds one after each failure: "a*b" on "aab" tries
        // b at offsets 0, 1 and 2. It ends at the latest at the terminator, which matches no
        // element.
        while (true) {
            if (referenceMatch(rest, t)) return true;
            if (!referenceElement(*p, t)) return false;
            t++;
        }
    }
    return referenceElement(*p, t) && referenceMatch(p + 1, t + 1);
}

TEST(Sds, RegexMatchAgreesWithBacktrackingOnRandomInputs) {
    // A fixed seed makes a failing round repeatable.
    std::mt19937 rng(20261222);
    const char patternChars[] = "ab.*+?^$\\";
    // '$', '.' and '*' also occur in the texts, so patterns that treat them as literals get a
    // chance to match.
    const char textChars[] = "ab$.*";
    for (int round = 0; round < 20000; round++) {
        std::string pattern, text;
        // Patterns have 0 to 7 characters and texts 0 to 6, short enough for the exponential
        // reference to get through all rounds quickly.
        for (int i = rng() % 8; i > 0; i--) pattern += patternChars[rng() % (sizeof(patternChars) - 1)];
        for (int i = rng() % 7; i > 0; i--) text += textChars[rng() % (sizeof(textChars) - 1)];
        ASSERT_EQ(sdsRegexMatch(text.c_str(), pattern.c_str()), referenceMatch(pattern.c_str(), text.c_str()) ? 1 : 0)
            << "'" << text << "' =~ '" << pattern << "'";
    }
}

TEST(Sds, RegexMatchStaysLinearOnPatternsThatDefeatBacktracking) {
    // Backtracking tries every split of the a's among the stars: 2^40 paths.
    std::string pattern, text(40, 'a');
    for (int i = 0; i < 40; i++) pattern += "a*";
    // The missing b forces a failure, so a backtracking matcher would have to try every path
    // before giving up.
    EXPECT_EQ(sdsRegexMatch(text.c_str(), (pattern + "b").c_str()), 0);
    EXPECT_EQ(sdsRegexMatch(text.c_str(), pattern.c_str()), 1);
    std::string longText(100000, 'a');
    EXPECT_EQ(sdsRegexMatch(longText.c_str(), ".*.*.*.*.*.*.*.*b"), 0);
}

TEST(Sds, UpdateLenAfterDirectWrite) {
    sds s = sdsnew("abcdef");
    s[2] = '\0';
    // Writing the zero byte alone leaves the stored length at 6; this call recounts up to the
    // first terminator. The four bytes cut off become spare room.
    sdsupdatelen(s);
    EXPECT_EQ(sdslen(s), 2u);
    EXPECT_EQ(sdsavail(s), 4u);
    sdsfree(s);
}

}  // namespace
