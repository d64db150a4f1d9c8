/*
 * Checks the Unicode property predicates against chosen code points. Digits are Nd only, while
 * numeric also takes No and Nl. Word characters include connector punctuation, combining marks and
 * the zero width joiner. The test then compares the constant-time lookups below U+10000 with the
 * range tables, and checks lowercasing and trimming.
 */
#include <gtest/gtest.h>

#include "text/unicode.h"
#include "text/unicode_tables.h"

namespace velmir::text {
namespace {

TEST(Properties, TablesAgreeWithTheCharacterDatabase) {
  struct Case {
    char32_t cp;
    bool digit, word, space, alpha, numeric;
  };
  const Case cases[] = {
      {U'7', true, true, false, false, true},
      {U'\uFF17', true, true, false, false, true},   // fullwidth seven
      {U'\u0667', true, true, false, false, true},   // Arabic-Indic seven
      {U'\u00B2', false, false, false, false, true}, // superscript two: No, not Nd
      {U'\u2167', false, true, false, true, true},   // Roman numeral eight: Nl, Alphabetic
      {U'_', false, true, false, false, false},
      {U'\u203F', false, true, false, false, false}, // undertie: Pc
      {U'\u0301', false, true, false, false, false}, // combining acute: Mn
      {U'\u200D', false, true, false, false, false}, // zero width joiner: Join_Control
      {U'\u00E9', false, true, false, true, false},
      {U'\u4E2D', false, true, false, true, false},
      {U'-', false, false, false, false, false},
      {U'\u00A0', false, false, true, false, false},
      {U'\u3000', false, false, true, false, false},
      {U'\u2028', false, false, true, false, false},
      {U'\u200B', false, false, false, false, false}, // zero width space is not White_Space
      {U'\U0001F600', false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.cp));
    EXPECT_EQ(is_decimal_digit(c.cp), c.digit);
    EXPECT_EQ(is_word_char(c.cp), c.word);
    EXPECT_EQ(is_white_space(c.cp), c.space);
    EXPECT_EQ(is_alphabetic(c.cp), c.alpha);
    EXPECT_EQ(is_numeric(c.cp), c.numeric);
  }
}

// Compares both lookups with a linear scan of the range tables for all 65536 code points. ASSERT
// stops at the first disagreement instead of reporting thousands.
TEST(Properties, ConstantTimeTablesAgreeWithTheRangesEverywhereBelowU10000) {
  auto in = [](std::span<const tables::Range> t, char32_t cp) {
    for (const auto& r : t) {
      if (cp >= r.lo && cp <= r.hi) return true;
    }
    return false;
  };
  for (char32_t cp = 0; cp < 0x10000; ++cp) {
    ASSERT_EQ(tables::bmp_is_word_char(cp), in(tables::word_char, cp)) << static_cast<unsigned>(cp);
    ASSERT_EQ(tables::bmp_is_decimal_digit(cp), in(tables::decimal_number, cp)) << static_cast<unsigned>(cp);
  }
}

// to_lower maps beyond ASCII, while to_lower_ascii leaves É alone. simple_lowercase maps U+0130 to
// a plain i. trim strips Unicode white space such as U+3000 and U+00A0, but keeps zero width
// spaces and leaves a torn UTF-8 sequence as it is.
TEST(Properties, LowercaseAndTrim) {
  EXPECT_EQ(to_lower("ABC\u00C9\u0394"), "abc\u00E9\u03B4");
  EXPECT_EQ(simple_lowercase(U'\u0130'), U'i');  // simple mapping, no combining dot
  EXPECT_EQ(to_lower_ascii("CLAUDE.EXE \u00C9"), "claude.exe \u00C9");
  EXPECT_EQ(trim("\u3000 \t hello world\u00A0\n"), "hello world");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("\u200Bx\u200B"), "\u200Bx\u200B");
  EXPECT_EQ(trim("\xE2\x80"), "\xE2\x80");  // a torn sequence is not white space
}

}  // namespace
}  // namespace velmir::text
