// Base64 against the RFC 4648 test vectors, the alphabet's last characters,
// and the refusals for missing buffers, empty input and short output.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "server/base64.h"

namespace {

// Encodes known inputs with b64_encode and compares the text, the predicted length and the
// refusals. The helper encode sizes its buffer from b64_encoded_len plus one byte for the
// terminator and fills it with '?', so a '\0' in the last byte shows that the prediction was
// exact. The last two tests call the functions directly, with their own buffer where refusals
// matter.
std::string encode(const std::string &in) {
    std::string out(b64_encoded_len(in.size()) + 1, '?');
    EXPECT_EQ(b64_encode(reinterpret_cast<const unsigned char *>(in.data()), in.size(), out.data(), out.size()), 1);
    EXPECT_EQ(out.back(), '\0');
    return std::string(out.c_str());
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"f", "Zg=="},     {"fo", "Zm8="},     {"foo", "Zm9v"},         {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto &[in, out] : vectors) EXPECT_EQ(encode(in), out) << in;
}

TEST(Base64, HighBytesAndZeros) {
    // The explicit length matters for the zero bytes below, where a plain literal would end at
    // once. Here 0xfb 0xff splits into the six-bit values 62, 63 and 60, which are '+', '/' and
    // '8'.
    EXPECT_EQ(encode(std::string("\xfb\xff", 2)), "+/8=");
    EXPECT_EQ(encode(std::string("\0\0\0", 3)), "AAAA");
    // A 20-byte digest full of zeros still gives 28 characters.
    EXPECT_EQ(encode(std::string(20, '\0')), "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    EXPECT_EQ(encode(std::string(20, '\0')).size(), 28u);
}

TEST(Base64, EncodedLength) {
    EXPECT_EQ(b64_encoded_len(0), 0u);
    EXPECT_EQ(b64_encoded_len(1), 4u);
    EXPECT_EQ(b64_encoded_len(3), 4u);
    EXPECT_EQ(b64_encoded_len(4), 8u);
    EXPECT_EQ(b64_encoded_len(20), 28u);
}

TEST(Base64, RefusesMissingBuffersEmptyInputAndShortOutput) {
    const unsigned char src[] = "foobar";
    char out[16];
    memset(out, '#', sizeof(out));
    EXPECT_EQ(b64_encode(nullptr, 3, out, sizeof(out)), 0);
    EXPECT_EQ(b64_encode(src, 3, nullptr, sizeof(out)), 0);
    EXPECT_EQ(b64_encode(src, 0, out, sizeof(out)), 0);
    // "Zm9vYmFy" needs 9 bytes with the terminator.
    EXPECT_EQ(b64_encode(src, 6, out, 8), 0);
    EXPECT_EQ(out[0], '#') << "output written although refused";
    EXPECT_EQ(b64_encode(src, 6, out, 9), 1);
    EXPECT_STREQ(out, "Zm9vYmFy");
    // Eight characters and the terminator fill out[0] to out[8], so this is the first byte beyond
    // them.
    EXPECT_EQ(out[9], '#') << "wrote past the terminator";
}

}  // namespace
