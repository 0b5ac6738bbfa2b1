// base64: Base64 encoding (RFC 4648, standard alphabet, "=" padding), used
// by the WebSocket handshake for the accept key.
#pragma once

#include <cstddef>

// Characters of the encoding of len bytes, without the terminator.
constexpr size_t b64_encoded_len(size_t len) { return (len + 2) / 3 * 4; }

// Writes the Base64 text of len bytes of source into output, followed by a
// terminating zero; output holds outsize bytes and must have room for
// b64_encoded_len(len) + 1.  Returns 1, or 0 (output untouched) when source
// or output is NULL, len is 0, or output is too small.
int b64_encode(const unsigned char *source, size_t len, char *output, size_t outsize);
