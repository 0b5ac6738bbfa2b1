// Dynamic strings: allocation, growth, formatting, splitting and matching.
#include "foundation/sds.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/zmalloc.h"

namespace {

// Block size for a capacity, aborting through the allocator's out-of-memory
// path when it cannot be represented.
size_t blockFor(size_t capacity) {
    // The subtraction keeps the test itself from wrapping; without it a capacity of SIZE_MAX would
    // give a block of only sizeof(sdshdr) bytes.
    if (capacity > SIZE_MAX - sizeof(sdshdr) - 1) zmalloc_oom(capacity);
    return sizeof(sdshdr) + capacity + 1;
}

}  // namespace

sds sdsnewlen(const void *init, size_t initlen) {
    auto *sh = static_cast<sdshdr *>(zmalloc(blockFor(initlen)));
    sh->len = initlen;
    sh->free = 0;
    if (initlen) {
        if (init)
            std::memcpy(sh->buf(), init, initlen);
        else
            std::memset(sh->buf(), 0, initlen);
    }
    // The terminator sits in the extra byte blockFor adds and is counted in neither len nor free.
    sh->buf()[initlen] = '\0';
    return sh->buf();
}

sds sdsempty() { return sdsnewlen("", 0); }

sds sdsnew(const char *init) { return sdsnewlen(init, init ? std::strlen(init) : 0); }

// The length comes from the header, so embedded NUL bytes are copied too; s must be a real sds and
// not NULL.
sds sdsdup(const char *s) { return sdsnewlen(s, sdslen(s)); }

void sdsfree(sds s) {
    // The allocation starts at the header, so that address goes back to the allocator, never s
    // itself.
    if (s) zfree(sdsHeader(s));
}

void sdsupdatelen(sds s) {
    sdshdr *sh = sdsHeader(s);
    size_t reallen = std::strlen(s);
    // Unsigned arithmetic makes this right in both directions: with len 3, free 5 and a NUL now at
    // 6, adding 3 - 6 wraps and leaves free 2. The content must hold a NUL within its capacity.
    sh->free += sh->len - reallen;
    sh->len = reallen;
}

sds sdsMakeRoomFor(sds s, size_t addlen) {
    sdshdr *sh = sdsHeader(s);
    if (sh->free >= addlen) return s;
    size_t len = sh->len;
    if (addlen > SIZE_MAX / 2 - len) zmalloc_oom(addlen);  // 2 x (len + addlen) must fit
    // Doubling keeps repeated appends cheap: len 10 with no spare and addlen 5 gives capacity 30,
    // so free becomes 20. len is unchanged, and the caller must drop the old pointer since the
    // block may move.
    size_t capacity = 2 * (len + addlen);
    sh = static_cast<sdshdr *>(zrealloc(sh, blockFor(capacity)));
    sh->free = capacity - len;
    return sh->buf();
}

// t must not point into s: growing may move the block before the bytes are copied.
sds sdscatlen(sds s, const void *t, size_t len) {
    s = sdsMakeRoomFor(s, len);
    sdshdr *sh = sdsHeader(s);
    if (len) std::memcpy(s + sh->len, t, len);
    sh->len += len;
    sh->free -= len;
    s[sh->len] = '\0';
    return s;
}

sds sdscat(sds s, const char *t) { return sdscatlen(s, t, std::strlen(t)); }

sds sdscpylen(sds s, const char *t, size_t len) {
    sdshdr *sh = sdsHeader(s);
    size_t capacity = sh->len + sh->free;
    if (capacity < len) {
        // Capacity below len implies sh->len is below len too, so the difference cannot wrap.
        // Holding 3 bytes with 1 spare and copying 10 asks for 7 more and gets capacity 20,
        // leaving free 10.
        s = sdsMakeRoomFor(s, len - sh->len);
        sh = sdsHeader(s);
        capacity = sh->len + sh->free;
    }
    // memmove, because t may be a part of s when no growth was needed.
    std::memmove(s, t, len);
    s[len] = '\0';
    sh->len = len;
    sh->free = capacity - len;
    return s;
}

sds sdscpy(sds s, const char *t) { return sdscpylen(s, t, std::strlen(t)); }

// Formats into a separate buffer before s is touched, so the arguments may point into s itself.
sds sdscatvprintf(sds s, const char *fmt, va_list ap) {
    size_t buflen = 32;
    while (true) {
        char *buf = static_cast<char *>(zmalloc(buflen));
        // A byte that stays 0 at size - 2 proves the output was not cut.
        buf[buflen - 2] = '\0';
        va_list cpy;
        // Each attempt consumes its argument list, so every one works on a fresh copy and ap stays
        // usable for the next.
        va_copy(cpy, ap);
        std::vsnprintf(buf, buflen, fmt, cpy);
        va_end(cpy);
        // With 32 bytes the probe is byte 30: an output of 30 characters puts its NUL there and
        // passes, while 31 would fit but is retried with 64, which costs only time.
        if (buf[buflen - 2] != '\0') {
            zfree(buf);
            if (buflen > SIZE_MAX / 2) zmalloc_oom(buflen);
            buflen *= 2;
            continue;
        }
        s = sdscat(s, buf);
        zfree(buf);
        return s;
    }
}

