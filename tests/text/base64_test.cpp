/*
 * Runs the base64 codec in both directions over the standard test vectors and a binary case, and
 * checks that long output has no line breaks. It then checks that strict decoding refuses missing
 * or extra padding, padding in the middle, white space, the URL-safe characters and non-ASCII
 * bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/base64.h"

namespace velmir::text {
namespace {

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
  // 3000 bytes form 1000 groups of three, each giving four characters, so the output is exactly
  // 4000 characters with no padding.
  EXPECT_EQ(text.size(), 4000u);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(base64_decode(text), big);
}

TEST(Base64, StrictDecodingRefusesMalformedText) {
  for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-v", "Zm_v",
                          "=Zm9", "Zm9\xc3"}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace velmir::text
