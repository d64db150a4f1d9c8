/*
 * Tests the UTF-8 helpers. The validator is strict. scalar_count counts each byte of a rejected
 * sequence as one character. sanitize_utf8 always produces valid text, putting U+FFFD in place of
 * bad bytes. Column helpers truncate and pad by characters, not bytes, ending cut text with an
 * ellipsis. escape_controls writes control characters and invalid bytes as escapes. The UTF-16
 * conversions round-trip, and each unpaired surrogate becomes U+FFFD.
 */
#include <gtest/gtest.h>

#include "text/unicode.h"

namespace velmir::text {
namespace {

TEST(Utf8, DecodingIsStrictAndLenient) {
  struct Case {
    std::string bytes;
    bool valid;
    std::size_t scalars;
  };
  const Case cases[] = {
      {"", true, 0},
      {"abc", true, 3},
      {"\xC3\xA9t\xC3\xA9", true, 3},
      {"\xE2\x80\xA6", true, 1},
      {"\xF0\x9F\x98\x80", true, 1},
      {"\xC0\xAF", false, 2},              // overlong
      {"\xED\xA0\x80", false, 3},          // surrogate
      {"\xE2\x80", false, 2},              // truncated
      {"\xF4\x90\x80\x80", false, 4},      // above U+10FFFF
      {"a\x80z", false, 3},                // lone continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(scalar_count(c.bytes), c.scalars) << c.bytes;
    EXPECT_TRUE(is_valid_utf8(sanitize_utf8(c.bytes)));
  }
  EXPECT_EQ(sanitize_utf8("a\x80z"), "a\xEF\xBF\xBDz");
}

TEST(Column, TruncateAndPadCountCharactersNotBytes) {
  EXPECT_EQ(truncate_for_column("short", 45), "short");
  const std::string long_text(50, 'x');
  // Fifty x's cut to 45 keep 44 of them plus the ellipsis, giving 45 characters in all.
  EXPECT_EQ(truncate_for_column(long_text, 45), std::string(44, 'x') + "\u2026");
  EXPECT_EQ(scalar_count(truncate_for_column(long_text, 45)), 45u);
  // 46 accented letters: 92 bytes, still shortened by characters.
  std::string accented;
  for (int i = 0; i < 46; ++i) accented += "\xC3\xA9";
  const auto t = truncate_for_column(accented, 45);
  EXPECT_EQ(scalar_count(t), 45u);
  EXPECT_EQ(t.substr(t.size() - 3), "\u2026");
  EXPECT_EQ(truncate_for_column(std::string(45, 'y'), 45), std::string(45, 'y'));
  // "été" is three characters, so two spaces bring it to 5. Text already wider than the column
  // comes back unchanged.
  EXPECT_EQ(pad_right("\xC3\xA9t\xC3\xA9", 5), "\xC3\xA9t\xC3\xA9  ");
  EXPECT_EQ(pad_right("toolong", 3), "toolong");
}

TEST(Terminal, ControlCharactersAreShownEscaped) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain caf\xC3\xA9 \u2014 DOMAIN\\user", "plain caf\xC3\xA9 \u2014 DOMAIN\\user"},
      {"\x1b[2Jx", "\\x1b[2Jx"},
      {"a\tb\r\nc\x7f", "a\\x09b\\x0d\\x0ac\\x7f"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"c1 \xC2\x9B" "31m", "c1 \\u009b31m"},  // CSI as one character
      {"bad \xFF byte", "bad \\xff byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.out;
}

TEST(Utf16, RoundTripAndUnpairedSurrogates) {
  const std::string s = "a\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80";
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(s)), s);
  // U+1F600 lies above U+FFFF, so it takes a surrogate pair of two code units.
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80").size(), 2u);
  const char16_t lone_high[] = {u'a', 0xD83D, u'b'};
  EXPECT_EQ(utf16_to_utf8(std::u16string_view(lone_high, 3)), "a\xEF\xBF\xBD" "b");
  const char16_t lone_low[] = {0xDE00};
  EXPECT_EQ(utf16_to_utf8(std::u16string_view(lone_low, 1)), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace velmir::text
