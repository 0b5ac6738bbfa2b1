// sha1: the SHA-1 message digest (FIPS 180-1), used by the WebSocket
// handshake to derive the accept key.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of a digest in bytes.
inline constexpr size_t SHA1_DIGEST_SIZE = 20;
// Size of one message block in bytes.
inline constexpr size_t SHA1_BLOCK_SIZE = 64;

// Running state of one digest computation.
typedef struct SHA1_CTX {
    uint32_t state[5];
    uint64_t count;  // message bytes hashed so far
    unsigned char buffer[SHA1_BLOCK_SIZE];  // a block not yet full
} SHA1_CTX;

// Mixes one 64-byte block into state.  Cannot fail.
void SHA1Transform(uint32_t state[5], const unsigned char block[SHA1_BLOCK_SIZE]);
// Starts a computation.  Cannot fail.
void SHA1Init(SHA1_CTX *context);
// Hashes len more bytes of data (data may be NULL when len is 0).  Cannot fail.
void SHA1Update(SHA1_CTX *context, const unsigned char *data, size_t len);
// Pads the message, writes the 20-byte digest and wipes the context.
// Cannot fail.
void SHA1Final(unsigned char digest[SHA1_DIGEST_SIZE], SHA1_CTX *context);
// Writes the digest of len bytes of str into hash_out.  Cannot fail.
void SHA1(unsigned char hash_out[SHA1_DIGEST_SIZE], const char *str, size_t len);
