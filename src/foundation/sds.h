// sds: binary-safe dynamic strings with a length header, always NUL-terminated.
#pragma once

#include <cstdarg>
#include <cstddef>

// An sds points at the first content byte; the header lies right before it.
typedef char *sds;

// Header in front of every sds buffer.  The counters are size_t wide, so one
// string is limited only by memory; the block is one allocation of
// sizeof(sdshdr) + len + free + 1 bytes and buf[len] is always 0.
struct sdshdr {
    size_t len;   // bytes in use
    size_t free;  // spare bytes after the terminator position
    char *buf() { return reinterpret_cast<char *>(this + 1); }
};

inline sdshdr *sdsHeader(const char *s) {
    return reinterpret_cast<sdshdr *>(const_cast<char *>(s) - sizeof(sdshdr));
}

// Length in bytes, taken from the header.  s must be an sds.
inline size_t sdslen(const char *s) { return sdsHeader(s)->len; }
// Spare capacity.  s must be an sds.
inline size_t sdsavail(const char *s) { return sdsHeader(s)->free; }

// New string of exactly initlen bytes copied from init (zero-filled when init
// is NULL), free 0.  Cannot fail (the allocator aborts on exhaustion).
sds sdsnewlen(const void *init, size_t initlen);
// New empty string (len 0, free 0).  Cannot fail.
sds sdsempty();
// New string from a NUL-terminated text; NULL gives the empty string.
sds sdsnew(const char *init);
// New copy of s with free 0.  Cannot fail.
sds sdsdup(const char *s);
// Releases s; NULL is ignored.
void sdsfree(sds s);
// Sets len to the NUL-terminated length of the content, moving the
// difference into free.
void sdsupdatelen(sds s);
// Guarantees free >= addlen; grows to 2 x (len + addlen).  Returns the
// possibly moved string.
sds sdsMakeRoomFor(sds s, size_t addlen);
// Appends len bytes of t.  Returns the possibly moved string.
sds sdscatlen(sds s, const void *t, size_t len);
// Appends strlen(t) bytes of t.  Returns the possibly moved string.
sds sdscat(sds s, const char *t);
// Replaces the content with len bytes of t.  Returns the possibly moved string.
sds sdscpylen(sds s, const char *t, size_t len);
// Replaces the content with the NUL-terminated t.
sds sdscpy(sds s, const char *t);
// Appends printf-style formatted text (32-byte first attempt, then doubling).
sds sdscatprintf(sds s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// As sdscatprintf with a va_list.
sds sdscatvprintf(sds s, const char *fmt, va_list ap);
// Appends a double-quoted, escaped rendering of len bytes of p.
sds sdscatrepr(sds s, const char *p, size_t len);
// Removes every leading and trailing byte found in cset; capacity unchanged.
sds sdstrim(sds s, const char *cset);
// Keeps the inclusive byte range [start, end]; negatives count from the end.
sds sdsrange(sds s, int start, int end);
// Converts every byte with tolower / toupper.
void sdstolower(sds s);
void sdstoupper(sds s);
// memcmp over the shorter length, then the length difference (sign only).
int sdscmp(const char *s1, const char *s2);
// 1 when sdscmp is 0, else 0.  Both must be sds.
int sdsMatch(const char *s1, const char *s2);
// 1 when strcmp is 0, else 0.  Takes NUL-terminated strings (list match hook
// signature), so either may be a plain C string.
int strMatch(const void *a, const void *b);
// Length of the UTF-8 sequence that `c` starts (1..4), 0 for a non-lead byte.
int isUTF8Char(unsigned char c);
// Splits len bytes of s at every occurrence of sep.  Returns an array of
// *count strings (release each with sdsfree and the array with zfree), or
// NULL when seplen < 1 or len < 0.
sds *sdssplitlen(const char *s, int len, const char *sep, int seplen, int *count);
// Releases the result of sdssplitlen; NULL is ignored.
void sdsfreesplitres(sds *tokens, int count);
// 1 when substring occurs in text; 0 when either is NULL or text is shorter;
// 1 for an empty substring.  Both must be sds.
int sdsContains(const char *text, const char *substring);
// 1 when text begins with prefix (byte for byte); 0 when either is NULL;
// 1 for an empty prefix.  Both must be sds.
int sdsStartsWith(const char *text, const char *prefix);
// 1 when text ends with suffix; otherwise as sdsStartsWith.
int sdsEndsWith(const char *text, const char *suffix);
// 1 when the whole NUL-terminated text matches the whole pattern (. * + ? ^ $
// as the only operators); 0 when either is NULL.
int sdsRegexMatch(const char *text, const char *pattern);
