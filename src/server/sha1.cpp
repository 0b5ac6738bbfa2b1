// SHA-1 as published in FIPS 180-1: 80 rounds over 512-bit blocks, the
// message padded with a one bit, zeros and its 64-bit length in bits.
#include "server/sha1.h"

#include <cstring>

namespace {

// Needs bits between 1 and 31: 0 would shift right by 32, which is undefined for a 32-bit value.
// The calls here pass 1, 5 and 30.
constexpr uint32_t rol(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

uint32_t loadBigEndian(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

}  // namespace

void SHA1Transform(uint32_t state[5], const unsigned char block[SHA1_BLOCK_SIZE]) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++) w[i] = loadBigEndian(block + 4 * i);
    // Each word depends on words up to 16 places back, so the schedule has to be filled in
    // ascending order after the 16 words of the block.
    for (int i = 16; i < 80; i++) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        // Computed before the shift below because it needs the old values of all five variables;
        // the moves then run from e up to a so that none is overwritten before it is copied.
        uint32_t temp = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = temp;
    }
    // Adding to the old state instead of replacing it chains the blocks, so the digest depends on
    // their order.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void SHA1Init(SHA1_CTX *context) {
    context->state[0] = 0x67452301u;
    context->state[1] = 0xEFCDAB89u;
    context->state[2] = 0x98BADCFEu;
    context->state[3] = 0x10325476u;
    context->state[4] = 0xC3D2E1F0u;
    context->count = 0;
}

void SHA1Update(SHA1_CTX *context, const unsigned char *data, size_t len) {
    // Taken before count moves on: the bytes waiting in buffer follow from count alone, e.g. count
    // 70 means 6 are buffered.
    size_t used = context->count % SHA1_BLOCK_SIZE;
    context->count += len;
    if (used > 0) {
        size_t take = SHA1_BLOCK_SIZE - used < len ? SHA1_BLOCK_SIZE - used : len;
        memcpy(context->buffer + used, data, take);
        data += take;
        len -= take;
        // Still short of a full block, so the bytes just wait. With used 60 and len 10, 4 bytes
        // complete the block and the other 6 go on below.
        if (used + take < SHA1_BLOCK_SIZE) return;
        SHA1Transform(context->state, context->buffer);
    }
    for (; len >= SHA1_BLOCK_SIZE; data += SHA1_BLOCK_SIZE, len -= SHA1_BLOCK_SIZE)
        SHA1Transform(context->state, data);
    // The buffer is empty by now, so the tail of at most 63 bytes starts at its front.
    if (len > 0) memcpy(context->buffer, data, len);
}

void SHA1Final(unsigned char digest[SHA1_DIGEST_SIZE], SHA1_CTX *context) {
    // Saved first, because the SHA1Update call below adds the padding to count.
    uint64_t bits = context->count * 8;
    // Sized for the worst case: used 56 gives a padLen of 64, plus 8 length bytes. With used 3,
    // padLen is 53 and 3 + 53 + 8 fills one block of 64.
    unsigned char pad[SHA1_BLOCK_SIZE + 8] = {0x80};
    size_t used = context->count % SHA1_BLOCK_SIZE;
    // The one bit and zeros up to 8 bytes short of a block boundary.
    size_t padLen = used < SHA1_BLOCK_SIZE - 8 ? SHA1_BLOCK_SIZE - 8 - used : 2 * SHA1_BLOCK_SIZE - 8 - used;
    for (int i = 0; i < 8; i++) pad[padLen + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    // Ends exactly on a block boundary, so the last block is mixed in and state is final when the
    // digest is read from it.
    SHA1Update(context, pad, padLen + 8);
    for (size_t i = 0; i < SHA1_DIGEST_SIZE; i++)
        digest[i] = static_cast<unsigned char>(context->state[i / 4] >> (24 - 8 * (i % 4)));
    memset(context, 0, sizeof(*context));
}

void SHA1(unsigned char hash_out[SHA1_DIGEST_SIZE], const char *str, size_t len) {
    SHA1_CTX context;
    SHA1Init(&context);
    SHA1Update(&context, reinterpret_cast<const unsigned char *>(str), len);
    SHA1Final(hash_out, &context);
}
