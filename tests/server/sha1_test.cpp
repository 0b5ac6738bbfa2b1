// SHA-1 against the FIPS 180-1 sample messages and messages whose padding
// falls on each side of a block boundary, hashed whole and in pieces.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "server/sha1.h"

namespace {

std::string hex(const unsigned char *digest) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < SHA1_DIGEST_SIZE; i++) {
        snprintf(two, sizeof(two), "%02x", digest[i]);
        out += two;
    }
    return out;
}

std::string digestOf(const std::string &message) {
    unsigned char digest[SHA1_DIGEST_SIZE];
    SHA1(digest, message.data(), message.size());
    return hex(digest);
}

// Feeds the message in pieces of `step` bytes.
std::string digestInPieces(const std::string &message, size_t step) {
    SHA1_CTX ctx;
    SHA1Init(&ctx);
    for (size_t i = 0; i < message.size(); i += step) {
        size_t n = std::min(step, message.size() - i);
        SHA1Update(&ctx, reinterpret_cast<const unsigned char *>(message.data()) + i, n);
    }
    unsigned char digest[SHA1_DIGEST_SIZE];
    SHA1Final(digest, &ctx);
    return hex(digest);
}

struct Vector {
    std::string message;
    const char *digest;
};

const Vector kVectors[] = {
    // FIPS 180-1, appendix A and B, and the one-million-"a" message of appendix C.
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    // 55 bytes still take the length in the same block, 56 need a second one.
    {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
    {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
    {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
    {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
    {std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
    {std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
};

TEST(Sha1, PublishedAndBoundaryVectors) {
    for (const Vector &v : kVectors) {
        SCOPED_TRACE("message of " + std::to_string(v.message.size()) + " bytes");
        EXPECT_EQ(digestOf(v.message), v.digest);
    }
}

TEST(Sha1, PiecewiseUpdatesMatchOneShot) {
    for (const Vector &v : kVectors) {
        if (v.message.size() > 1000) continue;  // the long one gains nothing from more steps
        for (size_t step : {1u, 3u, 63u, 64u, 65u}) {
            SCOPED_TRACE("message of " + std::to_string(v.message.size()) + " bytes, step " +
                         std::to_string(step));
            EXPECT_EQ(digestInPieces(v.message, step), v.digest);
        }
    }
}

TEST(Sha1, BinaryInputWithZeroBytes) {
    // Zero bytes are data, not terminators.
    std::string withZeros("a\0b", 3);
    EXPECT_NE(digestOf(withZeros), digestOf("a"));
    EXPECT_EQ(digestOf(withZeros), digestInPieces(withZeros, 1));
}

}  // namespace