sds sdscatprintf(sds s, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    s = sdscatvprintf(s, fmt, ap);
    va_end(ap);
    return s;
}

sds sdscatrepr(sds s, const char *p, size_t len) {
    s = sdscatlen(s, "\"", 1);
    for (size_t i = 0; i < len; i++) {
        // The character class functions need a value in the unsigned char range; a plain negative
        // char would be undefined behaviour.
        unsigned char c = static_cast<unsigned char>(p[i]);
        switch (c) {
            case '\\':
            case '"': {
                char esc[2] = {'\\', static_cast<char>(c)};
                s = sdscatlen(s, esc, 2);
                break;
            }
            case '\n': s = sdscatlen(s, "\\n", 2); break;
            case '\r': s = sdscatlen(s, "\\r", 2); break;
            case '\t': s = sdscatlen(s, "\\t", 2); break;
            case '\a': s = sdscatlen(s, "\\a", 2); break;
            case '\b': s = sdscatlen(s, "\\b", 2); break;
            default:
                // isprint follows the locale; in the C locale each byte of a multi-byte UTF-8
                // character is escaped on its own, as \xc3\xa9.
                if (std::isprint(c))
                    s = sdscatlen(s, &p[i], 1);
                else
                    s = sdscatprintf(s, "\\x%02x", c);
                break;
        }
    }
    return sdscatlen(s, "\"", 1);
}

sds sdstrim(sds s, const char *cset) {
    sdshdr *sh = sdsHeader(s);
    // end is exclusive. strchr also finds the terminator of cset, so the loops test for NUL
    // separately and a NUL byte in the content stops the trimming.
    size_t start = 0, end = sh->len;
    while (start < end && std::strchr(cset, s[start]) && s[start] != '\0') start++;
    while (end > start && std::strchr(cset, s[end - 1]) && s[end - 1] != '\0') end--;
    size_t newlen = end - start;
    // Trimming spaces from "  ab " gives start 2 and end 4: two bytes move to the front and free
    // grows by 3.
    if (start && newlen) std::memmove(s, s + start, newlen);
    s[newlen] = '\0';
    sh->free += sh->len - newlen;
    sh->len = newlen;
    return s;
}

sds sdsrange(sds s, int start, int end) {
    sdshdr *sh = sdsHeader(s);
    // An empty string has no last byte to clamp to; len - 1 below would be -1.
    if (sh->len == 0) return s;
    long long len = static_cast<long long>(sh->len);
    long long from = start, to = end;
    // On "Hello", -3 and -1 become 2 and 4, which keeps "llo"; a negative index reaching before
    // the start becomes 0.
    if (from < 0) from = len + from < 0 ? 0 : len + from;
    if (to < 0) to = len + to < 0 ? 0 : len + to;
    if (from > len - 1) from = len - 1;
    if (to > len - 1) to = len - 1;
    size_t newlen = from > to ? 0 : static_cast<size_t>(to - from + 1);
    if (newlen && from) std::memmove(s, s + from, newlen);
    s[newlen] = '\0';
    sh->free += sh->len - newlen;
    sh->len = newlen;
    return s;
}

void sdstolower(sds s) {
    for (size_t i = 0, n = sdslen(s); i < n; i++)
        s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
}

void sdstoupper(sds s) {
    for (size_t i = 0, n = sdslen(s); i < n; i++)
        s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
}

int sdscmp(const char *s1, const char *s2) {
    size_t l1 = sdslen(s1), l2 = sdslen(s2);
    size_t minlen = l1 < l2 ? l1 : l2;
    // Compares by header length, so NUL bytes take part; when one string is a prefix of the other
    // the shorter sorts first, "ab" before "abc".
    int cmp = minlen ? std::memcmp(s1, s2, minlen) : 0;
    if (cmp != 0) return cmp;
    return l1 == l2 ? 0 : (l1 < l2 ? -1 : 1);
}

int sdsMatch(const char *s1, const char *s2) { return sdscmp(s1, s2) == 0; }

