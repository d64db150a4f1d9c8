/*
 * Checks the digest helpers against published test vectors: sha256 must reproduce the FIPS 180-4
 * digests, and base64_encode and base64_decode must match the RFC examples in both directions. The
 * hex helper renders each digest as lowercase hex so it can be compared with the literal strings.
 * A long input checks that encoding never breaks lines. A list of malformed texts checks that the
 * decoder rejects anything outside strict padded base64 by returning an empty optional.
 */
#include <gtest/gtest.h>

#include <string>

#include "os/digest.h"

namespace velmir::os {
namespace {

// Writes the high nibble first and then the low one, so a byte 0xab becomes "a" followed by "b",
// and a 32-byte digest becomes 64 characters.
std::string hex(const Sha256Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : d) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The SHA-256 examples of FIPS 180-4 (NIST's published vectors).
TEST(Sha256, FipsVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Only the first 20 characters of the message label a failure, which keeps the
    // million-character case readable.
    EXPECT_EQ(hex(sha256(c.message)), c.digest) << c.message.substr(0, 20);
  }
}

TEST(Base64, RfcVectorsRoundTrip) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  const Case cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xfb\xff\x3e", 4), "APv/Pg=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
  // Long input: no line breaks however long the text gets.
  const std::string big(3000, '\x5a');
  const auto text = base64_encode(big);
  // 3000 bytes make exactly 1000 three-byte groups, and each group encodes to four characters, so
  // the text is 4000 characters with no padding.
  EXPECT_EQ(text.size(), 4000u);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(base64_decode(text), big);
}

TEST(Base64, StrictDecodingRefusesMalformedText) {
  // The cases cover padding that is missing or short, too much padding, text after padding,
  // whitespace or a newline, the URL-safe characters '-' and '_', padding at the start, and a byte
  // outside ASCII.
  for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-v", "Zm_v",
                          "=Zm9", "Zm9\xc3"}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace velmir::os
