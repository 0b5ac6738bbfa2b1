// Base64 encoding: each 3 input bytes become 4 characters of 6 bits each;
// a final group of 1 or 2 bytes is padded with "==" or "=".
#include "server/base64.h"

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

int b64_encode(const unsigned char *source, size_t len, char *output, size_t outsize) {
    if (source == nullptr || output == nullptr || len == 0) return 0;
    // Lengths near SIZE_MAX would wrap in b64_encoded_len.
    if (len > (static_cast<size_t>(-1) / 4) * 3 - 3 || outsize < b64_encoded_len(len) + 1) return 0;
    char *out = output;
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        unsigned group = (source[i] << 16) | (source[i + 1] << 8) | source[i + 2];
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = kAlphabet[(group >> 6) & 63];
        *out++ = kAlphabet[group & 63];
    }
    if (size_t rest = len - i; rest > 0) {
        unsigned group = source[i] << 16;
        if (rest == 2) group |= source[i + 1] << 8;
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        *out++ = '=';
    }
    *out = '\0';
    return 1;
}