int strMatch(const void *a, const void *b) {
    return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

int isUTF8Char(unsigned char c) {
    // Judges by the high bits of this one byte; the bytes that follow are not checked.
    // Continuation bytes (0x80 to 0xBF) and 0xF8 upwards give 0.
    if (c <= 0x7F) return 1;
    if (c >= 0xC0 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF7) return 4;
    return 0;
}

sds *sdssplitlen(const char *s, int len, const char *sep, int seplen, int *count) {
    // *count is left unwritten on this path, so callers must test the result first.
    if (seplen < 1 || len < 0) return nullptr;
    int slots = 5, elements = 0, start = 0;
    sds *tokens = static_cast<sds *>(zmalloc(sizeof(sds) * slots));
    for (int j = 0; j <= len - seplen; j++) {
        // Keep one spare slot for the final element.
        if (slots < elements + 2) {
            // With 5 slots the array doubles once 4 elements are stored, so the append after the
            // loop needs no check.
            slots *= 2;
            tokens = static_cast<sds *>(zrealloc(tokens, sizeof(sds) * slots));
        }
        bool hit = seplen == 1 ? s[j] == sep[0] : std::memcmp(s + j, sep, seplen) == 0;
        if (hit) {
            tokens[elements++] = sdsnewlen(s + start, j - start);
            start = j + seplen;
            // The loop's own j++ completes the step past the separator, so matches never overlap:
            // "aaa" split at "aa" gives "" and "a".
            j = j + seplen - 1;
        }
    }
    // There is at least one element: empty input gives one empty string, and a trailing separator
    // gives an empty last one.
    tokens[elements++] = sdsnewlen(s + start, len - start);
    *count = elements;
    return tokens;
}

void sdsfreesplitres(sds *tokens, int count) {
    if (!tokens) return;
    for (int i = 0; i < count; i++) sdsfree(tokens[i]);
    zfree(tokens);
}

int sdsContains(const char *text, const char *substring) {
    if (!text || !substring) return 0;
    if (sdslen(substring) == 0) return 1;
    if (sdslen(text) < sdslen(substring)) return 0;
    return std::strstr(text, substring) != nullptr;
}

int sdsStartsWith(const char *text, const char *prefix) {
    if (!text || !prefix) return 0;
    size_t pl = sdslen(prefix);
    if (pl == 0) return 1;
    return sdslen(text) >= pl && std::memcmp(text, prefix, pl) == 0;
}

int sdsEndsWith(const char *text, const char *suffix) {
    if (!text || !suffix) return 0;
    size_t sl = sdslen(suffix), tl = sdslen(text);
    if (sl == 0) return 1;
    // The length test must come first, or tl - sl would wrap and the comparison would read outside
    // text.
    return tl >= sl && std::memcmp(text + tl - sl, suffix, sl) == 0;
}

namespace {

// One element of a compiled pattern: a character ('.' and '\\' match any)
// with how often it may repeat.
struct RegexElement {
    char c;
    char quantifier;  // 0 (exactly once), '*', '+' or '?'
};

bool elementMatches(char p, char t) { return p == '.' || p == '\\' || p == t; }

bool isQuantifier(char c) { return c == '*' || c == '+' || c == '?'; }

// Splits the pattern into elements: '^' is skipped wherever it stands, a '$'
// that ends the pattern only anchors (every match is anchored), and a
// quantifier counts as one only right after an element.
std::vector<RegexElement> compileRegex(const char *pattern) {
    std::vector<RegexElement> elements;
    for (const char *p = pattern; *p; p++) {
        if (*p == '^') continue;
        // A '$' anywhere else becomes an ordinary element matching itself.
        if (*p == '$' && p[1] == '\0') break;
        RegexElement e{*p, 0};
        // p[1] is at worst the terminator. The quantifier is consumed here, so in "a**" the second
        // '*' becomes a literal element, as does a leading '*'.
        if (isQuantifier(p[1])) e.quantifier = *++p;
        elements.push_back(e);
    }
    return elements;
}

// Adds state i and every state reachable from it without consuming a
// character (past elements that may occur zero times).
void addState(const std::vector<RegexElement> &elements, std::vector<char> &set, size_t i) {
    // A state already in the set had its successors added at that time, so stopping there loses
    // nothing. State elements.size() means the whole pattern is consumed.
    while (i <= elements.size() && !set[i]) {
        set[i] = 1;
        if (i == elements.size()) return;
        char q = elements[i].quantifier;
        // '+' needs one occurrence, so it cannot be passed over here.
        if (q != '*' && q != '?') return;
        i++;
    }
}

}  // namespace

// A simulation of the pattern's automaton, one set of states per text
// character: time O(pattern x text) whatever the pattern, where trying the
// alternatives one by one is exponential in the number of quantifiers.
int sdsRegexMatch(const char *text, const char *pattern) {
    if (!text || !pattern) return 0;
    std::vector<RegexElement> elements = compileRegex(pattern);
    size_t n = elements.size();
    std::vector<char> current(n + 1, 0), next(n + 1, 0);
    // For "a*b" the start set is {0, 1}. On "aab" each 'a' leads back to {0, 1}, then 'b' leads to
    // {2}, the accepting state, so the result is 1.
    addState(elements, current, 0);
    for (const char *t = text; *t; t++) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        // The accepting state n consumes nothing, so text left over after a full match drops it.
        // Matching is by byte: '.' takes one byte of a multi-byte character.
        for (size_t i = 0; i < n; i++) {
            if (!current[i] || !elementMatches(elements[i].c, *t)) continue;
            any = true;
            char q = elements[i].quantifier;
            // After a repeatable element another repetition may follow.
            if (q == '*' || q == '+') addState(elements, next, i);
            addState(elements, next, i + 1);
        }
        if (!any) return 0;
        current.swap(next);
    }
    // For empty text this reads the start set, so "a*" matches and "a" does not.
    return current[n] ? 1 : 0;
}
